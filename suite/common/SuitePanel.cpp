#include "SuitePanel.h"
