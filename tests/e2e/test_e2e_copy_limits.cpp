// "murelo --once" with a FLAC profile that copies FLAC sources as they are, for a device that plays 16-bit, 48 kHz
// files at most: real FLAC sources finer than that are converted, with the copies really within the limits (read
// from their STREAMINFO), and the others copied byte for byte. "profile show" tells the limits.

#include "e2e_support.h"
#include "testutils.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using ::testing::HasSubstr;

namespace {

struct TStreamInfo {
    int Rate = 0;
    int Bits = 0;
};

// From the STREAMINFO block that every FLAC file starts with, read without the program's own libraries.
TStreamInfo ReadStreamInfo(const QString& Path)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(42);
    if (head.size() < 42 || !head.startsWith("fLaC"))
        return {};
    const auto byte = [&](int Index) { return uint32_t(uint8_t(head[Index])); };
    // After the marker and the block header: block sizes (4 bytes), frame sizes (6), then 20 bits of rate, 3 of
    // channels, 5 of bits per sample less one.
    TStreamInfo info;
    info.Rate = int((byte(18) << 12) | (byte(19) << 4) | (byte(20) >> 4));
    info.Bits = int((((byte(20) & 1) << 4) | (byte(21) >> 4)) + 1);
    return info;
}

struct TLimitCase {
    const char* Name;
    int Rate;
    int Bits;
    bool Copied;
    int CopyRate;
};

class CopyLimits : public e2e::TMirrorTest {};

TEST_F(CopyLimits, CopiesFinerThanTheDevicePlaysAreConvertedWithinItsLimits)
{
    const std::vector<TLimitCase> cases = {
        {"hires", 96000, 24, false, 48000},
        {"cd", 44100, 16, true, 44100},
        {"deep", 44100, 24, false, 44100},
        // The source's own family of rates: 44.1 kHz, not 48 kHz.
        {"double", 88200, 16, false, 44100},
    };
    for (const TLimitCase& c : cases) {
        fixtures::TPCMFormat format;
        format.Rate = c.Rate;
        format.Bits = c.Bits;
        format.Seconds = 0.5;
        ASSERT_EQ(fixtures::MakeAudio(Source + QString::fromLatin1(c.Name) + QStringLiteral(".flac"), format),
                  QString());
        ASSERT_EQ(ReadStreamInfo(Source + QString::fromLatin1(c.Name) + QStringLiteral(".flac")).Bits, c.Bits);
    }
    AddProfile({QStringLiteral("--encoder"), QStringLiteral("Flac"), QStringLiteral("--copy-same-format"),
                QStringLiteral("--max-sample-rate"), QStringLiteral("48000"), QStringLiteral("--max-bit-depth"),
                QStringLiteral("16")});
    const e2e::TRunResult show = Home.Run({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("1")});
    EXPECT_THAT(Text(show.Out), HasSubstr("Maximum sample rate and bit depth for copy: 48000 Hz, 16 bits"));

    const e2e::TRunResult run = Home.Run({QStringLiteral("--once")});
    ASSERT_EQ(run.ExitCode, 0) << Text(run.Out) << Text(run.Err.right(3000));
    const e2e::TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 3) << Text(run.Out);
    EXPECT_EQ(summary.Copied, 1) << Text(run.Out);
    for (const TLimitCase& c : cases) {
        const QString name = QString::fromLatin1(c.Name) + QStringLiteral(".flac");
        const TStreamInfo copy = ReadStreamInfo(Destination + name);
        EXPECT_EQ(copy.Rate, c.CopyRate) << c.Name;
        EXPECT_EQ(copy.Bits, c.Copied ? c.Bits : 16) << c.Name;
        QFile source(Source + name), made(Destination + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && made.open(QIODevice::ReadOnly)) << c.Name;
        EXPECT_EQ(source.readAll() == made.readAll(), c.Copied) << c.Name;
    }
}

} // namespace
