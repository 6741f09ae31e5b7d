/*
 * Runs a modal dialog that shows one settings panel to match the encoder picked in its list. The
 * caller adds encoders and presets the name and settings before ShowModal; the show event then
 * selects the list entry and builds its panel. A change of the list frees the old panel and builds
 * the next. OK copies the list text and the panel's string into the fields before done frees the
 * panel.
 */
#include "CodecSettingsDialog.h"

#include "FlacSettingsPanel.h"
#include "Mp3SettingsPanel.h"
#include "OggSettingsPanel.h"
#include "WaveSettingsPanel.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

constexpr int ClientWidth = 482;
constexpr int ClientHeight = 234;
// A 452 wide panel placed here ends at x 472 of 482, and at y 168 (40 + 128), above the buttons,
// which start at y 196.
constexpr QPoint PanelOrigin(20, 40);

} // namespace

TCodecSettingsDialog::TCodecSettingsDialog(QWidget* Parent) : QDialog(Parent)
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
    okButton->setGeometry(ClientWidth - 12 - 2 * 80 - 8, ClientHeight - 12 - 26, 80, 26);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &TCodecSettingsDialog::OKClicked);
    auto* cancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton->setGeometry(ClientWidth - 12 - 80, ClientHeight - 12 - 26, 80, 26);
    connect(cancelButton, &QPushButton::clicked, this, [this] { done(ModalResultCancel); });
}

TCodecSettingsDialog::~TCodecSettingsDialog() = default;

void TCodecSettingsDialog::AddCodec(const QString& S)
{
    // The first item added to an empty list becomes current and would signal, building a panel
    // before the dialog is shown.
    const QSignalBlocker blocker(FCodecList);
    FCodecList->addItem(S);
}

int TCodecSettingsDialog::ShowModal()
{
    // Centred on the screen the user works on, not over whichever window happens to own the dialog.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - QPoint(ClientWidth / 2, ClientHeight / 2));
    return exec();
}

TSettingsPanel* TCodecSettingsDialog::Panel() const
{
    if (FMp3SettingsPanel)
        return FMp3SettingsPanel;
    if (FWaveSettingsPanel)
        return FWaveSettingsPanel;
    if (FOggSettingsPanel)
        return FOggSettingsPanel;
    return FFlacSettingsPanel;
}

void TCodecSettingsDialog::showEvent(QShowEvent* Event)
{
    // Each time the dialog opens, not when the window system shows it again after minimising.
    if (!Event->spontaneous())
        SelectInitialCodec();
    QDialog::showEvent(Event);
}

void TCodecSettingsDialog::SelectInitialCodec()
{
    // A name that is not listed falls back to the first entry; an empty list gives -1, hence an
    // empty text and no panel.
    int index = FCodecList->count() > 0 ? 0 : -1;
    for (int i = 0; i < FCodecList->count(); ++i)
        if (FCodecList->itemText(i).compare(FCompression, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    {
        // Blocked because ShowPanel is called below in any case: the signal would build the panel
        // twice, and would not come at all if the index stayed the same.
        const QSignalBlocker blocker(FCodecList);
        FCodecList->setCurrentIndex(index);
    }
    ShowPanel();
}

void TCodecSettingsDialog::ShowPanel()
{
    // Create compares with lower-case names, so "FLAC" in the list must become "flac".
    FSettingsCompression = FCodecList->currentText().toLower();
    FreePanel();
    TSettingsPanel* panel = TSettingsPanel::Create(FSettingsCompression, this);
    if (!panel)
        return;
    // At most one of the four pointers is set. A further panel type needs its own branch, or the
    // last cast yields null and Panel() cannot find it.
    if (auto* mp3 = qobject_cast<TMp3SettingsPanel*>(panel))
        FMp3SettingsPanel = mp3;
    else if (auto* wave = qobject_cast<TWaveSettingsPanel*>(panel))
        FWaveSettingsPanel = wave;
    else if (auto* ogg = qobject_cast<TOggSettingsPanel*>(panel))
        FOggSettingsPanel = ogg;
    else
        FFlacSettingsPanel = qobject_cast<TFlacSettingsPanel*>(panel);
    panel->move(PanelOrigin);
    panel->SetSettings(FSettings);
    panel->show();
}

void TCodecSettingsDialog::FreePanel()
{
    delete Panel();
    FMp3SettingsPanel = nullptr;
    FWaveSettingsPanel = nullptr;
    FOggSettingsPanel = nullptr;
    FFlacSettingsPanel = nullptr;
}

void TCodecSettingsDialog::OKClicked()
{
    FCompression = FCodecList->currentText();
    // The panel must be read before done, which deletes it.
    const TSettingsPanel* panel = Panel();
    FSettings = panel ? panel->Settings() : QString();
    done(ModalResultOK);
}

void TCodecSettingsDialog::done(int Result)
{
    FreePanel();
    QDialog::done(Result);
}
