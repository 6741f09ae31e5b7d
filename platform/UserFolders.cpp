#include "UserFolders.h"

#include "FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Every function reads the environment afresh: tests and the start-up code change HOME, TMPDIR and XDG_* while
// the program runs, so nothing here is cached.

namespace {

const QString AppFolderName = QStringLiteral("Quilvane Murelo");

// An environment variable as a path; unset and empty are the same (as the XDG rules say).
QString EnvironmentPath(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? QFile::decodeName(value) : QString();
}

QString HomeFolder()
{
    QString home = EnvironmentPath("HOME");
    if (home.isEmpty()) {
        // No HOME (a service started without one): fall back to the password database.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = QFile::decodeName(found->pw_dir);
    }
    return ExcludeTrailingSeparator(home);
}

QString XdgFolder(const char* variable, const char* defaultBelowHome)
{
    const QString value = EnvironmentPath(variable);
    if (!value.isEmpty())
        return ExcludeTrailingSeparator(value);
    return HomeFolder() + QLatin1Char('/') + QLatin1String(defaultBelowHome);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Checks an existing entry with lstat, so that a link planted at the folder's place is never followed. A folder of
// ours that others may enter (made by an older version, or by hand) loses those rights.
bool CheckOwnFolder(const QByteArray& path, const QString& shown, QString* error)
{
    struct stat info {};
    if (lstat(path.constData(), &info) != 0) {
        if (error)
            *error = QStringLiteral("Cannot examine the folder \"%1\": %2").arg(shown, ErrnoText(errno));
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        if (error)
            *error = QStringLiteral("The folder \"%1\" is a symbolic link; refusing to use it.").arg(shown);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (error)
            *error = QStringLiteral("\"%1\" exists but is not a folder.").arg(shown);
        return false;
    }
    if (info.st_uid != getuid()) {
        if (error)
            *error = QStringLiteral("The folder \"%1\" belongs to another user (uid %2); refusing to use it.")
                         .arg(shown)
                         .arg(info.st_uid);
        return false;
    }
    if ((info.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("Cannot make the folder \"%1\" private: %2").arg(shown, ErrnoText(errno));
        return false;
    }
    return true;
}

} // namespace

QString GetTempFolder()
{
    const QString folder = EnvironmentPath("TMPDIR");
    return IncludeTrailingSeparator(folder.isEmpty() ? QStringLiteral("/tmp") : folder);
}

QString AppTempFolder()
{
    const QString runtime = EnvironmentPath("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return IncludeTrailingSeparator(runtime) + AppFolderName + QLatin1Char('/');
    return PrivateTempFolder();
}

QString PrivateTempFolder()
{
    return GetTempFolder() + AppFolderName + QLatin1Char('-') + QString::number(getuid()) + QLatin1Char('/');
}

bool EnsurePrivateFolder(const QString& Folder, QString* error)
{
    const QString folder = ExcludeTrailingSeparator(Folder);
    const QByteArray encoded = QFile::encodeName(folder);

    if (EntryExists(encoded))
        return CheckOwnFolder(encoded, folder, error);

    // Missing parents are made private too: they only exist because this program needs them.
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString parent = folder.left(slash);
        if (const int failure = CreatePrivateFolder(QFile::encodeName(parent))) {
            if (error)
                *error = QStringLiteral("Cannot create the folder \"%1\": %2").arg(parent, ErrnoText(failure));
            return false;
        }
    }

    if (mkdir(encoded.constData(), 0700) != 0) {
        const int failure = errno;
        // Another process may have created it in between; then it must pass the same checks.
        if (failure == EEXIST)
            return CheckOwnFolder(encoded, folder, error);
        if (error)
            *error = QStringLiteral("Cannot create the folder \"%1\": %2").arg(folder, ErrnoText(failure));
        return false;
    }
    // The umask may have taken bits away; the folder must be exactly private.
    chmod(encoded.constData(), 0700);
    return true;
}

bool EnsureAppTempFolder(QString* error)
{
    return EnsurePrivateFolder(AppTempFolder(), error);
}

bool EnsurePrivateTempFolder(QString* error)
{
    return EnsurePrivateFolder(PrivateTempFolder(), error);
}

QString DefaultLogFolder()
{
    return XdgFolder("XDG_STATE_HOME", ".local/state") + QLatin1Char('/') + AppFolderName + QStringLiteral("/logs");
}

QString GetMyMusicFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    return ExcludeTrailingSeparator(folder);
}

QString ConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

QString ProgramPath()
{
    // /proc/self/exe, not QCoreApplication: this also runs inside libraries and before any application object.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return QString();
        if (static_cast<size_t>(length) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

QString ProgramFolder()
{
    const QString path = ProgramPath();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}
