#include "workerfixture.h"
