#pragma once
// The two modal dialogs in which the user picks an encoder or a DSP of the suite and edits its settings. The
// dialogs draw no options of their own: the chosen plug-in embeds its settings panel in the dialog (its
// ENC_/DSP_ShowConfigBit) and hands the panel's text back when the panel is taken out (ENC_/DSP_RemoveConfigBit).
//
// Threads: only on the thread that runs the application's windows (a QApplication must exist); the entry points
// refuse any other thread with result 0, because widgets made elsewhere crash Qt.
// Ownership: a dialog lives for one entry-point call. It owns its plug-in wrapper, and takes the plug-in's panel
// back and lets it be deleted before the wrapper unloads the plug-in, because the panel's code lives in it.

#include "PluginAPI.h"

#include <QComboBox>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class TPluginModules;
class TEncoderPlugin;
class TDSPPlugin;

// The codec settings dialog ("Codec settings"). Name and Settings in: the encoder whose panel is shown first and
// the text it starts with. Out: after OK the encoder shown last and its panel's text (also stored as that
// encoder's "Rvk_CLI"); after Cancel or closing, both empty. Result 1 when the given encoder loaded (also after
// Cancel), 0 when it did not (the dialog is then never shown and both outputs are empty).
int32_t SxShowCodecDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings);
// The DSP settings dialog ("DSP settings"): the same for the suite's DSPs, which store nothing; a DSP chosen in the
// dialog starts with empty settings.
int32_t SxShowDSPDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings);

// A drop-down list of plug-ins, each item a 16 x 16 icon (or none) and the plug-in's name. The list owns the
// icons it shows.
class TPluginDropList : public QComboBox {
    Q_OBJECT

public:
    explicit TPluginDropList(QWidget* Parent = nullptr);
    // Appends an item; an icon file that is missing or unreadable gives an item without an icon.
    void AddItem(const QString& Text, const QString& IconPath);
    // The index of the item whose text equals Text without regard to letter case, or -1.
    int FindText(const QString& Text) const;
    // Whether the item shows an icon.
    bool HasIcon(int Index) const;
};

// The base of the plug-in dialogs: the dialog frame laid out in dialog units of the dialog's font (the "Convert
// to:" / "DSP module:" label, the drop-down list, OK and Cancel), and the hosting of one plug-in panel: switching
// panels when the list's choice changes, and taking the panel back when the dialog closes.
class TPluginDialog : public QDialog {
    Q_OBJECT

public:
    TPluginDialog(const QString& Caption, const QString& Label, QWidget* Parent = nullptr);
    ~TPluginDialog() override;

    // Dialog units to pixels with the average character width and the height of the dialog's font.
    QPoint DialogUnitsToPixels(QPoint DialogUnits) const;
    QSize DialogUnitsToPixels(QSize DialogUnits) const;

    TPluginDropList* DropList() const { return FDropList; }
    QPushButton* OKButton() const { return FOKButton; }
    QPushButton* CancelButton() const { return FCancelButton; }
    // The plug-in whose panel is shown (or was to be shown), as given or as listed.
    QString CurrentName() const { return FCurrentName; }

protected:
    // Fills the list, shows the panel of Name with Settings and runs the dialog modally. Returns 0 without showing
    // anything when Name does not load, else 1; Name and Settings then hold the outcome.
    int32_t Execute(QString& Name, QString& Settings);

    // What each family does: list its plug-ins (AddItem), load one and show its panel at the panel's point,
    // take the panel back (answering its text) and free the instance.
    virtual void FillList() = 0;
    virtual bool LoadAndShow(const QString& Name, const QString& Settings) = 0;
    virtual QString RemoveAndDestroy() = 0;
    // The text a newly chosen plug-in starts with, and what becomes of the text of the one left.
    virtual QString SettingsOfChosen(const QString& Name) = 0;
    virtual void KeepSettingsOfLeft(const QString& Name, const QString& Settings) = 0;

    // Where panels go: the point (17, 30) in dialog units.
    QPoint PanelPoint() const;
    // Takes the shown panel back (answering its text), frees the instance and deletes the panel at once, while its
    // plug-in is still loaded. Derived dialogs call it before their wrapper goes.
    QString TakePanelBack();
    void done(int Result) override;

private:
    void ChoiceChanged(int Index);
    // Grows the dialog so that the panel and the controls never overlap or get clipped.
    void FitContents();

    QLabel* FLabel = nullptr;
    TPluginDropList* FDropList = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    QString FCurrentName;
    int FCurrentIndex = -1;
    bool FOK = false;
    // An instance of the current plug-in lives and holds the panel's text.
    bool FInstanceLive = false;
    QString FClosingSettings;
};

// The codec dialog: the suite's encoders (those not writing ".IGNORE"), their last texts in "Rvk_CLI".
class TPluginSettingsDialog : public TPluginDialog {
    Q_OBJECT

public:
    TPluginSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings,
                  int32_t& Result);
    ~TPluginSettingsDialog() override;
    void Run();

protected:
    void FillList() override;
    bool LoadAndShow(const QString& Name, const QString& Settings) override;
    QString RemoveAndDestroy() override;
    QString SettingsOfChosen(const QString& Name) override;
    void KeepSettingsOfLeft(const QString& Name, const QString& Settings) override;

private:
    SX_MESSAGE_LOG FLog;
    QString FModuleFolder;
    QString& FName;
    QString& FSettings;
    int32_t& FResult;
    std::unique_ptr<TPluginModules> FHandler;
    std::unique_ptr<TEncoderPlugin> FEncoder;
};

// The DSP dialog: the suite's DSPs in path order; nothing is stored.
class TDSPSettingsDialog : public TPluginDialog {
    Q_OBJECT

public:
    TDSPSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings, int32_t& Result);
    ~TDSPSettingsDialog() override;
    void Run();

protected:
    void FillList() override;
    bool LoadAndShow(const QString& Name, const QString& Settings) override;
    QString RemoveAndDestroy() override;
    QString SettingsOfChosen(const QString& Name) override;
    void KeepSettingsOfLeft(const QString& Name, const QString& Settings) override;

private:
    SX_MESSAGE_LOG FLog;
    QString FModuleFolder;
    QString& FName;
    QString& FSettings;
    int32_t& FResult;
    std::unique_ptr<TPluginModules> FHandler;
    std::unique_ptr<TDSPPlugin> FDSP;
};
