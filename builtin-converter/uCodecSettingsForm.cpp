/*
 * Lets the user choose a codec and edit its settings in a fixed-size modal dialog. Callers add the
 * codec names first and then run the dialog; when it opens, the stored compression is looked up in
 * the list and a panel for that codec is built. A change of selection destroys the panel and fills
 * a new one from the last accepted settings, so unconfirmed edits are lost. OK copies the codec
 * name and the panel's settings into the form before closing, while Cancel leaves both as they
 * were.
 */
#include "uCodecSettingsForm.h"

#include "uFLACSettingsForm.h"
#include "uMP3SettingsForm.h"
#include "uOGGSettingsForm.h"
#include "uWAVESettingsForm.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

constexpr int ClientWidth = 482;
constexpr int ClientHeight = 234;
constexpr QPoint PanelOrigin(20, 40);

} // namespace

TCodecSettingsForm::TCodecSettingsForm(QWidget* Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("Codec settings"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);

    auto* codecLabel = new QLabel(QStringLiteral("Convert to:"), this);
    codecLabel->setGeometry(20, 10, 72, 24);
    FCodecList = new QComboBox(this);
    FCodecList->setEditable(false);
    FCodecList->setGeometry(94, 10, 200, 24);
    codecLabel->setBuddy(FCodecList);
    connect(FCodecList, &QComboBox::currentIndexChanged, this, [this] { ShowPanel(); });

    auto* okButton = new QPushButton(QStringLiteral("&OK"), this);
    // Both buttons are placed from the right and bottom edges: OK at x = 482 - 12 - 160 - 8 = 302,
    // Cancel at 390, both at y = 196.
    okButton->setGeometry(ClientWidth - 12 - 2 * 80 - 8, ClientHeight - 12 - 26, 80, 26);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &TCodecSettingsForm::OKClicked);
    auto* cancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton->setGeometry(ClientWidth - 12 - 80, ClientHeight - 12 - 26, 80, 26);
    connect(cancelButton, &QPushButton::clicked, this, [this] { done(ModalResultCancel); });
}

TCodecSettingsForm::~TCodecSettingsForm() = default;

void TCodecSettingsForm::AddCodec(const QString& S)
{
    // The first item added to an empty combo box becomes current and would signal a change, which
    // would build a panel before the dialog opens.
    const QSignalBlocker blocker(FCodecList);
    FCodecList->addItem(S);
}

int TCodecSettingsForm::ShowModal()
{
    // Centred on the screen the user works on, not over whichever window happens to own the dialog.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - QPoint(ClientWidth / 2, ClientHeight / 2));
    return exec();
}

// At most one of the four pointers is set, because ShowPanel frees the old panel before it stores
// a new one. Null means there is no panel.
TSettingsPanel* TCodecSettingsForm::Panel() const
{
    if (FMP3SettingsForm)
        return FMP3SettingsForm;
    if (FWAVESettingsForm)
        return FWAVESettingsForm;
    if (FOGGSettingsForm)
        return FOGGSettingsForm;
    return FFLACSettingsForm;
}

void TCodecSettingsForm::showEvent(QShowEvent* Event)
{
    // Each time the dialog opens, not when the window system shows it again after minimising.
    if (!Event->spontaneous())
        SelectInitialCodec();
    QDialog::showEvent(Event);
}

void TCodecSettingsForm::SelectInitialCodec()
{
    int index = FCodecList->count() > 0 ? 0 : -1;
    for (int i = 0; i < FCodecList->count(); ++i)
        if (FCodecList->itemText(i).compare(FCompression, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    {
        // The signal is blocked and ShowPanel called directly, so the panel is built exactly once,
        // even if the index does not change.
        const QSignalBlocker blocker(FCodecList);
        FCodecList->setCurrentIndex(index);
    }
    ShowPanel();
}

void TCodecSettingsForm::ShowPanel()
{
    FSettingsCompression = FCodecList->currentText().toLower();
    FreePanel();
    TSettingsPanel* panel = TSettingsPanel::Create(FSettingsCompression, this);
    if (!panel)
        return;
    if (auto* mp3 = qobject_cast<TMP3SettingsForm*>(panel))
        FMP3SettingsForm = mp3;
    else if (auto* wave = qobject_cast<TWAVESettingsForm*>(panel))
        FWAVESettingsForm = wave;
    else if (auto* ogg = qobject_cast<TOGGSettingsForm*>(panel))
        FOGGSettingsForm = ogg;
    else
        FFLACSettingsForm = qobject_cast<TFLACSettingsForm*>(panel);
    panel->move(PanelOrigin);
    panel->SetSettings(FSettings);
    panel->show();
}

void TCodecSettingsForm::FreePanel()
{
    delete Panel();
    // The pointers must be cleared with the deletion, or the next Panel() call would return a
    // destroyed panel.
    FMP3SettingsForm = nullptr;
    FWAVESettingsForm = nullptr;
    FOGGSettingsForm = nullptr;
    FFLACSettingsForm = nullptr;
}

void TCodecSettingsForm::OKClicked()
{
    // Name and settings are read before done(), which destroys the panel.
    FCompression = FCodecList->currentText();
    const TSettingsPanel* panel = Panel();
    FSettings = panel ? panel->Settings() : QString();
    done(ModalResultOK);
}

// QDialog's accept() and reject() also end here, so closing with Escape frees the panel too.
void TCodecSettingsForm::done(int Result)
{
    FreePanel();
    QDialog::done(Result);
}
