#include "ProfileEditor.h"

#include "CommonFunctions.h"
#include "ConverterLibrary.h"
#include "ProfileValidation.h"
#include "ExtensionChooser.h"
#include "WindowHelpers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QStyle>

namespace {

const QString SameAsSourceText = QStringLiteral("Same as source file");
const QString AnyExtension = QStringLiteral(".***");

QFont TahomaFont(int PointSize, bool Bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(PointSize);
    font.setBold(Bold);
    return font;
}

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
    const int index = Combo->findData(Value);
    if (index >= 0)
        Combo->setCurrentIndex(index);
}

// The selected item's value; Stored when the item has none or nothing is selected.
int32_t SelectedValue(const QComboBox* Combo, int32_t Stored)
{
    const QVariant value = Combo->currentData();
    return value.isValid() ? value.toInt() : Stored;
}

QDate DateOf(TDateTime Value)
{
    return QDateTimeFromDateTime(Value).date();
}

} // namespace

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
    return items;
}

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
    return QStringLiteral("The chosen folder '%1' is not a sub-folder of the source folder '%2'").arg(Chosen, Prefix);
}

// ---------------------------------------------------------------------------------------------------------------
// Building the window

TProfileEditor::TProfileEditor(QWidget* Parent) : TFramelessWindow(Parent)
{
    setFont(TahomaFont(8));
    SetClientSize(679, 651);
    BuildFolders();
    BuildPages();
    BuildLists();

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setGeometry(479, 612, 88, 26);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button2->setGeometry(575, 612, 88, 26);

    SetFormCaption(QStringLiteral("Quilvane Replication Settings"));

    connect(Button1, &QPushButton::clicked, this, &TProfileEditor::OKClicked);
    connect(Button2, &QPushButton::clicked, this, &TProfileEditor::CancelClicked);
    connect(this, &TFramelessWindow::CloseClicked, this, &TProfileEditor::CloseButtonClicked);
    connect(AdvShapeButton3, &QToolButton::clicked, this, &TProfileEditor::SourceFolderButtonClicked);
    connect(AdvShapeButton4, &QToolButton::clicked, this, &TProfileEditor::DestinationFolderButtonClicked);
    connect(AdvShapeButton2, &QToolButton::clicked, this, &TProfileEditor::CodecButtonClicked);
    connect(AdvShapeButton5, &QToolButton::clicked, this, &TProfileEditor::ExtensionChooserClicked);
    connect(AdvShapeButton6, &QToolButton::clicked, this, [this] { PopupMenu1->popup(QCursor::pos()); });
    connect(AdvShapeButton7, &QToolButton::clicked, this, [this] { PopupMenu2->popup(QCursor::pos()); });
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7})
        connect(box, &QCheckBox::toggled, this, &TProfileEditor::ApplyEnablingRules);
    for (QRadioButton* radio : {RadioButton1, RadioButton2, RadioButton3, RadioButton4, AdvOfficeRadioButton1,
                                AdvOfficeRadioButton2, AdvOfficeRadioButton3, AdvOfficeRadioButton4})
        connect(radio, &QRadioButton::toggled, this, &TProfileEditor::ApplyEnablingRules);
}

TProfileEditor::~TProfileEditor()
{
    // Freeing the converter lets pending events run, painting included; the window goes first, while everything
    // its lists draw from still exists.
    hide();
    FConverter.reset();
}

void TProfileEditor::BuildFolders()
{
    Label1 = MakeLabel(QStringLiteral("Folders to replicate"), this, QRect(16, 34, 400, 20));
    Label1->setFont(TahomaFont(10, true));
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(16, 56, 647, 72);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    LabelSourceFolder = MakeLabel(QStringLiteral("Source folder:"), GroupBox1, QRect(12, 10, 110, 22));
    AdvEdit1 = MakeEdit(GroupBox1, QRect(124, 10, 474, 22));
    AdvShapeButton3 =
        MakeToolButton(GroupBox1, QRect(604, 9, 30, 24), folderIcon, QStringLiteral("Choose the source folder"));
    LabelDestinationFolder = MakeLabel(QStringLiteral("Destination folder:"), GroupBox1, QRect(12, 40, 110, 22));
    AdvEdit2 = MakeEdit(GroupBox1, QRect(124, 40, 474, 22));
    AdvShapeButton4 =
        MakeToolButton(GroupBox1, QRect(604, 39, 30, 24), folderIcon, QStringLiteral("Choose the destination folder"));
    LabelSourceFolder->setBuddy(AdvEdit1);
    LabelDestinationFolder->setBuddy(AdvEdit2);
}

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
    TabGroup->addButton(tab, int(Tabs.size()));
    Tabs.append(tab);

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

void TProfileEditor::BuildPages()
{
    Label2 = MakeLabel(QStringLiteral("Replication settings"), this, QRect(16, 134, 400, 20));
    Label2->setFont(TahomaFont(10, true));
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
    Tabs.first()->setChecked(true);
    PageControl->setCurrentIndex(0);
}

void TProfileEditor::BuildConversionPage(QWidget* Page)
{
    MakeLabel(QStringLiteral("Convert to:"), Page, QRect(16, 46, 110, 22));
    AdvEdit3 = MakeEdit(Page, QRect(130, 46, 330, 22), true);
    AdvShapeButton2 = MakeToolButton(Page, QRect(466, 45, 30, 24), style()->standardIcon(QStyle::SP_FileDialogListView),
                                     QStringLiteral("Choose the encoder and its settings"));
    MakeLabel(QStringLiteral("Codec settings:"), Page, QRect(16, 76, 110, 22));
    AdvEdit4 = MakeEdit(Page, QRect(130, 76, 366, 22), true);
    MakeLabel(QStringLiteral("Extension:"), Page, QRect(16, 106, 110, 22));
    AdvEdit5 = MakeEdit(Page, QRect(130, 106, 160, 22), true);
    MakeLabel(QStringLiteral("DSP effects:"), Page, QRect(16, 140, 110, 22));
    VST1 = new TRowButtonList({150, 129, 40}, Page);
    VST1->setGeometry(130, 140, 366, 200);
}

void TProfileEditor::BuildCopyingPage(QWidget* Page)
{
    CheckBox1 = new QCheckBox(QStringLiteral("Copy if source file has the same extension"), Page);
    CheckBox1->setGeometry(16, 46, 500, 22);
    CheckBox2 = new QCheckBox(QStringLiteral("Convert if the source file bitrate is higher than:"), Page);
    CheckBox2->setGeometry(36, 74, 300, 22);
    AdvSpinEdit1 = new QSpinBox(Page);
    AdvSpinEdit1->setRange(40, 384);
    AdvSpinEdit1->setGeometry(340, 74, 64, 22);
    LabelKbps = MakeLabel(QStringLiteral("kbps"), Page, QRect(410, 74, 40, 22));
    LabelKbps->setEnabled(false);
    CheckBox3 = new QCheckBox(QStringLiteral("Copy ancilliary files"), Page);
    CheckBox3->setGeometry(16, 114, 500, 22);
    LabelAncilliaryExtensions = MakeLabel(QStringLiteral("Ancilliary extensions:"), Page, QRect(36, 142, 130, 22));
    AdvEdit6 = MakeEdit(Page, QRect(170, 142, 326, 22));
    LabelAncilliaryExtensions->setBuddy(AdvEdit6);
}

void TProfileEditor::BuildSourceFilterPage(QWidget* Page)
{
    CheckBox4 = new QCheckBox(QStringLiteral("Apply file properties filter"), Page);
    CheckBox4->setGeometry(16, 40, 500, 22);
    LabelAllowedExtensions = MakeLabel(QStringLiteral("Allowed extensions:"), Page, QRect(36, 68, 120, 22));
    AdvEdit7 = MakeEdit(Page, QRect(160, 68, 300, 22));
    AdvShapeButton5 = MakeToolButton(Page, QRect(466, 67, 30, 24), style()->standardIcon(QStyle::SP_FileDialogListView),
                                     QStringLiteral("Choose from the supported extensions"));
    auto pickList = [Page](int Left, int Top) {
        auto* combo = new QComboBox(Page);
        combo->setGeometry(Left, Top, 130, 22);
        return combo;
    };
    LabelSampleRate = MakeLabel(QStringLiteral("Sample rate from:"), Page, QRect(36, 98, 120, 22));
    AdvComboBox1 = pickList(160, 98);
    LabelSampleRateTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 98, 30, 22));
    AdvComboBox2 = pickList(330, 98);
    LabelBitDepth = MakeLabel(QStringLiteral("Bit depth from:"), Page, QRect(36, 126, 120, 22));
    AdvComboBox3 = pickList(160, 126);
    LabelBitDepthTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 126, 30, 22));
    AdvComboBox4 = pickList(330, 126);
    LabelChannels = MakeLabel(QStringLiteral("Number of channels:"), Page, QRect(36, 154, 120, 22));
    AdvComboBox5 = pickList(160, 154);
    LabelChannelsTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 154, 30, 22));
    AdvComboBox6 = pickList(330, 154);
    FillPickList(AdvComboBox1, SampleRateItems(), false, 0);
    FillPickList(AdvComboBox2, SampleRateItems(), true, int(SampleRateItems().size()) - 1);
    FillPickList(AdvComboBox3, BitDepthItems(), false, 0);
    FillPickList(AdvComboBox4, BitDepthItems(), false, int(BitDepthItems().size()) - 1);
    FillPickList(AdvComboBox5, ChannelItems(), false, 0);
    FillPickList(AdvComboBox6, ChannelItems(), false, int(ChannelItems().size()) - 1);

    CheckBox5 = new QCheckBox(QStringLiteral("Modification date:"), Page);
    CheckBox5->setGeometry(36, 184, 122, 22);
    auto datePicker = [Page](int Left) {
        auto* picker = new QDateEdit(Page);
        picker->setGeometry(Left, 184, 130, 22);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Day zero of the date type stands for "no lower bound"; the store keeps dates up to 2107.
        picker->setDateRange(QDate(1899, 12, 30), QDate(2107, 12, 31));
        return picker;
    };
    AdvDateTimePicker1 = datePicker(160);
    LabelDateTo = MakeLabel(QStringLiteral("to:"), Page, QRect(300, 184, 30, 22));
    AdvDateTimePicker2 = datePicker(330);

    CheckBox7 = new QCheckBox(QStringLiteral("Apply IDTag metadata filter"), Page);
    CheckBox7->setGeometry(16, 224, 500, 22);
    RadioButton3 = new QRadioButton(QStringLiteral("Allow"), Page);
    RadioButton3->setGeometry(36, 250, 80, 22);
    RadioButton4 = new QRadioButton(QStringLiteral("Block"), Page);
    RadioButton4->setGeometry(120, 250, 80, 22);
    auto* tagGroup = new QButtonGroup(Page);
    tagGroup->addButton(RadioButton3);
    tagGroup->addButton(RadioButton4);
    RadioButton3->setChecked(true);
    VST3 = new TRowButtonList({328, 40}, Page);
    VST3->setGeometry(36, 278, 390, 150);
}

void TProfileEditor::BuildSubFoldersPage(QWidget* Page)
{
    CheckBox6 = new QCheckBox(QStringLiteral("Filter sub-folders"), Page);
    CheckBox6->setGeometry(16, 46, 500, 22);
    RadioButton1 = new QRadioButton(QStringLiteral("Allow"), Page);
    RadioButton1->setGeometry(36, 74, 80, 22);
    RadioButton2 = new QRadioButton(QStringLiteral("Block"), Page);
    RadioButton2->setGeometry(120, 74, 80, 22);
    auto* folderGroup = new QButtonGroup(Page);
    folderGroup->addButton(RadioButton1);
    folderGroup->addButton(RadioButton2);
    RadioButton1->setChecked(true);
    VST2 = new TRowButtonList({389, 40}, Page);
    VST2->setGeometry(36, 102, 450, 320);
}

void TProfileEditor::BuildNamingPage(QWidget* Page)
{
    const QIcon menuIcon = style()->standardIcon(QStyle::SP_ArrowDown);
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
    GroupBoxFolderNames = group(QStringLiteral("Folder names"), 44,
                                QStringLiteral("Use the same folder names/structure as the source folders (default)"),
                                QStringLiteral("Use custom folder names/structure based on tag metadata:"),
                                AdvOfficeRadioButton1, AdvOfficeRadioButton2, AdvEdit8, AdvShapeButton6);
    GroupBoxFileNames = group(QStringLiteral("File names"), 184,
                              QStringLiteral("Use the same file names as the source files (default)"),
                              QStringLiteral("Use custom file names based on tag metadata:"), AdvOfficeRadioButton3,
                              AdvOfficeRadioButton4, AdvEdit9, AdvShapeButton7);

    auto menu = [this](const std::vector<TPatternItem>& Items, QLineEdit* Edit) {
        auto* popup = new QMenu(this);
        for (const TPatternItem& item : Items) {
            if (!item.Pattern) {
                popup->addSeparator()->setObjectName(QString::fromUtf8(item.Name));
                continue;
            }
            QAction* action = popup->addAction(QString::fromUtf8(item.Caption));
            action->setObjectName(QString::fromUtf8(item.Name));
            const QString pattern = QString::fromUtf8(item.Pattern);
            connect(action, &QAction::triggered, Edit, [Edit, pattern] { Edit->setText(pattern); });
        }
        return popup;
    };
    PopupMenu1 = menu(FolderPatternItems(), AdvEdit8);
    PopupMenu2 = menu(FilePatternItems(), AdvEdit9);
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

void TProfileEditor::showEvent(QShowEvent* Event)
{
    TFramelessWindow::showEvent(Event);
    Load();
}

void TProfileEditor::Load()
{
    if (!FConverter && FAppSettings)
        FConverter = std::make_unique<TConverterLibrary>(FAppSettings->UseBuiltinConverter() || !FAppSettings->SondexaInstalled());
    if (!FRowButtonData)
        return;
    const TRowButtonData& p = *FRowButtonData;
    FCloseRequested = false;

    AdvEdit1->setText(p.SourceFolder);
    AdvEdit2->setText(p.DestinationFolder);
    AdvEdit3->setText(p.ConversionType);
    AdvEdit4->setText(p.ConversionSettings);
    FCurrentTargetExt = p.TargetExt;
    ShowTargetExt();

    CheckBox1->setChecked(p.CopyIfSourceFormatCorrect);
    CheckBox2->setChecked(p.ApplyMaximumBitrateForCopy);
    AdvSpinEdit1->setValue(p.MaximumBitrateForCopy);
    CheckBox3->setChecked(p.CopyAncilliaryFiles);
    AdvEdit6->setText(p.AncilliaryExtensions);
    CheckBox4->setChecked(p.UseSourceFileFilter);
    AdvEdit7->setText(p.FilterExtensions);
    SelectByValue(AdvComboBox1, p.FilterMinSampleRate);
    SelectByValue(AdvComboBox2, p.FilterMaxSampleRate);
    SelectByValue(AdvComboBox3, p.FilterMinBitDepth);
    SelectByValue(AdvComboBox4, p.FilterMaxBitDepth);
    SelectByValue(AdvComboBox5, p.FilterMinChannels);
    SelectByValue(AdvComboBox6, p.FilterMaxChannels);
    CheckBox5->setChecked(p.UseModificationDateFilter);
    FLoadedMinDate = DateOf(p.FilterMinModificationDate);
    FLoadedMaxDate = DateOf(p.FilterMaxModificationDate);
    AdvDateTimePicker1->setDate(FLoadedMinDate);
    AdvDateTimePicker2->setDate(FLoadedMaxDate);

    // A new profile asks for its folders at once; a cancelled question closes the window after the load.
    if (p.SourceFolder.isEmpty() && FAppSettings) {
        const QString source = BrowseForFolder(FAppSettings->LastSourceFolder(),
                                               QStringLiteral("Please choose a source folder, to replicate"), this);
        if (source.isEmpty()) {
            FCloseRequested = true;
        } else {
            AdvEdit1->setText(source);
            FAppSettings->SetLastSourceFolder(source);
        }
        if (p.DestinationFolder.isEmpty()) {
            const QString destination =
                BrowseForFolder(FAppSettings->LastDestinationFolder(),
                                QStringLiteral("Please choose a destination folder, to replicate to"), this);
            if (destination.isEmpty()) {
                FCloseRequested = true;
            } else {
                AdvEdit2->setText(destination);
                FAppSettings->SetLastDestinationFolder(destination);
            }
        }
    }

    FillDSPList();
    CheckBox6->setChecked(p.UseFolderFilter);
    (p.FolderFilterAllow ? RadioButton1 : RadioButton2)->setChecked(true);
    FillFolderList();
    CheckBox7->setChecked(p.UseIDTagFilter);
    (p.IDTagFilterAllow ? RadioButton3 : RadioButton4)->setChecked(true);
    FillTagFilterList();
    (p.UseCustomFolderNameFormat ? AdvOfficeRadioButton2 : AdvOfficeRadioButton1)->setChecked(true);
    (p.UseCustomFileNameFormat ? AdvOfficeRadioButton4 : AdvOfficeRadioButton3)->setChecked(true);
    AdvEdit8->setText(p.CustomFolderNameFormat);
    AdvEdit9->setText(p.CustomFileNameFormat);
    ApplyEnablingRules();

    if (FCloseRequested) {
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

void TProfileEditor::ShowTargetExt()
{
    AdvEdit5->setText(FCurrentTargetExt == AnyExtension ? SameAsSourceText : FCurrentTargetExt);
}

void TProfileEditor::ApplyEnablingRules()
{
    const bool copySame = CheckBox1->isChecked();
    if (!copySame)
        CheckBox2->setChecked(false);
    CheckBox2->setEnabled(copySame);
    AdvSpinEdit1->setEnabled(copySame);

    const bool ancilliary = CheckBox3->isChecked();
    LabelAncilliaryExtensions->setEnabled(ancilliary);
    AdvEdit6->setEnabled(ancilliary);

    const bool properties = CheckBox4->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             LabelAllowedExtensions, AdvEdit7, AdvShapeButton5, LabelSampleRate, AdvComboBox1, LabelSampleRateTo,
             AdvComboBox2, LabelBitDepth, AdvComboBox3, LabelBitDepthTo, AdvComboBox4, LabelChannels, AdvComboBox5,
             LabelChannelsTo, AdvComboBox6, CheckBox5})
        control->setEnabled(properties);
    const bool dates = properties && CheckBox5->isChecked();
    AdvDateTimePicker1->setEnabled(dates);
    LabelDateTo->setEnabled(dates);
    AdvDateTimePicker2->setEnabled(dates);

    const bool tagFilter = CheckBox7->isChecked();
    if (!tagFilter)
        VST3->EndEditing();
    VST3->setEnabled(tagFilter);
    RadioButton3->setEnabled(tagFilter);
    RadioButton4->setEnabled(tagFilter);

    const bool folderFilter = CheckBox6->isChecked();
    if (!folderFilter)
        VST2->EndEditing();
    VST2->setEnabled(folderFilter);
    RadioButton1->setEnabled(folderFilter);
    RadioButton2->setEnabled(folderFilter);

    AdvEdit8->setEnabled(AdvOfficeRadioButton2->isChecked());
    AdvShapeButton6->setEnabled(AdvOfficeRadioButton2->isChecked());
    AdvEdit9->setEnabled(AdvOfficeRadioButton4->isChecked());
    AdvShapeButton7->setEnabled(AdvOfficeRadioButton4->isChecked());
}

// ---------------------------------------------------------------------------------------------------------------
// OK, Cancel and saving

void TProfileEditor::closeEvent(QCloseEvent* Event)
{
    if (!FCanClose) {
        Event->ignore();
        return;
    }
    TFramelessWindow::closeEvent(Event);
}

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
        AdvEdit1->text(), AdvEdit2->text(),
        [this](TFolderProblem Problem, const QString&) {
            return ShowMessage(this, TMessageKind::Warning,
                               Problem == TFolderProblem::fpSourceMissing ? SourceMissingQuestion
                                                                          : DestinationMissingQuestion,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        },
        false);
    if (!result.Valid && !result.Message.isEmpty())
        ShowMessage(this, TMessageKind::Error, result.Message);
    return result.Valid;
}

void TProfileEditor::Save()
{
    if (!FRowButtonData)
        return;
    TRowButtonData& p = *FRowButtonData;
    p.Name = AdvEdit1->text();
    p.SourceFolder = AdvEdit1->text();
    p.DestinationFolder = AdvEdit2->text();
    p.ConversionType = AdvEdit3->text();
    p.ConversionSettings = AdvEdit4->text();
    p.TargetExt = FCurrentTargetExt;

    p.CopyIfSourceFormatCorrect = CheckBox1->isChecked();
    p.ApplyMaximumBitrateForCopy = CheckBox2->isChecked();
    p.MaximumBitrateForCopy = AdvSpinEdit1->value();
    p.CopyAncilliaryFiles = CheckBox3->isChecked();
    p.AncilliaryExtensions = AdvEdit6->text();

    p.UseSourceFileFilter = CheckBox4->isChecked();
    p.FilterExtensions = AdvEdit7->text();
    p.FilterMinSampleRate = SelectedValue(AdvComboBox1, p.FilterMinSampleRate);
    p.FilterMaxSampleRate = SelectedValue(AdvComboBox2, p.FilterMaxSampleRate);
    p.FilterMinBitDepth = SelectedValue(AdvComboBox3, p.FilterMinBitDepth);
    p.FilterMaxBitDepth = SelectedValue(AdvComboBox4, p.FilterMaxBitDepth);
    p.FilterMinChannels = SelectedValue(AdvComboBox5, p.FilterMinChannels);
    p.FilterMaxChannels = SelectedValue(AdvComboBox6, p.FilterMaxChannels);
    p.UseModificationDateFilter = CheckBox5->isChecked();
    // A date left alone keeps its stored time of day; a newly chosen range covers its last day to the end.
    if (AdvDateTimePicker1->date() != FLoadedMinDate)
        p.FilterMinModificationDate = DateTimeFromQDateTime(QDateTime(AdvDateTimePicker1->date(), QTime(0, 0)));
    if (AdvDateTimePicker2->date() != FLoadedMaxDate)
        p.FilterMaxModificationDate = DateTimeFromQDateTime(QDateTime(AdvDateTimePicker2->date(), QTime(23, 59, 59)));

    p.Active = true;
    p.DSPSettings = DSPSettingsText();

    p.UseFolderFilter = CheckBox6->isChecked();
    p.FolderFilterAllow = RadioButton1->isChecked();
    p.FolderFilterList = FolderFilterListText();

    p.UseCustomFolderNameFormat = AdvOfficeRadioButton2->isChecked();
    p.UseCustomFileNameFormat = AdvOfficeRadioButton4->isChecked();
    p.CustomFolderNameFormat = AdvEdit8->text();
    p.CustomFileNameFormat = AdvEdit9->text();

    p.UseIDTagFilter = CheckBox7->isChecked();
    p.IDTagFilterAllow = RadioButton3->isChecked();
    p.IDTagFilterList = TagFilterListText();
}

// ---------------------------------------------------------------------------------------------------------------
// Buttons of the folders and fields

void TProfileEditor::SourceFolderButtonClicked()
{
    QCoreApplication::processEvents();
    if (!FAppSettings)
        return;
    const QString start = AdvEdit1->text().isEmpty() ? FAppSettings->LastSourceFolder() : AdvEdit1->text();
    const QString chosen =
        BrowseForFolder(start, QStringLiteral("Please choose a source folder, to replicate from"), this);
    if (chosen.isEmpty())
        return;
    AdvEdit1->setText(chosen);
    FAppSettings->SetLastSourceFolder(chosen);
}

void TProfileEditor::DestinationFolderButtonClicked()
{
    QCoreApplication::processEvents();
    if (!FAppSettings)
        return;
    const QString start = AdvEdit2->text().isEmpty() ? FAppSettings->LastDestinationFolder() : AdvEdit2->text();
    const QString chosen =
        BrowseForFolder(start, QStringLiteral("Please choose a destination folder, to replicate to"), this);
    if (chosen.isEmpty())
        return;
    AdvEdit2->setText(chosen);
    FAppSettings->SetLastDestinationFolder(chosen);
}

void TProfileEditor::CodecButtonClicked()
{
    QCoreApplication::processEvents();
    if (!FConverter)
        return;
    QString codec, settings;
    const TModalScope modal;
    if (!FConverter->ShowSettings(AdvEdit3->text(), AdvEdit4->text(), codec, settings)) {
        ShowMessage(this, TMessageKind::Error, CodecDialogErrorText(AdvEdit3->text()));
        return;
    }
    // An empty codec is the library's dialog cancelled.
    if (codec.isEmpty())
        return;
    AdvEdit3->setText(codec);
    AdvEdit4->setText(settings);
    if (!FAppSettings)
        return;
    const QStringList& encoders = FAppSettings->Encoders();
    for (qsizetype i = 0; i < encoders.size(); ++i) {
        if (encoders[i].compare(codec, Qt::CaseInsensitive) == 0) {
            if (i < FAppSettings->EncoderExtensions().size()) {
                FCurrentTargetExt = FAppSettings->EncoderExtensions()[i];
                ShowTargetExt();
            }
            break;
        }
    }
}

void TProfileEditor::ExtensionChooserClicked()
{
    TExtensionChooser chooser(this);
    chooser.SetAppSettings(FAppSettings);
    chooser.SetSelectedExtensions(AdvEdit7->text());
    if (chooser.ShowModal() == ModalOK)
        AdvEdit7->setText(chooser.SelectedExtensions());
}
