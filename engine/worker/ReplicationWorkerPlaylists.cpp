// The worker's side of the playlists: what the cycle knows of a library that holds a playlist back. The playlists
// themselves are TPlaylistMirror's.

#include "FileEntry.h"
#include "ReplicationWorker.h"

bool TReplicationWorker::PlaylistHeldBack(const TFileEntry& File)
{
    if (!FPlaylists.IsRewrittenPlaylist(File))
        return false;
    const QHash<int32_t, TProfileScanState>& states = FSourceCollector.ScanStates();
    const auto state = states.constFind(File.ProfileID);
    const bool readWhole = FSourceListComplete && state != states.constEnd() && state->SourceReadable;
    return FPlaylists.HeldBack(File, readWhole, FCleanup.KeepsUnreadCopies(File.ProfileID));
}
