/*
 * Builds display texts from version numbers read out of files. The constructor composes the
 * operating system's description once, while the other texts are worked out at each call from a
 * path the configuration store gives. An empty path yields an empty text, and a file whose numbers
 * cannot be read yields a fallback text instead.
 */
#include "VersionInfo.h"

#include "ApplicationSettings.h"
#include "ConverterLibrary.h"
#include "FileSystem.h"
#include "VersionStamp.h"

#include <QSysInfo>

namespace {

const QString NotKnown = QStringLiteral("Not known");

bool ReadNumbers(const QString& Path, QString& Numbers)
{
    int32_t major = 0, minor = 0, release = 0, build = 0;
    if (!GetFileVersionNumbers(Path, major, minor, release, build))
        return false;
    Numbers = QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
    return true;
}

} // namespace

TVersionInfo::TVersionInfo(const TApplicationSettings& AppSettings) : FAppSettings(AppSettings)
{
    FOSVersion = QStringLiteral("%1, %2 %3")
                     .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

QString TVersionInfo::ApplicationVersion() const
{
    const QString path = FAppSettings.AppExePath();
    if (path.isEmpty())
        return {};
    QString numbers;
    // The bitness is fixed text here, not read from the file as in TessaroVersion.
    return ReadNumbers(path, numbers) ? numbers + QStringLiteral(" (64 bits)") : NotKnown;
}

QString TVersionInfo::TessaroVersion() const
{
    const QString path = FAppSettings.TessaroDLLPath();
    if (path.isEmpty())
        return {};
    QString numbers;
    if (!ReadNumbers(path, numbers))
        return NotKnown;
    // The built-in library counts as used when it is chosen or when the suite is not installed,
    // even if the suite is preferred.
    const QString suffix = FAppSettings.UseBuiltinConverter() || !FAppSettings.SondexaInstalled()
                               ? QStringLiteral(" - Internal")
                               : QString();
    // Any other bitness is left out, but the suffix stays.
    switch (GetExecutableBitness(path)) {
    case 32:
        return numbers + QStringLiteral(" (32 bits)") + suffix;
    case 64:
        return numbers + QStringLiteral(" (64 bits)") + suffix;
    default:
        return numbers + suffix;
    }
}

QString TVersionInfo::InternalTessaroVersion() const
{
    const QString folder = FAppSettings.AppPath();
    if (folder.isEmpty())
        return {};
    QString numbers;
    return ReadNumbers(IncludeTrailingSeparator(folder) + BuiltinConverterLibraryName, numbers)
               ? numbers + QStringLiteral(" (64 bits)")
               : NotKnown;
}

QString TVersionInfo::SondexaVersion() const
{
    const QString folder = FAppSettings.SondexaInstallPath();
    if (folder.isEmpty())
        return {};
    const QString path = IncludeTrailingSeparator(folder) + SuiteCommandLineConverterName;
    QString numbers;
    // A folder can be known without an installed suite, so the installed flag picks the fallback
    // text.
    if (!ReadNumbers(path, numbers))
        return FAppSettings.SondexaInstalled() ? NotKnown : QStringLiteral("Not installed (optional)");
    const int32_t bitness = GetExecutableBitness(path);
    return bitness == 32 || bitness == 64 ? numbers + QStringLiteral(" (%1 bits)").arg(bitness) : numbers;
}
