/*
 * Supplies the Ogg value tables and reads the quoted options of a settings string. The base class
 * looks the value up in the row for the chosen mode and builds the string from that row, so text
 * that is not in the table never reaches the output.
 */
#include "OggSettingsPanel.h"

namespace {

const QStringList BitRates = {QStringLiteral("48"),  QStringLiteral("64"),  QStringLiteral("80"),
                              QStringLiteral("96"),  QStringLiteral("112"), QStringLiteral("128"),
                              QStringLiteral("160"), QStringLiteral("192"), QStringLiteral("224"),
                              QStringLiteral("256"), QStringLiteral("350"), QStringLiteral("500")};

// Indexed by TTargetType, so the rows must stay in the order VBR, ABR, CBR, and BitRates must be
// initialised first. Position 5 is "0.4" with an estimate of 128 in the first row, and "128" in
// the others.
const TTargetTable Tables[] = {
    {{QStringLiteral("-0.1"), QStringLiteral("0"), QStringLiteral("0.1"), QStringLiteral("0.2"), QStringLiteral("0.3"),
      QStringLiteral("0.4"), QStringLiteral("0.5"), QStringLiteral("0.6"), QStringLiteral("0.7"), QStringLiteral("0.8"),
      QStringLiteral("0.9"), QStringLiteral("1")},
     5,
     QStringLiteral("-q=\"%1\""),
     QStringLiteral("Variable bitrate quality: -V %1   [estimated bitrate: %2kbps]"),
     {48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 350, 500}},
    {BitRates, 5, QStringLiteral("-b=\"%1\""), QStringLiteral("Average bitrate: %1kbps"), {}},
    {BitRates, 5, QStringLiteral("--managed -b=\"%1\""), QStringLiteral("Constant bitrate: %1kbps"), {}},
};

// The double-quoted text after Opening (which ends with the opening quote); null when Opening is missing, empty when
// the closing quote is.
QString QuotedValue(const QString& Value, const QString& Opening)
{
    const qsizetype opening = Value.indexOf(Opening);
    if (opening < 0)
        return QString();
    const qsizetype start = opening + Opening.size();
    const qsizetype close = Value.indexOf(QLatin1Char('"'), start);
    // An empty but non-null string, so that callers can tell a missing closing quote from a
    // missing option.
    return close < 0 ? QStringLiteral("") : Value.mid(start, close - start).trimmed();
}

} // namespace

TOggSettingsPanel::TOggSettingsPanel(QWidget* Parent) : TTargetSettingsPanel(QStringLiteral("OGG"), Parent)
{
    // Needs this class's Table, which the base constructor cannot reach yet; the null text selects
    // -q="0.4".
    SetTarget(ttVBR, QString());
}

const TTargetTable& TOggSettingsPanel::Table(TTargetType Target) const
{
    return Tables[Target];
}

void TOggSettingsPanel::SetSettings(const QString& Value)
{
    TTargetType target = FTargetType;
    QString value = FEncodingValue;
    if (Value.contains(QLatin1String("-b"))) {
        target = Value.contains(QLatin1String("--managed")) ? ttCBR : ttABR;
        value = QuotedValue(Value, QStringLiteral("-b=\""));
        // Used when -b is present without =" after it, as in -b 128. An unclosed quote leaves the
        // value empty, and SetTarget then takes the default position, 128.
        if (value.isNull())
            value = QStringLiteral("160");
    } else if (const QString quality = QuotedValue(Value, QStringLiteral("-q=\"")); !quality.isNull()) {
        target = ttVBR;
        // "4" is not in the table, so SetTarget lands on the default position, "0.4".
        value = quality.isEmpty() ? QStringLiteral("4") : quality;
    }
    // Anything else keeps the mode and value the panel has.
    SetTarget(target, value);
    SetLists(Value);
}
