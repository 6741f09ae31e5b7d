#pragma once
// TCodecSettingsDialog: the modal "Codec settings" dialog. The user picks an encoder from the "Convert to:" list and
// sets it up on the encoder's panel, which the dialog shows below the list. OK hands back the encoder's name as
// listed and the panel's settings string; Cancel changes neither.
//
// Every panel starts from the settings string the dialog was opened with, whichever encoder it was written for:
// a panel that cannot read it shows its defaults.
//
// Ownership and threads: the caller owns the dialog; the dialog owns the one panel it shows and frees it when it
// closes. Used only on the thread of the application object.

#include <QDialog>
#include <QString>

class QComboBox;
class TSettingsPanel;
class TMp3SettingsPanel;
class TWaveSettingsPanel;
class TOggSettingsPanel;
class TFlacSettingsPanel;

class TCodecSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // The dialog's results: OK, and Cancel. Closing the window any other way counts as Cancel.
    static constexpr int ModalResultOK = 1;
    static constexpr int ModalResultCancel = 2;

    explicit TCodecSettingsDialog(QWidget* Parent = nullptr);
    ~TCodecSettingsDialog() override;

    QString Compression() const { return FCompression; }
    void SetCompression(const QString& Value) { FCompression = Value; }
    QString Settings() const { return FSettings; }
    void SetSettings(const QString& Value) { FSettings = Value; }

    void AddCodec(const QString& S);

    // Runs the dialog until OK or Cancel; ModalResultOK when confirmed.
    int ShowModal();

    // The panel shown, null when the selected encoder has none.
    TSettingsPanel* Panel() const;

    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void SelectInitialCodec();
    void ShowPanel();
    void FreePanel();
    void OKClicked();

    QString FCompression;
    QString FSettings;
    QString FSettingsCompression;
    TMp3SettingsPanel* FMp3SettingsPanel = nullptr;
    TWaveSettingsPanel* FWaveSettingsPanel = nullptr;
    TOggSettingsPanel* FOggSettingsPanel = nullptr;
    TFlacSettingsPanel* FFlacSettingsPanel = nullptr;
    QComboBox* FCodecList;
};
