// The window tests' application object: a QApplication on the offscreen platform, so the windows are drawn in
// memory and nothing needs, or shows on, a display.

#include "testutils.h"

#include <QApplication>

namespace testutils {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace testutils
