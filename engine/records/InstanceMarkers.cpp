#include "InstanceMarkers.h"

#include "FileSystem.h"
#include "UserFolders.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

QString CommandMarkerPath()
{
    return AppTempFolder() + QStringLiteral("command.bin");
}

QString RetryMarkerPath()
{
    return AppTempFolder() + QStringLiteral("retry.bin");
}

} // namespace

void CreateCommandMarker()
{
    if (!EnsureAppTempFolder())
        return;
    // O_NOFOLLOW: the marker is never written through a link planted in its place.
    const TFileDescriptor file(::open(NativePath(CommandMarkerPath()).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
}

bool ConsumeCommandMarker()
{
    // Removing is the test: a marker that cannot be removed would otherwise be answered on every poll.
    return ::unlink(NativePath(CommandMarkerPath()).constData()) == 0;
}

bool CreateRetryMarker()
{
    if (!EnsureAppTempFolder())
        return false;
    const TFileDescriptor file(::open(NativePath(RetryMarkerPath()).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    return file.get() >= 0;
}

bool ConsumeRetryMarker()
{
    return ::unlink(NativePath(RetryMarkerPath()).constData()) == 0;
}

bool RetryMarkerExists()
{
    return EntryExists(NativePath(RetryMarkerPath()));
}
