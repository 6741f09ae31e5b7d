#include "ApplicationSettings.h"

#include "CommonTypes.h"
#include "ConverterLibrary.h"
#include "DateTimes.h"
#include "EncoderSettings.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "ProfileData.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "UserFolders.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <variant>

namespace {

const QString ProfilesKeyName = QStringLiteral("Profiles");

// Reads the values of one group; the first missing 32-bit value or value of the wrong type fails the group. A
// missing text reads as empty, or fails the group when its texts are required.
class TGroupReader {
public:
    TGroupReader(TSettingsReader& registry, const QString& key, bool textRequired)
        : FRegistry(registry), FKey(key), FTextRequired(textRequired)
    {
    }

    void Read(const QString& name, QString& value)
    {
        const TSettingsValue<QString> stored = FRegistry.ReadString(TRootKey::CurrentUser, FKey, name);
        if (stored.Status == TSettingsReadStatus::WrongType || (FTextRequired && !stored.ok()))
            Failed = true;
        value = stored.ok() ? stored.Value : QString();
    }
    void Read(const QString& name, int32_t& value) { value = Integer(name); }
    void Read(const QString& name, bool& value) { value = Integer(name) > 0; }
    // A packed date that names no real day cannot be read and fails the group; in particular 0, which the save
    // writes for a date outside 1980 to 2107, so that such a bound takes its group's fallback.
    void Read(const QString& name, TDateTime& value)
    {
        value = FileDateToDateTime(uint32_t(Integer(name)));
        if (value == 0)
            Failed = true;
    }
    void Read(const QString& name, TLogLevel& value)
    {
        value = TLogLevel(qBound<int32_t>(etERROR, Integer(name), etDEBUG));
    }

    bool Failed = false;

private:
    int32_t Integer(const QString& name)
    {
        const TSettingsValue<int32_t> stored = FRegistry.ReadInteger(TRootKey::CurrentUser, FKey, name);
        if (!stored.ok())
            Failed = true;
        return stored.ok() ? stored.Value : 0;
    }

    TSettingsReader& FRegistry;
    QString FKey;
    bool FTextRequired;
};

// The read group of the program-wide settings without which the whole configuration takes its defaults.
constexpr char RequiredSettingsGroup = '1';
// The read group without which a profile is dropped.
constexpr char RequiredProfileGroup = 'A';

// One value as the store keeps it: a text or a 32-bit number (booleans 0 or 1, dates packed).
struct TStoredValue {
    QString Key;
    QString Name;
    std::variant<QString, int32_t> Value;
    bool operator==(const TStoredValue&) const = default;
};
using TStoredValues = std::vector<TStoredValue>;

std::variant<QString, int32_t> Encode(const QString& value)
{
    return value;
}
std::variant<QString, int32_t> Encode(int32_t value)
{
    return value;
}
std::variant<QString, int32_t> Encode(bool value)
{
    return int32_t(value ? 1 : 0);
}
std::variant<QString, int32_t> Encode(TDateTime value)
{
    return int32_t(DateTimeToFileDate(value));
}
std::variant<QString, int32_t> Encode(TLogLevel value)
{
    return int32_t(value);
}

// The groups of a table, each once, in the order of their first value.
template <class Record> QString GroupsOf(const std::vector<TStoredField<Record>>& fields)
{
    QString groups;
    for (const TStoredField<Record>& field : fields)
        if (!groups.contains(QLatin1Char(field.Group)))
            groups.append(QLatin1Char(field.Group));
    return groups;
}

template <class Record> void SetDefault(const TStoredField<Record>& field, Record& record)
{
    std::visit([&](const auto& value) { record.*value.Member = value.Default; }, field.Value);
}

template <class Record> void CopyMember(const TStoredField<Record>& field, const Record& from, Record& to)
{
    std::visit([&](const auto& value) { to.*value.Member = from.*value.Member; }, field.Value);
}

// Reads the values of one group into the record; when the group fails, each of its members takes its default.
// False when the group failed.
template <class Record>
bool ReadGroup(TSettingsReader& registry, const QString& key, char group, bool textRequired,
               const std::vector<TStoredField<Record>>& fields, Record& record)
{
    TGroupReader reader(registry, key, textRequired);
    for (const TStoredField<Record>& field : fields)
        if (field.Group == group)
            std::visit([&](const auto& value) { reader.Read(QString::fromLatin1(field.Name), record.*value.Member); },
                       field.Value);
    if (!reader.Failed)
        return true;
    for (const TStoredField<Record>& field : fields)
        if (field.Group == group)
            SetDefault(field, record);
    return false;
}

// Every stored value of the record in the order of the table; keyOf gives the key of each field.
template <class Record, class KeyOf>
TStoredValues ValuesOf(const std::vector<TStoredField<Record>>& fields, const Record& record, KeyOf keyOf)
{
    TStoredValues values;
    values.reserve(fields.size());
    for (const TStoredField<Record>& field : fields)
        std::visit(
            [&](const auto& value) {
                values.push_back({keyOf(field), QString::fromLatin1(field.Name), Encode(record.*value.Member)});
            },
            field.Value);
    return values;
}

TStoredValues ProfileValues(const std::vector<TStoredField<TProfileData>>& fields, const QString& key,
                            const TProfileData& profile)
{
    return ValuesOf(fields, profile, [&](const TStoredField<TProfileData>&) { return key; });
}

QString ProfileKeyAt(const QString& profilesKey, int position)
{
    return profilesKey + QStringLiteral("\\Profile%1").arg(position);
}

void WriteValues(TSettingsStore& store, const TStoredValues& values)
{
    for (const TStoredValue& value : values) {
        if (const QString* text = std::get_if<QString>(&value.Value))
            store.WriteString(TRootKey::CurrentUser, value.Key, value.Name, *text);
        else
            store.WriteInteger(TRootKey::CurrentUser, value.Key, value.Name, std::get<int32_t>(value.Value));
    }
}

// What a converter library can read and write, and the DSPs it offers. Kept per library file for as long as that
// file and the plug-in folders beside it are unchanged, so that re-reading the configuration every second does not
// load and unload the libraries every second, yet a plug-in added to the suite or taken out of it shows at the next
// read.
struct TConverterFacts {
    QStringList DecoderExtensions;
    QStringList DecoderDescriptions;
    QStringList Encoders;
    QStringList EncoderExtensions;
    QStringList DSPs;
};

struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const QByteArray& nativePath)
{
    TFileStamp stamp;
    struct stat info {};
    if (nativePath.isEmpty() || stat(nativePath.constData(), &info) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    stamp.ModifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.ChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

TFileStamp StampOf(const QString& path)
{
    return path.isEmpty() ? TFileStamp() : StampOf(QFile::encodeName(path));
}

// The folders the suite's host library takes its plug-ins from.
const char* const SuitePluginFolders[] = {"encoder", "decoder", "DSPs"};

// The path and stamp of every plug-in module in the folders: a module added, removed, renamed or replaced in place
// changes it; an icon or an empty folder does not. Only the folders' listings are read, nothing is loaded.
struct TPluginFolderStamp {
    std::vector<std::pair<QByteArray, TFileStamp>> Entries;
    bool operator==(const TPluginFolderStamp&) const = default;
};

TPluginFolderStamp PluginFolderStamp(const QString& installDirectory)
{
    TPluginFolderStamp stamp;
    for (const char* folder : SuitePluginFolders) {
        const QByteArray path = QFile::encodeName(IncludeTrailingSeparator(installDirectory)) + folder;
        DIR* directory = opendir(path.constData());
        if (!directory)
            continue;
        std::vector<QByteArray> names;
        while (const dirent* entry = readdir(directory)) {
            const QByteArray name(entry->d_name);
            if (name.endsWith(".so"))
                names.push_back(name);
        }
        closedir(directory);
        // The file system's order may change without any change of the files.
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            const QByteArray file = path + '/' + name;
            stamp.Entries.emplace_back(file, StampOf(file));
        }
    }
    return stamp;
}

struct TConverterStamp {
    TFileStamp Library;
    TPluginFolderStamp Plugins; // only for the suite's host library; the built-in library has no plug-ins
    bool operator==(const TConverterStamp&) const = default;
};

TConverterFacts FactsOf(bool UseBuiltin, const TConverterLocation& location, TSettingsReader* registry)
{
    static std::mutex lock;
    static QHash<QString, std::pair<TConverterStamp, TConverterFacts>> cache;

    TConverterStamp stamp;
    stamp.Library = StampOf(location.DLLFullPath);
    if (!UseBuiltin && stamp.Library.Exists)
        stamp.Plugins = PluginFolderStamp(location.InstallDirectory);
    {
        std::lock_guard guard(lock);
        const auto found = cache.constFind(location.DLLFullPath);
        if (found != cache.cend() && found->first == stamp)
            return found->second;
    }
    TConverterFacts facts;
    {
        TConverterLibrary converter(UseBuiltin, registry);
        TApplicationSettings::FillDecoderList(converter, facts.DecoderExtensions, facts.DecoderDescriptions);
        TApplicationSettings::ListEncoders(converter, facts.Encoders, facts.EncoderExtensions);
        TApplicationSettings::ListDSPs(converter, facts.DSPs);
    }
    std::lock_guard guard(lock);
    cache.insert(location.DLLFullPath, {stamp, facts});
    return facts;
}

} // namespace

struct TApplicationSettings::TStoredSettings {
    TStoredValues Values;
};

TApplicationSettings::TApplicationSettings(const QString& SettingsProfileName)
    : FSettingsProfileName(SettingsProfileName)
{
    FSettingsKey =
        FSettingsProfileName.isEmpty() ? BaseSettingsKey : BaseSettingsKey + QLatin1Char('_') + FSettingsProfileName;
    FAppTempPath = AppTempFolder();
    FAppExePath = ProgramPath();
    FAppPath = ProgramFolder();
    FMyMusicPath = GetMyMusicFolder();
    // A folder that cannot be made shows up where it is used (the log, the command marker).
    EnsureAppTempFolder();
}

TApplicationSettings::~TApplicationSettings() = default;

TSettingsStore& TApplicationSettings::Store()
{
    if (!FStore)
        FStore = std::make_unique<TSettingsStore>();
    return *FStore;
}

int32_t TApplicationSettings::GetNewID()
{
    return FSettings.IDCounter++;
}

TProfileData* TApplicationSettings::ProfileByID(int32_t ID) const
{
    for (const auto& profile : FProfiles)
        if (profile->ID == ID)
            return profile.get();
    return nullptr;
}

QString TApplicationSettings::ProfileDisplayName(const QString& SourceFolder) const
{
    if (!FMyMusicPath.isEmpty() &&
        ExcludeTrailingSeparator(SourceFolder).compare(ExcludeTrailingSeparator(FMyMusicPath), Qt::CaseInsensitive) ==
            0)
        return QStringLiteral("My music");
    return SourceFolder;
}

std::vector<TStoredField<TProgramSettings>> TApplicationSettings::SettingFields()
{
    using S = TProgramSettings;
    return {
        StoredField("CheckForUpdates", 'U', &S::CheckForUpdates, false, ffShared | ffKeptByDefaults),
        StoredField("LogFilePath", '1', &S::LogFilePath, DefaultLogFolder()),
        StoredField("CPUCount", '1', &S::CPUCount, 1),
        StoredField("SimultaneousJobs", '1', &S::SimultaneousJobs, 4),
        StoredField("RunAutomatically", '1', &S::RunAutomatically, true),
        // Drawn from by the default profile of a first start, so LoadDefaults leaves it; a read that finds no
        // complete settings starts it over as in a new instance.
        StoredField("IDFactory", '1', &S::IDCounter, 1, ffKeptByDefaults),
        StoredField("ForceUseBASSLib", 'C', &S::UseBuiltinConverter, false),
        StoredField("LogLevel", 'L', &S::LogLevel, etDEBUG),
        StoredField("LastSourceFolder", 'F', &S::LastSourceFolder, QString(), ffKeptByDefaults),
        StoredField("LastDestinationFolder", 'F', &S::LastDestinationFolder, QString(), ffKeptByDefaults),
        // The program's update, like CheckForUpdates, is the same for every settings profile.
        StoredField("UpdateInformationAddress", 'W', &S::UpdateInformationAddress, QString(),
                    ffShared | ffKeptByDefaults),
        StoredField("UpdatePublicKey", 'W', &S::UpdatePublicKey, QString(), ffShared | ffKeptByDefaults),
    };
}

std::vector<TStoredField<TProfileData>> TApplicationSettings::ProfileFields() const
{
    using P = TProfileData;
    const QString encoder = QStringLiteral("mp3 (Lame)");
    return {
        StoredField("ID", 'A', &P::ID, 0),
        StoredField("SourceFolder", 'A', &P::SourceFolder, FMyMusicPath),
        StoredField("DestinationFolder", 'A', &P::DestinationFolder, QString()),
        StoredField("ConversionType", 'A', &P::ConversionType, encoder),
        StoredField("ConversionSettings", 'A', &P::ConversionSettings, DefaultBuiltinEncoderSettings(encoder)),
        StoredField("DSPSettings", 'A', &P::DSPSettings, QString()),
        StoredField("WriteThroughTags", 'A', &P::WriteThroughTags, true),
        StoredField("TargetExt", 'A', &P::TargetExt, QStringLiteral(".mp3")),
        StoredField("TempFolder", 'A', &P::TempFolder, GetTempFolder()),
        StoredField("Active", 'A', &P::Active, false),
        StoredField("LocalizeFiles", 'A', &P::LocalizeFiles, false),
        StoredField("CopyAncilliaryFiles", 'A', &P::CopyAncilliaryFiles, true),
        StoredField("AncilliaryExtensions", 'A', &P::AncilliaryExtensions, QStringLiteral(".jpg;.m3u")),
        StoredField("CopyIfSourceFormatCorrect", 'A', &P::CopyIfSourceFormatCorrect, false),
        StoredField("ApplyMaximumBitrateForCopy", 'A', &P::ApplyMaximumBitrateForCopy, false),
        StoredField("MaximumBitrateForCopy", 'A', &P::MaximumBitrateForCopy, 256),
        // A group of their own: a profile saved before they existed reads without them, with no limit.
        StoredField("MaximumSampleRateForCopy", 'L', &P::MaximumSampleRateForCopy, 0),
        StoredField("MaximumBitDepthForCopy", 'L', &P::MaximumBitDepthForCopy, 0),

        StoredField("UseSourceFileFilter", 'B', &P::UseSourceFileFilter, false),
        StoredField("FilterExtensions", 'B', &P::FilterExtensions, QString()),
        StoredField("FilterMinSampleRate", 'B', &P::FilterMinSampleRate, 8000),
        StoredField("FilterMaxSampleRate", 'B', &P::FilterMaxSampleRate, 192000),
        StoredField("FilterMinBitDepth", 'B', &P::FilterMinBitDepth, 8),
        StoredField("FilterMaxBitDepth", 'B', &P::FilterMaxBitDepth, 32),
        StoredField("FilterMinChannels", 'B', &P::FilterMinChannels, 1),
        StoredField("FilterMaxChannels", 'B', &P::FilterMaxChannels, 8),
        StoredField("UseModificationDateFilter", 'B', &P::UseModificationDateFilter, false),

        StoredField("FilterMinModificationDate", 'C', &P::FilterMinModificationDate, 0),
        StoredField("FilterMaxModificationDate", 'D', &P::FilterMaxModificationDate, EncodeDate(2050, 1, 1)),

        StoredField("UseFolderFilter", 'E', &P::UseFolderFilter, false),
        StoredField("FolderFilterAllow", 'E', &P::FolderFilterAllow, true),
        StoredField("FolderFilterList", 'E', &P::FolderFilterList, QString()),

        StoredField("CustomFileNameFormat", 'F', &P::CustomFileNameFormat, QString()),
        StoredField("UseCustomFileNameFormat", 'F', &P::UseCustomFileNameFormat, false),
        StoredField("CustomFolderNameFormat", 'F', &P::CustomFolderNameFormat, QString()),
        StoredField("UseCustomFolderNameFormat", 'F', &P::UseCustomFolderNameFormat, false),

        StoredField("UseIDTagFilter", 'G', &P::UseIDTagFilter, false),
        StoredField("IDTagFilterAllow", 'G', &P::IDTagFilterAllow, true),
        StoredField("IDTagFilterList", 'G', &P::IDTagFilterList, QString()),

        // A group of its own: a profile saved before it existed keeps its other values.
        StoredField("UseSafeFileNames", 'S', &P::UseSafeFileNames, false),

        // Read with group A, saved after every other value.
        StoredField("SettingsChanged", 'A', &P::Changed, false),
    };
}

TProfileData TApplicationSettings::DefaultProfile() const
{
    TProfileData profile;
    for (const TStoredField<TProfileData>& field : ProfileFields())
        SetDefault(field, profile);
    profile.ProfileEnabled = true;
    profile.Name = QStringLiteral("My music");
    return profile;
}

QString TApplicationSettings::ConverterInUseText() const
{
    return UsesBuiltinConverter()
               ? QStringLiteral("the built-in converter")
               : QStringLiteral("the converter suite in %1").arg(IncludeTrailingSeparator(FSondexaInstallPath));
}

bool TApplicationSettings::UsesBuiltinConverter() const
{
    return FSettings.UseBuiltinConverter || !FSondexaInstalled;
}

QString TApplicationSettings::DefaultEncoderSettings(const QString& Encoder) const
{
    return UsesBuiltinConverter() ? DefaultBuiltinEncoderSettings(Encoder) : QString();
}

QString TApplicationSettings::CheckEncoderSettings(const QString& Encoder, const QString& Settings) const
{
    return UsesBuiltinConverter() ? CheckBuiltinEncoderSettings(Encoder, Settings) : QString();
}

void TApplicationSettings::LoadDefaults()
{
    for (const TStoredField<TProgramSettings>& field : SettingFields())
        if (!(field.Flags & ffKeptByDefaults))
            SetDefault(field, FSettings);
    FProfiles.clear();
    if (!FMyMusicPath.isEmpty()) {
        auto profile = std::make_unique<TProfileData>(DefaultProfile());
        profile->ID = GetNewID();
        profile->SourceFolder = IncludeTrailingSeparator(profile->SourceFolder);
        FProfiles.push_back(std::move(profile));
    }
}

bool TApplicationSettings::ReadConfiguration()
{
    FLastError.clear();
    try {
        if (!ReadFromStore())
            return false;
    } catch (const ESettingsStoreError& error) {
        FLastError = QString::fromUtf8(error.what());
        return false;
    }
    RefreshConverterFacts();
    return true;
}

void TApplicationSettings::ReadProfile(TSettingsReader& Registry, const QString& Key,
                                       const std::vector<TStoredField<TProfileData>>& Fields)
{
    auto profile = std::make_unique<TProfileData>();
    TProfileData& p = *profile;
    if (!ReadGroup(Registry, Key, RequiredProfileGroup, false, Fields, p))
        return; // a damaged profile is dropped, and so disappears from the store at the next save

    p.ProfileEnabled = true;
    p.LastMessage.clear();
    p.SourceFolder = IncludeTrailingSeparator(p.SourceFolder);
    p.DestinationFolder = IncludeTrailingSeparator(p.DestinationFolder);
    p.Name = ProfileDisplayName(p.SourceFolder);

    for (const QChar group : GroupsOf(Fields))
        if (group != QLatin1Char(RequiredProfileGroup))
            ReadGroup(Registry, Key, group.toLatin1(), false, Fields, p);

    FProfiles.push_back(std::move(profile));
}

struct TApplicationSettings::TStoredConfiguration {
    bool BaseKeyExists = false;
    TProgramSettings Settings;
    bool ProfilesKeyExists = false;
    std::vector<TProfileData> Profiles;
    std::vector<QString> ProfileKeys;
};

bool TApplicationSettings::ReadFromStore()
{
    TSettingsStore& store = Store();
    const int64_t counter = store.ChangeCounter();
    if (!FSnapshot || !FSuiteSnapshot || counter != FSnapshotCounter) {
        QStringList keys{BaseSettingsKey};
        if (FSettingsKey.compare(BaseSettingsKey, Qt::CaseInsensitive) != 0)
            keys.append(FSettingsKey);
        FSnapshot = store.ReadTree(TRootKey::CurrentUser, keys);
        FSuiteSnapshot = store.ReadTree(TRootKey::ClassesRoot, {SuiteTypeLibraryKey(false), SuiteTypeLibraryKey(true)});
        FSnapshotCounter = counter;
        FStored.reset();
    }
    TSettingsReader& registry = *FSnapshot;

    // 1. The start-at-logon entry lives outside the database and is read live: the setting is whether it is there.
    const TSettingsValue<QString> run = store.ReadString(TRootKey::CurrentUser, RunKeyPath, RunValueName);
    FStartupWithWindows = run.ok() && run.Value.toLower().contains(FAppExePath.toLower());
    FFirstStart = false;

    if (FStored) {
        const TStoredConfiguration& stored = *FStored;
        TProgramSettings settings = stored.Settings;
        // Values under a missing base key were not read: they are what this instance held.
        if (!stored.BaseKeyExists)
            for (const TStoredField<TProgramSettings>& field : SettingFields())
                if (field.Flags & ffShared)
                    CopyMember(field, FSettings, settings);
        FSettings = settings;
        if (stored.ProfilesKeyExists) {
            FProfiles.clear();
            for (const TProfileData& profile : stored.Profiles)
                FProfiles.push_back(std::make_unique<TProfileData>(profile));
            FProfileKeys = stored.ProfileKeys;
        }
        return true;
    }

    // 2. and 3. Each group of settings with its fallback, read when its key exists: the shared ones under the base
    // key, the others under the settings key. The required group decides whether the settings can be trusted.
    const std::vector<TStoredField<TProgramSettings>> settingFields = SettingFields();
    const bool baseKeyExists = registry.KeyExists(TRootKey::CurrentUser, BaseSettingsKey);
    const bool settingsKeyExists = registry.KeyExists(TRootKey::CurrentUser, FSettingsKey);
    bool loadDefaults = true;
    for (const QChar group : GroupsOf(settingFields)) {
        const auto first = std::find_if(settingFields.begin(), settingFields.end(),
                                        [&](const auto& field) { return QLatin1Char(field.Group) == group; });
        const bool shared = first->Flags & ffShared;
        if (!(shared ? baseKeyExists : settingsKeyExists))
            continue;
        const bool required = group == QLatin1Char(RequiredSettingsGroup);
        const bool read = ReadGroup(registry, shared ? BaseSettingsKey : FSettingsKey, group.toLatin1(), required,
                                    settingFields, FSettings);
        if (required && read)
            loadDefaults = false;
    }

    // 4. Every profile subkey, in the store's order.
    const QString profilesKey = ProfilesKey();
    const bool profilesKeyExists = registry.KeyExists(TRootKey::CurrentUser, profilesKey);
    if (profilesKeyExists) {
        const std::vector<TStoredField<TProfileData>> profileFields = ProfileFields();
        FProfiles.clear();
        FProfileKeys.clear();
        for (const QString& name : registry.GetKeyNames(TRootKey::CurrentUser, profilesKey)) {
            ReadProfile(registry, profilesKey + QLatin1Char('\\') + name, profileFields);
            if (FProfileKeys.size() < FProfiles.size())
                FProfileKeys.push_back(name);
        }
    }

    // 5. A first start, or settings that cannot be trusted.
    if (loadDefaults) {
        // The counter starts over as in a new instance, so that every read of such a store gives the same default
        // profile, whatever this instance drew before.
        FSettings.IDCounter = TProgramSettings().IDCounter;
        LoadDefaults();
        FFirstStart = !baseKeyExists && !settingsKeyExists;
        return true;
    }
    // Complete settings: the outcome depends on the store alone and is kept for the next read.
    auto stored = std::make_unique<TStoredConfiguration>();
    stored->BaseKeyExists = baseKeyExists;
    stored->Settings = FSettings;
    stored->ProfilesKeyExists = profilesKeyExists;
    if (profilesKeyExists) {
        for (const auto& profile : FProfiles)
            stored->Profiles.push_back(*profile);
        stored->ProfileKeys = FProfileKeys;
    }
    FStored = std::move(stored);
    return true;
}

void TApplicationSettings::FillDecoderList(TConverterLibrary& Converter, QStringList& Extensions,
                                           QStringList& Descriptions)
{
    Extensions.clear();
    Descriptions.clear();
    QString name, extension, description;
    for (int32_t index = 0; Converter.GetDecoder(index, name, extension, description); ++index) {
        Extensions.append(extension);
        Descriptions.append(description);
    }
}

void TApplicationSettings::FillEncoderList(TConverterLibrary& Converter)
{
    ListEncoders(Converter, FEncoders, FEncoderExtensions);
}

void TApplicationSettings::ListEncoders(TConverterLibrary& Converter, QStringList& Names, QStringList& Extensions)
{
    Names.clear();
    Extensions.clear();
    QString name, extension;
    for (int32_t index = 0; Converter.GetEncoder(index, name, extension); ++index) {
        Names.append(name);
        Extensions.append(extension);
    }
}

void TApplicationSettings::ListDSPs(TConverterLibrary& Converter, QStringList& Names)
{
    Names.clear();
    QString name;
    for (int32_t index = 0; Converter.GetDSP(index, name); ++index)
        Names.append(name);
}

TDSPDefaults TApplicationSettings::DefaultDSPSettings(const QString& DSP) const
{
    if (UsesBuiltinConverter()) {
        TDSPDefaults none;
        none.Error = QStringLiteral("the built-in converter library has no DSPs");
        return none;
    }
    return ReadDSPDefaultSettings(FSondexaInstallPath, DSP);
}

void TApplicationSettings::RefreshConverterFacts()
{
    TSettingsReader* registry = FSuiteSnapshot.get();
    // 6. Whether the suite is installed, from its registration and its files.
    const TConverterLocation suite = TConverterLibrary::Locate(false, registry);
    FSondexaInstalled = suite.SondexaInstalled;
    FMissingSuiteFolder =
        suite.SuiteRegistered && !suite.SondexaInstalled ? IncludeTrailingSeparator(suite.InstallDirectory) : QString();

    // 7. The converter in use.
    const bool useBuiltin = FSettings.UseBuiltinConverter || !FSondexaInstalled;
    const TConverterLocation inUse = TConverterLibrary::Locate(useBuiltin, registry);
    FTessaroDLLPath = inUse.DLLFullPath;
    FSondexaInstallPath = inUse.InstallDirectory;
    const TConverterFacts facts = FactsOf(useBuiltin, inUse, registry);
    FSupportedExtensions = facts.DecoderExtensions;
    FSupportedExtensionDescriptions = facts.DecoderDescriptions;
    FEncoders = facts.Encoders;
    FEncoderExtensions = facts.EncoderExtensions;
    FDSPs = facts.DSPs;

    // 8. The built-in converter, which reads tags and bit rates for every type it can decode.
    const TConverterLocation builtin = TConverterLibrary::Locate(true, registry);
    const TConverterFacts builtinFacts = FactsOf(true, builtin, registry);
    FBuiltinSupportedExtensions = builtinFacts.DecoderExtensions;
    FBuiltinSupportedExtensionDescriptions = builtinFacts.DecoderDescriptions;
}

void TApplicationSettings::WriteRunEntry()
{
    if (FStartupWithWindows)
        Store().WriteString(TRootKey::CurrentUser, RunKeyPath, RunValueName, FAppExePath);
    else
        Store().DeleteValue(TRootKey::CurrentUser, RunKeyPath, RunValueName);
}

bool TApplicationSettings::WriteStartAtLoginOnFirstStart()
{
    if (!FFirstStart || FStartupWithWindows)
        return true;
    FStartupWithWindows = true;
    try {
        WriteRunEntry();
    } catch (const ESettingsStoreError& error) {
        FStartupWithWindows = false;
        FLastError = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

bool TApplicationSettings::SaveConfiguration()
{
    FLastError.clear();
    bool runEntryWritten = true;
    try {
        TSettingsStore& store = Store();
        // 1. The start-at-logon entry lives outside the store's transaction; its failure does not stop the rest.
        try {
            WriteRunEntry();
        } catch (const ESettingsStoreError& error) {
            FLastError = QString::fromUtf8(error.what());
            runEntryWritten = false;
        }

        // 2. to 4. in one transaction: a reader sees the old configuration or the new one, never a mix. The first
        // failure ends the save and nothing of it is kept, so the store stays whole.
        TSettingsTransaction transaction(store);
        WriteValues(store, StoredSettings().Values);
        const QString profilesKey = ProfilesKey();
        store.DeleteKey(TRootKey::CurrentUser, profilesKey);
        store.CreateKey(TRootKey::CurrentUser, profilesKey);
        const std::vector<TStoredField<TProfileData>> fields = ProfileFields();
        int position = 0;
        for (const auto& profile : FProfiles)
            WriteValues(store, ProfileValues(fields, ProfileKeyAt(profilesKey, ++position), *profile));
        transaction.Commit();
        FFirstStart = false;
    } catch (const ESettingsStoreError& error) {
        if (FLastError.isEmpty())
            FLastError = QString::fromUtf8(error.what());
        return false;
    }
    return runEntryWritten;
}

QString TApplicationSettings::ProfilesKey() const
{
    return FSettingsKey + QLatin1Char('\\') + ProfilesKeyName;
}

TApplicationSettings::TStoredSettings TApplicationSettings::StoredSettings() const
{
    return {ValuesOf(SettingFields(), FSettings, [&](const TStoredField<TProgramSettings>& field) {
        return field.Flags & ffShared ? BaseSettingsKey : FSettingsKey;
    })};
}

bool TApplicationSettings::ChangeConfiguration(const std::function<void(TApplicationSettings&)>& Change)
{
    bool declined = false;
    return ChangeConfiguration(
        [&](TApplicationSettings& Settings) {
            Change(Settings);
            return true;
        },
        declined);
}

bool TApplicationSettings::ChangeConfiguration(const std::function<bool(TApplicationSettings&)>& Change, bool& Declined)
{
    Declined = false;
    FLastError.clear();
    bool startupWithWindows = false;
    bool complete = false;
    try {
        TSettingsStore& store = Store();
        // Taken before the read: the write lock keeps every other writer out until the commit, so the change
        // applies to the store as it is now and nothing written meanwhile is lost.
        TSettingsTransaction transaction(store);
        ReadFromStore();
        // Without a complete set of settings the read loaded the defaults, which the store does not hold yet.
        complete = FStored != nullptr;
        // Profiles the instance held from an earlier read are not in the store now.
        if (complete && !store.KeyExists(TRootKey::CurrentUser, ProfilesKey()))
            FProfiles.clear();
        FProfileKeys.resize(FProfiles.size());
        const TStoredValues settingsBefore = StoredSettings().Values;
        std::vector<TProfileData> profilesBefore;
        for (const auto& profile : FProfiles)
            profilesBefore.push_back(*profile);
        const std::vector<QString> keysBefore = FProfileKeys;
        startupWithWindows = FStartupWithWindows;

        if (!Change(*this)) {
            // Nothing was written: the transaction is rolled back when it goes out of scope.
            Declined = true;
            RestoreFromStore();
            return true;
        }

        const TStoredValues settingsAfter = StoredSettings().Values;
        for (size_t i = 0; i < settingsAfter.size(); ++i)
            if (!complete || !(settingsAfter[i] == settingsBefore[i]))
                WriteValues(store, {settingsAfter[i]});

        const QString profilesKey = ProfilesKey();
        const std::vector<TStoredField<TProfileData>> fields = ProfileFields();
        if (!complete) {
            // As a whole save does: the store held no configuration worth keeping.
            store.DeleteKey(TRootKey::CurrentUser, profilesKey);
            store.CreateKey(TRootKey::CurrentUser, profilesKey);
            int position = 0;
            for (const auto& profile : FProfiles)
                WriteValues(store, ProfileValues(fields, ProfileKeyAt(profilesKey, ++position), *profile));
        } else {
            // Each profile keeps its own key: a changed one is rewritten there, a new one gets a key after the
            // highest numbered one, a removed one loses its key. Profiles are matched by ID.
            int32_t lastNumber = 0;
            for (const QString& name : store.GetKeyNames(TRootKey::CurrentUser, profilesKey)) {
                if (name.startsWith(QStringLiteral("Profile"), Qt::CaseInsensitive))
                    lastNumber = std::max(lastNumber, name.mid(7).toInt());
            }
            std::vector<bool> kept(profilesBefore.size(), false);
            for (const auto& profile : FProfiles) {
                size_t match = 0;
                while (match < profilesBefore.size() && (kept[match] || profilesBefore[match].ID != profile->ID))
                    ++match;
                if (match < profilesBefore.size()) {
                    kept[match] = true;
                    const QString key = profilesKey + QLatin1Char('\\') + keysBefore[match];
                    const TStoredValues values = ProfileValues(fields, key, *profile);
                    if (!(values == ProfileValues(fields, key, profilesBefore[match])))
                        WriteValues(store, values);
                } else {
                    WriteValues(store, ProfileValues(fields, ProfileKeyAt(profilesKey, ++lastNumber), *profile));
                }
            }
            for (size_t i = 0; i < profilesBefore.size(); ++i)
                if (!kept[i])
                    store.DeleteKey(TRootKey::CurrentUser, profilesKey + QLatin1Char('\\') + keysBefore[i]);
        }
        transaction.Commit();
        FFirstStart = false; // the settings are stored now
    } catch (const ESettingsStoreError& error) {
        FLastError = QString::fromUtf8(error.what());
        RestoreFromStore();
        return false;
    } catch (...) {
        RestoreFromStore();
        throw;
    }
    // The start-at-logon entry lives outside the store's transaction; written only when the change asked for it.
    if (FStartupWithWindows != startupWithWindows) {
        try {
            WriteRunEntry();
        } catch (const ESettingsStoreError& error) {
            FLastError = QString::fromUtf8(error.what());
            return false;
        }
    }
    return true;
}

void TApplicationSettings::RestoreFromStore()
{
    try {
        ReadFromStore();
    } catch (const ESettingsStoreError&) {
        // The instance keeps what the change left; LastError already tells why.
    }
}
