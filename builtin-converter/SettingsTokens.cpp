/*
 * Finds quoted -NAME="value" tokens in a settings string and builds such tokens for rate and
 * channels, with Rate and Channels both reading through TokenValue.
 */
#include "SettingsTokens.h"

namespace settingstokens {

QString TokenValue(const QString& Settings, const QString& Name, qsizetype* Start, qsizetype* End)
{
    const QString opening = QStringLiteral("-%1=\"").arg(Name);
    const qsizetype start = Settings.indexOf(opening);
    if (start < 0)
        return QString();
    // With a leading blank, -freq="44100" gives start 1, valueStart 8 and close 13, so five
    // characters are returned and End becomes 14.
    const qsizetype valueStart = start + opening.size();
    const qsizetype close = Settings.indexOf(QLatin1Char('"'), valueStart);
    if (close < 0)
        return QString();
    // Start and End are written only for a complete token; otherwise they keep the caller's
    // values.
    if (Start)
        *Start = start;
    if (End)
        *End = close + 1;
    return Settings.mid(valueStart, close - valueStart);
}

int Rate(const QString& Settings)
{
    bool ok = false;
    const int rate = TokenValue(Settings, QStringLiteral("freq")).trimmed().toInt(&ok);
    return ok && rate > 0 ? rate : 0;
}

int Channels(const QString& Settings)
{
    const QString mode = TokenValue(Settings, QStringLiteral("channels")).trimmed().toLower();
    if (mode == QLatin1String("mono"))
        return 1;
    if (mode == QLatin1String("stereo"))
        return 2;
    return 0;
}

QString RateToken(int Rate)
{
    return QStringLiteral(" -freq=\"%1\"").arg(Rate);
}

QString ChannelsToken(int Channels)
{
    return QStringLiteral(" -channels=\"%1\"").arg(Channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
}

} // namespace settingstokens
