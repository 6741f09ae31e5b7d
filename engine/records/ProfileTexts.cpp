/*
 * Converts tag filters and DSP chains between option texts of the form -key="value" and their
 * parts, and fills a tag record from a loose list of tags. Double quotes are encoded when a text
 * is written and decoded when it is read, so they survive the way through ParseTagFilter. Tag
 * names go through CanonicalTagElement before TagDataFromTags compares them, so that synonyms fill
 * the same field.
 */
#include "ProfileTexts.h"

#include "TextHelpers.h"

// Double quotes cannot stand inside an option value (it ends at the first one), so FormatTagFilter writes them as
// "{qt}" and they are decoded here; lists written without any quote in them read as before.
TTagFilter ParseTagFilter(const QString& Entry)
{
    TTagFilter filter;
    // An option that is missing or not closed leaves its field empty; no error is reported here.
    filter.Element = EscapeQuotes(GetQuotedOption(Entry, QStringLiteral("tag")), true);
    filter.ComparisonType = EscapeQuotes(GetQuotedOption(Entry, QStringLiteral("operator")), true);
    filter.Value = EscapeQuotes(GetQuotedOption(Entry, QStringLiteral("value")), true);
    return filter;
}

QString TagFilterDisplayText(const QString& Entry)
{
    const TTagFilter filter = ParseTagFilter(Entry);
    return QStringLiteral("%1 %2 \"%3\"").arg(filter.Element, filter.ComparisonType, filter.Value);
}

QString FormatTagFilter(const TTagFilter& Filter)
{
    // The three texts go into one arg call, which fills all places in a single pass: a "%2" inside
    // a tag value is not taken for a place to fill.
    const QString entry = QStringLiteral("-tag=\"%1\" -operator=\"%2\" -value=\"%3\"")
                              .arg(EscapeQuotes(Filter.Element, false), EscapeQuotes(Filter.ComparisonType, false),
                                   EscapeQuotes(Filter.Value, false));
    // Encoded last, over the whole entry, so that it stays one item in a list separated by ";".
    return EscapeSemicolons(entry, false);
}

QString FormatDSPItem(int32_t Number, const QString& Name, const QString& Settings)
{
    return QStringLiteral("-dspeffect%1=\"%2=%3\"")
        .arg(Number)
        .arg(EscapeQuotes(Name, false), EscapeQuotes(Settings, false));
}

// Cuts the text at each marker. From -dspeffect0="Echo=a=1" -dspeffect1="EQ=5" the first round
// cuts out Echo=a=1 with its closing quote, drops the quote and splits at the first "=" into
// "Echo" and "a=1", so settings may hold further "=" signs.
void ParseDSPSettings(const QString& Text, QStringList& Names, QStringList& Settings)
{
    static const QString marker = QStringLiteral("-dspeffect");
    Names.clear();
    Settings.clear();
    QString rest = Text;
    for (;;) {
        const qsizetype markerPos = rest.indexOf(marker);
        if (markerPos < 0)
            break;
        rest = rest.mid(markerPos + marker.size());
        // Skips the running number, the "=" and the opening quote.
        const qsizetype equals = rest.indexOf(QLatin1Char('='));
        if (equals >= 0)
            rest = rest.mid(equals + 2);
        QString item;
        const qsizetype next = rest.indexOf(marker);
        if (next >= 0) {
            item = rest.left(qMax<qsizetype>(next - 1, 0)); // without the separating blank
            rest = rest.mid(next);
        } else {
            item = rest;
            rest.clear();
        }
        item = EscapeQuotes(item, true); // also drops the closing quote
        const qsizetype separator = item.indexOf(QLatin1Char('='));
        // Both lists grow together, so the same index in each belongs to one effect; an item
        // without "=" enters neither.
        if (!item.isEmpty() && separator >= 0) {
            Names.append(item.left(separator));
            Settings.append(item.mid(separator + 1));
        }
    }
}

QString CanonicalTagElement(const QString& Element)
{
    struct TSynonym {
        const char* Name;
        const char* Canonical;
    };
    static constexpr TSynonym synonyms[] = {
        {"albumartist", "album artist"}, {"album_artist", "album artist"}, {"date", "year"},
        {"tracknumber", "track"},        {"discnumber", "disc"},           {"disk", "disc"},
    };
    const QString lower = Element.toLower();
    // Canonical names are not in the table themselves: they fall through to the lower-case text,
    // so a second call changes nothing.
    for (const TSynonym& synonym : synonyms) {
        if (lower == QLatin1String(synonym.Name))
            return QLatin1String(synonym.Canonical);
    }
    return lower;
}

TTagData TagDataFromTags(const QList<TTag>& Tags)
{
    TTagData data;
    data.Title = QStringLiteral("unknown title");
    data.Artist = QStringLiteral("unknown artist");
    data.Album = QStringLiteral("unknown album");
    data.AlbumArtist = QStringLiteral("unknown album artist");
    data.Genre = QStringLiteral("unknown genre");
    // A later tag overwrites an earlier one for the same field, even with an empty value; the
    // texts set above remain only where no tag names the field. A track value of "3/12" gives 3.
    for (const TTag& tag : Tags) {
        const QString element = CanonicalTagElement(tag.Element);
        if (element == QLatin1String("title"))
            data.Title = tag.Value;
        else if (element == QLatin1String("artist"))
            data.Artist = tag.Value;
        else if (element == QLatin1String("album"))
            data.Album = tag.Value;
        else if (element == QLatin1String("album artist"))
            data.AlbumArtist = tag.Value;
        else if (element == QLatin1String("year"))
            data.Year = tag.Value;
        else if (element == QLatin1String("comment"))
            data.Comment = tag.Value;
        else if (element == QLatin1String("genre"))
            data.Genre = tag.Value;
        else if (element == QLatin1String("track"))
            data.TrackNumber = LeadingNumber(tag.Value);
        else if (element == QLatin1String("disc"))
            data.DiscNumber = LeadingNumber(tag.Value);
    }
    return data;
}
