/*
 * Edits one replication profile in a modal window with five tabbed pages and writes the result
 * back into the caller's row on OK. The constructor builds all controls before it connects them.
 * Showing the window runs Load, which copies the row into the controls, and each switch that
 * changes state runs ApplyEnablingRules again. OKClicked checks the folders and calls Save before
 * it ends the modal run, while Cancel and the close button end it without saving. The row and the
 * settings are borrowed through pointers, so both must outlive the window.
 */
#include "ProfileEditor.h"

#include "CommonTypes.h"
#include "ConverterLibrary.h"
#include "DateTimes.h"
#include "ExtensionChooser.h"
#include "ProfileValidation.h"
#include "WindowHelpers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QStyle>

namespace {

const QString SameAsSourceText = QStringLiteral("Same as source file");
// The stored extension that ShowTargetExt replaces with SameAsSourceText on screen. The profile
// keeps this marker, never the readable text.
const QString AnyExtension = QStringLiteral(".***");

QFont TahomaFont(int PointSize, bool Bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(PointSize);
    font.setBold(Bold);
    return font;
}

// Like the other Make helpers, this returns a widget owned by Parent through Qt's parent-child
// ownership, so nothing here deletes it. Geometry is relative to Parent: the same numbers mean
// another place inside a group box than on the window.
QLabel* MakeLabel(const QString& Text, QWidget* Parent, const QRect& Geometry)
{
    auto* label = new QLabel(Text, Parent);
    label->setGeometry(Geometry);
    return label;
}

QLineEdit* MakeEdit(QWidget* Parent, const QRect& Geometry, bool ReadOnly = false)
{
    auto* edit = new QLineEdit(Parent);
    edit->setGeometry(Geometry);
    edit->setReadOnly(ReadOnly);
    return edit;
}

QToolButton* MakeToolButton(QWidget* Parent, const QRect& Geometry, const QIcon& Icon, const QString& Hint)
{
    auto* button = new QToolButton(Parent);
    button->setGeometry(Geometry);
    button->setIcon(Icon);
    button->setToolTip(Hint);
    button->setAutoRaise(false);
    return button;
}

// Each item's number travels as the combo's user data, which SelectByValue, SelectLimit and
// SelectedValue work with; the text is for display only. StartItem is an index into Items, and the
// empty item comes after them, so adding it doesn't shift that index.
void FillPickList(QComboBox* Combo, const std::vector<TProfileEditor::TPickItem>& Items, bool WithEmptyItem,
                  int StartItem)
{
    for (const auto& item : Items)
        Combo->addItem(QString::fromUtf8(item.Text), item.Value);
    if (WithEmptyItem)
        Combo->addItem(QString()); // no value: choosing it keeps what is stored
    Combo->setCurrentIndex(StartItem);
}

// The item whose value equals Value; the start item stays selected when none does.
void SelectByValue(QComboBox* Combo, int32_t Value)
{
    // findData answers -1 when no item carries the value. The selection is then left alone instead
    // of being set to -1, which would empty the combo.
    const int index = Combo->findData(Value);
    if (index >= 0)
        Combo->setCurrentIndex(index);
}

// The selected item's value; Stored when the item has none or nothing is selected.
int32_t SelectedValue(const QComboBox* Combo, int32_t Stored)
{
    // The empty item was added without user data, so its QVariant is invalid and Stored comes
    // back. An item whose value is 0, such as "any", is valid and gives 0, which is why the test
    // is on validity and not on the number.
    const QVariant value = Combo->currentData();
    return value.isValid() ? value.toInt() : Stored;
}

// A limit of the copies: its item, or one made for a value the list lacks (set from the command line).
void SelectLimit(QComboBox* Combo, int32_t Value, const char* Unit)
{
    // A limit of 44100 finds its ready-made item. A limit of 50000 isn't in the list, so an item
    // "50000 Hz" carrying 50000 is appended and selected, and SelectedValue later gives the same
    // 50000 back to Save. Without the extra item the combo would show, and Save would store, some
    // other limit.
    int index = Combo->findData(Value);
    if (index < 0) {
        Combo->addItem(QStringLiteral("%1 %2").arg(Value).arg(QLatin1String(Unit)), Value);
        index = Combo->count() - 1;
    }
    Combo->setCurrentIndex(index);
}

// Drops the time of day. Load keeps these bare dates so that Save can tell whether the user picked
// another day.
QDate DateOf(TDateTime Value)
{
    return QDateTimeFromDateTime(Value).date();
}

} // namespace

// Runs the editor on Row and returns true only when it was closed with OK, in which case Save has
// already changed Row in place. After a cancel Row keeps its values, but folders picked on the way
// have still been recorded in Settings as the last used ones. The form lives on the stack, so its
// converter is freed before this returns.
bool EditProfile(TRowButtonData& Row, TApplicationSettings& Settings, QWidget* Parent)
{
    TProfileEditor form(Parent);
    form.SetAppSettings(&Settings);
    form.SetRowButtonData(&Row);
    return form.ShowModal() == TFramelessWindow::ModalOK;
}

// ---------------------------------------------------------------------------------------------------------------
// Pick lists and pattern menus

const std::vector<TProfileEditor::TPickItem>& TProfileEditor::SampleRateItems()
{
    // 176.4 kHz is stored as 176000, the value profiles have always carried for it.
    static const std::vector<TPickItem> items = {
        {"8 kHz", 8000},         {"11 kHz", 11000},     {"12 kHz", 12000},       {"16 kHz", 16000},
        {"22 kHz", 22000},       {"24 kHz", 24000},     {"32 kHz", 32000},       {"44.1 kHz (CD)", 44100},
        {"48 kHz (DAT)", 48000}, {"88.2 kHz", 88200},   {"96 kHz (DVD)", 96000}, {"176.4 kHz", 176000},
        {"192 kHz", 192000},     {"352.8 kHz", 352800}, {"384 kHz", 384000},
    };
    // The order of the 15 entries matters: BuildSourceFilterPage starts the lower bound at index 0
    // and the upper bound at the last index, 14, so that the untouched lists span the whole range
    // from 8000 to 384000. A new rate belongs at its place in ascending order, not at the end.
    return items;
}

// Kept in ascending order for the same reason as the sample rates: the first and last entries are
// the starting bounds of the filter. The channel list below follows the same rule.
const std::vector<TProfileEditor::TPickItem>& TProfileEditor::BitDepthItems()
{
    static const std::vector<TPickItem> items = {
        {"8 bit", 8}, {"16 bit (CD)", 16}, {"24 bit (DVD)", 24}, {"32 bit", 32}};
    return items;
}

const std::vector<TProfileEditor::TPickItem>& TProfileEditor::ChannelItems()
{
    static const std::vector<TPickItem> items = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},
                                                 {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
    return items;
}

// Each entry holds an object name for the menu action, the caption shown and the pattern written
// into the edit field. The names have to stay distinct for an action to be found by name.
const std::vector<TProfileEditor::TPatternItem>& TProfileEditor::FolderPatternItems()
{
    static const std::vector<TPatternItem> items = {
        {"artist1", "album artist", "%album artist%"},
        {"album1", "album", "%album%"},
        {"artistalbum1", "album artist - album", "%album artist% - %album%"},
        {"artistyearalbum1", "album artist - year - album", "%album artist% - %year% - %album%"},
        {"artistyearalbum2", "album artist - (year) album", "%album artist% - (%year%) - %album%"},
        {"artistalbumyear1", "album artist - album (year)", "%album artist% - %album% (%year%)"},
        {"artistalbum2", "album artist/album", "%album artist%/%album%"},
        {"artistyearalbum3", "album artist/year - album", "%album artist%/%year% - %album%"},
        {"artistyearalbum4", "album artist/(year) album", "%album artist%/(%year%) - %album%"},
        {"artistalbumyear2", "album artist/album (year)", "%album artist%/%album% (%year%)"},
    };
    return items;
}

// In "%disc%%tracknumber_nn%" the two percent signs in the middle close one placeholder and open
// the next, so they are not an escaped percent sign. The entry with a null pattern becomes a
// separator in the menu, and its caption is not shown.
const std::vector<TProfileEditor::TPatternItem>& TProfileEditor::FilePatternItems()
{
    static const std::vector<TPatternItem> items = {
        {"title1", "title", "%title%"},
        {"artisttitle1", "artist - title", "%artist% - %title%"},
        {"titleartist1", "title (artist)", "%title% (%artist%)"},
        {"nntitle1", "nn - title", "%tracknumber_nn% - %title%"},
        {"nnartisttitle1", "nn - artist - title", "%tracknumber_nn% - %artist% - %title%"},
        {"nntitleartist1", "nn - title (artist)", "%tracknumber_nn% - %title% (%artist%)"},
        {"dnntitle1", "dnn - title", "%disc%%tracknumber_nn% - %title%"},
        {"dnnartisttitle1", "dnn - artist - title", "%disc%%tracknumber_nn% - %artist% - %title%"},
        {"dnntitleartist1", "dnn - title (artist)", "%disc%%tracknumber_nn% - %title% (%artist%)"},
        {"ddnntitle1", "d - nn - title", "%disc% - %tracknumber_nn% - %title%"},
        {"dnnartisttitle2", "d - nn - artist - title", "%disc% - %tracknumber_nn% - %artist% - %title%"},
        {"dnntitleartist2", "d - nn - title (artist)", "%disc% - %tracknumber_nn% - %title% (%artist%)"},
        {"N1", "-", nullptr},
        {"Originalfilename1", "filename", "%filename%"},
    };
    return items;
}

QString TProfileEditor::CodecDialogErrorText(const QString& Codec)
{
    return QStringLiteral("Failed to show codec settings for '%1'. This could be due to a mismatch between 32 bit and "
                          "64 bit versions of Sondexa and Quilvane Murelo.")
        .arg(Codec);
}

QString TProfileEditor::NotASubFolderText(const QString& Chosen, const QString& Prefix)
{
    // The form of arg with two arguments replaces both markers in one pass. With two chained
    // calls, a chosen folder whose name contains "%2" would have that part replaced by the prefix.
    return QStringLiteral("The chosen folder '%1' is not a sub-folder of the source folder '%2'").arg(Chosen, Prefix);
}

// ---------------------------------------------------------------------------------------------------------------
// Building the window

TProfileEditor::TProfileEditor(QWidget* Parent) : TFramelessWindow(Parent)
{
    setFont(TahomaFont(8));
    SetClientSize(679, 651);
    // The Build calls come before the connections below, which use the controls they create. It
    // also means that the starting states set while building, such as the checked radio buttons,
    // don't run ApplyEnablingRules while some controls don't exist yet.
    BuildFolders();
    BuildPages();
    BuildLists();

    FOKButton = new QPushButton(QStringLiteral("&OK"), this);
    FOKButton->setGeometry(479, 612, 88, 26);
    FOKButton->setDefault(true);
    FCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    FCancelButton->setGeometry(575, 612, 88, 26);

    SetFormCaption(QStringLiteral("Quilvane Replication Settings"));

    connect(FOKButton, &QPushButton::clicked, this, &TProfileEditor::OKClicked);
    connect(FCancelButton, &QPushButton::clicked, this, &TProfileEditor::CancelClicked);
    // The base window only reports that its close button was clicked; without this connection the
    // click would do nothing.
    connect(this, &TFramelessWindow::CloseClicked, this, &TProfileEditor::CloseButtonClicked);
    connect(FSourceFolderButton, &QToolButton::clicked, this, &TProfileEditor::SourceFolderButtonClicked);
    connect(FDestinationFolderButton, &QToolButton::clicked, this, &TProfileEditor::DestinationFolderButtonClicked);
    connect(FCodecButton, &QToolButton::clicked, this, &TProfileEditor::CodecButtonClicked);
    connect(FExtensionChooserButton, &QToolButton::clicked, this, &TProfileEditor::ExtensionChooserClicked);
    // popup returns at once and doesn't wait for a choice. The chosen pattern reaches the edit
    // field through the action's own connection, made in BuildNamingPage.
    connect(FFolderPatternButton, &QToolButton::clicked, this, [this] { FFolderPatternMenu->popup(QCursor::pos()); });
    connect(FFilePatternButton, &QToolButton::clicked, this, [this] { FFilePatternMenu->popup(QCursor::pos()); });
    // toggled also fires when code changes a box, unlike clicked, so the setChecked calls in Load
    // bring the dependent controls up to date too. It doesn't fire when the state stays the same,
    // and Load therefore calls ApplyEnablingRules once more at its end.
    for (QCheckBox* box : {FCopySameExtensionSwitch, FBitrateLimitSwitch, FCopyAncilliarySwitch,
                           FPropertiesFilterSwitch, FDateFilterSwitch, FFolderFilterSwitch, FTagFilterSwitch})
        connect(box, &QCheckBox::toggled, this, &TProfileEditor::ApplyEnablingRules);
    // Both buttons of a pair are connected, so switching from one to the other runs the rules
    // twice. The last run sees the final state of the pair, and that is the one that counts.
    for (QRadioButton* radio :
         {FFolderFilterAllowRadio, FFolderFilterBlockRadio, FTagFilterAllowRadio, FTagFilterBlockRadio,
          FSameFolderNamesRadio, FCustomFolderNamesRadio, FSameFileNamesRadio, FCustomFileNamesRadio})
        connect(radio, &QRadioButton::toggled, this, &TProfileEditor::ApplyEnablingRules);
}

TProfileEditor::~TProfileEditor()
{
    // Freeing the converter lets pending events run, painting included; the window goes first, while everything
    // its lists draw from still exists.
    hide();
    // The child widgets still exist here, because Qt deletes them in the QWidget destructor, which
    // runs after this body. Hiding first keeps them from being painted while the converter goes
    // away.
    FConverter.reset();
}

void TProfileEditor::BuildFolders()
{
    FFoldersHeadingLabel = MakeLabel(QStringLiteral("Folders to replicate"), this, QRect(16, 34, 400, 20));
    FFoldersHeadingLabel->setFont(TahomaFont(10, true));
    FFoldersGroup = new QGroupBox(this);
    FFoldersGroup->setGeometry(16, 56, 647, 72);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    LabelSourceFolder = MakeLabel(QStringLiteral("Source folder:"), FFoldersGroup, QRect(12, 10, 110, 22));
    FSourceFolderEdit = MakeEdit(FFoldersGroup, QRect(124, 10, 474, 22));
    FSourceFolderButton =
        MakeToolButton(FFoldersGroup, QRect(604, 9, 30, 24), folderIcon, QStringLiteral("Choose the source folder"));
    LabelDestinationFolder = MakeLabel(QStringLiteral("Destination folder:"), FFoldersGroup, QRect(12, 40, 110, 22));
    FDestinationFolderEdit = MakeEdit(FFoldersGroup, QRect(124, 40, 474, 22));
    FDestinationFolderButton = MakeToolButton(FFoldersGroup, QRect(604, 39, 30, 24), folderIcon,
                                              QStringLiteral("Choose the destination folder"));
    LabelSourceFolder->setBuddy(FSourceFolderEdit);
    LabelDestinationFolder->setBuddy(FDestinationFolderEdit);
}

// Adds one tab button and its page and returns the empty page for a Build method to fill. TabGroup
// and PageControl must exist already, and PageControl must have its geometry, since the header
// takes its width from it. Tabs are stacked by their number, 62 pixels apart: the first is at 156,
// the fifth at 156 + 4 * 62 = 404.
QWidget* TProfileEditor::AddPage(const QString& Caption, const QString& Header, const QIcon& Picture)
{
    auto* tab = new QToolButton(this);
    tab->setText(Caption);
    tab->setIcon(Picture);
    tab->setIconSize(QSize(28, 28));
    tab->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setGeometry(16, 156 + int(Tabs.size()) * 62, 100, 60);
    tab->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 4px; }"
                                      "QToolButton:checked { background: #dde6f4; border-color: #9fb3d6; }"
                                      "QToolButton:hover:!checked { background: #eef2f9; }"));
    // The button's id is the number of tabs so far, which equals the index the page gets in
    // PageControl below. BuildPages connects the id straight to setCurrentIndex, so each tab must
    // add exactly one page, in the same order.
    TabGroup->addButton(tab, int(Tabs.size()));
    Tabs.append(tab);

    // Created without a parent; addWidget below hands the page to the stacked widget, which then
    // owns it.
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);
    auto* header = new QLabel(Header, page);
    header->setFont(TahomaFont(10, true));
    header->setGeometry(0, 0, PageControl->width(), 28);
    header->setIndent(10);
    header->setStyleSheet(QStringLiteral("QLabel { color: #203050; border-bottom: 1px solid #9fb3d6; background: "
                                         "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f7fc, stop:1 #d9e3f2); }"));
    PageHeaders.append(header);
    PageControl->addWidget(page);
    Pages.append(page);
    return page;
}

// Creates the tab group and the page stack first, because AddPage uses both. Each AddPage call is
// an argument of a Build method, so the page exists before that method puts controls on it. The
// order of the calls is the order of the tabs.
void TProfileEditor::BuildPages()
{
    FSettingsHeadingLabel = MakeLabel(QStringLiteral("Replication settings"), this, QRect(16, 134, 400, 20));
    FSettingsHeadingLabel->setFont(TahomaFont(10, true));
    TabGroup = new QButtonGroup(this);
    TabGroup->setExclusive(true);
    PageControl = new QStackedWidget(this);
    PageControl->setGeometry(120, 156, 543, 444);
    PageControl->setFrameShape(QFrame::StyledPanel);

    QStyle* look = style();
    BuildConversionPage(AddPage(QStringLiteral("Conversion"), QStringLiteral("Conversion"),
                                look->standardIcon(QStyle::SP_BrowserReload)));
    BuildCopyingPage(AddPage(QStringLiteral("File copying"), QStringLiteral("File copying"),
                             look->standardIcon(QStyle::SP_DialogSaveButton)));
    BuildSourceFilterPage(AddPage(QStringLiteral("Source filter"), QStringLiteral("Source filter"),
                                  look->standardIcon(QStyle::SP_FileDialogContentsView)));
    BuildSubFoldersPage(
        AddPage(QStringLiteral("Sub-folders"), QStringLiteral("Sub-folders"), look->standardIcon(QStyle::SP_DirIcon)));
    BuildNamingPage(AddPage(QStringLiteral("Folder/filename"), QStringLiteral("Folder and file naming conventions"),
                            look->standardIcon(QStyle::SP_FileDialogDetailedView)));
    connect(TabGroup, &QButtonGroup::idClicked, PageControl, &QStackedWidget::setCurrentIndex);
    // Checking a button from code doesn't emit idClicked, so the page is chosen separately on the
    // next line.
    Tabs.first()->setChecked(true);
    PageControl->setCurrentIndex(0);
}

// The codec, settings and extension fields are read-only: their texts change together through
// CodecButtonClicked, so that they can't be typed into a combination the encoder dialog never
// gave.
void TProfileEditor::BuildConversionPage(QWidget* Page)
{
    MakeLabel(QStringLiteral("Convert to:"), Page, QRect(16, 46, 110, 22));
    FCodecEdit = MakeEdit(Page, QRect(130, 46, 330, 22), true);
    FCodecButton = MakeToolButton(Page, QRect(466, 45, 30, 24), style()->standardIcon(QStyle::SP_FileDialogListView),
                                  QStringLiteral("Choose the encoder and its settings"));
    MakeLabel(QStringLiteral("Codec settings:"), Page, QRect(16, 76, 110, 22));
    FCodecSettingsEdit = MakeEdit(Page, QRect(130, 76, 366, 22), true);
    MakeLabel(QStringLiteral("Extension:"), Page, QRect(16, 106, 110, 22));
    FTargetExtEdit = MakeEdit(Page, QRect(130, 106, 160, 22), true);
    MakeLabel(QStringLiteral("DSP effects:"), Page, QRect(16, 140, 110, 22));
    FDSPList = new TRowButtonList({150, 129, 40}, Page);
    FDSPList->setGeometry(130, 140, 366, 200);
}

void TProfileEditor::BuildCopyingPage(QWidget* Page)
{
    FCopySameExtensionSwitch = new QCheckBox(QStringLiteral("Copy if source file has the same extension"), Page);
    FCopySameExtensionSwitch->setGeometry(16, 46, 500, 22);
    FBitrateLimitSwitch = new QCheckBox(QStringLiteral("Convert if the source file bitrate is higher than:"), Page);
    FBitrateLimitSwitch->setGeometry(36, 74, 300, 22);
    FBitrateLimitEdit = new QSpinBox(Page);
    // A QSpinBox forces values into its range, so a stored bitrate outside it is changed merely by
    // loading and saving the profile: 500 is shown as 384 and stored as 384 on OK.
    FBitrateLimitEdit->setRange(40, 384);
    FBitrateLimitEdit->setGeometry(340, 74, 64, 22);
    LabelKbps = MakeLabel(QStringLiteral("kbps"), Page, QRect(410, 74, 40, 22));
    LabelKbps->setEnabled(false);
    LabelCopyRateLimit =
        MakeLabel(QStringLiteral("Convert if the sample rate is higher than:"), Page, QRect(56, 102, 280, 22));
    FCopyRateLimitList = new QComboBox(Page);
    FCopyRateLimitList->setGeometry(340, 102, 130, 22);
    // These limits use 0 for "any", and Load selects them with SelectLimit, which adds an item for
    // an unlisted value. The filter's lists use SelectByValue, which doesn't.
    FillPickList(FCopyRateLimitList,
                 {{"any", 0},
                  {"32 kHz", 32000},
                  {"44.1 kHz (CD)", 44100},
                  {"48 kHz", 48000},
                  {"88.2 kHz", 88200},
                  {"96 kHz", 96000},
                  {"176.4 kHz", 176400},
                  {"192 kHz", 192000}},
                 false, 0);
    LabelCopyBitDepthLimit =
        MakeLabel(QStringLiteral("Convert if the bit depth is higher than:"), Page, QRect(56, 130, 280, 22));
    FCopyBitDepthLimitList = new QComboBox(Page);
    FCopyBitDepthLimitList->setGeometry(340, 130, 130, 22);
    // As with the sample rate, 0 means that the bit depth sets no limit. The entry must carry that
    // number as its data: without it SelectedValue would treat the choice as empty and keep the
    // old limit.
    FillPickList(FCopyBitDepthLimitList, {{"any", 0}, {"16 bit (CD)", 16}, {"24 bit", 24}}, false, 0);
    LabelCopyRateLimit->setBuddy(FCopyRateLimitList);
    LabelCopyBitDepthLimit->setBuddy(FCopyBitDepthLimitList);
    FCopyAncilliarySwitch = new QCheckBox(QStringLiteral("Copy ancilliary files"), Page);
    FCopyAncilliarySwitch->setGeometry(16, 170, 500, 22);
    LabelAncilliaryExtensions = MakeLabel(QStringLiteral("Ancilliary extensions:"), Page, QRect(36, 198, 130, 22));
    FAncilliaryExtensionsEdit = MakeEdit(Page, QRect(170, 198, 326, 22));
    LabelAncilliaryExtensions->setBuddy(FAncilliaryExtensionsEdit);
}

void TProfileEditor::BuildSourceFilterPage(QWidget* Page)
{
    FPropertiesFilterSwitch = new QCheckBox(QStringLiteral("Apply file properties filter"), Page);
    FPropertiesFilterSwitch->setGeometry(16, 40, 500, 22);
    LabelAllowedExtensions = MakeLabel(QStringLiteral("Allowed extensions:"), Page, QRect(36, 68, 120, 22));
    FAllowedExtensionsEdit = MakeEdit(Page, QRect(160, 68, 300, 22));
    FExtensionChooserButton =
        MakeToolButton(Page, QRect(466, 67, 30, 24), style()->standardIcon(QStyle::SP_FileDialogListView),
                       QStringLiteral("Choose from the supported extensions"));
    auto pickList = [Page](int Left, int Top) {
        auto* combo = new QComboBox(Page);
        combo->setGeometry(Left, Top, 130, 22);
        return combo;
    };
    LabelSampleRate = MakeLabel(QStringLiteral("Sample rate from:"), Page, QRect(36, 98, 120, 22));
    FMinSampleRateList = pickList(160, 98);
    LabelSampleRateTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 98, 30, 22));
    FMaxSampleRateList = pickList(330, 98);
    LabelBitDepth = MakeLabel(QStringLiteral("Bit depth from:"), Page, QRect(36, 126, 120, 22));
    FMinBitDepthList = pickList(160, 126);
    LabelBitDepthTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 126, 30, 22));
    FMaxBitDepthList = pickList(330, 126);
    LabelChannels = MakeLabel(QStringLiteral("Number of channels:"), Page, QRect(36, 154, 120, 22));
    FMinChannelsList = pickList(160, 154);
    LabelChannelsTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 154, 30, 22));
    FMaxChannelsList = pickList(330, 154);
    FillPickList(FMinSampleRateList, SampleRateItems(), false, 0);
    // Only this list gets the empty item. The rates take indexes 0 to 14 and the empty item is 15;
    // the list starts on 14, "384 kHz". Choosing the empty item makes Save keep the stored upper
    // rate, whatever it was.
    FillPickList(FMaxSampleRateList, SampleRateItems(), true, int(SampleRateItems().size()) - 1);
    FillPickList(FMinBitDepthList, BitDepthItems(), false, 0);
    FillPickList(FMaxBitDepthList, BitDepthItems(), false, int(BitDepthItems().size()) - 1);
    FillPickList(FMinChannelsList, ChannelItems(), false, 0);
    FillPickList(FMaxChannelsList, ChannelItems(), false, int(ChannelItems().size()) - 1);

    FDateFilterSwitch = new QCheckBox(QStringLiteral("Modification date:"), Page);
    FDateFilterSwitch->setGeometry(36, 184, 122, 22);
    auto datePicker = [Page](int Left) {
        auto* picker = new QDateEdit(Page);
        picker->setGeometry(Left, 184, 130, 22);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Day zero of the date type stands for "no lower bound"; the store keeps dates up to 2107.
        picker->setDateRange(QDate(1899, 12, 30), QDate(2107, 12, 31));
        return picker;
    };
    FMinDatePicker = datePicker(160);
    LabelDateTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 184, 30, 22));
    FMaxDatePicker = datePicker(330);

    FTagFilterSwitch = new QCheckBox(QStringLiteral("Apply IDTag metadata filter"), Page);
    FTagFilterSwitch->setGeometry(16, 224, 500, 22);
    FTagFilterAllowRadio = new QRadioButton(QStringLiteral("Allow"), Page);
    FTagFilterAllowRadio->setGeometry(36, 250, 80, 22);
    FTagFilterBlockRadio = new QRadioButton(QStringLiteral("Block"), Page);
    FTagFilterBlockRadio->setGeometry(120, 250, 80, 22);
    // The group makes Allow and Block exclude each other and nothing else on the page. Page owns
    // the group, so the local pointer may go out of scope.
    auto* tagGroup = new QButtonGroup(Page);
    tagGroup->addButton(FTagFilterAllowRadio);
    tagGroup->addButton(FTagFilterBlockRadio);
    FTagFilterAllowRadio->setChecked(true);
    FTagFilterList = new TRowButtonList({328, 40}, Page);
    FTagFilterList->setGeometry(36, 278, 390, 150);
}

void TProfileEditor::BuildSubFoldersPage(QWidget* Page)
{
    FFolderFilterSwitch = new QCheckBox(QStringLiteral("Filter sub-folders"), Page);
    FFolderFilterSwitch->setGeometry(16, 46, 500, 22);
    FFolderFilterAllowRadio = new QRadioButton(QStringLiteral("Allow"), Page);
    FFolderFilterAllowRadio->setGeometry(36, 74, 80, 22);
    FFolderFilterBlockRadio = new QRadioButton(QStringLiteral("Block"), Page);
    FFolderFilterBlockRadio->setGeometry(120, 74, 80, 22);
    auto* folderGroup = new QButtonGroup(Page);
    folderGroup->addButton(FFolderFilterAllowRadio);
    folderGroup->addButton(FFolderFilterBlockRadio);
    FFolderFilterAllowRadio->setChecked(true);
    FFolderFilterList = new TRowButtonList({389, 40}, Page);
    FFolderFilterList->setGeometry(36, 102, 450, 320);
}

void TProfileEditor::BuildNamingPage(QWidget* Page)
{
    const QIcon menuIcon = style()->standardIcon(QStyle::SP_ArrowDown);
    // Builds one box with its two radio buttons, edit field and pattern button, and hands the
    // controls back through references to the members. The radio buttons need no button group: Qt
    // makes those under the same parent exclusive, and each box is a parent of its own, so the
    // folder choice doesn't disturb the file choice.
    auto group = [&](const QString& Title, int Top, const QString& Same, const QString& Custom,
                     QRadioButton*& SameRadio, QRadioButton*& CustomRadio, QLineEdit*& Edit, QToolButton*& Button) {
        auto* box = new QGroupBox(Title, Page);
        box->setGeometry(16, Top, 511, 124);
        SameRadio = new QRadioButton(Same, box);
        SameRadio->setGeometry(12, 24, 490, 22);
        CustomRadio = new QRadioButton(Custom, box);
        CustomRadio->setGeometry(12, 52, 490, 22);
        Edit = MakeEdit(box, QRect(32, 84, 424, 22));
        Button = MakeToolButton(box, QRect(462, 83, 30, 24), menuIcon, QStringLiteral("Ready-made patterns"));
        SameRadio->setChecked(true);
        return box;
    };
    GroupBoxFolderNames =
        group(QStringLiteral("Folder names"), 44,
              QStringLiteral("Use the same folder names/structure as the source folders (default)"),
              QStringLiteral("Use custom folder names/structure based on tag metadata:"), FSameFolderNamesRadio,
              FCustomFolderNamesRadio, FFolderNameFormatEdit, FFolderPatternButton);
    GroupBoxFileNames = group(QStringLiteral("File names"), 184,
                              QStringLiteral("Use the same file names as the source files (default)"),
                              QStringLiteral("Use custom file names based on tag metadata:"), FSameFileNamesRadio,
                              FCustomFileNamesRadio, FFileNameFormatEdit, FFilePatternButton);
    FSafeNamesSwitch =
        new QCheckBox(QStringLiteral("Always make names FAT, exFAT and NTFS take (done anyway on such a drive)"), Page);
    FSafeNamesSwitch->setGeometry(16, 324, 511, 22);
    FSafeNamesSwitch->setToolTip(QStringLiteral(
        "Characters such as : ? \" * become _, trailing full stops and spaces go, and names that differ only in "
        "case are reported as one: for a mirror that goes on to a memory card, a stick or a player."));

    // Builds a pattern menu whose actions replace the whole text of Edit. Edit is captured as a
    // pointer value, so the menus can only be made after the group calls above have created the
    // edit fields.
    auto menu = [this](const std::vector<TPatternItem>& Items, QLineEdit* Edit) {
        auto* popup = new QMenu(this);
        for (const TPatternItem& item : Items) {
            // A null pattern marks a separator. It still gets its object name, and the loop goes
            // on before the pattern could be turned into a string for an action.
            if (!item.Pattern) {
                popup->addSeparator()->setObjectName(QString::fromUtf8(item.Name));
                continue;
            }
            QAction* action = popup->addAction(QString::fromUtf8(item.Caption));
            action->setObjectName(QString::fromUtf8(item.Name));
            const QString pattern = QString::fromUtf8(item.Pattern);
            // The pattern is captured by copy because the local string ends with this pass of the
            // loop. Edit is also the connection's context object, so the connection ends with the
            // edit field and the lambda can't write to a deleted one.
            connect(action, &QAction::triggered, Edit, [Edit, pattern] { Edit->setText(pattern); });
        }
        return popup;
    };
    FFolderPatternMenu = menu(FolderPatternItems(), FFolderNameFormatEdit);
    FFilePatternMenu = menu(FilePatternItems(), FFileNameFormatEdit);
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

void TProfileEditor::showEvent(QShowEvent* Event)
{
    TFramelessWindow::showEvent(Event);
    Load();
}

// Copies the row into the controls each time the window is shown, so the row has to be set before
// ShowModal. The row itself is only read here; what the user picks stays in the controls until
// Save.
void TProfileEditor::Load()
{
    // The converter is made at the first show and kept for later ones. The built-in one is used
    // when the settings ask for it, and also when the other isn't installed, whatever the settings
    // say.
    if (!FConverter && FAppSettings)
        FConverter = std::make_unique<TConverterLibrary>(FAppSettings->UseBuiltinConverter() ||
                                                         !FAppSettings->SondexaInstalled());
    if (!FRowButtonData)
        return;
    const TRowButtonData& p = *FRowButtonData;
    FCloseRequested = false;

    FSourceFolderEdit->setText(p.SourceFolder);
    FDestinationFolderEdit->setText(p.DestinationFolder);
    FCodecEdit->setText(p.ConversionType);
    FCodecSettingsEdit->setText(p.ConversionSettings);
    FCurrentTargetExt = p.TargetExt;
    ShowTargetExt();

    // The copy switch has to be loaded before the bitrate switch. Checking the bitrate switch runs
    // ApplyEnablingRules, which clears it again while the copy switch is off, so in the reverse
    // order a stored bitrate limit could be lost on loading.
    FCopySameExtensionSwitch->setChecked(p.CopyIfSourceFormatCorrect);
    FBitrateLimitSwitch->setChecked(p.ApplyMaximumBitrateForCopy);
    FBitrateLimitEdit->setValue(p.MaximumBitrateForCopy);
    SelectLimit(FCopyRateLimitList, p.MaximumSampleRateForCopy, "Hz");
    SelectLimit(FCopyBitDepthLimitList, p.MaximumBitDepthForCopy, "bit");
    FCopyAncilliarySwitch->setChecked(p.CopyAncilliaryFiles);
    FAncilliaryExtensionsEdit->setText(p.AncilliaryExtensions);
    FPropertiesFilterSwitch->setChecked(p.UseSourceFileFilter);
    FAllowedExtensionsEdit->setText(p.FilterExtensions);
    SelectByValue(FMinSampleRateList, p.FilterMinSampleRate);
    SelectByValue(FMaxSampleRateList, p.FilterMaxSampleRate);
    SelectByValue(FMinBitDepthList, p.FilterMinBitDepth);
    SelectByValue(FMaxBitDepthList, p.FilterMaxBitDepth);
    SelectByValue(FMinChannelsList, p.FilterMinChannels);
    SelectByValue(FMaxChannelsList, p.FilterMaxChannels);
    FDateFilterSwitch->setChecked(p.UseModificationDateFilter);
    // The dates are remembered as loaded, apart from the pickers, because Save compares the two to
    // decide whether the stored date and time may stay untouched.
    FLoadedMinDate = DateOf(p.FilterMinModificationDate);
    FLoadedMaxDate = DateOf(p.FilterMaxModificationDate);
    FMinDatePicker->setDate(FLoadedMinDate);
    FMaxDatePicker->setDate(FLoadedMaxDate);

    // A new profile asks for its folders at once; a cancelled question closes the window after the load.
    if (p.SourceFolder.isEmpty() && FAppSettings) {
        // An empty result is a cancelled question. A chosen folder goes into the edit field and
        // the settings but not into the row, so cancelling the editor afterwards leaves the
        // profile without it, while the settings still remember it.
        const QString source = BrowseForFolder(FAppSettings->LastSourceFolder(),
                                               QStringLiteral("Please choose a source folder, to replicate"), this);
        if (source.isEmpty()) {
            FCloseRequested = true;
        } else {
            FSourceFolderEdit->setText(source);
            FAppSettings->SetLastSourceFolder(source);
        }
        // Asked only for a profile that also had no source folder, and even when the source
        // question was just cancelled. One cancelled answer of the two is enough to close the
        // window.
        if (p.DestinationFolder.isEmpty()) {
            const QString destination =
                BrowseForFolder(FAppSettings->LastDestinationFolder(),
                                QStringLiteral("Please choose a destination folder, to replicate to"), this);
            if (destination.isEmpty()) {
                FCloseRequested = true;
            } else {
                FDestinationFolderEdit->setText(destination);
                FAppSettings->SetLastDestinationFolder(destination);
            }
        }
    }

    FillDSPList();
    FFolderFilterSwitch->setChecked(p.UseFolderFilter);
    (p.FolderFilterAllow ? FFolderFilterAllowRadio : FFolderFilterBlockRadio)->setChecked(true);
    FillFolderList();
    FTagFilterSwitch->setChecked(p.UseIDTagFilter);
    (p.IDTagFilterAllow ? FTagFilterAllowRadio : FTagFilterBlockRadio)->setChecked(true);
    FillTagFilterList();
    (p.UseCustomFolderNameFormat ? FCustomFolderNamesRadio : FSameFolderNamesRadio)->setChecked(true);
    (p.UseCustomFileNameFormat ? FCustomFileNamesRadio : FSameFileNamesRadio)->setChecked(true);
    FFolderNameFormatEdit->setText(p.CustomFolderNameFormat);
    FFileNameFormatEdit->setText(p.CustomFileNameFormat);
    FSafeNamesSwitch->setChecked(p.UseSafeFileNames);
    // Needed even though the switches run the rules themselves: a switch whose loaded state equals
    // its old one emits nothing, and on a freshly built window all dependent controls would then
    // stay enabled.
    ApplyEnablingRules();

    if (FCloseRequested) {
        // Load runs inside the show event, so the window isn't closed from here. The queued call
        // waits until events are processed again, after the show has finished, and ends the modal
        // run with ModalCancel. Passing this as the context drops the call if the window is
        // destroyed first.
        FCloseRequested = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FCanClose = true;
                SetModalResult(ModalCancel);
            },
            Qt::QueuedConnection);
    }
}

// The only place that fills the extension field from FCurrentTargetExt. Call it after each change
// of that member, or the field shows the old extension while Save stores the new one.
void TProfileEditor::ShowTargetExt()
{
    FTargetExtEdit->setText(FCurrentTargetExt == AnyExtension ? SameAsSourceText : FCurrentTargetExt);
}

// Derives the enabled state of the dependent controls from the switches alone, so it can run at
// any time and any number of times with the same outcome. A new control that depends on a switch
// belongs here, and the switch in the constructor's list of connections.
void TProfileEditor::ApplyEnablingRules()
{
    const bool copySame = FCopySameExtensionSwitch->isChecked();
    // The bitrate limit only makes sense for files that would be copied, so it is cleared and not
    // just greyed out. Clearing it emits toggled and enters this method a second time; that inner
    // call finds the switch already off and changes nothing more, so the recursion ends there.
    if (!copySame)
        FBitrateLimitSwitch->setChecked(false);
    FBitrateLimitSwitch->setEnabled(copySame);
    FBitrateLimitEdit->setEnabled(copySame);
    for (QWidget* limit : std::initializer_list<QWidget*>{LabelCopyRateLimit, FCopyRateLimitList,
                                                          LabelCopyBitDepthLimit, FCopyBitDepthLimitList})
        limit->setEnabled(copySame);

    const bool ancilliary = FCopyAncilliarySwitch->isChecked();
    LabelAncilliaryExtensions->setEnabled(ancilliary);
    FAncilliaryExtensionsEdit->setEnabled(ancilliary);

    const bool properties = FPropertiesFilterSwitch->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             LabelAllowedExtensions, FAllowedExtensionsEdit, FExtensionChooserButton, LabelSampleRate,
             FMinSampleRateList, LabelSampleRateTo, FMaxSampleRateList, LabelBitDepth, FMinBitDepthList,
             LabelBitDepthTo, FMaxBitDepthList, LabelChannels, FMinChannelsList, LabelChannelsTo, FMaxChannelsList,
             FDateFilterSwitch})
        control->setEnabled(properties);
    // The date fields need both switches. With the date switch checked and the properties switch
    // off they are disabled, but the date switch stays checked, so turning the properties filter
    // on again brings the date range back as it was.
    const bool dates = properties && FDateFilterSwitch->isChecked();
    FMinDatePicker->setEnabled(dates);
    LabelDateTo->setEnabled(dates);
    FMaxDatePicker->setEnabled(dates);

    const bool tagFilter = FTagFilterSwitch->isChecked();
    // An edit in progress in the list is ended before the list is disabled below, as the user
    // couldn't finish it afterwards. The folder list further down is treated the same way.
    if (!tagFilter)
        FTagFilterList->EndEditing();
    FTagFilterList->setEnabled(tagFilter);
    FTagFilterAllowRadio->setEnabled(tagFilter);
    FTagFilterBlockRadio->setEnabled(tagFilter);

    const bool folderFilter = FFolderFilterSwitch->isChecked();
    if (!folderFilter)
        FFolderFilterList->EndEditing();
    FFolderFilterList->setEnabled(folderFilter);
    FFolderFilterAllowRadio->setEnabled(folderFilter);
    FFolderFilterBlockRadio->setEnabled(folderFilter);

    FFolderNameFormatEdit->setEnabled(FCustomFolderNamesRadio->isChecked());
    FFolderPatternButton->setEnabled(FCustomFolderNamesRadio->isChecked());
    FFileNameFormatEdit->setEnabled(FCustomFileNamesRadio->isChecked());
    FFilePatternButton->setEnabled(FCustomFileNamesRadio->isChecked());
}

// ---------------------------------------------------------------------------------------------------------------
// OK, Cancel and saving

void TProfileEditor::closeEvent(QCloseEvent* Event)
{
    // Refuses any close that didn't come through OK, Cancel, the close button or a cancelled
    // folder question, all of which set FCanClose first. A close request from the window system is
    // therefore ignored until then.
    if (!FCanClose) {
        Event->ignore();
        return;
    }
    TFramelessWindow::closeEvent(Event);
}

// The order matters: the folders are checked before Save touches the caller's row, and Save runs
// before SetModalResult, because EditProfile's caller may use the row as soon as the modal run
// ends. When the check fails, the window stays open with everything the user entered.
void TProfileEditor::OKClicked()
{
    if (!ValidateFolders()) {
        FCanClose = false;
        return;
    }
    Save();
    FCanClose = true;
    SetModalResult(ModalOK);
}

void TProfileEditor::CancelClicked()
{
    FCanClose = true;
    SetModalResult(ModalCancel);
}

void TProfileEditor::CloseButtonClicked()
{
    FCanClose = true;
    SetModalResult(ModalCancel);
}

bool TProfileEditor::ValidateFolders()
{
    // The editor asks about a missing folder and, once the source had to be made, lets the next "OK" look at the
    // destination.
    const TFolderValidation result = ValidateProfileFolders(
        FSourceFolderEdit->text(), FDestinationFolderEdit->text(),
        [this](TFolderProblem Problem, const QString&) {
            // Yes lets the check go on with the missing folder; No or closing the message counts
            // as a refusal. The question's wording follows the problem, so one callback serves
            // both folders.
            return ShowMessage(this, TMessageKind::Warning,
                               Problem == TFolderProblem::fpSourceMissing ? SourceMissingQuestion
                                                                          : DestinationMissingQuestion,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        },
        false);
    // A result can be invalid without a message. Nothing is shown then, and the window simply
    // stays open for another OK.
    if (!result.Valid && !result.Message.isEmpty())
        ShowMessage(this, TMessageKind::Error, result.Message);
    return result.Valid;
}

// Writes every control back into the caller's row directly, without a copy that could be rolled
// back, so it must run only once the folders have passed ValidateFolders. Values of disabled
// controls are stored as well, which keeps a filter's settings while the filter is switched off.
void TProfileEditor::Save()
{
    if (!FRowButtonData)
        return;
    TRowButtonData& p = *FRowButtonData;
    // The profile has no name field of its own in this window: its name is the source folder, so
    // choosing another source renames the profile.
    p.Name = FSourceFolderEdit->text();
    p.SourceFolder = FSourceFolderEdit->text();
    p.DestinationFolder = FDestinationFolderEdit->text();
    p.ConversionType = FCodecEdit->text();
    p.ConversionSettings = FCodecSettingsEdit->text();
    // Taken from the member and not from the edit field, which may show "Same as source file" in
    // place of the marker.
    p.TargetExt = FCurrentTargetExt;

    p.CopyIfSourceFormatCorrect = FCopySameExtensionSwitch->isChecked();
    p.ApplyMaximumBitrateForCopy = FBitrateLimitSwitch->isChecked();
    p.MaximumBitrateForCopy = FBitrateLimitEdit->value();
    // The old value is handed in as the fallback, so it must be read from the row before it is
    // overwritten; the single assignment does both in the right order.
    p.MaximumSampleRateForCopy = SelectedValue(FCopyRateLimitList, p.MaximumSampleRateForCopy);
    p.MaximumBitDepthForCopy = SelectedValue(FCopyBitDepthLimitList, p.MaximumBitDepthForCopy);
    p.CopyAncilliaryFiles = FCopyAncilliarySwitch->isChecked();
    p.AncilliaryExtensions = FAncilliaryExtensionsEdit->text();

    p.UseSourceFileFilter = FPropertiesFilterSwitch->isChecked();
    p.FilterExtensions = FAllowedExtensionsEdit->text();
    p.FilterMinSampleRate = SelectedValue(FMinSampleRateList, p.FilterMinSampleRate);
    p.FilterMaxSampleRate = SelectedValue(FMaxSampleRateList, p.FilterMaxSampleRate);
    p.FilterMinBitDepth = SelectedValue(FMinBitDepthList, p.FilterMinBitDepth);
    p.FilterMaxBitDepth = SelectedValue(FMaxBitDepthList, p.FilterMaxBitDepth);
    p.FilterMinChannels = SelectedValue(FMinChannelsList, p.FilterMinChannels);
    p.FilterMaxChannels = SelectedValue(FMaxChannelsList, p.FilterMaxChannels);
    p.UseModificationDateFilter = FDateFilterSwitch->isChecked();
    // A date left alone keeps its stored time of day; a newly chosen range covers its last day to the end.
    if (FMinDatePicker->date() != FLoadedMinDate)
        p.FilterMinModificationDate = DateTimeFromQDateTime(QDateTime(FMinDatePicker->date(), QTime(0, 0)));
    // With a stored end of 2024-05-10 14:30 and the picker still on 2024-05-10, the 14:30 stays.
    // Picking 2024-05-12 stores 2024-05-12 23:59:59, so files changed during that day still fall
    // in the range; midnight would shut them out.
    if (FMaxDatePicker->date() != FLoadedMaxDate)
        p.FilterMaxModificationDate = DateTimeFromQDateTime(QDateTime(FMaxDatePicker->date(), QTime(23, 59, 59)));

    // Saving always makes the profile active, also when it was inactive before it was opened.
    p.Active = true;
    p.DSPSettings = DSPSettingsText();

    p.UseFolderFilter = FFolderFilterSwitch->isChecked();
    p.FolderFilterAllow = FFolderFilterAllowRadio->isChecked();
    p.FolderFilterList = FolderFilterListText();

    p.UseCustomFolderNameFormat = FCustomFolderNamesRadio->isChecked();
    p.UseCustomFileNameFormat = FCustomFileNamesRadio->isChecked();
    p.CustomFolderNameFormat = FFolderNameFormatEdit->text();
    p.CustomFileNameFormat = FFileNameFormatEdit->text();
    p.UseSafeFileNames = FSafeNamesSwitch->isChecked();

    p.UseIDTagFilter = FTagFilterSwitch->isChecked();
    p.IDTagFilterAllow = FTagFilterAllowRadio->isChecked();
    p.IDTagFilterList = TagFilterListText();
}

// ---------------------------------------------------------------------------------------------------------------
// Buttons of the folders and fields

void TProfileEditor::SourceFolderButtonClicked()
{
    // Handles events that are still waiting, such as the repaint of the button just clicked,
    // before the folder dialog takes over.
    QCoreApplication::processEvents();
    if (!FAppSettings)
        return;
    // The dialog starts at the folder in the field, and at the last one used when the field is
    // empty. The field's text is passed on as typed, so it may name a folder that doesn't exist.
    const QString start =
        FSourceFolderEdit->text().isEmpty() ? FAppSettings->LastSourceFolder() : FSourceFolderEdit->text();
    const QString chosen =
        BrowseForFolder(start, QStringLiteral("Please choose a source folder, to replicate from"), this);
    if (chosen.isEmpty())
        return;
    FSourceFolderEdit->setText(chosen);
    // Remembered at once and not on OK, so the next dialog starts here even if the editor is
    // cancelled.
    FAppSettings->SetLastSourceFolder(chosen);
}

void TProfileEditor::DestinationFolderButtonClicked()
{
    QCoreApplication::processEvents();
    if (!FAppSettings)
        return;
    const QString start = FDestinationFolderEdit->text().isEmpty() ? FAppSettings->LastDestinationFolder()
                                                                   : FDestinationFolderEdit->text();
    const QString chosen =
        BrowseForFolder(start, QStringLiteral("Please choose a destination folder, to replicate to"), this);
    if (chosen.isEmpty())
        return;
    FDestinationFolderEdit->setText(chosen);
    FAppSettings->SetLastDestinationFolder(chosen);
}

// Lets the converter show its settings dialog, starting from the codec and settings now in the
// fields. The answer comes back in two new strings, so the fields keep their texts on failure and
// on cancel. A new codec also brings a new target extension when the settings know that encoder.
void TProfileEditor::CodecButtonClicked()
{
    QCoreApplication::processEvents();
    if (!FConverter)
        return;
    QString codec, settings;
    // Lives until the method returns, so it covers the error message below as well as the
    // converter's dialog.
    const TModalScope modal;
    if (!FConverter->ShowSettings(FCodecEdit->text(), FCodecSettingsEdit->text(), codec, settings)) {
        ShowMessage(this, TMessageKind::Error, CodecDialogErrorText(FCodecEdit->text()));
        return;
    }
    // An empty codec is the library's dialog cancelled.
    if (codec.isEmpty())
        return;
    FCodecEdit->setText(codec);
    FCodecSettingsEdit->setText(settings);
    if (!FAppSettings)
        return;
    // Encoders and EncoderExtensions are parallel lists: the same index gives an encoder and its
    // extension. The first name that matches, letter case ignored, decides. When none matches,
    // FCurrentTargetExt keeps the extension it had.
    const QStringList& encoders = FAppSettings->Encoders();
    for (qsizetype i = 0; i < encoders.size(); ++i) {
        if (encoders[i].compare(codec, Qt::CaseInsensitive) == 0) {
            // Guards against an extension list shorter than the encoder list: with five encoders
            // and four extensions, a match at index 4 changes nothing instead of reading past the
            // end.
            if (i < FAppSettings->EncoderExtensions().size()) {
                FCurrentTargetExt = FAppSettings->EncoderExtensions()[i];
                ShowTargetExt();
            }
            break;
        }
    }
}

// The chooser starts with the text of the field, including changes not yet saved. It works on its
// own copy, which returns to the field only on OK, and the profile itself still changes only when
// this window is saved.
void TProfileEditor::ExtensionChooserClicked()
{
    TExtensionChooser chooser(this);
    chooser.SetAppSettings(FAppSettings);
    chooser.SetSelectedExtensions(FAllowedExtensionsEdit->text());
    if (chooser.ShowModal() == ModalOK)
        FAllowedExtensionsEdit->setText(chooser.SelectedExtensions());
}
