#include "Watchdog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
