// The application object of the test programs that make widgets (windows, dialogs, settings panels): a
// QApplication on the offscreen platform, so the widgets are drawn in memory and nothing needs, or shows on, a
// display.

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
