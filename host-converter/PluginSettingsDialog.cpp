#include "PluginSettingsDialog.h"

#include "PluginModules.h"
#include "SuiteFiles.h"
#include "SuiteSettings.h"
#include "TraceLog.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QThread>

#include <algorithm>

namespace {

// The dialog frame in dialog units: client size, OK and Cancel, the drop-down list, its label, the panel's point.
constexpr QSize FrameSize{335, 146};
constexpr QPoint OKPoint{221, 125};
constexpr QPoint CancelPoint{278, 125};
constexpr QSize ButtonSize{50, 14};
constexpr QPoint ListPoint{61, 7};
constexpr int ListWidth = 129;
constexpr QPoint LabelPoint{18, 9};
constexpr QPoint PanelOrigin{17, 30};
// Space kept between the label and the list, and between a panel and the buttons below it.
constexpr int LabelGap = 4;
constexpr int PanelGap = 7;

constexpr int IconSide = 16;

// a * b / c rounded to the nearest integer, as the window system scales dialog units.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

const SX_CHAR* SxText(const QString& Text)
{
    return reinterpret_cast<const SX_CHAR*>(Text.utf16());
}

QString FromSxText(const SX_CHAR* Text)
{
    return Text ? QString::fromUtf16(Text) : QString();
}

// The icon beside a plug-in: its path with ".png" in place of its extension.
QString IconPathOf(const QString& PluginPath)
{
    return SxFolder(PluginPath) + SxFileTitle(PluginPath) + QStringLiteral(".png");
}

bool OnWindowThread()
{
    const auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
    return App && QThread::currentThread() == App->thread();
}

// Draws a list item as a 16 x 16 icon and the text in Tahoma, with the selection highlight and the focus frame.
class TPluginDropListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        Painter->save();
        const bool Selected = Option.state & QStyle::State_Selected;
        const QPalette::ColorGroup Group = Option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        Painter->fillRect(Option.rect, Option.palette.brush(Group, Selected ? QPalette::Highlight : QPalette::Base));

        QRect TextRect = Option.rect.adjusted(2, 0, -2, 0);
        const QIcon Icon = qvariant_cast<QIcon>(Index.data(Qt::DecorationRole));
        const QRect IconRect(TextRect.left(), TextRect.top() + (TextRect.height() - IconSide) / 2, IconSide, IconSide);
        if (!Icon.isNull())
            Icon.paint(Painter, IconRect, Qt::AlignCenter, Selected ? QIcon::Selected : QIcon::Normal);
        // Items without an icon keep the icon's room, so that every name starts at the same column.
        TextRect.setLeft(IconRect.right() + 5);

        Painter->setFont(Option.font);
        Painter->setPen(Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
        Painter->drawText(
            TextRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            Option.fontMetrics.elidedText(Index.data(Qt::DisplayRole).toString(), Qt::ElideRight, TextRect.width()));

        if (Option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect Focus;
            Focus.QStyleOption::operator=(Option);
            Focus.backgroundColor = Option.palette.color(Group, Selected ? QPalette::Highlight : QPalette::Base);
            const QWidget* Widget = Option.widget;
            QStyle* Style = Widget ? Widget->style() : QApplication::style();
            Style->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, Painter, Widget);
        }
        Painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const QSize Text = Option.fontMetrics.size(Qt::TextSingleLine, Index.data(Qt::DisplayRole).toString());
        return {2 + IconSide + 5 + Text.width() + 2, std::max(IconSide + 2, Text.height() + 2)};
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TPluginDropList

TPluginDropList::TPluginDropList(QWidget* Parent) : QComboBox(Parent)
{
    setEditable(false);
    setIconSize(QSize(IconSide, IconSide));
    QFont Tahoma = font();
    Tahoma.setFamilies({QStringLiteral("Tahoma")});
    Tahoma.setStyleHint(QFont::SansSerif);
    setFont(Tahoma);
    setItemDelegate(new TPluginDropListDelegate(this));
}

void TPluginDropList::AddItem(const QString& Text, const QString& IconPath)
{
    QPixmap Image;
    if (!IconPath.isEmpty() && Image.load(IconPath) && Image.size() != QSize(IconSide, IconSide))
        Image = Image.scaled(IconSide, IconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    addItem(Image.isNull() ? QIcon() : QIcon(Image), Text);
}

int TPluginDropList::FindText(const QString& Text) const
{
    for (int i = 0; i < count(); ++i)
        if (itemText(i).compare(Text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TPluginDropList::HasIcon(int Index) const
{
    return !itemIcon(Index).isNull();
}

// ---------------------------------------------------------------------------------------------------------------
// TPluginDialog

TPluginDialog::TPluginDialog(const QString& Caption, const QString& Label, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(Caption);
    setModal(true);
    FLabel = new QLabel(Label, this);
    FDropList = new TPluginDropList(this);
    FOKButton = new QPushButton(QStringLiteral("OK"), this);
    FOKButton->setDefault(true);
    FCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    connect(FOKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    FitContents();
}

TPluginDialog::~TPluginDialog() = default;

QPoint TPluginDialog::DialogUnitsToPixels(QPoint DialogUnits) const
{
    // The base units of the dialog's font: the average width of the Latin letters (rounded as the window system
    // does) and the font's height; a dialog unit is a quarter of the one and an eighth of the other.
    const QFontMetrics Metrics(font());
    const int Width = Metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int BaseX = (Width / 26 + 1) / 2;
    const int BaseY = Metrics.height();
    return {MulDiv(DialogUnits.x(), BaseX, 4), MulDiv(DialogUnits.y(), BaseY, 8)};
}

QSize TPluginDialog::DialogUnitsToPixels(QSize DialogUnits) const
{
    const QPoint Pixels = DialogUnitsToPixels(QPoint(DialogUnits.width(), DialogUnits.height()));
    return {Pixels.x(), Pixels.y()};
}

QPoint TPluginDialog::PanelPoint() const
{
    return DialogUnitsToPixels(PanelOrigin);
}

void TPluginDialog::FitContents()
{
    // The frame as laid out in dialog units; fonts other than the one it was drawn for can make the label wider
    // than its room and a plug-in's panel larger than the frame, so the list moves right of the label and the
    // dialog grows around the panel, the buttons staying below it at the bottom right.
    QSize Client = DialogUnitsToPixels(FrameSize);
    const QSize Button =
        DialogUnitsToPixels(ButtonSize)
            .expandedTo(QSize(std::max(FOKButton->sizeHint().width(), FCancelButton->sizeHint().width()),
                              FOKButton->sizeHint().height()));

    const QPoint LabelAt = DialogUnitsToPixels(LabelPoint);
    const QSize LabelSize = FLabel->sizeHint();
    QPoint ListAt = DialogUnitsToPixels(ListPoint);
    ListAt.setX(std::max(ListAt.x(), LabelAt.x() + LabelSize.width() + DialogUnitsToPixels(QPoint(LabelGap, 0)).x()));
    const int ListHeight = FDropList->sizeHint().height();
    FDropList->setGeometry(ListAt.x(), ListAt.y(), DialogUnitsToPixels(QPoint(ListWidth, 0)).x(), ListHeight);
    // The label sits on the list's middle line, whatever the two heights are in this font.
    FLabel->setGeometry(LabelAt.x(), ListAt.y() + (ListHeight - LabelSize.height()) / 2, LabelSize.width(),
                        LabelSize.height());

    const QPoint OKAt = DialogUnitsToPixels(OKPoint);
    const QPoint CancelAt = DialogUnitsToPixels(CancelPoint);
    const int RightMargin = Client.width() - CancelAt.x() - DialogUnitsToPixels(ButtonSize).width();
    const int BottomMargin = Client.height() - OKAt.y() - DialogUnitsToPixels(ButtonSize).height();
    const int ButtonSpacing = CancelAt.x() - OKAt.x() - DialogUnitsToPixels(ButtonSize).width();
    int ButtonTop = OKAt.y();

    QRect Content = FDropList->geometry() | FLabel->geometry();
    for (QWidget* Child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const bool Own = Child == FLabel || Child == FDropList || Child == FOKButton || Child == FCancelButton;
        if (Own || Child->isHidden() || Child->isWindow())
            continue;
        Content |= Child->geometry();
        ButtonTop = std::max(ButtonTop, Child->geometry().bottom() + 1 + DialogUnitsToPixels(QPoint(0, PanelGap)).y());
    }
    // Margins around the content as wide as the panel's own distance from the left edge.
    Client.setWidth(std::max({Client.width(), Content.right() + 1 + PanelPoint().x(),
                              LabelAt.x() + 2 * Button.width() + ButtonSpacing + RightMargin}));
    Client.setHeight(std::max(Client.height(), ButtonTop + Button.height() + BottomMargin));

    const int CancelLeft = Client.width() - RightMargin - Button.width();
    FCancelButton->setGeometry(CancelLeft, ButtonTop, Button.width(), Button.height());
    FOKButton->setGeometry(CancelLeft - ButtonSpacing - Button.width(), ButtonTop, Button.width(), Button.height());
    setFixedSize(Client);
}

int32_t TPluginDialog::Execute(QString& Name, QString& Settings)
{
    FillList();
    const int Listed = FDropList->FindText(Name);
    // A listed name is loaded as the list spells it: the module's file name is the name's only true spelling.
    FCurrentName = Listed >= 0 ? FDropList->itemText(Listed) : Name;
    FCurrentIndex = Listed >= 0 ? Listed : (FDropList->count() > 0 ? 0 : -1);
    FDropList->setCurrentIndex(FCurrentIndex);

    if (!LoadAndShow(FCurrentName, Settings)) {
        FDropList->clear();
        Name.clear();
        Settings.clear();
        return 0;
    }
    FInstanceLive = true;
    FitContents();
    connect(FDropList, &QComboBox::currentIndexChanged, this, &TPluginDialog::ChoiceChanged);

    exec();

    if (FInstanceLive)
        FClosingSettings = TakePanelBack();
    if (FOK) {
        Name = FCurrentName;
        Settings = FClosingSettings;
    } else {
        Name.clear();
        Settings.clear();
    }
    disconnect(FDropList, &QComboBox::currentIndexChanged, this, &TPluginDialog::ChoiceChanged);
    FDropList->clear();
    return 1;
}

void TPluginDialog::ChoiceChanged(int Index)
{
    if (Index < 0)
        return;
    const QString Chosen = FDropList->itemText(Index);
    if (Chosen.compare(FCurrentName, Qt::CaseInsensitive) == 0) {
        FCurrentIndex = Index;
        return;
    }
    const bool WasLive = FInstanceLive;
    const QString Left = TakePanelBack();
    // Only a text that came from a panel is kept: a plug-in that failed to load has none to give.
    if (WasLive)
        KeepSettingsOfLeft(FCurrentName, Left);
    if (LoadAndShow(Chosen, SettingsOfChosen(Chosen))) {
        FCurrentName = Chosen;
        FCurrentIndex = Index;
        FInstanceLive = true;
    } else {
        // A plug-in that does not load leaves the dialog as it was: the previous choice and its panel, with the
        // text it had when left.
        const QSignalBlocker Blocker(FDropList);
        FDropList->setCurrentIndex(FCurrentIndex);
        FInstanceLive = LoadAndShow(FCurrentName, Left);
    }
    FitContents();
}

QString TPluginDialog::TakePanelBack()
{
    if (!FInstanceLive)
        return {};
    FInstanceLive = false;
    const QString Text = RemoveAndDestroy();
    // The plug-in hands its panel to the event loop for deletion; the panel's code lives in the plug-in, which may
    // be unloaded before the loop runs again, so the deletion happens here and now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Text;
}

void TPluginDialog::done(int Result)
{
    // The panel goes back while the dialog is still up, so its text is the one the user saw when leaving.
    FOK = Result == QDialog::Accepted;
    if (FInstanceLive)
        FClosingSettings = TakePanelBack();
    QDialog::done(Result);
}

// ---------------------------------------------------------------------------------------------------------------
// TPluginSettingsDialog

TPluginSettingsDialog::TPluginSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings,
                             int32_t& Result)
    : TPluginDialog(QStringLiteral("Codec settings"), QStringLiteral("Convert to:")), FLog(Log), FModuleFolder(ModuleFolder),
      FName(Name), FSettings(Settings), FResult(Result),
      FHandler(std::make_unique<TPluginModules>(Log, ModuleFolder)), FEncoder(std::make_unique<TEncoderPlugin>())
{
}

TPluginSettingsDialog::~TPluginSettingsDialog()
{
    // The panel and the instance go before the module does.
    TakePanelBack();
}

void TPluginSettingsDialog::Run()
{
    TTraceScope Scope(FLog, "clSettingsFrm::Run");
    FResult = Execute(FName, FSettings);
    // The chosen text becomes the encoder's last one, the text the dialog starts from next time.
    if (FResult && !FName.isEmpty())
        SxWriteEncoderSettings(FName, FSettings);
}

void TPluginSettingsDialog::FillList()
{
    const TEncoderPluginList Encoders = FHandler->ListEncoders();
    for (qsizetype i = 0; i < Encoders.Paths.size(); ++i) {
        if (Encoders.Extensions.value(i).compare(QStringLiteral(".IGNORE"), Qt::CaseInsensitive) == 0)
            continue;
        DropList()->AddItem(SxFileTitle(Encoders.Paths[i]), IconPathOf(Encoders.Paths[i]));
    }
}

bool TPluginSettingsDialog::LoadAndShow(const QString& Name, const QString& Settings)
{
    if (!FHandler->LoadEncoder(Name, *FEncoder)) {
        SxError(QStringLiteral("Failed to load encoder '") + Name + QStringLiteral("'"), FLog,
                QStringLiteral("clSettingsFrm::LoadAndShow"));
        return false;
    }
    const QPoint At = PanelPoint();
    FEncoder->ENC_ShowConfigBit(FEncoder->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), At.x(), At.y(),
                                SxText(Settings));
    return true;
}

QString TPluginSettingsDialog::RemoveAndDestroy()
{
    if (!FEncoder->Instance)
        return {};
    const QString Text = FromSxText(
        FEncoder->ENC_RemoveConfigBit(FEncoder->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), 0, 0));
    FEncoder->DestroyInstance();
    return Text;
}

QString TPluginSettingsDialog::SettingsOfChosen(const QString& Name)
{
    return SxReadEncoderSettings(Name);
}

void TPluginSettingsDialog::KeepSettingsOfLeft(const QString& Name, const QString& Settings)
{
    SxWriteEncoderSettings(Name, Settings);
}

// ---------------------------------------------------------------------------------------------------------------
// TDSPSettingsDialog

TDSPSettingsDialog::TDSPSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings,
                   int32_t& Result)
    : TPluginDialog(QStringLiteral("DSP settings"), QStringLiteral("DSP module:")), FLog(Log), FModuleFolder(ModuleFolder),
      FName(Name), FSettings(Settings), FResult(Result),
      FHandler(std::make_unique<TPluginModules>(Log, ModuleFolder)), FDSP(std::make_unique<TDSPPlugin>())
{
}

TDSPSettingsDialog::~TDSPSettingsDialog()
{
    TakePanelBack();
}

void TDSPSettingsDialog::Run()
{
    TTraceScope Scope(FLog, "clDSPFrm::Run");
    FResult = Execute(FName, FSettings);
}

void TDSPSettingsDialog::FillList()
{
    for (const QString& Path : FHandler->ListDSPs())
        DropList()->AddItem(SxFileTitle(Path), IconPathOf(Path));
}

bool TDSPSettingsDialog::LoadAndShow(const QString& Name, const QString& Settings)
{
    if (!FHandler->LoadDSP(Name, *FDSP)) {
        SxError(QStringLiteral("Failed to load DSP '") + Name + QStringLiteral("'"), FLog,
                QStringLiteral("clDSPFrm::LoadAndShow"));
        return false;
    }
    const QPoint At = PanelPoint();
    FDSP->DSP_ShowConfigBit(FDSP->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), At.x(), At.y(),
                            SxText(Settings));
    return true;
}

QString TDSPSettingsDialog::RemoveAndDestroy()
{
    if (!FDSP->Instance)
        return {};
    const QString Text = FromSxText(
        FDSP->DSP_RemoveConfigBit(FDSP->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), 0, 0));
    FDSP->DestroyInstance();
    return Text;
}

QString TDSPSettingsDialog::SettingsOfChosen(const QString& /*Name*/)
{
    return {};
}

void TDSPSettingsDialog::KeepSettingsOfLeft(const QString& /*Name*/, const QString& /*Settings*/) {}

// ---------------------------------------------------------------------------------------------------------------
// Entry points

int32_t SxShowCodecDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings)
{
    if (!OnWindowThread()) {
        SxError(QStringLiteral("The codec settings dialog needs the thread of the application's windows"), Log);
        Name.clear();
        Settings.clear();
        return 0;
    }
    int32_t Result = 0;
    TPluginSettingsDialog Form(Log, ModuleFolder, Name, Settings, Result);
    Form.Run();
    return Result;
}

int32_t SxShowDSPDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings)
{
    if (!OnWindowThread()) {
        SxError(QStringLiteral("The DSP settings dialog needs the thread of the application's windows"), Log);
        Name.clear();
        Settings.clear();
        return 0;
    }
    int32_t Result = 0;
    TDSPSettingsDialog Form(Log, ModuleFolder, Name, Settings, Result);
    Form.Run();
    return Result;
}
