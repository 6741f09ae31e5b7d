// blandro, the suite's command-line converter. A host starts it as
//     blandro -sxcmd="<command file>"
// and reads its UTF-16 lines from standard output and standard error; a person registers the suite with
//     blandro --register

#include "BlandroCommandFile.h"
#include "BlandroConverter.h"
#include "BlandroOutput.h"
#include "BlandroRegister.h"
#include "NamedEvent.h"
#include "SettingsStore.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// Texts for a person at a terminal go out as UTF-8; only a host's run speaks UTF-16.
int Usage(const char* Reason)
{
    if (Reason)
        std::fprintf(stderr, "blandro: %s\n", Reason);
    std::fprintf(stderr, "usage: blandro -sxcmd=<command file>\n       blandro --register\n");
    return BlandroUsage;
}

void ApplyPriority(TBlandroPriority Priority)
{
    switch (Priority) {
    case TBlandroPriority::Normal:
        return;
    case TBlandroPriority::Low:
        setpriority(PRIO_PROCESS, 0, 10);
        return;
    case TBlandroPriority::Idle:
        setpriority(PRIO_PROCESS, 0, 19);
        return;
    // Without the privilege to raise it the run stays at normal priority.
    case TBlandroPriority::High:
        setpriority(PRIO_PROCESS, 0, -5);
        return;
    }
}

int Register(const QString& ProgramPath)
{
    QString error;
    try {
        TSettingsStore store;
        if (RegisterSuite(store, ProgramPath, error)) {
            std::printf("Registered the suite in '%s'\n", QFile::encodeName(ProgramPath).constData());
            return BlandroSucceeded;
        }
    } catch (const ESettingsStoreError& failure) {
        error = QString::fromUtf8(failure.what());
    }
    std::fprintf(stderr, "blandro: cannot register the suite: %s\n", error.toUtf8().constData());
    return BlandroFailed;
}

int Convert(const QString& CommandFile)
{
    TBlandroOutput output;
    TBlandroJob job;
    QString error;
    if (!ReadCommandFile(CommandFile, job, error)) {
        output.Error(error);
        return BlandroFailed;
    }
    TNamedEvent cancel, watchdog;
    if (!job.CancelEvent.isEmpty() && !cancel.Open(job.CancelEvent, error)) {
        output.Error(error);
        return BlandroFailed;
    }
    if (!job.WatchdogEvent.isEmpty() && !watchdog.Open(job.WatchdogEvent, error)) {
        output.Error(error);
        return BlandroFailed;
    }
    const TWatchdog alive(watchdog.IsOpen() ? &watchdog : nullptr);
    alive.Alive();
    output.SetWatchdog(alive);
    ApplyPriority(job.Priority);
    TBlandroConverter converter(job, output, cancel.IsOpen() ? &cancel : nullptr, alive);
    return converter.Run();
}

} // namespace

int main(int argc, char** argv)
{
    // A host that went away must not kill the run half-way through a file: writes then fail quietly.
    std::signal(SIGPIPE, SIG_IGN);
    // Ended from outside (kill, Ctrl-C, a closed terminal): the conversion ends as a cancel does, so that no
    // unfinished hidden file stays beside the destination.
    struct sigaction stop {};
    stop.sa_handler = [](int) { TBlandroConverter::RequestStop(); };
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &stop, nullptr);
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return Usage(nullptr);
    const QString first = QFile::decodeName(argv[1]);
    if (first == QStringLiteral("--register"))
        return argc == 2 ? Register(QCoreApplication::applicationFilePath()) : Usage("--register takes no values");
    static const QString sxcmd = QStringLiteral("-sxcmd");
    if (first.compare(sxcmd, Qt::CaseInsensitive) == 0 && argc == 3)
        return Convert(QFile::decodeName(argv[2]));
    if (first.left(sxcmd.size() + 1).compare(sxcmd + QLatin1Char('='), Qt::CaseInsensitive) == 0 && argc == 2)
        return Convert(first.mid(sxcmd.size() + 1));
    return Usage("unknown arguments");
}
