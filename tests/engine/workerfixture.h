#pragma once
// Shared by the replication engine's tests: scratch source and destination trees, profiles saved to the store,
// fake audio files the test converter reads, and a worker initialised over them (not started: tests drive its
// steps directly).

#include "ProfileData.h"
#include "ReplicationWorker.h"
#include "TagData.h"
#include "WorkerSharedState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace workerfixture {

// Scratch source and destination folders (trailing "/"), made fresh per call.
struct TTree {
    QString Source;
    QString Destination;
};
TTree MakeTree(const QString& name = QStringLiteral("lib"));

// Writes a fake audio file (parents created) with the given tags and property lines; returns its path.
QString WriteAudio(const QString& path, const QList<TTag>& tags = {}, const QByteArray& properties = {});

// Sets a file's last-write time to now + offsetSeconds.
void SetModified(const QString& path, double offsetSeconds);

// Clears the store and saves these profiles (IDs drawn when 0); returns them as saved (with IDs). The log goes to
// a fresh scratch folder at the given level.
std::vector<TProfileData> SaveProfiles(std::vector<TProfileData> profiles, int32_t simultaneousJobs = 4,
                                       TLogLevel level = etDEBUG);

// A profile from TApplicationSettings::DefaultProfile() for a tree: source/destination set, encoder "mp3 (Lame)".
TProfileData ProfileFor(const TTree& tree);

// A worker over the saved store, initialised (lists, configuration, converters) but not started; Finalise on
// destruction.
class TWorkerHarness {
public:
    TWorkerHarness();
    ~TWorkerHarness();
    TWorkerHarness(const TWorkerHarness&) = delete;
    TWorkerHarness& operator=(const TWorkerHarness&) = delete;

    TWorkerSharedState Shared;
    std::unique_ptr<TReplicationWorker> Worker;

    TReplicationWorker& worker() { return *Worker; }
    // Today's log file.
    QString LogText() const;
    // One replication cycle (RunReplicationCycle).
    void RunCycle();
    // RunJobStep and RunProgressStep until the job list and the source file list are both empty and no cancelled
    // conversion is still ending; false on timeout.
    bool DrainJobs(int timeoutMs = 20000);
};

// Polls the condition every 20 ms for up to 30 s; false when it never held.
bool WaitFor(const std::function<bool()>& condition);

// Whether a folder tree holds a conversion's or copy's temporary file.
bool HasTemporaryFile(const QString& folder);

// Every file below a folder (hidden ones included), as relative paths, sorted.
QStringList ListTree(const QString& folder);

// Every file below a folder that is a playlist, as relative paths, sorted.
QStringList Playlists(const QString& folder);

// The entries of a mirrored playlist that do not open a file of the mirror (addresses aside).
QStringList BrokenEntries(const QString& playlistPath);

} // namespace workerfixture
