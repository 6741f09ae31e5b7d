/*
 * Routes tag reading and writing to a method per file format, and turns the uniform fields into a
 * small XML text and back. The file name's extension alone picks the format here. Reading from a
 * file clears the earlier results first, whereas reading from XML replaces the fields only after
 * the whole text has parsed. XML covers the nine uniform fields and leaves the cover and the tag
 * list alone.
 */
#include "TagHandler.h"

#include "TagHandlerSupport.h"

#include <QHash>
#include <QXmlStreamReader>

#include <utility>

namespace {

// Element text for the XML form. CR is written as a character reference because XML readers turn a literal CR LF
// into LF, and tag texts keep their CR LF. Characters XML 1.0 cannot carry at all (other control characters,
// unpaired surrogates, U+FFFE and U+FFFF) are left out so the text stays readable.
QString EscapedText(const QString& Text)
{
    QString Escaped;
    Escaped.reserve(Text.size());
    for (qsizetype Index = 0; Index < Text.size(); ++Index) {
        const QChar Character = Text.at(Index);
        const char16_t Code = Character.unicode();
        // Must come before the surrogate test below, which would drop both halves of a valid pair.
        // The increment skips the second half, already copied.
        if (Character.isHighSurrogate() && Index + 1 < Text.size() && Text.at(Index + 1).isLowSurrogate()) {
            Escaped.append(Character);
            Escaped.append(Text.at(++Index));
        } else if (Character.isSurrogate() || Code == 0xFFFE || Code == 0xFFFF) {
            continue;
        } else if (Code == u'&') {
            Escaped.append(QLatin1String("&amp;"));
        } else if (Code == u'<') {
            Escaped.append(QLatin1String("&lt;"));
        } else if (Code == u'>') {
            Escaped.append(QLatin1String("&gt;"));
        } else if (Code == u'"') {
            Escaped.append(QLatin1String("&quot;"));
        } else if (Code == u'\r') {
            // "A", CR, LF, "B" becomes A&#13;, LF, B, so a reader gives back both characters.
            Escaped.append(QLatin1String("&#13;"));
        } else if (Code >= 0x20 || Code == u'\t' || Code == u'\n') {
            // Control characters below 0x20 other than tab, LF and CR match no branch and so are
            // dropped.
            Escaped.append(Character);
        }
    }
    return Escaped;
}

} // namespace

using basstessaro::TTag;

using namespace TagHandlerSupport;

TTagHandler::TTagHandler() = default;

TTagHandler::~TTagHandler() = default;

void TTagHandler::ClearUniformFields()
{
    FTitle.clear();
    FArtist.clear();
    FAlbumArtist.clear();
    FAlbum.clear();
    FYear.clear();
    FComment.clear();
    FTrack = 0;
    FGenre.clear();
    FDisc = 0;
}

void TTagHandler::AddTag(const QString& Element, const QString& Value)
{
    // An entry without a name is ignored; an empty value is kept, and repeated names are appended
    // in the order they arrive.
    if (!Element.isEmpty())
        FTagList.append(TTag{Element, Value});
}

bool TTagHandler::ReadTagsFromFile(const QString& FileName)
{
    // Cleared before the extension is looked at, so an unsupported file answers false and leaves
    // these fields empty.
    ClearUniformFields();
    FCoverType = 0;
    FJPEGPicture.Clear();
    // A reused handler must not show the previous file's picture description or comment details.
    FCoverDescription.clear();
    FLanguageID.clear();
    FCommentDescription.clear();

    // The comparisons below expect lower case and the leading dot.
    const QString Extension = LowerExtension(FileName);
    if (Extension == QLatin1String(".flac"))
        return ReadTagsFromFLACFile(FileName);
    if (Extension == QLatin1String(".ogg"))
        return ReadTagsFromOGGFile(FileName);
    if (Extension == QLatin1String(".wav"))
        return ReadTagsFromWAVFile(FileName);
    if (Extension == QLatin1String(".mp3"))
        return ReadTagsFromMP3File(FileName);
    if (Extension == QLatin1String(".aiff") || Extension == QLatin1String(".aif"))
        return ReadTagsFromAIFFFile(FileName);
    if (Extension == QLatin1String(".m4a"))
        return ReadTagsFromMP4File(FileName);
    return false;
}

bool TTagHandler::WriteTagsToFile(const QString& FileName)
{
    // Reset so that an earlier failure does not linger. An unsupported extension, including .aiff
    // and .m4a, which can be read, answers false without setting a code here.
    FWriteError = 0;
    const QString Extension = LowerExtension(FileName);
    if (Extension == QLatin1String(".mp3"))
        return WriteID3Tag(FileName, TID3Container::MPEG);
    if (Extension == QLatin1String(".wav"))
        return WriteID3Tag(FileName, TID3Container::WAVE);
    // Ogg and FLAC share one writer; the flag is true for FLAC.
    if (Extension == QLatin1String(".ogg"))
        return WriteXiphTag(FileName, false);
    if (Extension == QLatin1String(".flac"))
        return WriteXiphTag(FileName, true);
    return false;
}

QString TTagHandler::XML() const
{
    // Every element is written, even for an empty text or a zero number, in this fixed order.
    const std::pair<const char*, QString> Children[] = {
        {"title", FTitle},
        {"artist", FArtist},
        {"albumartist", FAlbumArtist},
        {"album", FAlbum},
        {"year", FYear},
        {"comment", FComment},
        {"track", QString::number(FTrack)},
        {"genre", FGenre},
        {"disc", QString::number(FDisc)},
    };
    QString Text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata>");
    for (const auto& [Name, Value] : Children)
        Text += QLatin1Char('<') + QLatin1String(Name) + QLatin1Char('>') + EscapedText(Value) + QLatin1String("</") +
                QLatin1String(Name) + QLatin1Char('>');
    Text += QStringLiteral("</metadata>");
    return Text;
}

bool TTagHandler::ReadTagsFromXML(const QString& S)
{
    if (S.isEmpty())
        return false;

    // Collected first and applied only when the whole text parsed, so a malformed text changes nothing.
    QHash<QString, QString> Texts;
    QXmlStreamReader Reader(S);
    // Steps into the root element, whose name is not checked.
    if (!Reader.readNextStartElement())
        return false;
    while (Reader.readNextStartElement()) {
        const QString Name = Reader.name().toString();
        // Joins the text of nested elements and reads up to the end tag, so the loop goes on with
        // the next sibling: a title holding A and a nested B gives "AB".
        const QString Text = Reader.readElementText(QXmlStreamReader::IncludeChildElements);
        // The first of several elements with the same name wins.
        if (!Texts.contains(Name))
            Texts.insert(Name, Text);
    }
    // The loop above stops at the root's end tag; reading on to the end finds errors in whatever
    // follows it.
    while (!Reader.atEnd() && !Reader.hasError())
        Reader.readNext();
    if (Reader.hasError())
        return false;

    // A missing element or a text that is not a plain number gives 0: " 7 " becomes 7, but "3/12"
    // becomes 0.
    const auto Number = [&Texts](const QString& Name) {
        bool IsNumber = false;
        const int Value = Texts.value(Name).trimmed().toInt(&IsNumber, 10);
        return IsNumber ? Value : 0;
    };
    // An element missing from the text empties its field, so the result replaces the old values
    // and does not merge with them.
    FTitle = Texts.value(QStringLiteral("title"));
    FArtist = Texts.value(QStringLiteral("artist"));
    FAlbumArtist = Texts.value(QStringLiteral("albumartist"));
    FAlbum = Texts.value(QStringLiteral("album"));
    FYear = Texts.value(QStringLiteral("year"));
    FComment = Texts.value(QStringLiteral("comment"));
    FTrack = Number(QStringLiteral("track"));
    FGenre = Texts.value(QStringLiteral("genre"));
    FDisc = Number(QStringLiteral("disc"));
    return true;
}
