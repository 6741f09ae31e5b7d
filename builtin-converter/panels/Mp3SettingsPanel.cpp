/*
 * Supplies the lame value tables and finds the mode and value in a settings string. The base class
 * does the rest: SetTarget looks the value up in the table this class returns, and Settings builds
 * the string from the same row.
 */
#include "Mp3SettingsPanel.h"

namespace {

const QStringList BitRates = {
    QStringLiteral("32"),  QStringLiteral("40"),  QStringLiteral("48"),  QStringLiteral("56"),  QStringLiteral("64"),
    QStringLiteral("80"),  QStringLiteral("96"),  QStringLiteral("112"), QStringLiteral("128"), QStringLiteral("160"),
    QStringLiteral("192"), QStringLiteral("224"), QStringLiteral("256"), QStringLiteral("320")};

// Rows follow the order of TTargetType, which indexes them. BitRates must stay defined above,
// because objects in one file are initialised in order. Position 10 of the first row is "4" with
// an estimate of 160; position 9 of BitRates is "160".
const TTargetTable Tables[] = {
    {{QStringLiteral("9"), QStringLiteral("8.5"), QStringLiteral("8"), QStringLiteral("7.5"), QStringLiteral("7"),
      QStringLiteral("6.5"), QStringLiteral("6"), QStringLiteral("5.5"), QStringLiteral("5"), QStringLiteral("4.5"),
      QStringLiteral("4"), QStringLiteral("3.5"), QStringLiteral("3"), QStringLiteral("2.5"), QStringLiteral("2"),
      QStringLiteral("1.5"), QStringLiteral("1"), QStringLiteral("0.5"), QStringLiteral("0")},
     10,
     QStringLiteral("-V %1"),
     QStringLiteral("Variable bitrate quality: -V %1   [estimated bitrate: %2kbps]"),
     {70, 75, 80, 90, 100, 110, 120, 125, 130, 145, 160, 165, 170, 180, 190, 205, 220, 230, 240}},
    {BitRates, 9, QStringLiteral("--abr %1"), QStringLiteral("Average bitrate: %1kbps"), {}},
    {BitRates, 9, QStringLiteral("-b %1"), QStringLiteral("Constant bitrate: %1kbps"), {}},
};

// The word after an option and one blank, up to the next blank; Fallback when nothing follows.
QString OptionValue(const QString& Value, qsizetype OptionStart, qsizetype Skip, const QString& Fallback)
{
    // Skip covers the option and its blank: for --abr 160 -freq="44100" it is 6, the next blank is
    // at 9, and the word is "160".
    const qsizetype start = OptionStart + Skip;
    if (start >= Value.size())
        return Fallback;
    qsizetype end = Value.indexOf(QLatin1Char(' '), start);
    if (end < 0)
        end = Value.size();
    const QString word = Value.mid(start, end - start).trimmed();
    return word.isEmpty() ? Fallback : word;
}

} // namespace

TMp3SettingsPanel::TMp3SettingsPanel(QWidget* Parent) : TTargetSettingsPanel(QStringLiteral("MP3 Lame"), Parent)
{
    // Called here because Table is pure virtual while the base constructor runs. The null text is
    // in no table, so the panel starts at -V 4.
    SetTarget(ttVBR, QString());
}

const TTargetTable& TMp3SettingsPanel::Table(TTargetType Target) const
{
    return Tables[Target];
}

void TMp3SettingsPanel::SetSettings(const QString& Value)
{
    const QString defaultBitRate = QStringLiteral("160");
    // The first option found in the order --abr, -V, -b decides the mode; a text with none of them
    // selects CBR at 160.
    if (const qsizetype abr = Value.indexOf(QLatin1String("--abr")); abr >= 0) {
        SetTarget(ttABR, OptionValue(Value, abr, 6, defaultBitRate));
    } else if (const qsizetype vbr = Value.indexOf(QLatin1String("-V")); vbr < 0) {
        const qsizetype cbr = Value.indexOf(QLatin1String("-b"));
        SetTarget(ttCBR, cbr < 0 ? defaultBitRate : OptionValue(Value, cbr, 3, defaultBitRate));
    } else {
        SetTarget(ttVBR, OptionValue(Value, vbr, 3, QStringLiteral("4")));
    }
    SetLists(Value);
}
