/*
 * Turns a settings text into an ordered list of key and value pairs and back. Parse splits the
 * text, checks each entry and stores it through SetValue, so a repeated key overwrites the earlier
 * value. Values are held unescaped; Text escapes them again.
 */
#include "SettingsText.h"

#include "SuiteCommon.h"

#include <QStringList>

#include <csignal>
#include <pthread.h>

namespace {

QString Unescape(QString Value)
{
    Value.replace(QStringLiteral("{sc}"), QStringLiteral(";"));
    Value.replace(QStringLiteral("{qt}"), QStringLiteral("\""));
    return Value;
}

QString Escape(QString Value)
{
    Value.replace(QStringLiteral(";"), QStringLiteral("{sc}"));
    Value.replace(QStringLiteral("\""), QStringLiteral("{qt}"));
    return Value;
}

} // namespace

std::optional<TSxSettings> TSxSettings::Parse(const QString& Text, QString* Error)
{
    // Entries end at a ";" outside double quotes; a value may be quoted as a whole, as the encoders' settings may
    // ("gain=\"-1\"", "label=\"a;b\""), and the quotes are not part of it.
    QStringList Parts(1);
    bool Quoted = false;
    for (const QChar C : Text) {
        if (C == u'"')
            Quoted = !Quoted;
        // The quotes stay in the part for the later checks: a="x;y";b=1 splits into a="x;y" and
        // b=1.
        if (C == u';' && !Quoted)
            Parts.append(QString());
        else
            Parts.last() += C;
    }
    if (Quoted) {
        if (Error)
            *Error = QStringLiteral("Unmatched double quote in the settings '%1'").arg(SxExcerpt(Text));
        return std::nullopt;
    }
    TSxSettings Result;
    for (const QString& Part : Parts) {
        const QString Entry = Part.trimmed();
        // A doubled or trailing ";" leaves an empty part, which is no error; an empty text gives
        // an empty list.
        if (Entry.isEmpty())
            continue;
        // Only the first "=" separates: a=b=c gives key a with value b=c.
        const qsizetype Equals = Entry.indexOf(QLatin1Char('='));
        const QString Key = Equals < 0 ? QString() : Entry.left(Equals).trimmed();
        if (Key.isEmpty() || Key.contains(u'"')) {
            if (Error)
                *Error = QStringLiteral("Invalid setting '%1': expected key=value").arg(SxExcerpt(Entry));
            return std::nullopt;
        }
        QString Value = Entry.mid(Equals + 1).trimmed();
        if (Value.size() >= 2 && Value.startsWith(u'"') && Value.endsWith(u'"') && Value.count(u'"') == 2)
            Value = Value.mid(1, Value.size() - 2);
        else if (Value.contains(u'"')) {
            if (Error)
                *Error = QStringLiteral("Invalid setting '%1': a quote may only enclose the whole value")
                             .arg(SxExcerpt(Entry));
            return std::nullopt;
        }
        // Unescaped only after the quote check, so that a "{qt}" in the value does not count as a
        // quote.
        Result.SetValue(Key, Unescape(Value));
    }
    return Result;
}

bool TSxSettings::Contains(const QString& Key) const
{
    for (const auto& [Name, Value] : FEntries)
        if (Name.compare(Key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TSxSettings::Value(const QString& Key, const QString& Default) const
{
    for (const auto& [Name, Value] : FEntries)
        if (Name.compare(Key, Qt::CaseInsensitive) == 0)
            return Value;
    return Default;
}

std::optional<double> TSxSettings::Number(const QString& Key) const
{
    if (!Contains(Key))
        return std::nullopt;
    bool Ok = false;
    // QString reads numbers in the C locale, so the decimal sign is a point whatever the user's
    // locale.
    const double Result = Value(Key).toDouble(&Ok);
    if (!Ok)
        return std::nullopt;
    return Result;
}

std::optional<int64_t> TSxSettings::Integer(const QString& Key) const
{
    if (!Contains(Key))
        return std::nullopt;
    bool Ok = false;
    // Takes whole decimal numbers only: "1.5" gives nullopt here but 1.5 from Number.
    const qlonglong Result = Value(Key).toLongLong(&Ok);
    if (!Ok)
        return std::nullopt;
    return Result;
}

// A known key keeps its place and first spelling: A=1;b=2;a=3 parses to A=3;b=2.
void TSxSettings::SetValue(const QString& Key, const QString& Value)
{
    for (auto& [Name, Held] : FEntries)
        if (Name.compare(Key, Qt::CaseInsensitive) == 0) {
            Held = Value;
            return;
        }
    FEntries.emplace_back(Key, Value);
}

QString TSxSettings::Text() const
{
    QStringList Parts;
    for (const auto& [Name, Value] : FEntries)
        Parts << Name + QLatin1Char('=') + Escape(Value);
    return Parts.join(QLatin1Char(';'));
}
