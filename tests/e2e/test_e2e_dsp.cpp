// "murelo dsp list", the DSP chain options of "murelo profile add/set" and the suite line of "murelo --version",
// with the test converter library registered as a suite's host library in a scratch folder: it lists the modules
// of the suite's "DSPs" folder, which are copies of the tests' DSP module (whose settings name its file) and one
// file that is no module at all.

#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Drives the built program as a separate process against a made-up converter suite and compares
// what it prints and its exit codes. SetUp only lays the suite's files out in a scratch folder;
// the program finds them once a test has called Register, so a test can also show the behaviour
// without a suite by leaving that call out or making it later. Commands go through Run, which Show
// and Set wrap for a single profile, and a chain is checked by changing it with one process and
// reading it back with another.
class DSPCommand : public e2e::TMirrorTest {
protected:
    void SetUp() override
    {
        TMirrorTest::SetUp();
        Suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
        // The copy's new name matters: the host library is expected in the suite folder as
        // libtessaro.so.
        ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so"),
                                Suite + QStringLiteral("libtessaro.so")));
        ASSERT_TRUE(QDir().mkpath(Suite + QStringLiteral("DSPs")));
        // One binary under two names: the module reports its own file name in its settings, so
        // "module=Echo" proves that Echo.so was asked and not Volume.so.
        for (const char* name : {"Volume", "Echo"})
            ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestdsp.so"),
                                    Suite + QStringLiteral("DSPs/") + QLatin1String(name) + QStringLiteral(".so")));
        // Plain text under a module's name, to show that a file that cannot be loaded is still
        // listed, with the reason.
        ASSERT_TRUE(testutils::WriteFile(Suite + QStringLiteral("DSPs/Broken.so"), "not a module"));
        // Any binary of this project carries the version stamp a command-line converter of the suite would.
        ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestdsp.so"),
                                Suite + QStringLiteral("blandro")));
    }

    // Writes the unnamed value of the suite's type library key. No suite.tlb is created: the tests
    // need only the folder in that path. The store object is gone when this returns, before a test
    // starts the program on the same file.
    void Register() const
    {
        QDir().mkpath(QFileInfo(Home.StoreFile()).path());
        TSettingsStore store(Home.StoreFile());
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(true), QString(),
                          Suite + QStringLiteral("suite.tlb"));
    }

    // Checks only that the process ended by itself; the exit code is left to the caller, since
    // refusals are expected to give 1.
    TRunResult Run(const QStringList& Arguments) const
    {
        TRunResult run = Home.Run(Arguments);
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err);
        return run;
    }
    QString Show(int ID) const
    {
        return Run({QStringLiteral("profile"), QStringLiteral("show"), QString::number(ID)}).Out;
    }
    TRunResult Set(int ID, const QStringList& Options) const
    {
        return Run(QStringList{QStringLiteral("profile"), QStringLiteral("set"), QString::number(ID)} + Options);
    }

    // Ends with a slash, so file names are appended directly and the expected version text
    // contains that slash too.
    QString Suite;
};

TEST_F(DSPCommand, ListGivesEachDSPWithTheSettingsItStartsWith)
{
    Register();
    const TRunResult listed = Run({QStringLiteral("dsp"), QStringLiteral("list")});
    ASSERT_EQ(listed.ExitCode, 0) << Text(listed.Err);
    const QStringList lines = listed.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Fatal on a mismatch, because the lines are indexed below. The order is by name, although
    // Volume was copied before Echo.
    ASSERT_EQ(lines.size(), 3) << Text(listed.Out);
    EXPECT_THAT(Text(lines[0]), HasSubstr("Broken (default settings cannot be read: its module '"));
    EXPECT_THAT(Text(lines[0]), HasSubstr("cannot be loaded"));
    EXPECT_EQ(lines[1], QStringLiteral("Echo:level=1;module=Echo"));
    EXPECT_EQ(lines[2], QStringLiteral("Volume:level=1;module=Volume"));

    const TRunResult unknown = Run({QStringLiteral("dsp"), QStringLiteral("show")});
    EXPECT_EQ(unknown.ExitCode, 1);
    EXPECT_THAT(Text(unknown.Err), HasSubstr("Unknown DSP command 'show'"));
}

TEST_F(DSPCommand, ProfileChainsAreSetReplacedAndCleared)
{
    // Must come before the profile is added, since DSP names are looked up at that moment.
    Register();
    // A name in any letter case takes the DSP's own settings; settings given keep their quotes.
    AddProfile({QStringLiteral("--dsp"), QStringLiteral("volume"), QStringLiteral("--dsp"),
                QStringLiteral("Echo: delay=3;mix=\"wet\" ")});
    // "volume" becomes "Volume" with its default settings. "Echo: delay=3;mix="wet" " loses its
    // outer spaces, and its quotes become {qt} in the settings line, where quotes enclose each
    // entry; the chain line shows them as typed.
    QString shown = Show(1);
    EXPECT_THAT(Text(shown), HasSubstr("DSP settings: -dspeffect1=\"Volume=level=1;module=Volume\" "
                                       "-dspeffect2=\"Echo=delay=3;mix={qt}wet{qt}\"\n"));
    EXPECT_THAT(Text(shown), HasSubstr("DSP chain: Volume:level=1;module=Volume -> Echo:delay=3;mix=\"wet\"\n"));

    struct TRefusal {
        QStringList Options;
        const char* Message;
    };
    // Both orders of --dsp and --no-dsp are tried, so that neither silently wins by coming last.
    // Broken without a colon asks for default settings, which it cannot give.
    const std::vector<TRefusal> refusals = {
        {{QStringLiteral("--dsp"), QStringLiteral("Reverb:size=2")},
         "Unknown DSP 'Reverb'. The DSPs are: Broken, Echo, Volume"},
        {{QStringLiteral("--dsp"), QStringLiteral("Broken")},
         "The default settings of DSP 'Broken' cannot be read: its module '"},
        {{QStringLiteral("--dsp"), QStringLiteral("Echo"), QStringLiteral("--no-dsp")},
         "--dsp and --no-dsp cannot be used together"},
        {{QStringLiteral("--no-dsp"), QStringLiteral("--dsp"), QStringLiteral("Echo")},
         "--dsp and --no-dsp cannot be used together"},
        {{QStringLiteral("--dsp")}, "--dsp needs a value"},
    };
    for (const TRefusal& refusal : refusals) {
        SCOPED_TRACE(Text(refusal.Options.join(QLatin1Char(' '))));
        const TRunResult refused = Set(1, refusal.Options);
        EXPECT_EQ(refused.ExitCode, 1) << Text(refused.Out);
        EXPECT_THAT(Text(refused.Err), HasSubstr(refusal.Message));
        EXPECT_EQ(Show(1), shown) << "a refused change changes nothing";
    }

    // A DSP whose own settings cannot be read still takes settings given; the first --dsp replaces the chain.
    TRunResult changed = Set(
        1, {QStringLiteral("--dsp"), QStringLiteral("Broken:x=1"), QStringLiteral("--dsp"), QStringLiteral("Volume:")});
    ASSERT_EQ(changed.ExitCode, 0) << Text(changed.Err);
    shown = Show(1);
    // A colon with nothing after it means empty settings: "Volume:" is stored as "Volume=",
    // whereas "volume" above took the defaults.
    EXPECT_THAT(Text(shown), HasSubstr("DSP settings: -dspeffect1=\"Broken=x=1\" -dspeffect2=\"Volume=\"\n"));

    // Other options leave the chain as it is.
    changed = Set(1, {QStringLiteral("--no-ancillary")});
    ASSERT_EQ(changed.ExitCode, 0) << Text(changed.Err);
    EXPECT_THAT(Text(Show(1)), HasSubstr("DSP chain: Broken:x=1 -> Volume:\n"));

    changed = Set(1, {QStringLiteral("--no-dsp")});
    ASSERT_EQ(changed.ExitCode, 0) << Text(changed.Err);
    shown = Show(1);
    EXPECT_THAT(Text(shown), HasSubstr("DSP settings: \n"));
    EXPECT_THAT(Text(shown), HasSubstr("DSP chain: (none)\n"));
}

TEST_F(DSPCommand, WithoutASuiteThereAreNoDSPs)
{
    const TRunResult listed = Run({QStringLiteral("dsp"), QStringLiteral("list")});
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_THAT(Text(listed.Out), HasSubstr("has no DSPs"));

    // A refused add gives -1 in place of a profile number and leaves the program's message here.
    QString failure;
    EXPECT_EQ(Home.AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination,
                               QStringLiteral("--dsp"), QStringLiteral("Volume")},
                              &failure),
              -1);
    EXPECT_THAT(Text(failure),
                HasSubstr("Unknown DSP 'Volume'. The DSPs are: none (the converter in use has no DSPs)"));
}

TEST_F(DSPCommand, VersionNamesTheRegisteredSuite)
{
    TRunResult version = Run({QStringLiteral("--version")});
    ASSERT_EQ(version.ExitCode, 0);
    EXPECT_THAT(Text(version.Out), HasSubstr("Converter suite: not registered\n"));
    // Every binary of the project carries the program's version.
    const QString first = version.Out.section(QLatin1Char('\n'), 0, 0);
    ASSERT_TRUE(first.startsWith(QStringLiteral("Quilvane Murelo "))) << Text(version.Out);
    // "Quilvane Murelo " is 16 characters long, so the rest of the line is the version; the check
    // above makes sure of that prefix.
    const QString programVersion = first.mid(16);

    Register();
    version = Run({QStringLiteral("--version")});
    ASSERT_EQ(version.ExitCode, 0);
    EXPECT_THAT(Text(version.Out),
                HasSubstr(Text(QStringLiteral("Converter suite: %1 (blandro %2)\n").arg(Suite, programVersion))));
    EXPECT_THAT(Text(version.Out), HasSubstr(Text(QStringLiteral("Host converter library: %1\n").arg(programVersion))));

    // The registration stays and only the command-line converter goes, which must be reported
    // differently from a suite that is not registered.
    QFile::remove(Suite + QStringLiteral("blandro"));
    version = Run({QStringLiteral("--version")});
    EXPECT_THAT(Text(version.Out),
                HasSubstr(Text(
                    QStringLiteral("Converter suite: registered in %1, but blandro is missing there\n").arg(Suite))));
}

} // namespace
