#include "PluginDialog.h"

#include "PluginModules.h"
#include "SuiteFiles.h"
#include "TraceLog.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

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

// a * b / c rounded to the nearest integer, as the window system scales dialog units.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

} // namespace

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

const SX_CHAR* TPluginDialog::SxText(const QString& Text)
{
    return reinterpret_cast<const SX_CHAR*>(Text.utf16());
}

QString TPluginDialog::FromSxText(const SX_CHAR* Text)
{
    return Text ? QString::fromUtf16(Text) : QString();
}

QString TPluginDialog::IconPathOf(const QString& PluginPath)
{
    return SxFolder(PluginPath) + SxFileTitle(PluginPath) + QStringLiteral(".png");
}
