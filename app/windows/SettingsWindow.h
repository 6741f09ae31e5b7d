#pragma once
// TSettingsWindow: the program's configuration screen. The music libraries (replication profiles) with add, remove
// and edit, four program-wide options, the log folder and the log level. Every change is saved at once; the
// worker reads the configuration again on its own, so only the choice of converter library needs a restart of the
// program, which the window offers.
//
// The window keeps its own configuration store and shows the stored configuration afresh each time it is shown
// (never while it is up). A save writes only what the window changed since then: profiles added, changed and
// removed (matched by ID) and each option changed, in one store transaction over the store as it is at that
// moment. So a profile that "murelo profile add" or another window saved meanwhile is kept, and a profile added
// here keeps the ID drawn at its first save.
//
// Threads: window thread only.

#include "ApplicationSettings.h"
#include "FramelessWindow.h"
#include "RowButtonList.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>

class TSettingsWindow : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TSettingsWindow(const QString& SettingsProfileName, QWidget* Parent = nullptr);
    ~TSettingsWindow() override;

    // The profile editor, run modally for one row: true when the user confirmed and the row holds the edited
    // profile. Without one, adding and editing profiles do nothing.
    using TEditProfileFunction =
        std::function<bool(TRowButtonData& Row, TApplicationSettings& Settings, QWidget* Parent)>;
    TEditProfileFunction EditProfile;
    // Starts the program again, detached from this one; false when it could not be started.
    std::function<bool(const QString& Program, const QStringList& Arguments)> StartProgram;

    TApplicationSettings& AppSettings() { return *FAppSettings; }

    // Reads the store and shows what it holds.
    void ReadAndDisplayConfiguration();
    // Fills the controls from this window's configuration store as it is now.
    void DisplayConfiguration();
    // Saves what changed since the last display or save; asks for a restart when the converter choice changed.
    void ApplySettings();

    // The actions, as the controls run them.
    void AddProfile();
    void RemoveSelectedProfile();
    void EditProfileRow(int Row);
    void ChooseLogFolder();
    void CloseWindow();

    // A profile row's hint: thirteen lines separated by a carriage return.
    static QString ProfileHint(const TProfileData& Profile);
    // The log level list's item for a stored level: the level itself, "Info" for one outside the known levels.
    static int LogLevelItem(int32_t Level);
    // The row of a stored profile, and the record of a profile added with "[ Add folder ]".
    static TRowButtonData ProfileRow(const TProfileData& Profile);
    TRowButtonData NewProfileRow() const;

    // The option rows' stored names, in the list's order.
    static inline const QString StartupOption = QStringLiteral("StartupWithWindows");
    static inline const QString RunAutomaticallyOption = QStringLiteral("RunAutomatically");
    static inline const QString CheckForUpdatesOption = QStringLiteral("CheckForUpdates");
    static inline const QString SondexaOption = QStringLiteral("ForceUseBASSLib");
    QTreeWidgetItem* OptionRow(const QString& StoredName) const;

Q_SIGNALS:
    // The program is to end as "Exit" ends it (after a restart was started).
    void ExitRequested();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // What the window showed or last saved of the program-wide values.
    struct TShownValues {
        bool StartupWithWindows = false;
        bool RunAutomatically = false;
        bool CheckForUpdates = false;
        bool UseBuiltinConverter = false;
        QString LogFilePath;
        int32_t LogLevel = 0;
        QString LastSourceFolder;
        QString LastDestinationFolder;
    };
    TShownValues ValuesOfControls() const;
    void ActionButtonPressed(QObject* Sender, TActionType Action);
    void AskForRestart();

    std::unique_ptr<TApplicationSettings> FAppSettings;
    bool FDisplayingConfiguration = false;
    bool FRestartRequired = false;
    TShownValues FShown;
    std::map<int32_t, TProfileData> FShownProfiles; // by ID

public:
    // The window's controls; public for the tests that drive them.
    QLabel* FHeadingLabel;
    QLabel* FEditHintLabel;
    TRowButtonList* FProfileList;
    QLabel* FOptionsHeadingLabel;
    QTreeWidget* FOptionList;
    QLabel* LogFolderLabel;
    QLineEdit* FLogFolderEdit;
    QToolButton* FLogFolderButton;
    QLabel* LogLevelLabel;
    QComboBox* FLogLevelList;
    QPushButton* FCloseButton;
};
