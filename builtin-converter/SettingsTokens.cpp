/*
 * Finds, reads and writes the quoted rate and channels tokens inside an encoder settings string.
 * Reading and removal both go through one search for the first matching token, which yields its
 * text and its span. The text is then judged separately, so a malformed value reads as 0 yet its
 * token is still cut out.
 */
#include "SettingsTokens.h"

namespace settingstokens {

namespace {

const QString RateName = QStringLiteral("freq");
const QString ChannelsName = QStringLiteral("channels");

} // namespace

QString TokenValue(const QString& Settings, const QString& Name, qsizetype* Start, qsizetype* End)
{
    const QString opening = QStringLiteral("-%1=\"").arg(Name);
    const qsizetype start = Settings.indexOf(opening);
    if (start < 0)
        return QString();
    // For `-V2 -freq="44100"` the token starts at 4, the value at 11, the closing quote is at 16
    // and End becomes 17.
    const qsizetype valueStart = start + opening.size();
    const qsizetype close = Settings.indexOf(QLatin1Char('"'), valueStart);
    if (close < 0)
        return QString();
    if (Start)
        *Start = start;
    if (End)
        *End = close + 1;
    return Settings.mid(valueStart, close - valueStart);
}

int RateOf(const QString& Value)
{
    bool ok = false;
    const int rate = Value.trimmed().toInt(&ok);
    // Text that overflows an int fails the conversion and also gives 0.
    return ok && rate > 0 ? rate : 0;
}

int ChannelsOf(const QString& Value)
{
    const QString mode = Value.trimmed().toLower();
    if (mode == QLatin1String("mono"))
        return 1;
    if (mode == QLatin1String("stereo"))
        return 2;
    return 0;
}

int Rate(const QString& Settings)
{
    return RateOf(TokenValue(Settings, RateName));
}

int Channels(const QString& Settings)
{
    return ChannelsOf(TokenValue(Settings, ChannelsName));
}

TSettingsParts Split(const QString& Settings)
{
    TSettingsParts parts;
    parts.RateValue = TokenValue(Settings, RateName);
    parts.ChannelsValue = TokenValue(Settings, ChannelsName);
    QString rest = Settings;
    for (const QString& name : {RateName, ChannelsName}) {
        qsizetype start = 0, end = 0;
        // Searched in the shrinking rest, since the first removal shifts later positions. An empty
        // value is not null, so `-freq=""` is removed too.
        if (!TokenValue(rest, name, &start, &end).isNull())
            rest.remove(start, end - start);
    }
    parts.Mode = rest.trimmed();
    return parts;
}

QString WithRate(const QString& Settings, int Rate)
{
    QString settings = Settings;
    qsizetype start = 0, end = 0;
    if (!TokenValue(settings, RateName, &start, &end).isNull())
        settings.remove(start, end - start);
    return settings.trimmed() + RateToken(Rate);
}

QString RateToken(int Rate)
{
    return QStringLiteral(" -%1=\"%2\"").arg(RateName).arg(Rate);
}

QString ChannelsToken(int Channels)
{
    // Every count other than 1 is written as stereo.
    return QStringLiteral(" -%1=\"%2\"")
        .arg(ChannelsName, Channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
}

QString RateTokenStart()
{
    return QStringLiteral("-%1=").arg(RateName);
}

QString ChannelsTokenStart()
{
    return QStringLiteral("-%1=").arg(ChannelsName);
}

} // namespace settingstokens
