// Version texts: the converter in use with its bitness and the " - Internal" mark, the suite's command-line
// converter with its three outcomes, and the program's own stamp.

#include "ApplicationSettings.h"
#include "ConverterLibrary.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "VersionInfo.h"
#include "testutils.h"

#include <QFile>
#include <QRegularExpression>

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// Checks the version texts that TVersionInfo builds from loaded settings. The parameterised test
// lays out a converter suite in a scratch folder, registers it in the settings store, optionally
// forces the built-in converter, and then matches two texts against the patterns of its case. The
// settings store is the state shared between tests, so each test clears it before reading the
// configuration. A plain test covers the texts that need no suite.
const QString StampedLibrary = QStringLiteral("libtestconverter.so");

// Without this, a suite registration or a forced converter saved by an earlier case could decide
// which converter the next case reports.
void ClearStore()
{
    TSettingsStore store;
    store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
}

// The smallest 32-bit ELF file that carries a version stamp 7.6.5.4: a header, a section-name table, the stamp
// section and the section table.
QByteArray Elf32WithStamp()
{
    // Bytes 0-51 hold the header, 52-74 the section names, 76-99 the stamp and 100-219 three
    // section headers of 40 bytes. Everything not written below stays zero, including section
    // header 0, which ELF reserves as empty.
    QByteArray file(100 + 3 * 40, '\0');
    // The helpers copy values in the host's byte order, which agrees with the little-endian mark
    // in the header only on a little-endian host.
    auto put16 = [&](int at, uint16_t value) { std::memcpy(file.data() + at, &value, 2); };
    auto put32 = [&](int at, uint32_t value) { std::memcpy(file.data() + at, &value, 4); };
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape.
    std::memcpy(file.data(),
                "\x7f"
                "ELF",
                4);
    file[4] = 1; // 32-bit
    file[5] = 1; // little-endian
    file[6] = 1;
    put16(16, 3); // shared object
    put16(18, 3); // i386
    put32(20, 1);
    put16(40, 52);  // header size
    put32(32, 100); // section table offset
    put16(46, 40);  // section header size
    put16(48, 3);   // sections
    put16(50, 1);   // name table index
    const char names[] = "\0.shstrtab\0.qm_version";
    std::memcpy(file.data() + 52, names, sizeof(names));
    std::memcpy(file.data() + 76, "QMVERSN1", 8);
    // Writes 7, 6, 5 and 4 at offsets 84, 88, 92 and 96, right after the eight-byte marker, so the
    // stamp ends at 100 where the section table begins.
    for (int i = 0; i < 4; ++i)
        put32(84 + 4 * i, uint32_t(7 - i));
    // Section 1: the name table; section 2: the stamp.
    put32(140 + 0, 1);
    put32(140 + 4, 3);
    put32(140 + 16, 52);
    put32(140 + 20, sizeof(names));
    // Offset 11 in the name table is .qm_version: one leading zero, nine characters of .shstrtab
    // and its terminator come before it.
    put32(180 + 0, 11);
    put32(180 + 4, 1);
    put32(180 + 16, 76);
    put32(180 + 20, 24);
    return file;
}

enum class TSuite { None, Installed, InstalledWithoutStamp, Installed32Bit, InstalledButForced };

struct TVersionCase {
    const char* Name;
    TSuite Suite;
    const char* ConverterPattern; // a regular expression over TessaroVersion
    const char* SuitePattern;     // over SondexaVersion
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TVersionCase& c, std::ostream* out)
{
    *out << c.Name;
}

class VersionInfoTest : public ::testing::TestWithParam<TVersionCase> {};

TEST_P(VersionInfoTest, TextsFollowTheConverterInUse)
{
    const TVersionCase& c = GetParam();
    ClearStore();
    if (c.Suite != TSuite::None) {
        // File names are appended directly, so the returned folder path has to end with a
        // separator.
        const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
        const QString library = suite + HostConverterLibraryName;
        if (c.Suite == TSuite::Installed32Bit)
            ASSERT_TRUE(testutils::WriteFile(library, Elf32WithStamp()));
        else
            ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + StampedLibrary, library));
        // The command-line converter is stamped separately from the library. In the 32-bit case it
        // still gets the 64-bit file, so the two expected texts differ and a mix-up would show.
        const QString commandLine = suite + SuiteCommandLineConverterName;
        if (c.Suite == TSuite::InstalledWithoutStamp)
            ASSERT_TRUE(testutils::WriteFile(commandLine, "no stamp here"));
        else
            ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + StampedLibrary, commandLine));
        TSettingsStore store;
        // x.tlb is never created; the registration only supplies a path inside the suite folder.
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(true), QString(), suite + QStringLiteral("x.tlb"));
    }
    // The choice is saved through a separate settings object, so the one read below can learn of
    // it only from the store.
    if (c.Suite == TSuite::InstalledButForced) {
        TApplicationSettings settings;
        settings.ReadConfiguration();
        settings.SetUseBuiltinConverter(true);
        ASSERT_TRUE(settings.SaveConfiguration());
    }

    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    const TVersionInfo versions(settings);
    // The group keeps both anchors applied to the whole pattern, even if a case uses alternatives.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(%1)$").arg(QLatin1String(c.ConverterPattern)))
                    .match(versions.TessaroVersion())
                    .hasMatch())
        << versions.TessaroVersion().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(%1)$").arg(QLatin1String(c.SuitePattern)))
                    .match(versions.SondexaVersion())
                    .hasMatch())
        << versions.SondexaVersion().toStdString();
}

const char* const Numbers = R"(\d+\.\d+\.\d+\.\d+)";

// The last argument turns each Name into part of the test name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionInfoTest,
    ::testing::Values(TVersionCase{"BuiltinInUse", TSuite::None, R"(\d+\.\d+\.\d+\.\d+ \(64 bits\) - Internal)",
                                   "Not installed \\(optional\\)"},
                      TVersionCase{"SuiteInUse", TSuite::Installed, R"(\d+\.\d+\.\d+\.\d+ \(64 bits\))",
                                   R"(\d+\.\d+\.\d+\.\d+ \(64 bits\))"},
                      TVersionCase{"SuiteWithoutStamp", TSuite::InstalledWithoutStamp,
                                   R"(\d+\.\d+\.\d+\.\d+ \(64 bits\))", "Not known"},
                      TVersionCase{"Suite32Bit", TSuite::Installed32Bit, R"(7\.6\.5\.4 \(32 bits\))",
                                   R"(\d+\.\d+\.\d+\.\d+ \(64 bits\))"},
                      // Forced to the built-in library, the suite is looked for beside the program, where it is not.
                      TVersionCase{"SuiteInstalledButForced", TSuite::InstalledButForced,
                                   R"(\d+\.\d+\.\d+\.\d+ \(64 bits\) - Internal)", "Not known"}),
    [](const ::testing::TestParamInfo<TVersionCase>& info) { return std::string(info.param.Name); });

TEST(VersionInfo, ProgramAndOperatingSystem)
{
    ClearStore();
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    const TVersionInfo versions(settings);
    // There is no " - Internal" ending here: the built-in library's own version text lacks the
    // mark that TessaroVersion adds when that library is in use.
    const QRegularExpression stamped(QStringLiteral("^%1 \\(64 bits\\)$").arg(QLatin1String(Numbers)));
    // Every test program and the library beside it carry the project's stamp.
    EXPECT_TRUE(stamped.match(versions.ApplicationVersion()).hasMatch()) << versions.ApplicationVersion().toStdString();
    EXPECT_TRUE(stamped.match(versions.InternalTessaroVersion()).hasMatch())
        << versions.InternalTessaroVersion().toStdString();
    // The text depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(versions.OSVersion().trimmed().isEmpty());
}

} // namespace
