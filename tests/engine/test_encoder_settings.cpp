// The settings texts the built-in encoders take: each encoder's default, what its program accepts, and what it
// refuses with a message that shows settings it takes.

#include "EncoderSettings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct TSettingsCase {
    const char* Encoder;
    const char* Settings;
    const char* Refusal; // part of the message; nullptr when the settings are taken
};

class EncoderSettingsTest : public ::testing::TestWithParam<TSettingsCase> {};

// A case is named by its outcome, encoder and settings, each run of other characters one '_':
// "Refused_ogg_vorbis_q_11".
std::string CaseName(const ::testing::TestParamInfo<TSettingsCase>& info)
{
    std::string name = info.param.Refusal ? "Refused" : "Taken";
    for (const char* text : {info.param.Encoder, info.param.Settings}) {
        bool gap = true;
        for (; *text; ++text) {
            if (!std::isalnum(static_cast<unsigned char>(*text))) {
                gap = true;
                continue;
            }
            if (gap)
                name += '_';
            name += *text;
            gap = false;
        }
    }
    return name;
}

TEST_P(EncoderSettingsTest, TakenOrRefusedWithExamples)
{
    const TSettingsCase& c = GetParam();
    const QString message = CheckBuiltinEncoderSettings(QString::fromLatin1(c.Encoder), QString::fromUtf8(c.Settings));
    if (!c.Refusal) {
        EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        return;
    }
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.Refusal))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Settings it takes: "))) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, EncoderSettingsTest,
    ::testing::Values(
        // Taken: every mode of each encoder, with and without the rate and channels tokens, in any case of name.
        TSettingsCase{"mp3 (Lame)", "-V 6", nullptr}, TSettingsCase{"MP3 (LAME)", "-V 0.5", nullptr},
        TSettingsCase{"mp3 (Lame)", "--abr 192 -freq=\"44100\"", nullptr},
        TSettingsCase{"mp3 (Lame)", "-b 320 -freq=\"48000\" -channels=\"mono\"", nullptr},
        TSettingsCase{"mp3 (Lame)", "", nullptr}, TSettingsCase{"ogg vorbis", "-q=\"0.4\"", nullptr},
        TSettingsCase{"ogg vorbis", "-q=\"-1\" -channels=\"Stereo\"", nullptr},
        TSettingsCase{"ogg vorbis", "-b=\"128\"", nullptr},
        TSettingsCase{"ogg vorbis", "--managed -b=\"500\" -freq=\"32000\"", nullptr},
        TSettingsCase{"Flac", "-0", nullptr}, TSettingsCase{"flac", "-8 -channels=\"mono\"", nullptr},
        TSettingsCase{"wave", "-freq=\"44100\"", nullptr},
        // Another library's encoder: not judged here.
        TSettingsCase{"Opus (libopus)", "--bitrate 96", nullptr},
        // Refused: another encoder's settings, values out of range, malformed or doubled tokens.
        TSettingsCase{"ogg vorbis", "-V 6", "-q=\"4\""}, TSettingsCase{"mp3 (Lame)", "-q=\"4\"", "-V 2"},
        TSettingsCase{"mp3 (Lame)", "-V 10", "0 to 9.999"}, TSettingsCase{"mp3 (Lame)", "-V", "-V 2"},
        TSettingsCase{"mp3 (Lame)", "-b 130", "128, 144"}, TSettingsCase{"mp3 (Lame)", "--abr 400", "8 to 320"},
        TSettingsCase{"mp3 (Lame)", "-V 2 --preset insane", "-V 2"},
        TSettingsCase{"ogg vorbis", "-q=\"11\"", "-1 to 10"}, TSettingsCase{"ogg vorbis", "-q 4", "-q=\"QUALITY\""},
        TSettingsCase{"ogg vorbis", "--managed -q=\"4\"", "--managed"},
        TSettingsCase{"ogg vorbis", "-b=\"20\"", "32 to 500"}, TSettingsCase{"Flac", "-9", "-0 to -8"},
        TSettingsCase{"Flac", "-V 6", "-5"}, TSettingsCase{"wave", "-5", "only the rate and channels"},
        TSettingsCase{"Flac", "-5 -freq=\"fast\"", "8000 to 192000"},
        TSettingsCase{"Flac", "-5 -freq=\"44100\" -freq=\"48000\"", "one sample rate"},
        TSettingsCase{"Flac", "-5 -channels=\"5.1\"", "mono or stereo"},
        // The tokens as the conversion reads them: blanks inside the quotes do not count, and a rate that is not a
        // whole number is no rate at all (the conversion would keep the source's).
        TSettingsCase{"Flac", "-channels=\" Mono \" -5 -freq=\" 32000 \"", nullptr},
        TSettingsCase{"wave", "-freq=\"44100.0\"", "8000 to 192000"}),
    CaseName);

TEST(EncoderDefaults, EachBuiltinEncoderStartsFromSettingsItTakes)
{
    for (const char* encoder : {"mp3 (Lame)", "ogg vorbis", "Flac", "wave"}) {
        const QString name = QString::fromLatin1(encoder);
        EXPECT_TRUE(IsBuiltinEncoder(name)) << encoder;
        EXPECT_TRUE(CheckBuiltinEncoderSettings(name, DefaultBuiltinEncoderSettings(name)).isEmpty()) << encoder;
    }
    EXPECT_EQ(DefaultBuiltinEncoderSettings(QStringLiteral("mp3 (Lame)")), QStringLiteral("-V 6"));
    EXPECT_EQ(DefaultBuiltinEncoderSettings(QStringLiteral("OGG VORBIS")), QStringLiteral("-q=\"0.4\""));
    EXPECT_EQ(DefaultBuiltinEncoderSettings(QStringLiteral("flac")), QStringLiteral("-5"));
    EXPECT_FALSE(IsBuiltinEncoder(QStringLiteral("Opus (libopus)")));
    EXPECT_TRUE(DefaultBuiltinEncoderSettings(QStringLiteral("Opus (libopus)")).isEmpty());
}

struct TRateLimitCase {
    const char* Encoder;
    const char* Settings;
    int SourceRate;
    int MaximumRate;
    const char* Expected;
};

TEST(RateLimit, SettingsAskForARateTheDevicePlays)
{
    const TRateLimitCase cases[] = {
        {"Flac", "-5", 96000, 48000, "-5 -freq=\"48000\""},
        {"Flac", "-5", 88200, 48000, "-5 -freq=\"44100\""}, // the source's own family
        {"Flac", "-5", 96000, 44100, "-5 -freq=\"44100\""},
        {"Flac", "-5", 192000, 40000, "-5 -freq=\"32000\""}, // a rate encoders know, below the limit
        {"Flac", "-5", 44100, 48000, "-5"},                  // within the limit already
        {"Flac", "-freq=\"96000\" -8 -channels=\"mono\"", 44100, 48000, "-8 -channels=\"mono\" -freq=\"44100\""},
        {"Flac", "-5 -freq=\"32000\"", 96000, 48000, "-5 -freq=\"32000\""}, // asks for less already
        {"mp3 (Lame)", "-V 2", 48000, 44100, "-V 2 -freq=\"44100\""},
        {"Opus (libopus)", "--bitrate 96", 96000, 48000, "--bitrate 96"}, // not ours to change
    };
    for (const TRateLimitCase& c : cases)
        EXPECT_EQ(BuiltinSettingsWithinRate(QString::fromLatin1(c.Encoder), QString::fromLatin1(c.Settings),
                                            c.SourceRate, c.MaximumRate),
                  QString::fromLatin1(c.Expected))
            << c.Encoder << " " << c.Settings << " " << c.SourceRate << " " << c.MaximumRate;
}

} // namespace
