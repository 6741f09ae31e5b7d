/*
 * Loads, saves and edits one named set of application settings and its conversion profiles in a
 * registry-like store. A read copies the store's trees into a snapshot, parses them into members
 * in groups with their own fallbacks, and keeps the parsed result until the store's change counter
 * moves. ReadConfiguration then works out which converter is in use, which needs the settings just
 * read. SaveConfiguration rewrites everything, while ChangeConfiguration re-reads under the write
 * lock, lets a callback edit the instance and writes only the differences. Both writers build
 * their values through the same lists, so names and types stay in step.
 */
#include "uApplicationSettings.h"

#include "uCommonFunctions.h"
#include "uConverterClass.h"
#include "uEncoderSettings.h"
#include "uRegistry.h"
#include "uSuiteLocation.h"
#include "uUserFolders.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <variant>

namespace {

const QString ProfilesKeyName = QStringLiteral("Profiles");

// Reads the values of one group; the first missing 32-bit value or value of the wrong type fails the group.
// A missing string reads as empty.
class TGroupReader {
public:
    // Keeps a reference to the registry, so the reader must not outlive it. Callers make a new
    // reader for each group of values, because Failed is never reset: one bad value condemns
    // whatever else that reader reads.
    TGroupReader(TRegistryReader& registry, const QString& key) : FRegistry(registry), FKey(key) {}

    // Only a value of the wrong type fails the group here; a missing one gives an empty text
    // without a trace. A caller that must know whether the text exists has to ask the registry
    // itself, as ReadFromStore does for LogFilePath.
    QString Text(const QString& name)
    {
        const TRegistryValue<QString> value = FRegistry.ReadString(TRootKey::CurrentUser, FKey, name);
        if (value.Status == TRegistryReadStatus::WrongType)
            Failed = true;
        return value.ok() ? value.Value : QString();
    }
    // A failed read returns 0, which can't be told from a stored 0, so the result counts only
    // while Failed is false.
    int32_t Integer(const QString& name)
    {
        const TRegistryValue<int32_t> value = FRegistry.ReadInteger(TRootKey::CurrentUser, FKey, name);
        if (!value.ok())
            Failed = true;
        return value.ok() ? value.Value : 0;
    }
    // Any positive number is true; 0 and negative numbers are false. A missing flag reads as false
    // too, but it also fails the group through Integer.
    bool Boolean(const QString& name) { return Integer(name) > 0; }
    // A packed date that names no real day cannot be read and fails the group; in particular 0, which the save
    // writes for a date outside 1980 to 2107, so that such a bound takes its group's fallback.
    TDateTime Date(const QString& name)
    {
        // The packed date is an unsigned 32-bit number kept in a signed one, so a late date can be
        // stored as a negative number; the cast back restores the same bits.
        const TDateTime value = FileDateToDateTime(uint32_t(Integer(name)));
        if (value == 0)
            Failed = true;
        return value;
    }

    bool Failed = false;

private:
    TRegistryReader& FRegistry;
    QString FKey;
};

// One value as the store keeps it: a text or a 32-bit number (booleans 0 or 1, dates packed).
struct TStoredValue {
    QString Key;
    QString Name;
    std::variant<QString, int32_t> Value;
    bool operator==(const TStoredValue&) const = default;
};
using TStoredValues = std::vector<TStoredValue>;

// Collects values in call order without touching the store. Each call returns the list itself so
// that calls can be chained, and each value takes the key that is current at that moment.
class TValueList {
public:
    explicit TValueList(const QString& key) : FKey(key) {}
    TValueList& Text(const char* name, const QString& value) { return Add(name, value); }
    TValueList& Integer(const char* name, int32_t value) { return Add(name, value); }
    TValueList& Boolean(const char* name, bool value) { return Add(name, int32_t(value ? 1 : 0)); }
    TValueList& Date(const char* name, TDateTime value) { return Add(name, int32_t(DateTimeToFileDate(value))); }
    // Changes the key for the values added after it; those already in the list keep theirs.
    // StoredSettings uses it to put the first value under the shared base key and the rest under
    // the key of this settings profile.
    TValueList& Under(const QString& key)
    {
        FKey = key;
        return *this;
    }
    TStoredValues Values;

private:
    TValueList& Add(const char* name, std::variant<QString, int32_t> value)
    {
        // The names are plain Latin-1 literals and must match the ones the reading code asks for,
        // letter for letter. A number or date saved under another name would fail its whole group
        // at the next read.
        Values.push_back({FKey, QString::fromLatin1(name), std::move(value)});
        return *this;
    }
    QString FKey;
};

// Every stored value of a profile, in the order of the read groups, "SettingsChanged" last.
TStoredValues ProfileValues(const QString& key, const TProfileData& p)
{
    TValueList list(key);
    list.Integer("ID", p.ID)
        .Text("SourceFolder", p.SourceFolder)
        .Text("DestinationFolder", p.DestinationFolder)
        .Text("ConversionType", p.ConversionType)
        .Text("ConversionSettings", p.ConversionSettings)
        .Text("DSPSettings", p.DSPSettings)
        .Boolean("WriteThroughTags", p.WriteThroughTags)
        .Text("TargetExt", p.TargetExt)
        .Text("TempFolder", p.TempFolder)
        .Boolean("Active", p.Active)
        .Boolean("LocalizeFiles", p.LocalizeFiles)
        .Boolean("CopyAncilliaryFiles", p.CopyAncilliaryFiles)
        .Text("AncilliaryExtensions", p.AncilliaryExtensions)
        .Boolean("CopyIfSourceFormatCorrect", p.CopyIfSourceFormatCorrect)
        .Boolean("ApplyMaximumBitrateForCopy", p.ApplyMaximumBitrateForCopy)
        .Integer("MaximumBitrateForCopy", p.MaximumBitrateForCopy)
        .Boolean("UseSourceFileFilter", p.UseSourceFileFilter)
        .Text("FilterExtensions", p.FilterExtensions)
        .Integer("FilterMinSampleRate", p.FilterMinSampleRate)
        .Integer("FilterMaxSampleRate", p.FilterMaxSampleRate)
        .Integer("FilterMinBitDepth", p.FilterMinBitDepth)
        .Integer("FilterMaxBitDepth", p.FilterMaxBitDepth)
        .Integer("FilterMinChannels", p.FilterMinChannels)
        .Integer("FilterMaxChannels", p.FilterMaxChannels)
        .Boolean("UseModificationDateFilter", p.UseModificationDateFilter)
        .Date("FilterMinModificationDate", p.FilterMinModificationDate)
        .Date("FilterMaxModificationDate", p.FilterMaxModificationDate)
        .Boolean("UseFolderFilter", p.UseFolderFilter)
        .Boolean("FolderFilterAllow", p.FolderFilterAllow)
        .Text("FolderFilterList", p.FolderFilterList)
        .Text("CustomFileNameFormat", p.CustomFileNameFormat)
        .Boolean("UseCustomFileNameFormat", p.UseCustomFileNameFormat)
        .Text("CustomFolderNameFormat", p.CustomFolderNameFormat)
        .Boolean("UseCustomFolderNameFormat", p.UseCustomFolderNameFormat)
        .Boolean("UseIDTagFilter", p.UseIDTagFilter)
        .Boolean("IDTagFilterAllow", p.IDTagFilterAllow)
        .Text("IDTagFilterList", p.IDTagFilterList)
        .Boolean("SettingsChanged", p.Changed);
    // The explicit move matters: a member of a local object is not moved out by a plain return, so
    // the whole list would be copied.
    return std::move(list.Values);
}

// Starts no transaction of its own. An error from the store leaves the remaining values unwritten,
// and it is the caller's transaction that keeps such a half-written group from being seen.
void WriteValues(TRegistryStore& store, const TStoredValues& values)
{
    for (const TStoredValue& value : values) {
        if (const QString* text = std::get_if<QString>(&value.Value))
            store.WriteString(TRootKey::CurrentUser, value.Key, value.Name, *text);
        else
            store.WriteInteger(TRootKey::CurrentUser, value.Key, value.Name, std::get<int32_t>(value.Value));
    }
}

// What a converter library can read and write. Kept per library file for as long as that file is unchanged, so
// that re-reading the configuration every second does not load and unload the libraries every second.
struct TConverterFacts {
    QStringList DecoderExtensions;
    QStringList DecoderDescriptions;
    QStringList Encoders;
    QStringList EncoderExtensions;
};

// Identifies one state of a library file. Device and inode notice a file that was replaced by
// another, and the change time notices a rewrite whose modification time was set back.
struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

// A path that is empty or can't be read gives the default stamp with Exists false. Two such stamps
// are equal, so the facts found for an absent library are cached as well, until the file appears.
TFileStamp StampOf(const QString& path)
{
    TFileStamp stamp;
    struct stat info {};
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    // Seconds and nanoseconds are joined in 64 bits: 5 s and 7 ns become 5000000007. Whole seconds
    // would miss a second write within the same second.
    stamp.ModifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.ChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

// Returns what the converter at this location can read and write, loading it only when its file
// has changed since the last call. The cache is static and so shared by every settings instance in
// the process, which is why it has a lock.
TConverterFacts FactsOf(bool UseBASSLib, const TConverterLocation& location, TRegistryReader* registry)
{
    static std::mutex lock;
    static QHash<QString, std::pair<TFileStamp, TConverterFacts>> cache;

    // The stamp is taken before the library is loaded. If the file is replaced in between, the
    // facts are stored under the old stamp and the next call loads them again; a stamp taken
    // afterwards could tie old facts to the new file.
    const TFileStamp stamp = StampOf(location.DLLFullPath);
    {
        // The lock covers the lookup and later the insert, but not the loading, so a slow library
        // holds up no other thread. Two threads may then load the same library at once; the later
        // insert simply replaces the earlier one.
        std::lock_guard guard(lock);
        const auto found = cache.constFind(location.DLLFullPath);
        if (found != cache.cend() && found->first == stamp)
            return found->second;
    }
    TConverterFacts facts;
    {
        // The inner block destroys the converter before the lock is taken again, so its clean-up
        // does not run under the lock.
        TConverter converter(UseBASSLib, registry);
        TApplicationSettings::FillDecoderList(converter, facts.DecoderExtensions, facts.DecoderDescriptions);
        TApplicationSettings::ListEncoders(converter, facts.Encoders, facts.EncoderExtensions);
    }
    std::lock_guard guard(lock);
    cache.insert(location.DLLFullPath, {stamp, facts});
    return facts;
}

} // namespace

// Wraps the value list in a type the class can name in its declarations, since TStoredValue itself
// is local to this source file.
struct TApplicationSettings::TStoredSettings {
    TStoredValues Values;
};

TApplicationSettings::TApplicationSettings(const QString& SettingsProfileName)
    : FSettingsProfileName(SettingsProfileName)
{
    // Without a name the settings live in the base key. With the name "Test" they live in a key
    // beside it, the base key with "_Test" added, and only CheckForUpdates is still read from the
    // base key.
    FSettingsKey =
        FSettingsProfileName.isEmpty() ? BaseSettingsKey : BaseSettingsKey + QLatin1Char('_') + FSettingsProfileName;
    FAppTempPath = AppTempFolder();
    FAppExePath = ProgramPath();
    FAppPath = ProgramFolder();
    FMyMusicPath = GetMyMusicFolder();
    FIDCounter = 1;
    FCheckForUpdates = false;
    FLogLevel = etINFO;
    // Stays false until RefreshConverterFacts has run, so UsesBuiltinConverter answers true on an
    // instance that has not read its configuration yet.
    FSondexaInstalled = false;
    // A folder that cannot be made shows up where it is used (the log, the command marker).
    EnsureAppTempFolder();
}

TApplicationSettings::~TApplicationSettings() = default;

// The store is made at first use, not in the constructor, so an error while opening it arises
// inside the callers that catch ERegistryError and report it.
TRegistryStore& TApplicationSettings::Store()
{
    if (!FStore)
        FStore = std::make_unique<TRegistryStore>();
    return *FStore;
}

// Hands out the current number and moves on: with the counter at 5 the caller gets 5, and 6 is
// saved as IDFactory. The counter has to be saved together with the profiles, or a later run would
// give the same ID twice.
int32_t TApplicationSettings::GetNewID()
{
    return FIDCounter++;
}

// Returns null for an unknown ID. The profile still belongs to this instance, and the pointer dies
// when a read rebuilds the list, so look the profile up again after ReadConfiguration or
// ChangeConfiguration.
TProfileData* TApplicationSettings::ProfileByID(int32_t ID) const
{
    for (const auto& profile : FProfiles)
        if (profile->ID == ID)
            return profile.get();
    return nullptr;
}

// The comparison ignores case and a trailing separator, because stored source folders carry the
// separator while the music folder may not.
QString TApplicationSettings::ProfileDisplayName(const QString& SourceFolder) const
{
    if (!FMyMusicPath.isEmpty() &&
        ExcludeTrailingSeparator(SourceFolder).compare(ExcludeTrailingSeparator(FMyMusicPath), Qt::CaseInsensitive) ==
            0)
        return QStringLiteral("My music");
    return SourceFolder;
}

// Serves both as the first profile of a new configuration and as the fallback for damaged filter
// groups in ReadProfile, so a change to the filter limits here reaches both. The ID is left to the
// caller, which must draw one before storing the profile.
TProfileData TApplicationSettings::DefaultProfile() const
{
    TProfileData profile;
    profile.SourceFolder = FMyMusicPath;
    profile.DestinationFolder.clear();
    profile.ConversionType = QStringLiteral("mp3 (Lame)");
    // Depends on ConversionType, which therefore has to be set first.
    profile.ConversionSettings = DefaultBuiltinEncoderSettings(profile.ConversionType);
    profile.WriteThroughTags = true;
    profile.TargetExt = QStringLiteral(".mp3");
    profile.TempFolder = GetTempFolder();
    profile.Active = false;
    profile.LocalizeFiles = false;
    profile.CopyAncilliaryFiles = true;
    profile.AncilliaryExtensions = QStringLiteral(".jpg;.m3u");
    profile.CopyIfSourceFormatCorrect = false;
    profile.ApplyMaximumBitrateForCopy = false;
    profile.MaximumBitrateForCopy = 256;
    profile.UseSourceFileFilter = false;
    profile.FilterMinSampleRate = 8000;
    profile.FilterMaxSampleRate = 192000;
    profile.FilterMinBitDepth = 8;
    profile.FilterMaxBitDepth = 32;
    profile.FilterMinChannels = 1;
    profile.FilterMaxChannels = 8;
    profile.UseModificationDateFilter = false;
    profile.FilterMinModificationDate = 0;
    profile.FilterMaxModificationDate = EncodeDate(2050, 1, 1);
    profile.UseFolderFilter = false;
    profile.FolderFilterAllow = true;
    profile.UseCustomFileNameFormat = false;
    profile.UseCustomFolderNameFormat = false;
    profile.UseIDTagFilter = false;
    profile.IDTagFilterAllow = true;
    profile.Changed = false;
    profile.ProfileEnabled = true;
    profile.Name = QStringLiteral("My music");
    return profile;
}

// The built-in converter is used when the user forces it or when the suite is not installed.
// RefreshConverterFacts applies the same condition when it picks the library, and the two must
// agree.
bool TApplicationSettings::UsesBuiltinConverter() const
{
    return FForceUseBASSLib || !FSondexaInstalled;
}

QString TApplicationSettings::DefaultEncoderSettings(const QString& Encoder) const
{
    return UsesBuiltinConverter() ? DefaultBuiltinEncoderSettings(Encoder) : QString();
}

// With the suite's converter in use the answer is always empty, whatever settings are passed in,
// because only the built-in encoders can be checked here.
QString TApplicationSettings::CheckEncoderSettings(const QString& Encoder, const QString& Settings) const
{
    return UsesBuiltinConverter() ? CheckBuiltinEncoderSettings(Encoder, Settings) : QString();
}

// Leaves FCheckForUpdates and the last used folders as they are. Start at logon is set to true
// even when ReadFromStore has just read something else from the live entry.
void TApplicationSettings::LoadDefaults()
{
    FLogFilePath = DefaultLogFolder();
    FLogLevel = etDEBUG;
    FStartupWithWindows = true;
    FCPUCount = 1;
    FSimultaneousJobs = 4;
    FRunAutomatically = true;
    FForceUseBASSLib = false;
    FProfiles.clear();
    // Without a music folder there is nothing sensible to convert, so the configuration starts
    // with no profile and no ID is drawn.
    if (!FMyMusicPath.isEmpty()) {
        auto profile = std::make_unique<TProfileData>(DefaultProfile());
        profile->ID = GetNewID();
        profile->SourceFolder = IncludeTrailingSeparator(profile->SourceFolder);
        FProfiles.push_back(std::move(profile));
    }
}

// On failure it returns before the converter is looked up, so the extension and encoder lists stay
// those of the last good read. The reason is in FLastError when the store raised an error.
bool TApplicationSettings::ReadConfiguration()
{
    FLastError.clear();
    try {
        if (!ReadFromStore())
            return false;
    } catch (const ERegistryError& error) {
        FLastError = QString::fromUtf8(error.what());
        return false;
    }
    RefreshConverterFacts();
    return true;
}

// Reads one profile in groups that fail separately. The first group identifies the profile and
// says what it converts, so a fault there drops the profile; a fault in a later group only resets
// that group's options. The profile joins FProfiles at the very end, which is how ReadFromStore
// knows whether it was accepted.
void TApplicationSettings::ReadProfile(TRegistryReader& Registry, const QString& Key)
{
    auto profile = std::make_unique<TProfileData>();
    TProfileData& p = *profile;

    TGroupReader a(Registry, Key);
    p.ID = a.Integer(QStringLiteral("ID"));
    p.SourceFolder = a.Text(QStringLiteral("SourceFolder"));
    p.DestinationFolder = a.Text(QStringLiteral("DestinationFolder"));
    p.ConversionType = a.Text(QStringLiteral("ConversionType"));
    p.ConversionSettings = a.Text(QStringLiteral("ConversionSettings"));
    p.DSPSettings = a.Text(QStringLiteral("DSPSettings"));
    p.WriteThroughTags = a.Boolean(QStringLiteral("WriteThroughTags"));
    p.TargetExt = a.Text(QStringLiteral("TargetExt"));
    p.TempFolder = a.Text(QStringLiteral("TempFolder"));
    p.Active = a.Boolean(QStringLiteral("Active"));
    p.LocalizeFiles = a.Boolean(QStringLiteral("LocalizeFiles"));
    p.CopyAncilliaryFiles = a.Boolean(QStringLiteral("CopyAncilliaryFiles"));
    p.AncilliaryExtensions = a.Text(QStringLiteral("AncilliaryExtensions"));
    p.CopyIfSourceFormatCorrect = a.Boolean(QStringLiteral("CopyIfSourceFormatCorrect"));
    p.ApplyMaximumBitrateForCopy = a.Boolean(QStringLiteral("ApplyMaximumBitrateForCopy"));
    p.MaximumBitrateForCopy = a.Integer(QStringLiteral("MaximumBitrateForCopy"));
    p.Changed = a.Boolean(QStringLiteral("SettingsChanged"));
    if (a.Failed)
        return; // a damaged profile is dropped, and so disappears from the store at the next save

    p.ProfileEnabled = true;
    p.LastMessage.clear();
    // Both folders get their trailing separator at every read, whether or not the stored text has
    // one.
    p.SourceFolder = IncludeTrailingSeparator(p.SourceFolder);
    p.DestinationFolder = IncludeTrailingSeparator(p.DestinationFolder);
    p.Name = ProfileDisplayName(p.SourceFolder);

    TGroupReader b(Registry, Key);
    p.UseSourceFileFilter = b.Boolean(QStringLiteral("UseSourceFileFilter"));
    p.FilterExtensions = b.Text(QStringLiteral("FilterExtensions"));
    p.FilterMinSampleRate = b.Integer(QStringLiteral("FilterMinSampleRate"));
    p.FilterMaxSampleRate = b.Integer(QStringLiteral("FilterMaxSampleRate"));
    p.FilterMinBitDepth = b.Integer(QStringLiteral("FilterMinBitDepth"));
    p.FilterMaxBitDepth = b.Integer(QStringLiteral("FilterMaxBitDepth"));
    p.FilterMinChannels = b.Integer(QStringLiteral("FilterMinChannels"));
    p.FilterMaxChannels = b.Integer(QStringLiteral("FilterMaxChannels"));
    p.UseModificationDateFilter = b.Boolean(QStringLiteral("UseModificationDateFilter"));
    const TProfileData defaults = DefaultProfile();
    // One missing number resets the whole group, the switches included, so a filter never runs on
    // a mixture of stored and default limits.
    if (b.Failed) {
        p.UseSourceFileFilter = false;
        p.FilterExtensions.clear();
        p.FilterMinSampleRate = defaults.FilterMinSampleRate;
        p.FilterMaxSampleRate = defaults.FilterMaxSampleRate;
        p.FilterMinBitDepth = defaults.FilterMinBitDepth;
        p.FilterMaxBitDepth = defaults.FilterMaxBitDepth;
        p.FilterMinChannels = defaults.FilterMinChannels;
        p.FilterMaxChannels = defaults.FilterMaxChannels;
        p.UseModificationDateFilter = false;
    }

    // The two dates have a reader each for a reason. The default lower bound 0 lies before 1980,
    // is saved as 0 and so fails its group at every read, which gives 0 again. In a shared group
    // that would also throw away a good upper bound.
    TGroupReader c(Registry, Key);
    p.FilterMinModificationDate = c.Date(QStringLiteral("FilterMinModificationDate"));
    if (c.Failed)
        p.FilterMinModificationDate = 0;

    TGroupReader d(Registry, Key);
    p.FilterMaxModificationDate = d.Date(QStringLiteral("FilterMaxModificationDate"));
    if (d.Failed)
        p.FilterMaxModificationDate = defaults.FilterMaxModificationDate;

    TGroupReader e(Registry, Key);
    p.UseFolderFilter = e.Boolean(QStringLiteral("UseFolderFilter"));
    p.FolderFilterAllow = e.Boolean(QStringLiteral("FolderFilterAllow"));
    p.FolderFilterList = e.Text(QStringLiteral("FolderFilterList"));
    // Falls back to a filter that is off, in allow mode and with an empty list, as in
    // DefaultProfile.
    if (e.Failed) {
        p.UseFolderFilter = false;
        p.FolderFilterAllow = true;
        p.FolderFilterList.clear();
    }

    TGroupReader f(Registry, Key);
    p.CustomFileNameFormat = f.Text(QStringLiteral("CustomFileNameFormat"));
    p.UseCustomFileNameFormat = f.Boolean(QStringLiteral("UseCustomFileNameFormat"));
    p.CustomFolderNameFormat = f.Text(QStringLiteral("CustomFolderNameFormat"));
    p.UseCustomFolderNameFormat = f.Boolean(QStringLiteral("UseCustomFolderNameFormat"));
    if (f.Failed) {
        p.CustomFileNameFormat.clear();
        p.UseCustomFileNameFormat = false;
        p.CustomFolderNameFormat.clear();
        p.UseCustomFolderNameFormat = false;
    }

    TGroupReader g(Registry, Key);
    p.UseIDTagFilter = g.Boolean(QStringLiteral("UseIDTagFilter"));
    p.IDTagFilterAllow = g.Boolean(QStringLiteral("IDTagFilterAllow"));
    p.IDTagFilterList = g.Text(QStringLiteral("IDTagFilterList"));
    if (g.Failed) {
        p.UseIDTagFilter = false;
        p.IDTagFilterAllow = true;
        p.IDTagFilterList.clear();
    }

    FProfiles.push_back(std::move(profile));
}

// The parsed result of one complete read, held by value. Edits made to the instance's own profiles
// don't reach it, so a later read of an unchanged store brings back the stored state.
struct TApplicationSettings::TStoredConfiguration {
    bool BaseKeyExists = false;
    bool CheckForUpdates = false;
    QString LogFilePath;
    int32_t CPUCount = 0;
    int32_t SimultaneousJobs = 0;
    bool RunAutomatically = false;
    int32_t IDCounter = 0;
    bool ForceUseBASSLib = false;
    TLogLevel LogLevel = etDEBUG;
    QString LastSourceFolder;
    QString LastDestinationFolder;
    bool ProfilesKeyExists = false;
    std::vector<TProfileData> Profiles;
    std::vector<QString> ProfileKeys;
};

// Fills the members from the store and may throw ERegistryError, which the callers catch. FStored
// is set afterwards only when the settings were complete; ChangeConfiguration takes a null FStored
// to mean that defaults were loaded.
bool TApplicationSettings::ReadFromStore()
{
    TRegistryStore& store = Store();
    // Read before the trees. A write that lands between the two leaves the older number with the
    // newer data, so the next call merely reads once more; the other order could hide that write.
    const int64_t counter = store.ChangeCounter();
    if (!FSnapshot || !FSuiteSnapshot || counter != FSnapshotCounter) {
        // A named settings key is a sibling of the base key, not a child, so its tree has to be
        // asked for separately. Without a name the two are the same and one tree is enough.
        QStringList keys{BaseSettingsKey};
        if (FSettingsKey.compare(BaseSettingsKey, Qt::CaseInsensitive) != 0)
            keys.append(FSettingsKey);
        FSnapshot = store.ReadTree(TRootKey::CurrentUser, keys);
        FSuiteSnapshot = store.ReadTree(TRootKey::ClassesRoot, {SuiteTypeLibraryKey(false), SuiteTypeLibraryKey(true)});
        FSnapshotCounter = counter;
        // The parsed copy belongs to the old snapshot and must go with it, or the shortcut below
        // would return outdated settings.
        FStored.reset();
    }
    TRegistryReader& registry = *FSnapshot;

    // 1. The start-at-logon entry lives outside the database and is read live.
    if (store.KeyExists(TRootKey::CurrentUser, RunKeyPath)) {
        const TRegistryValue<QString> run = store.ReadString(TRootKey::CurrentUser, RunKeyPath, RunValueName);
        // The entry counts when it contains the program's path anywhere, ignoring case, so quotes
        // or arguments around the path do no harm. If the value can't be read, the member keeps
        // what it had.
        if (run.ok())
            FStartupWithWindows = run.Value.toLower().contains(FAppExePath.toLower());
    }

    // The store has not changed since the last complete read, so the members are restored without
    // parsing. The two key flags repeat what that read did: where a key was absent, the member is
    // left alone instead of being cleared.
    if (FStored) {
        const TStoredConfiguration& stored = *FStored;
        if (stored.BaseKeyExists)
            FCheckForUpdates = stored.CheckForUpdates;
        FLogFilePath = stored.LogFilePath;
        FCPUCount = stored.CPUCount;
        FSimultaneousJobs = stored.SimultaneousJobs;
        FRunAutomatically = stored.RunAutomatically;
        FIDCounter = stored.IDCounter;
        FForceUseBASSLib = stored.ForceUseBASSLib;
        FLogLevel = stored.LogLevel;
        FLastSourceFolder = stored.LastSourceFolder;
        FLastDestinationFolder = stored.LastDestinationFolder;
        if (stored.ProfilesKeyExists) {
            FProfiles.clear();
            // Each profile is copied into a new object, so the caller may edit it without touching
            // the stored copy.
            for (const TProfileData& profile : stored.Profiles)
                FProfiles.push_back(std::make_unique<TProfileData>(profile));
            FProfileKeys = stored.ProfileKeys;
        }
        return true;
    }

    // 2. Shared by every settings profile.
    const bool baseKeyExists = registry.KeyExists(TRootKey::CurrentUser, BaseSettingsKey);
    if (baseKeyExists) {
        const TRegistryValue<int32_t> check =
            registry.ReadInteger(TRootKey::CurrentUser, BaseSettingsKey, QStringLiteral("CheckForUpdates"));
        FCheckForUpdates = check.ok() && check.Value > 0;
    }

    // 3. Settings of this settings profile; group 1 all or nothing.
    bool loadDefaults = true;
    if (registry.KeyExists(TRootKey::CurrentUser, FSettingsKey)) {
        TGroupReader group1(registry, FSettingsKey);
        const TRegistryValue<QString> logPath =
            registry.ReadString(TRootKey::CurrentUser, FSettingsKey, QStringLiteral("LogFilePath"));
        // LogFilePath has to exist, even if empty; without it the settings count as incomplete and
        // the defaults are loaded.
        if (logPath.ok()) {
            FLogFilePath = logPath.Value;
            // Failed stays set once a number is missing, so nothing later in the group is taken
            // over. If CPUCount is present but SimultaneousJobs is not, FCPUCount is assigned for
            // a moment, loadDefaults stays true and LoadDefaults overwrites it.
            const int32_t cpuCount = group1.Integer(QStringLiteral("CPUCount"));
            if (!group1.Failed)
                FCPUCount = cpuCount;
            const int32_t jobs = group1.Integer(QStringLiteral("SimultaneousJobs"));
            if (!group1.Failed)
                FSimultaneousJobs = jobs;
            const bool runAutomatically = group1.Boolean(QStringLiteral("RunAutomatically"));
            if (!group1.Failed)
                FRunAutomatically = runAutomatically;
            const int32_t idFactory = group1.Integer(QStringLiteral("IDFactory"));
            if (!group1.Failed) {
                FIDCounter = idFactory;
                loadDefaults = false;
            }
        }
        TGroupReader other(registry, FSettingsKey);
        const bool forceBuiltin = other.Boolean(QStringLiteral("ForceUseBASSLib"));
        FForceUseBASSLib = !other.Failed && forceBuiltin;
        TGroupReader level(registry, FSettingsKey);
        const int32_t logLevel = level.Integer(QStringLiteral("LogLevel"));
        // A number outside the known levels is pulled to the nearest one, since casting it
        // unchecked would give a level that does not exist.
        FLogLevel = level.Failed ? etDEBUG : TLogLevel(qBound<int32_t>(etERROR, logLevel, etDEBUG));
        TGroupReader folders(registry, FSettingsKey);
        FLastSourceFolder = folders.Text(QStringLiteral("LastSourceFolder"));
        FLastDestinationFolder = folders.Text(QStringLiteral("LastDestinationFolder"));
        if (folders.Failed) {
            FLastSourceFolder.clear();
            FLastDestinationFolder.clear();
        }
    }

    // 4. Every profile subkey, in the store's order.
    const QString profilesKey = ProfilesKey();
    const bool profilesKeyExists = registry.KeyExists(TRootKey::CurrentUser, profilesKey);
    if (profilesKeyExists) {
        FProfiles.clear();
        FProfileKeys.clear();
        for (const QString& name : registry.GetKeyNames(TRootKey::CurrentUser, profilesKey)) {
            ReadProfile(registry, profilesKey + QLatin1Char('\\') + name);
            // Keeps the key names parallel to the profiles. If Profile2 is damaged between two
            // good ones, the names become Profile1 and Profile3, and index 1 still leads to the
            // right key in ChangeConfiguration.
            if (FProfileKeys.size() < FProfiles.size())
                FProfileKeys.push_back(name);
        }
    }

    // 5. A first start, or settings that cannot be trusted.
    if (loadDefaults) {
        // The counter starts over as in a new instance, so that every read of such a store gives the same default
        // profile, whatever this instance drew before.
        FIDCounter = 1;
        LoadDefaults();
        return true;
    }
    // Complete settings: the outcome depends on the store alone and is kept for the next read.
    auto stored = std::make_unique<TStoredConfiguration>();
    stored->BaseKeyExists = baseKeyExists;
    stored->CheckForUpdates = FCheckForUpdates;
    stored->LogFilePath = FLogFilePath;
    stored->CPUCount = FCPUCount;
    stored->SimultaneousJobs = FSimultaneousJobs;
    stored->RunAutomatically = FRunAutomatically;
    stored->IDCounter = FIDCounter;
    stored->ForceUseBASSLib = FForceUseBASSLib;
    stored->LogLevel = FLogLevel;
    stored->LastSourceFolder = FLastSourceFolder;
    stored->LastDestinationFolder = FLastDestinationFolder;
    stored->ProfilesKeyExists = profilesKeyExists;
    if (profilesKeyExists) {
        for (const auto& profile : FProfiles)
            stored->Profiles.push_back(*profile);
        stored->ProfileKeys = FProfileKeys;
    }
    FStored = std::move(stored);
    return true;
}

void TApplicationSettings::FillDecoderList(TConverter& Converter, QStringList& Extensions, QStringList& Descriptions)
{
    Extensions.clear();
    Descriptions.clear();
    QString name, extension, description;
    // The converter is asked for index 0, 1, 2 and so on until it says there is no more; that last
    // answer adds nothing, so both lists end up equally long.
    for (int32_t index = 0; Converter.GetDecoder(index, name, extension, description); ++index) {
        Extensions.append(extension);
        Descriptions.append(description);
    }
}

void TApplicationSettings::FillEncoderList(TConverter& Converter)
{
    ListEncoders(Converter, FEncoders, FEncoderExtensions);
}

void TApplicationSettings::ListEncoders(TConverter& Converter, QStringList& Names, QStringList& Extensions)
{
    Names.clear();
    Extensions.clear();
    QString name, extension;
    for (int32_t index = 0; Converter.GetEncoder(index, name, extension); ++index) {
        Names.append(name);
        Extensions.append(extension);
    }
}

// Needs FForceUseBASSLib and the suite snapshot, so it runs after ReadFromStore. Whether the suite
// is installed has to be settled first, because the choice of converter depends on it.
void TApplicationSettings::RefreshConverterFacts()
{
    TRegistryReader* registry = FSuiteSnapshot.get();
    // 6. Whether the suite is installed, from its registration and its files.
    FSondexaInstalled = TConverter::Locate(false, registry).SondexaInstalled;

    // 7. The converter in use.
    const bool useBuiltin = FForceUseBASSLib || !FSondexaInstalled;
    const TConverterLocation inUse = TConverter::Locate(useBuiltin, registry);
    FTessaroDLLPath = inUse.DLLFullPath;
    FSondexaInstallPath = inUse.InstallDirectory;
    const TConverterFacts facts = FactsOf(useBuiltin, inUse, registry);
    FSupportedExtensions = facts.DecoderExtensions;
    FSupportedExtensionDescriptions = facts.DecoderDescriptions;
    FEncoders = facts.Encoders;
    FEncoderExtensions = facts.EncoderExtensions;

    // 8. The built-in converter, which reads tags and bit rates for every type it can decode.
    const TConverterLocation builtin = TConverter::Locate(true, registry);
    // When the built-in converter is also the one in use, FactsOf can answer this from its cache
    // without loading the library again.
    const TConverterFacts builtinFacts = FactsOf(true, builtin, registry);
    FBASSSupportedExtensions = builtinFacts.DecoderExtensions;
    FBASSSupportedExtensionDescriptions = builtinFacts.DecoderDescriptions;
}

// Writes the whole configuration, whatever the store holds. Profiles another process has added
// since the last read are lost this way; ChangeConfiguration is the way to keep them.
bool TApplicationSettings::SaveConfiguration()
{
    FLastError.clear();
    bool succeeded = true;
    // Runs one step and turns a store error into a false result, so the steps after it still run.
    // Only the first message is kept, as later errors often just follow from it.
    auto guard = [&](auto&& write) {
        try {
            write();
        } catch (const ERegistryError& error) {
            succeeded = false;
            if (FLastError.isEmpty())
                FLastError = QString::fromUtf8(error.what());
        }
    };

    TRegistryStore* store = nullptr;
    guard([&] { store = &Store(); });
    if (!store)
        return false;

    // 1. The start-at-logon entry.
    guard([&] {
        if (FStartupWithWindows)
            store->WriteString(TRootKey::CurrentUser, RunKeyPath, RunValueName, FAppExePath);
        else
            store->DeleteValue(TRootKey::CurrentUser, RunKeyPath, RunValueName);
    });

    // 2. to 4. in one transaction: a reader sees the old configuration or the new one, never a mix. A group that
    // fails does not stop the others, but then nothing of this save is kept, so the store stays whole.
    bool inTransaction = false;
    guard([&] {
        store->BeginTransaction();
        inTransaction = true;
    });
    if (!inTransaction)
        return false;
    // The result of the start-at-logon step is set aside, because from here on succeeded decides
    // between commit and rollback. A failed logon entry makes the save return false but does not
    // discard the settings.
    const bool beforeTransaction = succeeded;
    succeeded = true;

    guard([&] { WriteValues(*store, StoredSettings().Values); });

    const QString profilesKey = ProfilesKey();
    guard([&] {
        // Removing the key first clears away deleted and damaged profiles. It is made again even
        // when there are no profiles, because a read takes an empty key as "no profiles" but a
        // missing one as "leave the list alone".
        store->DeleteKey(TRootKey::CurrentUser, profilesKey);
        store->CreateKey(TRootKey::CurrentUser, profilesKey);
    });
    int position = 0;
    for (const auto& profile : FProfiles) {
        // Keys are numbered anew from 1 in list order, so Profile2 and Profile5 in the store
        // become Profile1 and Profile2.
        const QString key = profilesKey + QStringLiteral("\\Profile%1").arg(++position);
        guard([&] { WriteValues(*store, ProfileValues(key, *profile)); });
    }

    if (succeeded) {
        // Run through the guard as well, so a failed commit turns succeeded false and reaches the
        // caller.
        guard([&] { store->Commit(); });
    } else {
        try {
            // An error while rolling back is dropped, since the error that led here is already in
            // FLastError.
            store->Rollback();
        } catch (const ERegistryError&) {
        }
    }
    return succeeded && beforeTransaction;
}

QString TApplicationSettings::ProfilesKey() const
{
    return FSettingsKey + QLatin1Char('\\') + ProfilesKeyName;
}

// Always gives the same values in the same order, whatever they hold. ChangeConfiguration depends
// on that when it compares two of these lists index by index.
TApplicationSettings::TStoredSettings TApplicationSettings::StoredSettings() const
{
    TValueList list(BaseSettingsKey);
    list.Boolean("CheckForUpdates", FCheckForUpdates)
        .Under(FSettingsKey)
        .Text("LogFilePath", FLogFilePath)
        .Integer("CPUCount", FCPUCount)
        .Integer("SimultaneousJobs", FSimultaneousJobs)
        .Boolean("RunAutomatically", FRunAutomatically)
        .Integer("IDFactory", FIDCounter)
        .Boolean("ForceUseBASSLib", FForceUseBASSLib)
        .Integer("LogLevel", FLogLevel)
        .Text("LastSourceFolder", FLastSourceFolder)
        .Text("LastDestinationFolder", FLastDestinationFolder);
    return {std::move(list.Values)};
}

// Change edits this instance after it has been refreshed from the store, so edits made to the
// instance before the call are lost and belong inside the callback. It runs while the write lock
// is held and should be brief. On any failure the instance is read back from the store.
bool TApplicationSettings::ChangeConfiguration(const std::function<void(TApplicationSettings&)>& Change)
{
    FLastError.clear();
    bool startupWithWindows = false;
    bool complete = false;
    try {
        TRegistryStore& store = Store();
        // Taken before the read: the write lock keeps every other writer out until the commit, so the change
        // applies to the store as it is now and nothing written meanwhile is lost.
        TRegistryTransaction transaction(store);
        ReadFromStore();
        // Without a complete set of settings the read loaded the defaults, which the store does not hold yet.
        complete = FStored != nullptr;
        // Profiles the instance held from an earlier read are not in the store now.
        if (complete && !store.KeyExists(TRootKey::CurrentUser, ProfilesKey()))
            FProfiles.clear();
        // Brings the key list to the length of the profile list, which matters when the profiles
        // were just cleared but their key names were left from an earlier read.
        FProfileKeys.resize(FProfiles.size());
        const TStoredValues settingsBefore = StoredSettings().Values;
        std::vector<TProfileData> profilesBefore;
        for (const auto& profile : FProfiles)
            profilesBefore.push_back(*profile);
        const std::vector<QString> keysBefore = FProfileKeys;
        startupWithWindows = FStartupWithWindows;

        Change(*this);

        const TStoredValues settingsAfter = StoredSettings().Values;
        // With complete settings only real differences are written: if CPUCount alone went from 1
        // to 4, that is the only value written here. After loaded defaults everything is written,
        // as the store lacks at least part of it.
        for (size_t i = 0; i < settingsAfter.size(); ++i)
            if (!complete || !(settingsAfter[i] == settingsBefore[i]))
                WriteValues(store, {settingsAfter[i]});

        const QString profilesKey = ProfilesKey();
        if (!complete) {
            // As a whole save does: the store held no configuration worth keeping.
            store.DeleteKey(TRootKey::CurrentUser, profilesKey);
            store.CreateKey(TRootKey::CurrentUser, profilesKey);
            int position = 0;
            for (const auto& profile : FProfiles)
                WriteValues(store,
                            ProfileValues(profilesKey + QStringLiteral("\\Profile%1").arg(++position), *profile));
        } else {
            // Each profile keeps its own key: a changed one is rewritten there, a new one gets a key after the
            // highest numbered one, a removed one loses its key. Profiles are matched by ID.
            int32_t lastNumber = 0;
            for (const QString& name : store.GetKeyNames(TRootKey::CurrentUser, profilesKey)) {
                // The number starts after the 7 letters of "Profile"; a name without a number
                // there counts as 0. With Profile1 and Profile4 in the store a new profile becomes
                // Profile5. The names come from the store, so the number of a damaged profile that
                // was not loaded isn't reused either.
                if (name.startsWith(QStringLiteral("Profile"), Qt::CaseInsensitive))
                    lastNumber = std::max(lastNumber, name.mid(7).toInt());
            }
            std::vector<bool> kept(profilesBefore.size(), false);
            for (const auto& profile : FProfiles) {
                size_t match = 0;
                // A profile already matched is passed over, so two profiles with the same ID are
                // paired one after the other instead of both claiming the first key.
                while (match < profilesBefore.size() && (kept[match] || profilesBefore[match].ID != profile->ID))
                    ++match;
                if (match < profilesBefore.size()) {
                    kept[match] = true;
                    const QString key = profilesKey + QLatin1Char('\\') + keysBefore[match];
                    const TStoredValues values = ProfileValues(key, *profile);
                    // Both lists are built under the same key, so only the contents can differ.
                    // One difference rewrites all values of that profile.
                    if (!(values == ProfileValues(key, profilesBefore[match])))
                        WriteValues(store, values);
                } else {
                    WriteValues(store,
                                ProfileValues(profilesKey + QStringLiteral("\\Profile%1").arg(++lastNumber), *profile));
                }
            }
            // Only keys of profiles that were loaded can be deleted here. The key of a damaged
            // profile is in neither list and stays in the store until a whole save.
            for (size_t i = 0; i < profilesBefore.size(); ++i)
                if (!kept[i])
                    store.DeleteKey(TRootKey::CurrentUser, profilesKey + QLatin1Char('\\') + keysBefore[i]);
        }
        transaction.Commit();
    } catch (const ERegistryError& error) {
        FLastError = QString::fromUtf8(error.what());
        RestoreFromStore();
        return false;
    } catch (...) {
        // Reached when the callback throws something of its own. The instance is put back first,
        // then the exception goes on to the caller unchanged.
        RestoreFromStore();
        throw;
    }
    // The start-at-logon entry lives outside the store's transaction; written when it changed, or with the
    // defaults of a first start as a whole save writes it.
    if (FStartupWithWindows != startupWithWindows || !complete) {
        try {
            // By now the transaction is committed, so a failure here returns false while the other
            // settings stay saved.
            if (FStartupWithWindows)
                Store().WriteString(TRootKey::CurrentUser, RunKeyPath, RunValueName, FAppExePath);
            else
                Store().DeleteValue(TRootKey::CurrentUser, RunKeyPath, RunValueName);
        } catch (const ERegistryError& error) {
            FLastError = QString::fromUtf8(error.what());
            return false;
        }
    }
    return true;
}

// Undoes in memory what an abandoned change did to the instance. It swallows store errors because
// it runs inside exception handlers, where a second error would hide the first.
void TApplicationSettings::RestoreFromStore()
{
    try {
        ReadFromStore();
    } catch (const ERegistryError&) {
        // The instance keeps what the change left; LastError already tells why.
    }
}
