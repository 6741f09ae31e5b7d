// The converter binding over the test converter library: how the library is chosen and found, and what every kind
// of wrapper does with the library's buffers and results.

#include "ConverterLibrary.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "UserFolders.h"
#include "testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The name is simply appended, so the folder has to end in a slash.
QString TestConverterPath()
{
    return testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so");
}

// A fake audio file the test converter reads.
QString WriteFakeAudio(const QString& folder, const QString& name, const QByteArray& body)
{
    // After the marker line the body holds one instruction a line, such as tag:title=Song,
    // picture=1999999 or rate=48000. An empty body is a valid file too, as the conversion tests
    // use it.
    const QString path = folder + name;
    testutils::WriteFile(path, "testaudio\n" + body);
    return path;
}

class ConverterLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registrations live in the settings store, outside the fixture object, so one left by an
        // earlier test would steer the choice of library in the next.
        TSettingsStore store;
        store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
    }

    // A suite folder with the host library (the test converter) and, when asked, the command-line converter;
    // registered under the given platform key.
    QString MakeSuite(bool withLibrary, bool withCommandLineConverter, const char* platform)
    {
        // The returned path ends in a slash, while the suite's InstallDirectory has none; that is
        // why the tests add one before comparing.
        const QString folder = testutils::MakeScratchFolder(QStringLiteral("suite"));
        if (withLibrary) {
            // ASSERT macros return without a value and cannot be used in a function that returns a
            // string, hence EXPECT.
            EXPECT_TRUE(QFile::copy(TestConverterPath(), folder + HostConverterLibraryName));
        }
        if (withCommandLineConverter)
            testutils::WriteFile(folder + SuiteCommandLineConverterName, "#!/bin/sh\n");
        // A null platform registers nothing. Otherwise only the path of the type library is
        // stored, and the file itself is not created: the suite's folder is worked out from that
        // path alone.
        if (platform) {
            TSettingsStore store;
            store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(QLatin1String(platform) == "win64"), QString(),
                              folder + QStringLiteral("sondexa.tlb"));
        }
        return folder;
    }
};

TEST_F(ConverterLibraryTest, ChoosesAndFindsTheLibrary)
{
    struct Case {
        const char* name;
        bool library, commandLineConverter;
        const char* platform; // where the suite is registered, or null
        bool useBuiltin;
        bool expectSuite; // the suite's folder is used
        bool expectInstalled;
        bool expectInstance;
    };
    // The installed flag and the usable instance are separate answers. Without the command-line
    // converter the suite counts as not installed but its library still loads; without the library
    // it counts as installed but there is no instance, and the built-in one does not step in.
    const Case cases[] = {
        {"registered under win32", true, true, "win32", false, true, true, true},
        {"registered only under win64", true, true, "win64", false, true, true, true},
        {"no command-line converter: not installed, library still tried", true, false, "win32", false, true, false,
         true},
        {"registered folder without library", false, true, "win32", false, true, true, false},
        {"built-in asked for: registry not consulted", true, true, "win32", true, false, false, true},
        {"nothing registered", false, false, nullptr, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture object, so the registry is cleared by hand for each.
        // Otherwise the second row would still see the win32 key of the first, and the last row
        // would find a suite although it registers none.
        SetUp();
        const QString suite = MakeSuite(c.library, c.commandLineConverter, c.platform);
        TConverterLibrary converter(c.useBuiltin);
        if (c.expectSuite) {
            EXPECT_EQ(converter.InstallDirectory() + QLatin1Char('/'), suite);
            EXPECT_EQ(converter.DLLFullPath(), suite + HostConverterLibraryName);
            EXPECT_FALSE(converter.BuiltinInstalled());
        } else {
            // Here the directory keeps the trailing slash of ProgramFolder(), unlike the suite's
            // directory above. The rows that end here expect an instance, so the built-in library
            // has to lie in that folder when the tests run.
            EXPECT_EQ(converter.InstallDirectory(), ProgramFolder());
            EXPECT_EQ(converter.DLLFullPath(), ProgramFolder() + BuiltinConverterLibraryName);
            EXPECT_TRUE(converter.BuiltinInstalled());
        }
        EXPECT_EQ(converter.SondexaInstalled(), c.expectInstalled);
        EXPECT_EQ(converter.HasInstance(), c.expectInstance);
    }
}

// An installed tree: the program's folder and the suite's folder where the install puts it, seen from the program.
TEST_F(ConverterLibraryTest, SuiteInstalledWithTheProgramIsFoundWithoutRegistration)
{
    // For registered, "missing" means a key that points to an existing folder with neither library
    // nor command-line converter in it.
    struct Case {
        const char* name;
        bool library, commandLineConverter; // what the installed suite's folder holds
        const char* registered;             // another suite registered (complete, or "missing"), or null
        bool expectInstalledSuite;
    };
    const Case cases[] = {
        {"installed suite, nothing registered", true, true, nullptr, true},
        {"installed suite without host library: built-in", false, true, nullptr, false},
        {"installed suite without command-line converter: built-in", true, false, nullptr, false},
        {"a registered suite wins", true, true, "complete", false},
        {"a registered suite that is missing still wins", true, true, "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QString root = testutils::MakeScratchFolder(QStringLiteral("installed"));
        const QString program = root + QStringLiteral("lib/quilvane-murelo/");
        ASSERT_TRUE(QDir().mkpath(program));
        // The built-in library is present in each row, so a row that falls back does so by choice
        // of location and not for want of anything else.
        ASSERT_TRUE(QFile::copy(TestConverterPath(), program + BuiltinConverterLibraryName));
        // The suite's folder is derived from the program's folder and comes without a trailing
        // slash, which is why one is added below. The assertions after it keep the two folders
        // apart and inside the scratch tree, so nothing is copied outside it.
        const QString installed = InstalledSuiteFolder(program);
        ASSERT_FALSE(installed.isEmpty());
        ASSERT_FALSE(installed.startsWith(program)) << "the suite has a folder of its own";
        ASSERT_TRUE(installed.startsWith(root)) << "the suite lies inside the installed tree";
        ASSERT_TRUE(QDir().mkpath(installed));
        if (c.library) {
            ASSERT_TRUE(QFile::copy(TestConverterPath(), installed + QLatin1Char('/') + HostConverterLibraryName));
        }
        if (c.commandLineConverter)
            testutils::WriteFile(installed + QLatin1Char('/') + SuiteCommandLineConverterName, "#!/bin/sh\n");
        QString registered;
        if (c.registered) {
            // Both parts are made or neither: a complete suite has library and command-line
            // converter, a missing one only its registration.
            const bool complete = QLatin1String(c.registered) == "complete";
            registered = MakeSuite(complete, complete, "win32");
        }

        TSettingsStore store;
        // Locate takes the store and the program folder as arguments, so a made-up tree can be
        // tried without moving the running program. It only answers where things are; no converter
        // is created here.
        const TConverterLocation location = TConverterLibrary::Locate(false, &store, program);
        if (c.expectInstalledSuite) {
            EXPECT_EQ(location.InstallDirectory, installed);
            EXPECT_EQ(location.DLLFullPath, installed + QLatin1Char('/') + HostConverterLibraryName);
            EXPECT_TRUE(location.SondexaInstalled);
            EXPECT_FALSE(location.SuiteRegistered) << "an installed suite never warns as a missing registration";
        } else if (c.registered) {
            // A registration decides the location even when its folder is empty. Falling back to
            // the installed suite would hide a broken registration, so the missing case keeps the
            // registered folder and only SondexaInstalled turns false.
            EXPECT_EQ(location.InstallDirectory + QLatin1Char('/'), registered);
            EXPECT_TRUE(location.SuiteRegistered);
            EXPECT_EQ(location.SondexaInstalled, QLatin1String(c.registered) == "complete");
        } else {
            EXPECT_EQ(location.InstallDirectory, program);
            EXPECT_EQ(location.DLLFullPath, program + BuiltinConverterLibraryName);
            EXPECT_FALSE(location.SondexaInstalled);
        }
        // Asking for the built-in converter never looks at either suite.
        const TConverterLocation builtin = TConverterLibrary::Locate(true, &store, program);
        EXPECT_EQ(builtin.DLLFullPath, program + BuiltinConverterLibraryName);
        EXPECT_TRUE(builtin.BuiltinInstalled);
    }
}

TEST_F(ConverterLibraryTest, WithoutInstanceEveryWrapperAnswersFalseOrZero)
{
    // A registered folder without the library is the way to get a converter with no instance,
    // since the built-in library is not tried in its place.
    MakeSuite(false, true, "win32");
    TConverterLibrary converter(false);
    ASSERT_FALSE(converter.HasInstance());
    // The strings start filled so that the check after GetEncoder shows the outputs being cleared
    // on failure, not merely left alone.
    QString a = QStringLiteral("x"), b = QStringLiteral("y"), c = QStringLiteral("z");
    WAVEFORMATEX wfx{};
    WAVEFORMATEXTENSIBLE wfxe{};
    int64_t l = 0, s = 0, r = 0;
    uint32_t bytes = 0;
    int32_t last = 0;
    char buffer[16];
    EXPECT_FALSE(converter.GetEncoder(0, a, b));
    EXPECT_TRUE(a.isEmpty() && b.isEmpty());
    EXPECT_FALSE(converter.GetDecoder(0, a, b, c));
    EXPECT_FALSE(converter.ReadIDTag(QStringLiteral("/x"), 0, a, b, nullptr));
    EXPECT_FALSE(converter.ReadAudioProperties(QStringLiteral("/x"), wfx, l, s, r));
    EXPECT_FALSE(converter.ConvertAudio(QStringLiteral("/x"), QStringLiteral("/y"), a, b));
    // Progress stays at 0 without an instance, so a loop that waits for 100 would not end. Callers
    // have to look at the result of ConvertAudio before they start to poll.
    EXPECT_EQ(converter.GetProgress(), 0);
    EXPECT_FALSE(converter.GetLastError(a));
    EXPECT_FALSE(converter.GetLastInfo(a));
    // Wrappers that hand on a library result code answer DAC_RESULT_NOTHING here, while those with
    // a yes or no answer give false.
    EXPECT_EQ(converter.SetCancelled(), DAC_RESULT_NOTHING);
    EXPECT_EQ(converter.SetPause(true), DAC_RESULT_NOTHING);
    EXPECT_EQ(converter.SetPriority(DAC_PRIORITY_NORMAL), DAC_RESULT_NOTHING);
    EXPECT_FALSE(converter.ClearDSPList());
    EXPECT_EQ(converter.DecoderOpenFile(QStringLiteral("/x"), wfxe, l), DAC_RESULT_NOTHING);
    EXPECT_EQ(converter.DecoderDecodeBlock(buffer, sizeof buffer, bytes, last, l), DAC_RESULT_NOTHING);
    EXPECT_EQ(converter.EncoderEncodeBlock(buffer, sizeof buffer, 1), DAC_RESULT_NOTHING);
}

class ConverterWrapperTest : public ConverterLibraryTest {
protected:
    // The base set-up has to run as well, or registrations from other tests would remain. The
    // tests of this class ask for the built-in library, so they need no suite.
    void SetUp() override
    {
        ConverterLibraryTest::SetUp();
        FFolder = testutils::MakeScratchFolder(QStringLiteral("audio"));
    }
    QString FFolder;
};

TEST_F(ConverterWrapperTest, TextOutputsAreCutAtTheirCapacity)
{
    TConverterLibrary converter(true);
    ASSERT_TRUE(converter.HasInstance()) << qPrintable(converter.LoadError());
    // Both lengths must stay above the capacities they test. If a capacity grew past 300 or 5000
    // characters, the expected strings would be longer than what the file holds.
    const QString file = WriteFakeAudio(FFolder, QStringLiteral("long.mp3"),
                                        "tag:" + QByteArray(300, 'e') + "=" + QByteArray(5000, 'v') + "\n");
    QString element, value;
    ASSERT_TRUE(converter.ReadIDTag(file, 0, element, value, nullptr));
    EXPECT_EQ(element, QString(DAC_MAX_CHARS(DAC_CAPACITY_NAME), QLatin1Char('e')));
    EXPECT_EQ(value, QString(DAC_MAX_CHARS(DAC_CAPACITY_TEXT), QLatin1Char('v')));

    QString name, extension, description;
    // Index 3 is the last decoder of the test library, and its description is long enough to be
    // cut. Index 4 then shows how a listing ends: false, with the outputs emptied.
    ASSERT_TRUE(converter.GetDecoder(3, name, extension, description));
    EXPECT_EQ(description.size(), DAC_MAX_CHARS(DAC_CAPACITY_NAME));
    EXPECT_FALSE(converter.GetDecoder(4, name, extension, description));
    EXPECT_TRUE(name.isEmpty() && extension.isEmpty() && description.isEmpty());
}

TEST_F(ConverterWrapperTest, PicturesReachTheStreamOnlyWhenSmallerThanTheBuffer)
{
    struct Case {
        qint64 size;
        bool written;
    };
    // The limit is strict: 1999999 bytes are delivered, 2000000 are not. The sizes on either side
    // of it catch a comparison that is off by one.
    const Case cases[] = {{1, true}, {1999999, true}, {2000000, false}, {2000001, false}};
    TConverterLibrary converter(true);
    ASSERT_TRUE(converter.HasInstance());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QString file = WriteFakeAudio(FFolder, QStringLiteral("pic.mp3"),
                                            "tag:title=Song\npicture=" + QByteArray::number(c.size) + "\n");
        QString element, value;
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        // Four bytes are put in first, leaving the stream positioned after them, so the picture
        // has to be appended and must not replace what the caller already had.
        stream.write("keep");
        ASSERT_TRUE(converter.ReadIDTag(file, 0, element, value, &stream));
        EXPECT_EQ(element, QStringLiteral("title"));
        // A text entry must leave the stream untouched even though one was passed.
        EXPECT_EQ(stream.size(), 4);
        // The picture entry still gives its element name, whether or not the bytes were taken.
        ASSERT_TRUE(converter.ReadIDTag(file, 1, element, value, &stream));
        EXPECT_EQ(element, QStringLiteral("Album art"));
        EXPECT_TRUE(value.isEmpty());
        // For 1999999 the stream grows to 2000003 bytes; for 2000000 it stays at 4.
        EXPECT_EQ(stream.size(), c.written ? 4 + c.size : 4);
        if (c.written) {
            // The test library fills the picture with each byte's index modulo 251. For 1999999
            // bytes the last index is 1999998, which gives 30, so a picture cut short or shifted
            // would show here.
            EXPECT_EQ(uint8_t(stream.data().at(4 + c.size - 1)), uint8_t((c.size - 1) % 251));
        }
        // The file has two entries, 0 and 1, so index 2 ends the listing.
        EXPECT_FALSE(converter.ReadIDTag(file, 2, element, value, &stream));
        EXPECT_TRUE(element.isEmpty());
    }
}

TEST_F(ConverterWrapperTest, WrittenPictureCarriesTheStreamsBytes)
{
    TConverterLibrary converter(true);
    const QString file = WriteFakeAudio(FFolder, QStringLiteral("w.mp3"), "");
    QBuffer stream;
    // The data is set before the stream is opened, because QBuffer ignores setData on an open
    // buffer.
    stream.setData(QByteArray("\x01\x02\x03", 3));
    stream.open(QIODevice::ReadOnly);
    ASSERT_TRUE(converter.WriteIDTag(file, QStringLiteral("Album art"), QString(), &stream));
    // A null stream means no picture, which the test library records as zero bytes with sum 0.
    ASSERT_TRUE(converter.WriteIDTag(file, QStringLiteral("title"), QStringLiteral("T"), nullptr));
    const QByteArray written = testutils::ReadFile(file);
    // The test library notes each write in the file itself. The sum is that of the three bytes, 1
    // + 2 + 3 = 6, so it proves their content and not only their number.
    EXPECT_TRUE(written.contains("written:Album art= picture=3 sum=6")) << written.constData();
    EXPECT_TRUE(written.contains("written:title=T picture=0 sum=0")) << written.constData();
}

TEST_F(ConverterWrapperTest, DecodeBlockPassesTheBufferCapacityIn)
{
    TConverterLibrary converter(true);
    WAVEFORMATEXTENSIBLE wfx{};
    int64_t length = 0;
    const QString file = WriteFakeAudio(FFolder, QStringLiteral("d.wav"), "rate=48000\nchannels=1\n");
    // Opening comes first: the decode call below names no file and works on the one this converter
    // has open.
    ASSERT_EQ(converter.DecoderOpenFile(file, wfx, length), DAC_RESULT_SUCCESS);
    EXPECT_EQ(wfx.Format.nSamplesPerSec, 48000u);
    char buffer[4096];
    uint32_t dataBytes = 7; // whatever the caller had: the wrapper passes the capacity
    int32_t isLast = 0;
    int64_t position = 0;
    ASSERT_EQ(converter.DecoderDecodeBlock(buffer, sizeof buffer, dataBytes, isLast, position), DAC_RESULT_SUCCESS);
    EXPECT_EQ(position, 4096); // the test library reports the capacity it saw
    // The count goes both ways: capacity in, bytes delivered out. The 7 set above turns into 4096
    // on the way in and 2048 on the way back.
    EXPECT_EQ(dataBytes, 2048u);
    EXPECT_EQ(isLast, 1);
}

TEST_F(ConverterWrapperTest, ConversionProgressAndMessages)
{
    TConverterLibrary converter(true);
    const QString source = WriteFakeAudio(FFolder, QStringLiteral("a.flac"), "");
    const QString destination = FFolder + QStringLiteral("a.mp3");
    // The call returns while the conversion is still running. The behaviour option makes the test
    // library hold on until it is cancelled, so the refusal below does not depend on timing.
    ASSERT_TRUE(converter.ConvertAudio(source, destination, QStringLiteral("mp3 (Lame)"),
                                       QStringLiteral("-behaviour=\"hang\"")));
    // A second conversion on the same instance is refused while one runs.
    EXPECT_FALSE(converter.ConvertAudio(source, destination, QStringLiteral("mp3 (Lame)"), QString()));
    EXPECT_EQ(converter.SetCancelled(), DAC_RESULT_SUCCESS);
    // Cancelling only asks for the end, so the test waits for it. Progress reaches 100 after a
    // cancelled or failed conversion too: it means finished, not successful.
    while (converter.GetProgress() < 100)
        QThread::msleep(5);
    QString info;
    ASSERT_TRUE(converter.GetLastInfo(info));
    EXPECT_TRUE(info.startsWith(QStringLiteral("Converting '"))) << info.toStdString();
    // Reading takes the messages away, so a second call finds none, answers false and clears the
    // string.
    EXPECT_FALSE(converter.GetLastInfo(info));
    EXPECT_TRUE(info.isEmpty());

    // The same instance takes a new conversion once the last one has ended.
    ASSERT_TRUE(converter.ConvertAudio(source, destination, QStringLiteral("Flac"),
                                       QStringLiteral("-behaviour=\"fail\" -duration=\"1\"")));
    while (converter.GetProgress() < 100)
        QThread::msleep(5);
    QString error;
    ASSERT_TRUE(converter.GetLastError(error));
    // The message names the source without its folder and extension, a for a.flac.
    EXPECT_EQ(error, QStringLiteral("Error, encoding 'a'"));
    // Messages of the cancelled conversion were already read above, so the two counted here both
    // belong to the failed one.
    ASSERT_TRUE(converter.GetLastInfo(info));
    // Pending messages come oldest first, joined by CR LF.
    EXPECT_EQ(info.split(QStringLiteral("\r\n")).size(), 2) << qPrintable(info);
}

TEST_F(ConverterWrapperTest, ManyConvertersHoldTheLibraryIndependently)
{
    // Each element owns its converter, so erasing the first ten destroys them while the other ten
    // live on.
    std::vector<std::unique_ptr<TConverterLibrary>> pool;
    for (int i = 0; i < 20; ++i)
        pool.push_back(std::make_unique<TConverterLibrary>(true));
    // Freeing some keeps the library loaded for the others.
    pool.erase(pool.begin(), pool.begin() + 10);
    for (auto& converter : pool) {
        QString name, extension;
        // A converter whose library had gone with the erased ones could not answer this. One that
        // never got an instance would fail here too, as GetEncoder then gives false.
        ASSERT_TRUE(converter->GetEncoder(0, name, extension));
        EXPECT_EQ(name, QStringLiteral("mp3 (Lame)"));
        EXPECT_EQ(extension, QStringLiteral(".mp3"));
    }
}

} // namespace
