#include "MarkerWatch.h"

#include "UserFolders.h"

namespace {

// Without a watch the markers are looked for this often; a second start is answered within it.
constexpr int PollIntervalMs = 250;
// With a watch, the look that catches a folder made again.
constexpr int SafetyIntervalMs = 30000;

} // namespace

TMarkerWatch::TMarkerWatch(std::function<void()> Changed, QObject* Parent)
    : QObject(Parent), FChanged(std::move(Changed))
{
    QObject::connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { Look(false); });
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Look(true); });
}

void TMarkerWatch::Start()
{
    EnsureAppTempFolder();
    FFolder = AppTempFolder();
    Watch();
    Look(false);
}

void TMarkerWatch::Stop()
{
    FTimer.stop();
    if (!FWatcher.directories().isEmpty())
        FWatcher.removePaths(FWatcher.directories());
}

void TMarkerWatch::Watch()
{
    if (FWatcher.directories().isEmpty() && !FFolder.isEmpty())
        FWatcher.addPath(FFolder);
    FTimer.start(Watching() ? SafetyIntervalMs : PollIntervalMs);
}

void TMarkerWatch::Look(bool Timed)
{
    // A folder removed takes its watch with it: the next look finds out, and watches the folder made anew.
    if (!Watching() || Timed)
        Watch();
    if (FChanged)
        FChanged();
}
