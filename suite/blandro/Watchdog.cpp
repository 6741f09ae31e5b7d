#include "Watchdog.h"
