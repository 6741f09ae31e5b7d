// The program's entry: the tray program on a desktop, the replication engine without windows ("--headless",
// "--once"), profile management ("profile ..."), and the version and usage texts.

#include "ConverterLibrary.h"
#include "FileSystem.h"
#include "Headless.h"
#include "ProfileCommands.h"
#include "StatusChannel.h"
#include "TextHelpers.h"
#include "TrayProgram.h"
#include "UserFolders.h"
#include "VersionStamp.h"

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

// The registered converter suite, or the one installed with the program: its folder and the version of its
// command-line converter, which the suite's releases stamp; the host library beside it is what converts.
QString SuiteVersionText()
{
    // Three outcomes follow. Neither flag set gives the one-line "not registered"; registered
    // without being installed names the converter that is missing; installed gives both versions,
    // whether or not the suite is registered.
    const TConverterLocation suite = TConverterLibrary::Locate(false);
    if (!suite.SuiteRegistered && !suite.SondexaInstalled)
        return QStringLiteral("Converter suite: not registered");
    // File names are appended straight to this folder below, so it has to end in a separator.
    const QString folder = IncludeTrailingSeparator(suite.InstallDirectory);
    if (!suite.SondexaInstalled)
        return QStringLiteral("Converter suite: registered in %1, but %2 is missing there")
            .arg(folder, SuiteCommandLineConverterName);
    // One arg() call with all four values fills the markers in a single pass, so a "%1" inside a
    // folder name is not replaced in turn. The text holds a line break, which main splits on.
    return QStringLiteral("Converter suite: %1 (%2 %3)\nHost converter library: %4")
        .arg(folder, SuiteCommandLineConverterName, VersionText(folder + SuiteCommandLineConverterName),
             VersionText(suite.DLLFullPath));
}

// Written unchanged with fputs, to standard output for --help and to standard error for arguments
// that are not understood. The words and exit codes promised here are matched by hand against the
// parsing in main and the functions it calls, so change them together. The raw literal ends only
// at the delimiter with USAGE, which leaves quotes and brackets in the text free to use.
const char* const UsageText = R"USAGE(Usage: murelo [MODE] [/profile NAME]
Keeps converted copies of music libraries in step with their sources.

Modes:
  (none)              on a desktop: the tray program with its windows; without a display as --headless
  --headless          run the replication worker without windows until SIGINT or SIGTERM
  --once              run one replication cycle now, wait for its jobs and print a summary; on a
                      terminal a progress line shows the files done and the time left. Exits 0, or 1
                      when files failed, a destination folder was missing, a folder was on another
                      file system than before (a drive not attached: give it again with profile set
                      ID --destination DIR to take the new one), a source folder could not be read
                      completely, a file could not be deleted or the run was interrupted (Ctrl+C,
                      SIGTERM), or 2 when it cannot run or has no profile
  retry               ask the running instance to retry its failed files (SIGHUP to a --headless
                      instance does the same); exits 1 when no running instance takes the request
  status [--json]     show what the running instance (the tray program, --headless or --once of
                      this settings profile) is doing: replication on or off, the jobs and their
                      progress, the files processed, the next scan and the failed files with their
                      reasons; --json prints the same as JSON. Exits 0, or 3 when none runs
  profile list        list the profiles
  profile show ID     show one profile in full
  profile add OPTIONS add a profile (--source and --destination are required)
  profile set ID OPTIONS
                      change fields of a profile
  profile remove ID   remove a profile
  dsp list            list the DSPs of the converter in use, each as NAME:SETTINGS with the
                      settings it starts with
  --version           print the versions of the program, of the converter libraries and of a
                      registered converter suite
  --help              print this text

Options:
  /profile NAME       use the settings profile NAME (a separate set of settings and profiles)
  --verbose           with --headless or --once: every log line to standard error (by default only
                      the log's errors and warnings; the log file keeps every line of its level)
  --quiet             with --headless or --once: no log lines on standard error, only the failures
                      and the summary
  /restart            as the first argument: wait for a running instance to end instead of signalling it
  /show               on a desktop: bring the window up once the program has started

Profile options:
  --source DIR  --destination DIR  --create (make missing source and destination folders)
  --encoder NAME (as the converter lists it; default "mp3 (Lame)")  --settings TEXT
  --folder-pattern PATTERN  --file-pattern PATTERN (an empty pattern turns it off)
  --ancillary EXTS | --no-ancillary   --copy-same-format [--max-bitrate KBPS]
  [--max-sample-rate HZ] [--max-bit-depth BITS] (converted above those; 0: any)
  --extensions LIST  --sample-rate MIN-MAX  --bit-depth MIN-MAX  --channels MIN-MAX
  --modified YYYY-MM-DD..YYYY-MM-DD  --allow-folders LIST | --block-folders LIST
  --allow-tag "ELEMENT OPERATOR VALUE" | --block-tag "..." (repeatable; OPERATOR: is, contains,
  starts with, ends with)  --no-filters
  --dsp NAME | --dsp "NAME:SETTINGS" (repeatable, in chain order; NAME alone takes the DSP's own
  settings; the first --dsp replaces the chain)  --no-dsp (no DSPs)
  --safe-names | --no-safe-names (always make names FAT, exFAT and NTFS take; a destination found
  on one of them gets them anyway)
)USAGE";

} // namespace

// Works in two passes: the general options are pulled out of the list wherever they stand, then
// the first word left is the mode. "--verbose --once /profile Home" sets Verbose and the profile
// name and leaves just "--once". Because the options are also taken from among the arguments of
// "profile" and "dsp", those commands cannot use the same spellings for options of their own.
int main(int argc, char** argv)
{
    // Read before any application object exists: the tray program makes a window application, the other modes a
    // plain one.
    QStringList arguments;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    THeadlessOptions options;
    TTrayOptions tray;
    // "/restart" counts only as the very first argument, spelt exactly so.
    options.Restart = !arguments.isEmpty() && arguments.first() == QLatin1String("/restart");
    // Both copies are set before the loop, which takes "/restart" out of the list. The loop
    // ignores case and position but sets only RestartAnywhere, so "/RESTART" as the first argument
    // leaves RestartFirst false.
    tray.RestartFirst = options.Restart;
    // No increment here: removing an entry moves the next one to index i, so only an argument that
    // stays in the list advances i.
    for (qsizetype i = 0; i < arguments.size();) {
        const QString argument = arguments[i];
        if (argument.compare(QLatin1String("/profile"), Qt::CaseInsensitive) == 0) {
            // "/profile" as the last argument names nothing and is ignored.
            if (i + 1 < arguments.size())
                options.SettingsProfileName = arguments[i + 1];
            // Removes the option together with its name. As the last argument it has size - i = 1,
            // so only the option itself goes. The word after "/profile" is taken as the name
            // whatever it looks like, and a later "/profile" replaces an earlier one.
            arguments.remove(i, qMin<qsizetype>(2, arguments.size() - i));
        } else if (argument.compare(QLatin1String("/restart"), Qt::CaseInsensitive) == 0) {
            tray.RestartAnywhere = true;
            arguments.remove(i);
        } else if (argument.compare(QLatin1String("/show"), Qt::CaseInsensitive) == 0) {
            tray.Show = true; // only the windows have a window to show
            arguments.remove(i);
        } else if (argument == QLatin1String("--verbose")) {
            options.Verbose = true;
            arguments.remove(i);
        } else if (argument == QLatin1String("--quiet")) {
            options.Quiet = true;
            arguments.remove(i);
        } else {
            ++i;
        }
    }

    // Checked ahead of the mode, so the pair is refused for every mode, the tray program included.
    if (options.Verbose && options.Quiet) {
        PrintLine(stderr, QStringLiteral("--verbose and --quiet cannot be given together."));
        return 2;
    }
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    const QString mode = arguments.value(0);
    // Has to return before the QCoreApplication below is made: RunTrayProgram creates its own
    // QApplication, and a process may have only one application object. That is also why it gets
    // the untouched argc and argv.
    if (mode.isEmpty() && DisplayAvailable()) {
        tray.SettingsProfileName = options.SettingsProfileName;
        return RunTrayProgram(argc, argv, tray);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quilvane Murelo"));
    // Help and version look at the first word only and ignore what follows, unlike --once, retry,
    // status and --headless, which check the argument count.
    if (mode == QLatin1String("--help") || mode == QLatin1String("-h")) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (mode == QLatin1String("--version")) {
        PrintLine(stdout, QStringLiteral("Quilvane Murelo %1").arg(VersionText(ProgramPath())));
        PrintLine(stdout, QStringLiteral("Built-in converter library: %1")
                              .arg(VersionText(ProgramFolder() + BuiltinConverterLibraryName)));
        // The suite's text may be one line or two; each is printed by its own call.
        for (const QString& line : SuiteVersionText().split(QLatin1Char('\n')))
            PrintLine(stdout, line);
        return 0;
    }
    // mid(1) drops the mode word; judging the remaining arguments is left to the command.
    if (mode == QLatin1String("dsp"))
        return RunDSPCommand(options.SettingsProfileName, arguments.mid(1), stdout, stderr);
    if (mode == QLatin1String("profile"))
        return RunProfileCommand(options.SettingsProfileName, arguments.mid(1), stdout, stderr);
    // With anything after the mode the test fails and control falls through to the "Unknown
    // arguments" end, so a mistyped option does not start a run.
    if (mode == QLatin1String("--once") && arguments.size() == 1)
        return RunOnce(options);
    if (mode == QLatin1String("retry") && arguments.size() == 1)
        return RunRetry(options);
    // The condition admits a second argument only when it is "--json", so a count of two is enough
    // to ask for JSON.
    if (mode == QLatin1String("status") &&
        (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == QLatin1String("--json"))))
        return RunStatus(options.SettingsProfileName, arguments.size() == 2, stdout, stderr);
    // Without a display the program runs headless by default.
    if (mode.isEmpty() || (mode == QLatin1String("--headless") && arguments.size() == 1))
        return RunHeadless(options);
    // Also reached by a known mode with extra words: "--once now" is reported whole. Both texts go
    // to standard error, which keeps standard output free for real results.
    PrintLine(stderr, QStringLiteral("Unknown arguments: %1").arg(arguments.join(QLatin1Char(' '))));
    std::fputs(UsageText, stderr);
    return 2;
}
