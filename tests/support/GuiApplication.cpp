// The application object of the test programs that draw pictures but show no widget (QImage's JPEG writer of the
// fixtures wants one): a QGuiApplication on the offscreen platform.

#include "testutils.h"

#include <QGuiApplication>

namespace testutils {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace testutils
