#include "unprivileged.h"

#include "testutils.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testutils {

namespace {

// Set in the child's environment: a child that still finds permissions not binding must not start another.
constexpr char ChildVariable[] = "QM_PERMISSIONS_BIND_CHILD";
// The child's exit code when it could not give its capabilities up before the test program started.
constexpr int CapabilitiesKept = 121;

struct TCapabilities {
    __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3]{};
};

bool ReadCapabilities(TCapabilities& Capabilities)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, Capabilities.Data) == 0;
}

bool Holds(const TCapabilities& Capabilities, int Capability)
{
    return (Capabilities.Data[CAP_TO_INDEX(Capability)].effective & CAP_TO_MASK(Capability)) != 0;
}

// Between fork and exec: only system calls. The bounding set bounds what the exec'd program may gain from its
// files (and the superuser gains all of them by default); the inheritable and ambient sets are what it keeps.
void GiveUpCapabilities()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability) >= 0; ++capability) {
        if (::prctl(PR_CAPBSET_DROP, capability) != 0)
            ::_exit(CapabilitiesKept);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        ::_exit(CapabilitiesKept);
    for (__user_cap_data_struct& part : data)
        part.inheritable = 0;
    if (::syscall(SYS_capset, &header, data) != 0)
        ::_exit(CapabilitiesKept);
    // Kernels without ambient capabilities have none to keep.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

void Skip(const std::string& Reason)
{
    GTEST_SKIP() << Reason;
}

// The reason gtest printed for a skipped test: the lines between its "Skipped" mark and the summary line.
std::string SkipReason(const QByteArray& Output)
{
    const qsizetype mark = Output.lastIndexOf("Skipped\n");
    const qsizetype end = Output.indexOf("[  SKIPPED ]", mark);
    if (mark < 0 || end < 0)
        return "the child skipped";
    return Output.mid(mark + 8, end - mark - 8).trimmed().toStdString();
}

} // namespace

bool PermissionsBind()
{
    TCapabilities capabilities;
    if (!ReadCapabilities(capabilities))
        return ::geteuid() != 0;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (Holds(capabilities, capability))
            return false;
    }
    return true;
}

bool RerunWherePermissionsBind()
{
    if (PermissionsBind())
        return false;
    if (qEnvironmentVariableIsSet(ChildVariable)) {
        ADD_FAILURE() << "this child was to run without the capabilities that override file permissions, yet still "
                         "holds some";
        return true;
    }
    TCapabilities capabilities;
    if (!ReadCapabilities(capabilities) || !Holds(capabilities, CAP_SETPCAP)) {
        Skip("permissions do not bind this process, and without CAP_SETPCAP it cannot start a child that gives up the "
             "capabilities that override them");
        return true;
    }

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + '.' + test->name();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A scratch home of its own, made by the child's main below this test's folder: the child's scratch folders
    // cannot meet the ones this process made.
    environment.remove(QStringLiteral("QM_SCRATCH_ROOT"));
    environment.insert(QStringLiteral("TMPDIR"), MakeScratchFolder(QStringLiteral("permissions-bind")));
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier(GiveUpCapabilities);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromStdString(name), QStringLiteral("--gtest_color=no")});
    if (!child.waitForStarted()) {
        ADD_FAILURE() << "the child without capabilities did not start: " << child.errorString().toStdString();
        return true;
    }
    child.waitForFinished(-1);
    const QByteArray output = child.readAll();
    const bool ended = child.exitStatus() == QProcess::NormalExit;
    if (ended && child.exitCode() == CapabilitiesKept) {
        ADD_FAILURE() << "the child could not give up its capabilities";
    } else if (!ended || child.exitCode() != 0) {
        ADD_FAILURE() << "run again without the capabilities that override file permissions, " << name
                      << (ended ? " failed" : " crashed") << ":\n"
                      << output.toStdString();
    } else if (output.contains("[  SKIPPED ] 1 test")) {
        Skip("run again without the capabilities that override file permissions: " + SkipReason(output));
    } else if (!output.contains("[  PASSED  ] 1 test.")) {
        ADD_FAILURE() << "the child without capabilities ran no test named " << name << ":\n" << output.toStdString();
    } else {
        std::printf("%s passed in a child without the capabilities that override file permissions\n", name.c_str());
    }
    return true;
}

} // namespace testutils
