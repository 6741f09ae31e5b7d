// The program's entry. For now it answers --version and --help; the replication modes come with the engine.

#include "uCommonFunctions.h"
#include "uConverterClass.h"
#include "uUserFolders.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

QString VersionText(const QString& path)
{
    int32_t major = 0, minor = 0, release = 0, build = 0;
    if (!GetFileVersionNumbers(path, major, minor, release, build))
        return QStringLiteral("Not known");
    const int32_t bitness = GetExecutableBitness(path);
    const QString bits = bitness == 32 || bitness == 64 ? QStringLiteral(" (%1 bits)").arg(bitness) : QString();
    return QStringLiteral("%1.%2.%3.%4%5").arg(major).arg(minor).arg(release).arg(build).arg(bits);
}

void Print(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quilvane Murelo"));
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.contains(QStringLiteral("--version"))) {
        Print(QStringLiteral("Quilvane Murelo %1").arg(VersionText(ProgramPath())));
        Print(QStringLiteral("Built-in converter library: %1")
                  .arg(VersionText(ProgramFolder() + BuiltinConverterLibraryName)));
        return 0;
    }
    Print(QStringLiteral("Usage: murelo --version"));
    return arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ? 0 : 2;
}
