#include "FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

void TFileDescriptor::reset(int Fd)
{
    if (FFd >= 0 && FFd != Fd)
        ::close(FFd);
    FFd = Fd;
}

int TFileDescriptor::Close()
{
    if (FFd < 0)
        return 0;
    // Never retried: on Linux the descriptor is released even when close reports EINTR.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}
