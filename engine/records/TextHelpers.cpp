/*
 * Pure text conversions: each function builds its result from its arguments and signals unusable
 * input by an empty text or 0, not by an error. The escaping pairs work by plain replacement
 * through StringReplaceAll, so that quotes and semicolons can stand inside texts that
 * GetQuotedOption and SplitList later cut at those very characters. PrintLine passes its text
 * through EscapeControlCharacters before it adds its own line break.
 */
#include "TextHelpers.h"

#include <algorithm>
#include <cstdio>

namespace {

// What EscapeControlCharacters writes as an escape. The separators end a line in editors and text widgets, though a
// terminal shows them as they are.
bool IsControlCharacter(char16_t Unit)
{
    return Unit < 0x20 || (Unit >= 0x7F && Unit <= 0x9F) || Unit == 0x2028 || Unit == 0x2029;
}

} // namespace

QString StringReplaceAll(const QString& Source, const QString& Find, const QString& Replacement)
{
    // Qt would insert the replacement around every character when asked to find an empty text.
    if (Find.isEmpty())
        return Source;
    QString result = Source;
    // Qt replaces left to right and resumes after each replacement, so replaced text is never scanned again.
    result.replace(Find, Replacement, Qt::CaseSensitive);
    return result;
}

QString EscapeQuotes(const QString& Input, bool Decode)
{
    if (!Decode)
        return StringReplaceAll(Input, QStringLiteral("\""), QStringLiteral("{qt}"));
    // The quotes that delimit an option may still stand around the text; they are dropped before decoding.
    const QString withoutQuotes = StringReplaceAll(Input, QStringLiteral("\""), QString());
    // Decoding must come second, or the quotes it restores would be dropped with the delimiters:
    // "a {qt}b{qt}" with its outer quotes becomes a "b".
    return StringReplaceAll(withoutQuotes, QStringLiteral("{qt}"), QStringLiteral("\""));
}

// The encoded text holds no ";" and so stays a single item when SplitList cuts the list around it.
QString EscapeSemicolons(const QString& Input, bool Decode)
{
    if (Decode)
        return StringReplaceAll(Input, QStringLiteral("{sc}"), QStringLiteral(";"));
    return StringReplaceAll(Input, QStringLiteral(";"), QStringLiteral("{sc}"));
}

// Characters are dropped, not replaced: "AC/DC: Live." becomes "ACDC Live". The full stop goes
// too, so an extension has to be added after this call, and path separators do not survive. The
// result can be empty.
QString RemoveIllegalFileNameChars(const QString& Input)
{
    static const QString illegal = QStringLiteral("\\/:*?\"<>|.");
    QString result;
    result.reserve(Input.size());
    for (const QChar c : Input) {
        if (!illegal.contains(c))
            result.append(c);
    }
    return result;
}

QString RefusedNameReason(const QString& Name)
{
    static const QString refused = QStringLiteral("\"*:<>?\\|");
    QStringList parts;
    bool control = false;
    for (const QChar c : Name) {
        // Control characters are only noted here and named once at the end, since they cannot be
        // shown between quotes.
        if (IsControlCharacter(c.unicode()))
            control = true;
        else if (refused.contains(c) && !parts.contains(QLatin1Char('\'') + c + QLatin1Char('\'')))
            parts.append(QLatin1Char('\'') + c + QLatin1Char('\''));
    }
    if (control)
        parts.append(QStringLiteral("control characters"));
    // The last part is taken off so that "or" can stand before it: "a:b?c:" gives "':' or '?'",
    // three parts give "':', '?' or '*'". A single part is used alone.
    if (!parts.isEmpty()) {
        const QString last = parts.takeLast();
        const QString listed =
            parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
        return QStringLiteral("the destination's file system does not allow %1 in names").arg(listed);
    }
    // Reached only when no character was refused, so a bad ending is reported only for an
    // otherwise acceptable name. Name.back() needs a non-empty name, which the endsWith tests
    // ensure.
    if (Name.endsWith(QLatin1Char('.')) || Name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("the destination's file system does not allow names that end in '%1'").arg(Name.back());
    return QString();
}

QString EscapeControlCharacters(const QString& Text)
{
    // Most lines hold nothing to escape: they are handed back as they are, without a copy.
    const auto first =
        std::find_if(Text.cbegin(), Text.cend(), [](QChar c) { return IsControlCharacter(c.unicode()); });
    if (first == Text.cend())
        return Text;
    // The part before the first hit is known to need no escape and is copied in one go; the loop
    // starts at the hit.
    QString result = Text.first(first - Text.cbegin());
    result.reserve(Text.size() + 16);
    for (auto it = first; it != Text.cend(); ++it) {
        const char16_t unit = it->unicode();
        if (!IsControlCharacter(unit))
            result.append(*it);
        else if (unit == u'\n')
            result.append(QLatin1String("\\n"));
        else if (unit == u'\r')
            result.append(QLatin1String("\\r"));
        else if (unit == u'\t')
            result.append(QLatin1String("\\t"));
        else if (unit > 0xFF)
            result.append(QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0')));
        else
            result.append(QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0')));
    }
    return result;
}

void PrintLine(std::FILE* Stream, const QString& Text)
{
    // The line break is added after escaping, or it would be escaped as well. The converted bytes
    // are a temporary that lives until fputs returns.
    std::fputs((EscapeControlCharacters(Text) + QLatin1Char('\n')).toLocal8Bit().constData(), Stream);
    std::fflush(Stream);
}

QString ZeroPad(int32_t Number, int32_t Digits)
{
    // Widened first so that the magnitude of the smallest Int32 is representable.
    const qint64 value = Number;
    // Digits counts the figures without the sign: -7 with 3 gives "-007". A longer number is not
    // cut, so 1234 with 2 stays "1234", and a negative Digits pads nothing.
    const QString digits =
        QString::number(value < 0 ? -value : value).rightJustified(qMax(Digits, 0), QLatin1Char('0'));
    return value < 0 ? QStringLiteral("-") + digits : digits;
}

int32_t LeadingNumber(const QString& Input)
{
    qsizetype length = 0;
    // Only the ASCII digits count, and only from the very start: "3/12" gives 3, while " 3", "-5"
    // and "A3" give 0. A result of 0 therefore does not tell a real zero from a text without a
    // number.
    while (length < Input.size() && Input.at(length) >= QLatin1Char('0') && Input.at(length) <= QLatin1Char('9'))
        ++length;
    if (length == 0)
        return 0;
    // A run too long for an Int32 is no usable number either.
    bool ok = false;
    const int value = Input.left(length).toInt(&ok);
    return ok ? value : 0;
}

QString YesNoText(bool Value)
{
    return Value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// ShellExecute reports success by a value above 32; such a value, like any other code not listed,
// gives an empty text.
QString ShellExecuteErrorText(int32_t ErrorCode)
{
    switch (ErrorCode) {
    case 0:
        return QStringLiteral("The operating system is out of memory or resources.");
    case 2:
        return QStringLiteral("The specified file was not found.");
    case 3:
        return QStringLiteral("The specified path was not found.");
    case 5:
        return QStringLiteral("Windows 95 only: The operating system denied access to the specified file.");
    case 8:
        return QStringLiteral("Windows 95 only: There was not enough memory to complete the operation.");
    case 10:
        return QStringLiteral("Wrong Windows version.");
    case 11:
        return QStringLiteral("The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).");
    case 12:
        return QStringLiteral("Application was designed for a different operating system.");
    case 13:
        return QStringLiteral("Application was designed for MS-DOS 4.0.");
    case 15:
        return QStringLiteral("Attempt to load a real-mode program.");
    case 16:
        return QStringLiteral("Attempt to load a second instance of an application with non-readonly data segments.");
    case 19:
        return QStringLiteral("Attempt to load a compressed application file.");
    case 20:
        return QStringLiteral("Dynamic-link library (DLL) file failure.");
    case 26:
        return QStringLiteral("A sharing violation occurred.");
    case 27:
        return QStringLiteral("The filename association is incomplete or invalid.");
    case 28:
        return QStringLiteral("The DDE transaction could not be completed because the request timed out.");
    case 29:
        return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral(
            "The DDE transaction could not be completed because other DDE transactions were being processed.");
    case 31:
        return QStringLiteral("There is no application associated with the given filename extension.");
    case 32:
        return QStringLiteral("Windows 95 only: The specified dynamic-link library was not found.");
    default:
        return QString();
    }
}

QStringList SplitList(const QString& Text)
{
    // Without this test Qt's split would return one empty item for an empty text.
    if (Text.isEmpty())
        return {};
    // Strict: an empty item between two separators (or after a trailing one) stays an empty item, so that the
    // positions of the other items never shift.
    return Text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

QString GetQuotedOption(const QString& Input, const QString& Key)
{
    // The dash, "=" and opening quote belong to the search text, so a longer key that merely
    // begins with Key is not matched. For tag in -tag="genre" the search text is 6 characters
    // long, the value runs from 6 to the quote at 11, and "genre" is returned. The first
    // occurrence wins.
    const QString opening = QStringLiteral("-%1=\"").arg(Key);
    const qsizetype start = Input.indexOf(opening);
    if (start < 0)
        return QString();
    const qsizetype valueStart = start + opening.size();
    const qsizetype valueEnd = Input.indexOf(QLatin1Char('"'), valueStart);
    if (valueEnd < 0)
        return QString();
    return Input.mid(valueStart, valueEnd - valueStart);
}
