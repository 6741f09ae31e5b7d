#pragma once
// TMarkerWatch: tells when another process may have left a marker (a second start, a retry request) in the app temp
// folder. It watches the folder (inotify), so an idle program is not woken to look; where the folder cannot be
// watched it looks every 250 ms instead. A slow look also runs while watching, in case the folder was removed and
// made again (the watch then follows the new one).
//
// Threads: created, used and destroyed on the thread that runs its event loop; Changed runs there.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class TMarkerWatch : public QObject {
public:
    // Changed is called once at Start (a marker may be there already), then whenever the folder may hold a new
    // marker. It must be cheap when nothing is there.
    explicit TMarkerWatch(std::function<void()> Changed, QObject* Parent = nullptr);
    void Start();
    void Stop();
    bool Watching() const { return !FWatcher.directories().isEmpty(); }

private:
    void Look(bool Timed);
    void Watch();

    std::function<void()> FChanged;
    QString FFolder;
    QFileSystemWatcher FWatcher;
    QTimer FTimer;
};
