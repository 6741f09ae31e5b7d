#include "SuitePanel.h"

#include <QApplication>
