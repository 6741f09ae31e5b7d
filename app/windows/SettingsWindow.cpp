/*
 * Shows the music library profiles, the options and the log settings of one settings profile, and
 * saves changes as they are made, without an OK button. DisplayConfiguration fills the controls
 * from FAppSettings and notes what it showed in FShown and FShownProfiles. ApplySettings compares
 * the controls with those notes and writes just the differences inside ChangeConfiguration, so
 * values that others stored meanwhile survive. The handlers for rows, check boxes, log folder and
 * closing all end in ApplySettings once they have something to save. FDisplayingConfiguration
 * keeps the filling of the controls from being taken for user changes.
 */
#include "SettingsWindow.h"

#include "CommonTypes.h"
#include "ProfileData.h"
#include "ProfileEditor.h"
#include "WindowHelpers.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QShowEvent>

#include <algorithm>

namespace {

const QString SondexaOptionText = QStringLiteral("Use Sondexa music converter for audio conversions");

QString YesNo(bool Value)
{
    return Value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// A folder: the picture of a music library's row and of the log folder button.
QIcon FolderIcon(int Size)
{
    QPixmap picture(Size, Size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below are drawn on a 20 by 20 grid and scaled to the picture: with Size 40 the
    // point (2.5, 5) lands at (5, 10).
    painter.scale(Size / 20.0, Size / 20.0);
    painter.setPen(QPen(QColor(176, 128, 28), 1.0));
    painter.setBrush(QColor(236, 190, 80));
    QPainterPath back;
    back.moveTo(2.5, 5);
    back.lineTo(7.5, 5);
    back.lineTo(9, 6.5);
    back.lineTo(17.5, 6.5);
    back.lineTo(17.5, 16.5);
    back.lineTo(2.5, 16.5);
    back.closeSubpath();
    painter.drawPath(back);
    // The lighter front is drawn second, so it covers the lower part of the back and leaves its
    // tab in sight.
    painter.setBrush(QColor(250, 214, 120));
    painter.drawRoundedRect(QRectF(2.5, 8.5, 15, 8), 1, 1);
    return QIcon(picture);
}

// The log levels' pictures: a dot in the level's colour.
QIcon LogLevelIcon(int Level)
{
    static const QColor colours[] = {QColor(200, 50, 40), QColor(230, 150, 30), QColor(46, 110, 145),
                                     QColor(120, 120, 120)};
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The clamp keeps the index inside the four colours: level 7 takes the last one, level -1 the
    // first.
    const QColor colour = colours[std::clamp(Level, 0, 3)];
    painter.setPen(QPen(colour.darker(130), 1.0));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    return QIcon(picture);
}

} // namespace

// The order matters: the controls come first, then FAppSettings, and ReadAndDisplayConfiguration
// last, since it uses both. Signals that lead to ApplySettings are connected after their controls
// have been filled for the first time.
TSettingsWindow::TSettingsWindow(const QString& SettingsProfileName, QWidget* Parent) : TFramelessWindow(Parent)
{
    // The profile editor; tests put their own in its place.
    EditProfile = &::EditProfile;
    StartProgram = [](const QString& Program, const QStringList& Arguments) {
        return QProcess::startDetached(Program, Arguments);
    };

    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    SetClientSize(673, 457);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPointSize(10);
    bold.setBold(true);

    FHeadingLabel = new QLabel(this);
    FHeadingLabel->setFont(bold);
    FHeadingLabel->setGeometry(16, 34, 330, 20);
    FHeadingLabel->setText(SettingsProfileName.isEmpty()
                               ? QStringLiteral("Music Library")
                               : QStringLiteral("Music Library [%1]").arg(SettingsProfileName));
    FEditHintLabel = new QLabel(QStringLiteral("Double-click folders to edit replication settings"), this);
    FEditHintLabel->setGeometry(350, 36, 307, 18);
    FEditHintLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette grey = FEditHintLabel->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    FEditHintLabel->setPalette(grey);

    // The last column holds the remove button: RemovableRow places it 5 pixels in and 25 wide,
    // which fits the 40 pixels here.
    FProfileList = new TRowButtonList({580, 17, 40}, this);
    FProfileList->setGeometry(16, 58, 641, 194);
    FProfileList->SetHeaderVisible(false);
    // The name column gives way to a vertical scroll bar, so the remove buttons stay in sight.
    FProfileList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FProfileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FProfileList->setIconSize(QSize(20, 20));
    FProfileList->Model()->Images = {FolderIcon(20)};
    FProfileList->Model()->RowHint = [](const TRowButtonData& Row) {
        return Row.IsProfile ? ProfileHint(Row) : QString();
    };
    // Both hooks below handle their special case in column 0 and pass the rest to the model's
    // default rule, so the button cell keeps its colour and text.
    FProfileList->Model()->TextColour = [](const TRowButtonData& Row, int Column) {
        // A library that is switched off is shown in grey.
        if (Column == 0 && Row.IsProfile && !Row.Active)
            return TRowButtonListModel::GreyTextColour();
        return TRowButtonListModel::DefaultTextColour(Row, Column);
    };
    // A library without a destination (the one a first start makes over the music folder) converts nothing: the
    // row says what it still needs.
    FProfileList->Model()->CellText = [](const TRowButtonData& Row, int Column) {
        if (Column == 0 && Row.IsProfile && Row.DestinationFolder.isEmpty())
            return QStringLiteral("%1  (no destination folder yet: double-click to choose one)").arg(Row.Name);
        return TRowButtonListModel::DefaultCellText(Row, Column);
    };
    // Without a library the hint says how to add one.
    const auto updateEditHint = [this] {
        // The add row has IsProfile false and does not count, so a list holding nothing else gets
        // the "Add folder" hint.
        bool anyProfile = false;
        for (int i = 0; i < FProfileList->Model()->RowCount() && !anyProfile; ++i)
            anyProfile = FProfileList->Model()->Row(i)->IsProfile;
        FEditHintLabel->setText(anyProfile ? QStringLiteral("Double-click folders to edit replication settings")
                                           : QStringLiteral("Click [ Add folder ] to add a music library"));
    };
    // The hint follows the model's own signals, so code that adds or removes rows need not update
    // it.
    connect(FProfileList->Model(), &QAbstractItemModel::rowsInserted, this, updateEditHint);
    connect(FProfileList->Model(), &QAbstractItemModel::rowsRemoved, this, updateEditHint);
    connect(FProfileList->Model(), &QAbstractItemModel::modelReset, this, updateEditHint);
    FProfileList->OnActionButton = [this](QObject* Sender, TActionType Action) { ActionButtonPressed(Sender, Action); };
    connect(FProfileList, &TRowButtonList::RowDoubleClicked, this, &TSettingsWindow::EditProfileRow);

    FOptionsHeadingLabel = new QLabel(QStringLiteral("Options"), this);
    FOptionsHeadingLabel->setFont(bold);
    FOptionsHeadingLabel->setGeometry(16, 262, 300, 20);

    FOptionList = new QTreeWidget(this);
    FOptionList->setGeometry(16, 286, 641, 92);
    FOptionList->setColumnCount(2);
    FOptionList->setHeaderHidden(true);
    FOptionList->setRootIsDecorated(false);
    FOptionList->setFrameShape(QFrame::NoFrame);
    FOptionList->setSelectionMode(QAbstractItemView::NoSelection);
    FOptionList->setFocusPolicy(Qt::NoFocus);
    FOptionList->setUniformRowHeights(true);
    FOptionList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FOptionList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FOptionList->header()->setStretchLastSection(false);
    FOptionList->setColumnWidth(0, 597);
    FOptionList->setColumnWidth(1, 40);
    // "Startup with Windows" keeps its stored name; on this system it is the start at login.
    const std::pair<QString, QString> options[] = {
        {StartupOption, QStringLiteral("Start at login")},
        {RunAutomaticallyOption, QStringLiteral("Replicate automatically")},
        {CheckForUpdatesOption, QStringLiteral("Automatically check for updates when starting application")},
        {SondexaOption, SondexaOptionText},
    };
    for (const auto& [stored, text] : options) {
        auto* item = new QTreeWidgetItem(FOptionList, {text});
        // OptionRow finds a row by this stored name and not by its caption, so a caption can
        // change, as the Sondexa row's does, without breaking the lookup.
        item->setData(0, Qt::UserRole, stored);
        // Four rows of 22 pixels take 88 of the list's 92, so they fit without the scroll bars
        // switched off above.
        item->setSizeHint(0, QSize(-1, 22));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    // Connected after the rows are made: setting their check states would otherwise call
    // ApplySettings while FAppSettings does not exist yet. Changes of text or flags also raise
    // this signal, which is why DisplayConfiguration sets its guard.
    connect(FOptionList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int Column) {
        if (Column == 0)
            ApplySettings();
    });

    LogFolderLabel = new QLabel(QStringLiteral("Logfile folder:"), this);
    LogFolderLabel->setGeometry(16, 390, 90, 22);
    FLogFolderEdit = new QLineEdit(this);
    FLogFolderEdit->setGeometry(110, 390, 510, 22);
    FLogFolderButton = new QToolButton(this);
    FLogFolderButton->setGeometry(626, 388, 31, 26);
    FLogFolderButton->setIcon(FolderIcon(20));
    FLogFolderButton->setIconSize(QSize(20, 20));
    FLogFolderButton->setAutoRaise(true);
    FLogFolderButton->setToolTip(QStringLiteral("Please choose a log file folder"));
    connect(FLogFolderButton, &QToolButton::clicked, this, &TSettingsWindow::ChooseLogFolder);

    LogLevelLabel = new QLabel(QStringLiteral("Log level:"), this);
    LogLevelLabel->setGeometry(16, 422, 90, 22);
    FLogLevelList = new QComboBox(this);
    FLogLevelList->setGeometry(110, 422, 160, 22);
    // An item's index is the log level's number: LogLevelItem and ValuesOfControls convert between
    // them without a table, so the order of the captions must match the level values.
    const QStringList levels = LogLevelCaptions();
    for (int i = 0; i < levels.size(); ++i)
        FLogLevelList->addItem(LogLevelIcon(i), levels.at(i));
    // Connected after the items are added, because the first addItem moves the current index from
    // -1 to 0 and would already call ApplySettings.
    connect(FLogLevelList, &QComboBox::currentIndexChanged, this, [this] { ApplySettings(); });

    FCloseButton = new QPushButton(QStringLiteral("&Close"), this);
    FCloseButton->setGeometry(557, 420, 100, 26);
    connect(FCloseButton, &QPushButton::clicked, this, &TSettingsWindow::CloseWindow);
    connect(this, &TFramelessWindow::CloseClicked, this, &TSettingsWindow::CloseWindow);

    SetFormCaption(QStringLiteral("Quilvane Configuration"));
    FAppSettings = std::make_unique<TApplicationSettings>(SettingsProfileName);
    ReadAndDisplayConfiguration();
}

TSettingsWindow::~TSettingsWindow() = default;

// Gives nullptr for an unknown name. The callers here use the result untested, so a name they pass
// must be in the constructor's options table.
QTreeWidgetItem* TSettingsWindow::OptionRow(const QString& StoredName) const
{
    for (int i = 0; i < FOptionList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = FOptionList->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() == StoredName)
            return item;
    }
    return nullptr;
}

void TSettingsWindow::showEvent(QShowEvent* Event)
{
    // The store may have changed while the window was hidden: by the command line, or by the editor of another
    // settings profile.
    if (!Event->spontaneous())
        ReadAndDisplayConfiguration();
    TFramelessWindow::showEvent(Event);
}

void TSettingsWindow::ReadAndDisplayConfiguration()
{
    // An unreadable store leaves the instance as it was; there is nothing better to show.
    FAppSettings->ReadConfiguration();
    DisplayConfiguration();
}

TRowButtonData TSettingsWindow::ProfileRow(const TProfileData& Profile)
{
    TRowButtonData row = RemovableRow(Profile.Name, 0, 2);
    // Assigns the profile part alone, with its Name and ID; the button fields set by RemovableRow
    // stay. Assigning before RemovableRow's fields are set would lose nothing of the profile but
    // leave the row without its button.
    static_cast<TProfileData&>(row) = Profile;
    return row;
}

TRowButtonData TSettingsWindow::NewProfileRow() const
{
    // A new library starts from the configuration's default profile. What marks it as new: no ID until its first
    // save, and neither name nor source folder, so that the editor asks for the folders first and names the library
    // after its source. Rows made here have always converted in the program's own temporary folder and started with
    // a blocking tag filter; they keep both.
    TProfileData profile = FAppSettings->DefaultProfile();
    // ApplySettings takes any ID below 0 for a new profile and draws a real one when it saves.
    profile.ID = -1;
    profile.Name.clear();
    profile.SourceFolder.clear();
    profile.TempFolder = FAppSettings->TempPath();
    profile.IDTagFilterAllow = false;
    return ProfileRow(profile);
}

// Rebuilds the controls from FAppSettings and renews the notes ApplySettings compares with.
// Clearing the model frees the row records, so row pointers taken earlier must not be used
// afterwards.
void TSettingsWindow::DisplayConfiguration()
{
    // Setting check states and the log level below raises the same signals as a user's click; with
    // this flag up ApplySettings returns at once instead of saving a half-filled window.
    FDisplayingConfiguration = true;
    const TApplicationSettings& settings = *FAppSettings;

    FProfileList->Model()->Clear();
    FShownProfiles.clear();
    for (const auto& profile : settings.Profiles()) {
        FProfileList->Model()->AddRow(ProfileRow(*profile));
        // A copy of the profile as shown, found by its ID. ApplySettings uses it to tell which
        // profiles were changed or removed in this window.
        FShownProfiles[profile->ID] = *profile;
    }
    // Added last, because InsertBeforeLast puts new libraries in front of the last row, whatever
    // that row is.
    const TRowButtonData add = AddNewRow(QStringLiteral("Add folder"), 20);
    FProfileList->Model()->AddRow(add);

    auto check = [](bool Checked) { return Checked ? Qt::Checked : Qt::Unchecked; };
    OptionRow(StartupOption)->setCheckState(0, check(settings.StartupWithWindows()));
    OptionRow(RunAutomaticallyOption)->setCheckState(0, check(settings.RunAutomatically()));
    OptionRow(CheckForUpdatesOption)->setCheckState(0, check(settings.CheckForUpdates()));
    QTreeWidgetItem* sondexa = OptionRow(SondexaOption);
    // The row stands for the opposite of UseBuiltinConverter, and is checked just when the
    // converter is also installed.
    sondexa->setCheckState(0, check(settings.SondexaInstalled() && !settings.UseBuiltinConverter()));
    if (settings.SondexaInstalled()) {
        sondexa->setText(0, SondexaOptionText);
        sondexa->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    } else {
        sondexa->setText(0, SondexaOptionText + QStringLiteral(" [NOT INSTALLED]"));
        // Clearing the flags also clears ItemIsEnabled, which ValuesOfControls tests; the
        // unchecked box of a missing converter therefore does not overwrite the stored choice.
        sondexa->setFlags(Qt::NoItemFlags);
    }

    FLogFolderEdit->setText(settings.LogFilePath());
    FLogLevelList->setCurrentIndex(LogLevelItem(settings.LogLevel()));

    // The notes are taken from the settings and not from the controls, so they hold the stored
    // values even where a control shows something else, such as the unchecked row of a converter
    // that is not installed.
    FShown.StartupWithWindows = settings.StartupWithWindows();
    FShown.RunAutomatically = settings.RunAutomatically();
    FShown.CheckForUpdates = settings.CheckForUpdates();
    FShown.UseBuiltinConverter = settings.UseBuiltinConverter();
    FShown.LogFilePath = settings.LogFilePath();
    FShown.LogLevel = int32_t(settings.LogLevel());
    FShown.LastSourceFolder = settings.LastSourceFolder();
    FShown.LastDestinationFolder = settings.LastDestinationFolder();
    FDisplayingConfiguration = false;
}

// Turns a level into the item to select; a number below etERROR or above etDEBUG selects the
// etINFO item.
int TSettingsWindow::LogLevelItem(int32_t Level)
{
    return Level < etERROR || Level > etDEBUG ? int(etINFO) : int(Level);
}

TSettingsWindow::TShownValues TSettingsWindow::ValuesOfControls() const
{
    // Starting from the shown values means that whatever a control cannot tell stays equal to
    // FShown and is not saved as a change.
    TShownValues values = FShown;
    auto checked = [this](const QString& Option, bool& Value) {
        // A disabled row says nothing: its stored value stays.
        const QTreeWidgetItem* item = OptionRow(Option);
        if (item->flags() & Qt::ItemIsEnabled)
            Value = item->checkState(0) == Qt::Checked;
    };
    checked(StartupOption, values.StartupWithWindows);
    checked(RunAutomaticallyOption, values.RunAutomatically);
    checked(CheckForUpdatesOption, values.CheckForUpdates);
    // Inverted on the way in and again on the way out. With UseBuiltinConverter true and the row
    // disabled, useSondexa stays false and the result is true again.
    bool useSondexa = !FShown.UseBuiltinConverter;
    checked(SondexaOption, useSondexa);
    values.UseBuiltinConverter = !useSondexa;
    values.LogFilePath = FLogFolderEdit->text();
    // An index of -1 means no item is selected; the level shown before is then kept.
    if (FLogLevelList->currentIndex() >= 0)
        values.LogLevel = FLogLevelList->currentIndex();
    // The profile editor notes the folders it last chose in this window's store.
    values.LastSourceFolder = FAppSettings->LastSourceFolder();
    values.LastDestinationFolder = FAppSettings->LastDestinationFolder();
    return values;
}

// Works in three steps: collect what the window wants, write the differences in one
// ChangeConfiguration call, then, if that succeeded, make the saved state the new basis for
// comparison.
void TSettingsWindow::ApplySettings()
{
    if (FDisplayingConfiguration)
        return;
    FRestartRequired = false;
    const TShownValues now = ValuesOfControls();

    // These pointers lead into the model's own records and are used until the end of the function,
    // so no row may be deleted in between. The add row is left out.
    std::vector<TRowButtonData*> rows;
    for (int i = 0; i < FProfileList->RowCount(); ++i)
        if (FProfileList->Row(i)->IsProfile)
            rows.push_back(FProfileList->Row(i));
    // Removed means shown earlier but no longer in the list. With 1, 2 and 3 shown and rows 1 and
    // 3 left, 2 is removed; a profile 4 that somebody else stored meanwhile was not shown here and
    // stays.
    std::vector<int32_t> removed;
    for (const auto& [id, profile] : FShownProfiles)
        if (std::none_of(rows.begin(), rows.end(), [id = id](const TRowButtonData* Row) { return Row->ID == id; }))
            removed.push_back(id);

    // New IDs are gathered here and reach the rows after a successful save. If the save fails, the
    // rows keep their negative ID and count as new the next time.
    std::vector<int32_t> drawn(rows.size(), -1);
    const bool saved = FAppSettings->ChangeConfiguration([&](TApplicationSettings& Settings) {
        std::fill(drawn.begin(), drawn.end(), -1);
        // Each value is compared with what was shown, not with what Settings holds now: an option
        // left alone here keeps a value stored by others since.
        if (now.StartupWithWindows != FShown.StartupWithWindows)
            Settings.SetStartupWithWindows(now.StartupWithWindows);
        if (now.RunAutomatically != FShown.RunAutomatically)
            Settings.SetRunAutomatically(now.RunAutomatically);
        if (now.CheckForUpdates != FShown.CheckForUpdates)
            Settings.SetCheckForUpdates(now.CheckForUpdates);
        if (now.UseBuiltinConverter != FShown.UseBuiltinConverter)
            Settings.SetUseBuiltinConverter(now.UseBuiltinConverter);
        if (now.LogFilePath != FShown.LogFilePath)
            Settings.SetLogFilePath(now.LogFilePath);
        if (now.LogLevel != FShown.LogLevel)
            Settings.SetLogLevel(TLogLevel(now.LogLevel));
        if (now.LastSourceFolder != FShown.LastSourceFolder)
            Settings.SetLastSourceFolder(now.LastSourceFolder);
        if (now.LastDestinationFolder != FShown.LastDestinationFolder)
            Settings.SetLastDestinationFolder(now.LastDestinationFolder);

        TProfileList& profiles = Settings.Profiles();
        std::erase_if(profiles, [&](const std::unique_ptr<TProfileData>& Profile) {
            return std::find(removed.begin(), removed.end(), Profile->ID) != removed.end();
        });
        for (size_t i = 0; i < rows.size(); ++i) {
            // Copies just the profile part of the row; its button fields do not go into the store.
            TProfileData wanted = *rows[i];
            if (wanted.ID < 0) {
                wanted.ID = Settings.NewID();
                drawn[i] = wanted.ID;
                profiles.push_back(std::make_unique<TProfileData>(wanted));
                continue;
            }
            // A profile this window did not change keeps what others may have saved meanwhile.
            const auto shown = FShownProfiles.find(wanted.ID);
            if (shown != FShownProfiles.end() && shown->second == wanted)
                continue;
            // A profile changed here replaces the stored one completely. If it is no longer in the
            // store, it is added again under its old ID.
            if (TProfileData* stored = Settings.ProfileByID(wanted.ID))
                *stored = wanted;
            else
                profiles.push_back(std::make_unique<TProfileData>(wanted));
        }
    });
    // A failed save is not told here; what it did not save is tried again with the next change.
    if (!saved)
        return;

    // Must come before the notes are rebuilt: new rows would otherwise all be noted under the ID
    // -1, and the next run would take their profiles for new ones again.
    for (size_t i = 0; i < rows.size(); ++i)
        if (drawn[i] >= 0)
            rows[i]->ID = drawn[i];
    // The notes follow the rows shown, not the store. For a profile that others changed meanwhile
    // they keep the older values, so it still counts as unchanged in this window.
    FShownProfiles.clear();
    for (const TRowButtonData* row : rows)
        FShownProfiles[row->ID] = *row;
    // Worked out before FShown takes the new values, after which the two sides would be equal. The
    // question comes last, when the save and the notes are complete.
    FRestartRequired = now.UseBuiltinConverter != FShown.UseBuiltinConverter;
    FShown = now;
    if (FRestartRequired)
        AskForRestart();
}

// Starts the successor first and asks for the exit only when that worked. Answering No leaves the
// change saved and the program running.
void TSettingsWindow::AskForRestart()
{
    const QString question =
        QStringLiteral("You have made changes that will only be applied when the application has been restarted.") +
        QStringLiteral("\n\nWould you like to restart the application now?");
    if (ShowMessage(this, TMessageKind::Warning, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // An empty StartProgram is treated like a failed start.
    if (!StartProgram || !StartProgram(FAppSettings->AppExePath(), {QStringLiteral("/restart")})) {
        // Ending without a successor would leave no program running.
        ShowMessage(this, TMessageKind::Error,
                    QStringLiteral("The application could not be started again (%1). Please restart it yourself.")
                        .arg(FAppSettings->AppExePath()));
        return;
    }
    Q_EMIT ExitRequested();
}

void TSettingsWindow::ActionButtonPressed(QObject*, TActionType Action)
{
    if (Action == atDELETE)
        RemoveSelectedProfile();
    else if (Action == atADDNEW)
        AddProfile();
}

void TSettingsWindow::RemoveSelectedProfile()
{
    const int selected = FProfileList->SelectedRow();
    const TRowButtonData* row = FProfileList->Row(selected);
    // Without a selected row, or with the add row selected, nothing is removed.
    if (!row || !row->IsProfile)
        return;
    // Frees the record behind row, which must not be used after this. ApplySettings then notices
    // that the profile's ID is missing from the list.
    FProfileList->Model()->DeleteRow(selected);
    ApplySettings();
}

void TSettingsWindow::AddProfile()
{
    if (!EditProfile)
        return;
    // The new row is in the list while the editor is open, and the editor fills its record
    // directly. The reference stays good when other rows move, because the model holds each record
    // through its own pointer.
    TRowButtonData& row = FProfileList->Model()->InsertBeforeLast(NewProfileRow());
    const bool confirmed = EditProfile(row, *FAppSettings, this);
    // The position is looked up after the editor has closed, not remembered from before, so it is
    // right even if the list changed meanwhile.
    const int index = FProfileList->Model()->IndexOf(&row);
    if (!confirmed) {
        FProfileList->Model()->DeleteRow(index);
        return;
    }
    FProfileList->Model()->RowChanged(index);
    ApplySettings();
}

void TSettingsWindow::EditProfileRow(int Row)
{
    TRowButtonData* row = FProfileList->Row(Row);
    if (!row || !row->IsProfile || !EditProfile)
        return;
    // The editor works on the row's own record. After a confirmed edit the record differs from its
    // copy in FShownProfiles, and by that ApplySettings knows it has to be saved.
    if (!EditProfile(*row, *FAppSettings, this))
        return;
    FProfileList->Model()->RowChanged(FProfileList->Model()->IndexOf(row));
    ApplySettings();
}

void TSettingsWindow::ChooseLogFolder()
{
    const QString folder =
        BrowseForFolder(FLogFolderEdit->text(), QStringLiteral("Please choose a log file folder"), this);
    // An empty result leaves the folder as it was and saves nothing.
    if (folder.isEmpty())
        return;
    FLogFolderEdit->setText(folder);
    // Called explicitly because the text field has no signal connected. A path typed by hand is
    // picked up by the next ApplySettings, at the latest the one in CloseWindow.
    ApplySettings();
}

void TSettingsWindow::CloseWindow()
{
    // Saves before closing, so that a log folder typed just now is not lost. The Close button and
    // the frame's CloseClicked both come through here.
    ApplySettings();
    close();
}

QString TSettingsWindow::ProfileHint(const TProfileData& Profile)
{
    // Texts that share a line go in with one arg call, so a "%2" inside the first is not replaced
    // by the second.
    const QStringList lines = {
        QStringLiteral("Source folder: %1").arg(Profile.SourceFolder),
        QStringLiteral("Destination folder: %1")
            .arg(Profile.DestinationFolder.isEmpty() ? QStringLiteral("not chosen yet") : Profile.DestinationFolder),
        QStringLiteral("Convert to: %1 (%2)").arg(Profile.ConversionType, Profile.TargetExt),
        QStringLiteral("Codec settings: %1").arg(Profile.ConversionSettings),
        QStringLiteral("DSPs used: %1").arg(YesNo(!Profile.DSPSettings.isEmpty())),
        QStringLiteral("Write through ID tags: %1").arg(YesNo(Profile.WriteThroughTags)),
        QStringLiteral("Copy if source has same extension: %1").arg(YesNo(Profile.CopyIfSourceFormatCorrect)),
        QStringLiteral("Copy ancilliary files: %1").arg(YesNo(Profile.CopyAncilliaryFiles)),
        QStringLiteral("Properties filter: %1").arg(YesNo(Profile.UseSourceFileFilter)),
        QStringLiteral("Folder filter: %1").arg(YesNo(Profile.UseFolderFilter)),
        QStringLiteral("ID tag filter: %1").arg(YesNo(Profile.UseIDTagFilter)),
        QStringLiteral("Custom folder names: %1").arg(YesNo(Profile.UseCustomFolderNameFormat)),
        QStringLiteral("Custom file names: %1").arg(YesNo(Profile.UseCustomFileNameFormat)),
    };
    // Joined by carriage returns, the separator the row hints use; the list turns them into line
    // breaks when it shows the hint.
    return lines.join(QLatin1Char('\r'));
}
