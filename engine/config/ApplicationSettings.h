#pragma once
// TApplicationSettings: the program-wide settings and the replication profiles, read from and saved to the
// per-user configuration store, plus what the converter libraries can read and write.
//
// Several instances exist at once (the main window, the settings window, the worker); they never share objects
// and meet only in the store. Each instance keeps its own store connection and is used by one thread. A read
// replaces every profile object, so everything else refers to profiles by ID.

#include "DSPDefaults.h"
#include "ProfileData.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

class TConverterLibrary;
class TSettingsStore;
class TSettingsTree;

using TProfileList = std::vector<std::unique_ptr<TProfileData>>;

// The program-wide settings the store keeps for one settings profile (CheckForUpdates is shared by all of them).
// The initial values are those of a new instance, before anything is read.
struct TProgramSettings {
    bool CheckForUpdates = false;
    QString LogFilePath;
    int32_t CPUCount = 1;
    int32_t SimultaneousJobs = 4;
    bool RunAutomatically = true;
    int32_t IDCounter = 1; // the next profile ID to hand out
    bool UseBuiltinConverter = false;
    TLogLevel LogLevel = etINFO;
    QString LastSourceFolder;
    QString LastDestinationFolder;
    // Where the update check reads the update information, and the public key (base64) its installers are
    // verified against; empty for the program's own (UpdateCheck).
    QString UpdateInformationAddress;
    QString UpdatePublicKey;
    bool operator==(const TProgramSettings&) const = default;
};

// One stored value of a record: its name, its read group, the member it fills and its default. Reading, saving, the
// fallbacks and the defaults all walk the tables of these (TApplicationSettings::SettingFields, ProfileFields), so a
// new value is added there and nowhere else. Values of one group are read together: a group with a missing 32-bit
// value, or any value of the wrong type, gives every member of the group its default. A missing text reads as empty
// unless its group is required. The default is also what a first start sets (LoadDefaults, DefaultProfile).
// Booleans are stored as 0 or 1 and read as true above 0; dates packed (a date outside 1980 to 2107 as 0, which
// reads as unreadable); the logging level is bounded to the known levels.
template <class Record, class T> struct TFieldMember {
    T Record::*Member;
    T Default;
};
template <class Record>
using TFieldValue =
    std::variant<TFieldMember<Record, QString>, TFieldMember<Record, int32_t>, TFieldMember<Record, bool>,
                 TFieldMember<Record, TDateTime>, TFieldMember<Record, TLogLevel>>;
// How a value is kept: ffShared under the base key for every settings profile instead of under the settings key;
// ffKeptByDefaults when LoadDefaults leaves it as it is.
enum TStoredFieldFlags { ffNone = 0, ffShared = 1, ffKeptByDefaults = 2 };
template <class Record> struct TStoredField {
    const char* Name;
    char Group;
    TFieldValue<Record> Value;
    int Flags = ffNone;
};
template <class Record, class T>
TStoredField<Record> StoredField(const char* Name, char Group, T Record::*Member, std::type_identity_t<T> Default,
                                 int Flags = ffNone)
{
    return {Name, Group, TFieldMember<Record, T>{Member, std::move(Default)}, Flags};
}

class TApplicationSettings {
public:
    explicit TApplicationSettings(const QString& SettingsProfileName = QString());
    ~TApplicationSettings();
    TApplicationSettings(const TApplicationSettings&) = delete;
    TApplicationSettings& operator=(const TApplicationSettings&) = delete;

    // Reads the store, then refreshes the converter facts. False, with the reason in LastError(), when the store
    // cannot be read: the instance then keeps what it had, so an unreadable store never costs the profiles.
    bool ReadConfiguration();
    // Writes the whole configuration of this instance over the store's. True when every write succeeded. The store's
    // part is one transaction: a failure anywhere keeps the store as it was. A save overwrites whatever other
    // instances saved since this one read; a window or command that changes part of the configuration uses
    // ChangeConfiguration instead.
    bool SaveConfiguration();
    // Changes the stored configuration as Change changes this instance, in one write transaction over the current
    // store: other writers wait; the store is read afresh into this instance; Change edits the instance (profiles,
    // settings, new IDs through GetNewID); then only what differs from the fresh read is written: a changed profile
    // under its own key, a new profile under a new key, a removed profile's key deleted, each changed setting. So
    // changes made at the same time by other instances or processes all land, and new profiles get distinct IDs.
    // An exception raised by Change drops the change and goes on to the caller. False, with the reason in
    // LastError(), when the store cannot be read or written; nothing is changed then. After a failure the
    // instance holds what the store holds. References to profiles taken before the call are invalid after it.
    bool ChangeConfiguration(const std::function<void(TApplicationSettings&)>& Change);
    // The same for a change that may call itself off: when Change answers false, nothing is written (not even the
    // defaults of a first start), the instance holds what the store holds, and Declined is set.
    bool ChangeConfiguration(const std::function<bool(TApplicationSettings&)>& Change, bool& Declined);
    int32_t GetNewID();
    int32_t NewID() { return GetNewID(); }
    void LoadDefaults();
    static void FillDecoderList(TConverterLibrary& Converter, QStringList& Extensions, QStringList& Descriptions);
    void FillEncoderList(TConverterLibrary& Converter);
    // The converter's encoders and their extensions, as FillEncoderList takes them.
    static void ListEncoders(TConverterLibrary& Converter, QStringList& Names, QStringList& Extensions);
    // The converter's DSPs, in its order.
    static void ListDSPs(TConverterLibrary& Converter, QStringList& Names);

    QString LastError() const { return FLastError; }

    QString SettingsProfileName() const { return FSettingsProfileName; }
    QString SettingsKey() const { return FSettingsKey; }
    QString AppPath() const { return FAppPath; }
    QString AppExePath() const { return FAppExePath; }
    QString TempPath() const { return FAppTempPath; }
    QString MyMusicPath() const { return FMyMusicPath; }

    // The stored program-wide settings as one record.
    const TProgramSettings& Settings() const { return FSettings; }
    QString LogFilePath() const { return FSettings.LogFilePath; }
    void SetLogFilePath(const QString& Value) { FSettings.LogFilePath = Value; }
    TLogLevel LogLevel() const { return FSettings.LogLevel; }
    void SetLogLevel(TLogLevel Value) { FSettings.LogLevel = Value; }
    // Whether the start-at-login entry is there and names this program, as of the last read. Only a change of this
    // value (ChangeConfiguration) or a whole save writes the entry: a command that changes other settings never
    // makes a user's program start at login.
    bool StartupWithWindows() const { return FStartupWithWindows; }
    void SetStartupWithWindows(bool Value) { FStartupWithWindows = Value; }
    // For the tray program's first start on a new installation (the last read found no stored settings at all):
    // starting at login is on by default there, so the entry is written now and the settings window's box shows
    // what is there. Does nothing otherwise. False, with the reason in LastError(), when the entry cannot be
    // written.
    bool WriteStartAtLoginOnFirstStart();
    int32_t CPUCount() const { return FSettings.CPUCount; }
    void SetCPUCount(int32_t Value) { FSettings.CPUCount = Value; }
    int32_t SimultaneousJobs() const { return FSettings.SimultaneousJobs; }
    void SetSimultaneousJobs(int32_t Value) { FSettings.SimultaneousJobs = Value; }
    bool RunAutomatically() const { return FSettings.RunAutomatically; }
    void SetRunAutomatically(bool Value) { FSettings.RunAutomatically = Value; }
    bool CheckForUpdates() const { return FSettings.CheckForUpdates; }
    void SetCheckForUpdates(bool Value) { FSettings.CheckForUpdates = Value; }
    bool UseBuiltinConverter() const { return FSettings.UseBuiltinConverter; }
    void SetUseBuiltinConverter(bool Value) { FSettings.UseBuiltinConverter = Value; }
    QString LastSourceFolder() const { return FSettings.LastSourceFolder; }
    void SetLastSourceFolder(const QString& Value) { FSettings.LastSourceFolder = Value; }
    QString LastDestinationFolder() const { return FSettings.LastDestinationFolder; }
    void SetLastDestinationFolder(const QString& Value) { FSettings.LastDestinationFolder = Value; }
    QString UpdateInformationAddress() const { return FSettings.UpdateInformationAddress; }
    void SetUpdateInformationAddress(const QString& Value) { FSettings.UpdateInformationAddress = Value; }
    QString UpdatePublicKey() const { return FSettings.UpdatePublicKey; }
    void SetUpdatePublicKey(const QString& Value) { FSettings.UpdatePublicKey = Value; }

    bool SondexaInstalled() const { return FSondexaInstalled; }
    // The folder the suite is registered in when its files cannot be found there (a moved or removed suite, which
    // leaves the built-in library to convert); empty otherwise.
    QString MissingSuiteFolder() const { return FMissingSuiteFolder; }
    // The library that converts, for people: "the built-in converter" or "the converter suite in FOLDER".
    QString ConverterInUseText() const;
    QString SondexaInstallPath() const { return FSondexaInstallPath; }
    QString TessaroDLLPath() const { return FTessaroDLLPath; }
    const QStringList& SupportedExtensions() const { return FSupportedExtensions; }
    const QStringList& SupportedExtensionDescriptions() const { return FSupportedExtensionDescriptions; }
    const QStringList& BuiltinSupportedExtensions() const { return FBuiltinSupportedExtensions; }
    const QStringList& BuiltinSupportedExtensionDescriptions() const { return FBuiltinSupportedExtensionDescriptions; }
    const QStringList& Encoders() const { return FEncoders; }
    const QStringList& EncoderExtensions() const { return FEncoderExtensions; }
    // The DSPs of the converter in use, by the names a profile's DSP chain holds; empty for the built-in library.
    const QStringList& DSPs() const { return FDSPs; }
    // The settings a DSP of the converter in use starts with (DSPDefaults.h); read from its module on each call.
    TDSPDefaults DefaultDSPSettings(const QString& DSP) const;

    // The profiles, owned by this instance. Valid until the next ReadConfiguration.
    TProfileList& Profiles() { return FProfiles; }
    const TProfileList& Profiles() const { return FProfiles; }
    TProfileData* ProfileByID(int32_t ID) const;

    // A profile with every default of a new one (the ID is not drawn).
    TProfileData DefaultProfile() const;
    // The settings a new profile of the encoder starts with: the built-in library's encoders each have their own
    // (EncoderSettings.h); another library's encoders start from an empty text.
    QString DefaultEncoderSettings(const QString& Encoder) const;
    // Empty when the converter in use takes Settings for the encoder; else why not, with examples. Settings for
    // another library's encoders are passed on unjudged.
    QString CheckEncoderSettings(const QString& Encoder, const QString& Settings) const;
    // "My music" when the folder is the My Music folder, else the folder itself.
    QString ProfileDisplayName(const QString& SourceFolder) const;

    // The stored layout, each value once, in the order of a save. The program-wide settings: group '1' is
    // required whole (a missing text fails it too), and without it the whole configuration takes the defaults of a
    // first start.
    static std::vector<TStoredField<TProgramSettings>> SettingFields();
    // The values of a profile: without group 'A' the profile is dropped. Some defaults depend on this instance
    // (the My Music folder) and on the user's folders.
    std::vector<TStoredField<TProfileData>> ProfileFields() const;

private:
    bool ReadFromStore();
    // The built-in library converts: it is forced, or the suite is not installed (RefreshConverterFacts).
    bool UsesBuiltinConverter() const;
    void RestoreFromStore();
    QString ProfilesKey() const;
    // Every stored setting with its key and name, in the order of a save.
    struct TStoredSettings;
    TStoredSettings StoredSettings() const;
    void ReadProfile(class TSettingsReader& Registry, const QString& Key,
                     const std::vector<TStoredField<TProfileData>>& Fields);
    void WriteRunEntry();
    void RefreshConverterFacts();
    TSettingsStore& Store();

    QString FSettingsProfileName;
    QString FSettingsKey;
    QString FAppTempPath;
    QString FAppExePath;
    QString FAppPath;
    QString FMyMusicPath;
    bool FSondexaInstalled = false;
    QString FMissingSuiteFolder;
    QString FSondexaInstallPath;
    QString FTessaroDLLPath;
    TProgramSettings FSettings;
    bool FStartupWithWindows = false;
    bool FFirstStart = false; // the last read found neither the base nor the settings key
    TProfileList FProfiles;
    QStringList FSupportedExtensions;
    QStringList FSupportedExtensionDescriptions;
    QStringList FBuiltinSupportedExtensions;
    QStringList FBuiltinSupportedExtensionDescriptions;
    QStringList FEncoders;
    QStringList FEncoderExtensions;
    QStringList FDSPs;

    QString FLastError;
    std::unique_ptr<TSettingsStore> FStore;
    // The copy of the store taken at the last read, reused while the store's change counter stays the same, so
    // that the worker's read every second costs one small query.
    std::unique_ptr<TSettingsTree> FSnapshot;
    std::unique_ptr<TSettingsTree> FSuiteSnapshot;
    int64_t FSnapshotCounter = -1;
    // What the last read of that copy gave, when nothing of it depended on what the instance held before; a read
    // of the unchanged store hands it out again instead of parsing every value anew.
    struct TStoredConfiguration;
    std::unique_ptr<TStoredConfiguration> FStored;
    // The names of the store's keys of the profiles as the last read found them, in the order of FProfiles then.
    std::vector<QString> FProfileKeys;
};

// Key names of the stored layout.
inline const QString BaseSettingsKey = QStringLiteral("software\\Vendrel\\Quilvane Murelo");
inline const QString RunValueName = QStringLiteral("Quilvane Murelo");
