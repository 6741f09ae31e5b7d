/*
 * Decides whether a profile's folders may be used by comparing the file system each is on now with
 * the one stored as JSON in the facts cache. Check examines the destination, then the source, and
 * files the profile ID under FServed with both device numbers or under FRefused. StillServed needs
 * no cache: it compares those device numbers and moves a profile that fails from FServed to FHeld
 * until the next Check. Check and Forget build their key with the same function, so forgetting
 * hits the entry that the next Check reads.
 */
#include "FileSystemGuard.h"

#include "CommonTypes.h"
#include "FactsCache.h"
#include "FileSystem.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <sys/stat.h>

namespace {

// An empty settings profile name leaves its part empty: the source of profile 3 is then kept under
// "filesystem//3/source".
QString Key(const QString& SettingsProfileName, int32_t ProfileID, bool Destination)
{
    return QStringLiteral("filesystem/%1/%2/%3")
        .arg(SettingsProfileName)
        .arg(ProfileID)
        .arg(Destination ? QStringLiteral("destination") : QStringLiteral("source"));
}

// The folder is kept beside the identity because the key names only the profile: without it, a
// newly chosen folder would look like the old one on another drive.
struct TRememberedFolder {
    QString Folder;
    TFileSystemIdentity Identity;
};

QString Stored(const QString& Folder, const TFileSystemIdentity& Identity)
{
    const QJsonObject object{{QStringLiteral("folder"), Folder},
                             {QStringLiteral("mount"), Identity.MountPoint},
                             {QStringLiteral("type"), Identity.Type},
                             {QStringLiteral("uuid"), Identity.UUID}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Empty or unreadable text parses to an empty object and gives nothing, which CheckFolder treats
// as never recorded. Type and UUID may be missing and come back empty; folder and mount point may
// not.
std::optional<TRememberedFolder> Parsed(const QString& Value)
{
    const QJsonObject object = QJsonDocument::fromJson(Value.toUtf8()).object();
    const QString folder = object.value(QStringLiteral("folder")).toString();
    const QString mount = object.value(QStringLiteral("mount")).toString();
    if (folder.isEmpty() || mount.isEmpty())
        return std::nullopt;
    return TRememberedFolder{
        folder,
        {mount, object.value(QStringLiteral("type")).toString(), object.value(QStringLiteral("uuid")).toString()}};
}

// A folder as a shell takes it, in single quotes when it holds anything but plain characters.
QString ShellWord(const QString& Text)
{
    static const QString plain = QStringLiteral("/._-+,:=@%");
    const bool quoted =
        std::any_of(Text.begin(), Text.end(), [](QChar c) { return !c.isLetterOrNumber() && !plain.contains(c); });
    if (!quoted)
        return Text;
    QString escaped = Text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

std::optional<TFileSystemIdentity> TFileSystemGuard::IdentityOf(const QString& Folder, QString& Error) const
{
    if (IdentityForTesting)
        return IdentityForTesting(Folder);
    return ReadFileSystemIdentity(Folder, Error);
}

QString TFileSystemGuard::CheckFolder(const TProfileData& Profile, bool Destination, dev_t& Device)
{
    const QString folder = Destination ? Profile.DestinationFolder : Profile.SourceFolder;
    struct stat status = {};
    // Device is left at 0 here, which StillServed takes as nothing to compare.
    if (folder.isEmpty() || ::stat(NativePath(ExcludeTrailingSeparator(folder)).constData(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
        return QString();
    // Set before the identity is read, so that StillServed can notice a changed device even when
    // the identity is unknown or there is no cache.
    Device = status.st_dev;
    QString error;
    const std::optional<TFileSystemIdentity> now = IdentityOf(folder, error);
    TFactsCache* cache = FContext.FactsCache();
    if (!now) {
        if (!error.isEmpty())
            FContext.Log(error, etWARNING);
        return QString();
    }
    if (!cache)
        return QString();
    const QString key = Key(FContext.Settings().SettingsProfileName(), Profile.ID, Destination);
    const QString kind = Destination ? QStringLiteral("destination") : QStringLiteral("source");
    const auto record = [&] {
        cache->Remember(key, Stored(folder, *now));
        FContext.Log(QStringLiteral("The %1 folder %2 is on %3.").arg(kind, folder, now->Description()), etINFO);
    };
    std::optional<TRememberedFolder> remembered = Parsed(cache->Remembered(key));
    // What a changed fact is judged by: another process (a command that forgot it) may have changed it since.
    if (remembered && remembered->Folder == folder && !remembered->Identity.SameAs(*now))
        remembered = Parsed(cache->RereadRemembered(key));
    // Also reached when the second read found the entry forgotten, which is how the user's command
    // makes the folder's present place the accepted one.
    if (!remembered || remembered->Folder != folder) {
        record();
        return QString();
    }
    if (remembered->Identity.SameAs(*now)) {
        // A UUID learnt since (udev had not named the drive yet) makes the next comparison stricter.
        if (remembered->Identity.UUID.isEmpty() && !now->UUID.isEmpty())
            cache->Remember(key, Stored(folder, *now));
        return QString();
    }
    // For settings profile work, profile 3 and destination /mnt/My Music this gives: murelo
    // /profile work profile set 3 --destination '/mnt/My Music'.
    const QString settingsProfile = FContext.Settings().SettingsProfileName();
    const QString command =
        QStringLiteral("murelo%1 profile set %2 --%3 %4")
            .arg(settingsProfile.isEmpty() ? QString() : QStringLiteral(" /profile ") + ShellWord(settingsProfile))
            .arg(Profile.ID)
            .arg(kind, ShellWord(folder));
    // All four texts go in with one call, so a percent sign in the folder or the command is not
    // taken for a placeholder.
    return QStringLiteral("the %1 folder is on another file system than when it was last used (%2 then, %3 now), as "
                          "when its drive is not attached; the profile is served again once that drive is back. To "
                          "use the %1 folder where it is now, run \"%4\"")
        .arg(kind, remembered->Identity.Description(), now->Description(), command);
}

QString TFileSystemGuard::Check(const TProfileData& Profile)
{
    FHeld.remove(Profile.ID);
    TServed served;
    QString reason = CheckFolder(Profile, true, served.Destination);
    // The source is looked at only once the destination has passed, so a refusal carries one
    // reason and a refused destination leaves the source's record as it was.
    if (reason.isEmpty())
        reason = CheckFolder(Profile, false, served.Source);
    if (reason.isEmpty()) {
        FServed.insert(Profile.ID, served);
        // True only for a profile that was refused until now, so its return is logged once.
        if (FRefused.remove(Profile.ID))
            FContext.Log(QStringLiteral("The destination folder %1 and the source folder %2 are on their file "
                                        "systems again: the profile is served again.")
                             .arg(Profile.DestinationFolder, Profile.SourceFolder),
                         etINFO);
        return QString();
    }
    FServed.remove(Profile.ID);
    // Only the step into refusal is queued: ten refused cycles in a row give one message, and a
    // served cycle in between allows another.
    if (!FRefused.contains(Profile.ID)) {
        FRefused.insert(Profile.ID);
        FNewRefusals.append(
            QStringLiteral("Nothing is written or deleted in the destination folder %1 (source folder %2): %3.")
                .arg(Profile.DestinationFolder, Profile.SourceFolder, reason));
    }
    return reason;
}

bool TFileSystemGuard::StillServed(const TProfileData& Profile)
{
    if (FRefused.contains(Profile.ID) || FHeld.contains(Profile.ID))
        return false;
    const auto served = FServed.constFind(Profile.ID);
    if (served == FServed.constEnd())
        return true;
    const auto same = [](const QString& Folder, dev_t Device) {
        struct stat status = {};
        // A folder that is gone is for the other checks (a missing destination waits for its folder).
        if (Device == 0 || ::stat(NativePath(ExcludeTrailingSeparator(Folder)).constData(), &status) != 0)
            return true;
        return status.st_dev == Device;
    };
    if (same(Profile.DestinationFolder, served->Destination) && same(Profile.SourceFolder, served->Source))
        return true;
    // Until the next cycle has looked afresh.
    FServed.remove(Profile.ID);
    // Needed besides the removal above: a profile found in none of the three sets counts as
    // served, so without this the next call would return true.
    FHeld.insert(Profile.ID);
    FContext.Log(QStringLiteral("Nothing more is written for the destination folder %1 until the next scan: it or its "
                                "source folder %2 is on another device than when this cycle began.")
                     .arg(Profile.DestinationFolder, Profile.SourceFolder),
                 etERROR);
    return false;
}

QStringList TFileSystemGuard::TakeNewRefusals()
{
    // The swap hands over the queued messages and leaves the queue empty, so each is returned
    // once.
    QStringList refusals;
    refusals.swap(FNewRefusals);
    return refusals;
}

bool TFileSystemGuard::Forget(const QString& SettingsProfileName, int32_t ProfileID, bool Destination, QString& Error,
                              const QString& CachePath)
{
    return TFactsCache::ForgetRemembered(CachePath, Key(SettingsProfileName, ProfileID, Destination), Error);
}
