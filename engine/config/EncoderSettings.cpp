/*
 * Judges, supplies and rewrites encoder settings texts, working from one table that pairs each
 * encoder name with its default and its examples. A check lets settingstokens::Split take the rate
 * and channels tokens out, judges those, then hands the remaining mode part, split at blanks, to
 * the branch for that encoder. Verdicts travel as text, where an empty string means accepted. The
 * rate functions at the end replace the rate token only when the resulting copy would exceed a
 * limit.
 */
#include "EncoderSettings.h"

#include "SettingsTokens.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// CheckModePart compares these names again as literals, so a new or renamed row needs its branch
// there too. A row without one, as "wave" is, accepts only an empty mode part.
struct TEncoderGrammar {
    const char* Name; // lower case
    const char* Default;
    const char* Examples;
};

// The defaults are where each settings panel starts; MP3 keeps the long-standing "-V 6" of a new profile.
const std::array<TEncoderGrammar, 4> Grammars = {{
    {"mp3 (lame)", "-V 6", "-V 2, --abr 192 or -b 320"},
    {"ogg vorbis", "-q=\"0.4\"", "-q=\"4\", -b=\"128\" or --managed -b=\"128\""},
    {"flac", "-5", "-5 (levels -0 to -8)"},
    {"wave", "", "an empty text"},
}};

// Outer blanks and case are ignored, so " FLAC " finds "flac". The pointer leads into the constant
// table and stays valid; it is null for an encoder the table lacks.
const TEncoderGrammar* GrammarOf(const QString& Encoder)
{
    const QString name = Encoder.trimmed().toLower();
    for (const TEncoderGrammar& grammar : Grammars)
        if (name == QLatin1String(grammar.Name))
            return &grammar;
    return nullptr;
}

std::optional<double> Number(const QString& Text)
{
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (!pattern.match(Text).hasMatch())
        return std::nullopt;
    return Text.toDouble();
}

// The text inside NAME="...", or nullopt when the part is not of that form.
std::optional<QString> Quoted(const QString& Part, const QString& Name)
{
    const QString opening = Name + QStringLiteral("=\"");
    // The size test refuses a bare -q=", whose single quote would otherwise count as both the
    // opening and the closing one.
    if (!Part.startsWith(opening) || !Part.endsWith(QLatin1Char('"')) || Part.size() <= opening.size())
        return std::nullopt;
    return Part.mid(opening.size(), Part.size() - opening.size() - 1);
}

// Both bounds are included, and a missing number is out of range. Whole is tested last, so the
// cast only sees values already within the bounds: 192.0 passes, 192.5 does not.
bool InRange(const std::optional<double>& Value, double Low, double High, bool Whole = false)
{
    return Value && *Value >= Low && *Value <= High && (!Whole || *Value == double(int64_t(*Value)));
}

// Empty when the mode part suits the encoder; else what is wrong with it.
QString CheckModePart(const QString& Encoder, const QStringList& Mode)
{
    if (Mode.isEmpty())
        return QString();
    const QString joined = Mode.join(QLatin1Char(' '));
    if (Encoder == QLatin1String("mp3 (lame)")) {
        static const std::array<int, 18> bitRates = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                                     96, 112, 128, 144, 160, 192, 224, 256, 320};
        // Option and value must be separate parts: "-V 2" gives two, while "-V2" is one and ends
        // at the last return of this branch.
        if (Mode.size() == 2 && Mode[0] == QLatin1String("-V"))
            return InRange(Number(Mode[1]), 0, 9.999) ? QString()
                                                      : QStringLiteral("-V takes a quality from 0 to 9.999");
        if (Mode.size() == 2 && Mode[0] == QLatin1String("--abr"))
            return InRange(Number(Mode[1]), 8, 320, true) ? QString()
                                                          : QStringLiteral("--abr takes a bit rate from 8 to 320");
        if (Mode.size() == 2 && Mode[0] == QLatin1String("-b")) {
            const std::optional<double> rate = Number(Mode[1]);
            return rate && std::find(bitRates.begin(), bitRates.end(), *rate) != bitRates.end()
                       ? QString()
                       : QStringLiteral("-b takes one of the bit rates 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, "
                                        "128, 144, 160, 192, 224, 256, 320");
        }
        return QStringLiteral("'%1' is not one of -V, --abr or -b with its value").arg(joined);
    }
    if (Encoder == QLatin1String("ogg vorbis")) {
        // A quality together with --managed skips the -q test, fails the -b one and gets the
        // general message. A blank inside the quotes has already split the value in two, so that
        // is refused as well.
        const bool managed = Mode.size() == 2 && Mode[0] == QLatin1String("--managed");
        if (Mode.size() == 1 || managed) {
            const QString& part = Mode.last();
            if (const std::optional<QString> quality = Quoted(part, QStringLiteral("-q")); quality && !managed)
                return InRange(Number(quality->trimmed()), -1, 10) ? QString()
                                                                   : QStringLiteral("-q takes a quality from -1 to 10");
            if (const std::optional<QString> bitRate = Quoted(part, QStringLiteral("-b")))
                return InRange(Number(bitRate->trimmed()), 32, 500, true)
                           ? QString()
                           : QStringLiteral("-b takes a bit rate from 32 to 500");
        }
        return QStringLiteral("'%1' is not one of -q=\"QUALITY\", -b=\"KBPS\" or --managed -b=\"KBPS\"").arg(joined);
    }
    if (Encoder == QLatin1String("flac")) {
        static const QRegularExpression level(QStringLiteral("^-[0-8]$"));
        return Mode.size() == 1 && level.match(Mode[0]).hasMatch()
                   ? QString()
                   : QStringLiteral("'%1' is not a compression level from -0 to -8").arg(joined);
    }
    return QStringLiteral("'%1' is not taken: only the rate and channels tokens are").arg(joined);
}

} // namespace

bool IsBuiltinEncoder(const QString& Encoder)
{
    return GrammarOf(Encoder) != nullptr;
}

QString DefaultBuiltinEncoderSettings(const QString& Encoder)
{
    // The answer is empty both for "wave" and for an unknown encoder; IsBuiltinEncoder tells them
    // apart.
    const TEncoderGrammar* grammar = GrammarOf(Encoder);
    return grammar ? QString::fromLatin1(grammar->Default) : QString();
}

QString CheckBuiltinEncoderSettings(const QString& Encoder, const QString& Settings)
{
    const TEncoderGrammar* grammar = GrammarOf(Encoder);
    if (!grammar)
        return QString();
    // The tokens are judged as the conversion will read them; whatever it does not take out of the string as a
    // token (a second one, or one it cannot read) would reach the encoder's program.
    const settingstokens::TSettingsParts parts = settingstokens::Split(Settings);
    const int rate = settingstokens::RateOf(parts.RateValue);
    QString problem;
    // A null value counts as no token, so the range applies only to a token that is present.
    if ((!parts.RateValue.isNull() && (rate < 8000 || rate > 192000)) ||
        parts.Mode.contains(settingstokens::RateTokenStart()))
        problem = QStringLiteral("-freq=\"HZ\" takes one sample rate from 8000 to 192000");
    else if ((!parts.ChannelsValue.isNull() && settingstokens::ChannelsOf(parts.ChannelsValue) == 0) ||
             parts.Mode.contains(settingstokens::ChannelsTokenStart()))
        problem = QStringLiteral("-channels=\"...\" takes one of mono or stereo");
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList mode = parts.Mode.split(blanks, Qt::SkipEmptyParts);
    // The mode part is judged only when the tokens passed, so a leftover token is not reported as
    // a bad mode. The table's name is passed because CheckModePart compares exact lower case.
    if (problem.isEmpty())
        problem = CheckModePart(QString::fromLatin1(grammar->Name), mode);
    if (problem.isEmpty())
        return QString();
    // One arg call fills all the markers in a single pass, so a "%3" typed into Settings stays as
    // typed.
    return QStringLiteral("The encoder %1 cannot take the settings '%2': %3. Settings it takes: %4; add "
                          "-freq=\"44100\" or -channels=\"mono\" to change the sample rate or the channels")
        .arg(Encoder.trimmed(), Settings, problem, QString::fromLatin1(grammar->Examples));
}

int RateWithinLimit(int SourceRate, int MaximumRate)
{
    static constexpr std::array<int, 14> Usual = {8000,  11025, 12000, 16000, 22050, 24000,  32000,
                                                  44100, 48000, 64000, 88200, 96000, 176400, 192000};
    int highest = 0;
    // The list must stay ascending, since the last rate that fits wins.
    for (const int rate : Usual)
        if (rate <= MaximumRate)
            highest = rate;
    if (highest == 0)
        return MaximumRate;
    // Within the step from 44.1 to 48 kHz below the highest: a whole divisor of the source's rate is the cleaner
    // conversion.
    for (auto rate = Usual.rbegin(); rate != Usual.rend(); ++rate)
        if (*rate <= highest && SourceRate > 0 && SourceRate % *rate == 0 &&
            int64_t(*rate) * 48000 >= int64_t(highest) * 44100)
            return *rate;
    // A 64000 source under 48000 ends here: 32000 divides it but lies too far below 48000. So does
    // a source rate of 0 or less.
    return highest;
}

QString BuiltinSettingsWithinRate(const QString& Encoder, const QString& Settings, int SourceRate, int MaximumRate)
{
    // A limit of 0 or less means no limit.
    if (!GrammarOf(Encoder) || MaximumRate <= 0)
        return Settings;
    const int asked = settingstokens::Rate(Settings);
    // Without a rate token the source's rate decides: a 96000 source under 48000 is rewritten, but
    // with -freq="44100" it is left alone.
    if ((asked > 0 ? asked : SourceRate) <= MaximumRate)
        return Settings;
    return settingstokens::WithRate(Settings, RateWithinLimit(SourceRate, MaximumRate));
}
