/*
 * Builds the effect object for a plug-in kind and supplies the text helpers that turn settings
 * into checked numbers and back. A settings text first goes through SplitSettings, which yields
 * lower-cased pairs; ReadNumber and ReadInteger then pick single keys out of them. On refusal each
 * of these fills Error and returns false, so calls can be chained and stop at the first failure.
 */
#include "DSPEffect.h"

#include "ChannelCountEffect.h"
#include "ReplayGainEffect.h"
#include "ResampleEffect.h"
#include "SuiteCommon.h"
#include "VolumeEffect.h"

#include <QStringList>

#include <cmath>
#include <map>

std::unique_ptr<TDSPEffect> CreateDSPEffect(TDSPKind Kind)
{
    switch (Kind) {
    case TDSPKind::Volume:
        return std::make_unique<TVolumeEffect>();
    case TDSPKind::Resample:
        return std::make_unique<TResampleEffect>();
    case TDSPKind::ChannelCount:
        return std::make_unique<TChannelCountEffect>();
    case TDSPKind::ReplayGain:
        return std::make_unique<TReplayGainEffect>();
    }
    return nullptr;
}

bool TDSPEffect::SplitSettings(const QString& Text, const QStringList& Keys, std::map<QString, QString>& Pairs,
                               QString& Error)
{
    Pairs.clear();
    const std::optional<TSxSettings> settings = TSxSettings::Parse(Text, &Error);
    if (!settings)
        return false;
    for (const auto& [name, value] : settings->Entries()) {
        const QString key = name.toLower();
        // Keys must be given in lower case, because the name is lowered before this lookup.
        if (!Keys.contains(key)) {
            Error = QStringLiteral("Unknown setting '%1' (known: %2)").arg(name, Keys.join(QStringLiteral(", ")));
            return false;
        }
        Pairs[key] = value; // a key given twice: the last one holds
    }
    return true;
}

QString TDSPEffect::NumberText(double Value)
{
    QString text = QString::number(Value, 'f', 3);
    while (text.endsWith(QLatin1Char('0')) && text.at(text.size() - 2) != QLatin1Char('.'))
        text.chop(1);
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

// A missing key succeeds and leaves Value alone, so the caller must preset it with the default.
bool TDSPEffect::ReadNumber(const std::map<QString, QString>& Pairs, const QString& Key, double Low, double High,
                            double& Value, QString& Error)
{
    const auto found = Pairs.find(Key);
    if (found == Pairs.end())
        return true;
    bool ok = false;
    const double number = found->second.toDouble(&ok);
    // Text such as "nan" converts successfully and passes both range comparisons, so finiteness
    // needs its own test.
    if (!ok || !std::isfinite(number) || number < Low || number > High) {
        Error = QStringLiteral("Setting %1=%2 is not a number from %3 to %4")
                    .arg(Key, found->second, QString::number(Low), QString::number(High));
        return false;
    }
    Value = number;
    return true;
}

bool TDSPEffect::ReadInteger(const std::map<QString, QString>& Pairs, const QString& Key, int Low, int High, int& Value,
                             QString& Error)
{
    const auto found = Pairs.find(Key);
    if (found == Pairs.end())
        return true;
    bool ok = false;
    const int number = found->second.toInt(&ok);
    if (!ok || number < Low || number > High) {
        Error = QStringLiteral("Setting %1=%2 is not a whole number from %3 to %4")
                    .arg(Key, found->second)
                    .arg(Low)
                    .arg(High);
        return false;
    }
    Value = number;
    return true;
}
