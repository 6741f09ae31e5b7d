/*
 * Holds the tags of one audio file in a common set of fields and chooses the reader or writer by
 * file extension. Reading resets the fields first, so a handler can be reused; writing takes what
 * the fields hold, which lets tags move from one format to another. The same fields can also be
 * turned into a small XML text and filled from one. TJPEGPicture keeps a cover both as its
 * original bytes and as a decoded image.
 */
#include "uTagHandler.h"

#include "uTagHandlerSupport.h"

#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

using namespace TagHandlerSupport;

bool TJPEGPicture::LoadFromData(const QByteArray& Data)
{
    QImage Image;
    // The format is forced: a PNG or anything else behind a JPEG MIME type must not pass as a picture.
    if (Data.isEmpty() || !Image.loadFromData(Data, "JPEG") || Image.width() <= 0) {
        Clear();
        return false;
    }
    // The bytes are kept as they came, so the picture can be passed on without compressing it
    // again.
    FData = Data;
    FImage = Image;
    return true;
}

void TJPEGPicture::Clear()
{
    FData.clear();
    FImage = QImage();
}

int TJPEGPicture::ColourDepth() const
{
    return FImage.isGrayscale() ? 8 : 24;
}

TTagHandler::TTagHandler() = default;

TTagHandler::~TTagHandler() = default;

// Resets just the common fields; ReadTagsFromFile clears cover and comment details itself.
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

// Repeated elements are kept as separate entries in the order added, and an empty value is
// accepted; only an empty name is ignored.
void TTagHandler::AddTag(const QString& Element, const QString& Value)
{
    if (!Element.isEmpty())
        FTagList.append(TTag{Element, Value});
}

bool TTagHandler::ReadTagsFromFile(const QString& FileName)
{
    // The reset comes before the extension is checked, so an unsupported file returns false and
    // leaves these fields empty instead of stale.
    ClearUniformFields();
    FCoverType = 0;
    FJPEGPicture.Clear();
    // A reused handler must not show the previous file's picture description or comment details.
    FCoverDescription.clear();
    FLanguageID.clear();
    FCommentDescription.clear();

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

// Handles fewer formats than reading: AIFF and M4A files give false and are not touched.
bool TTagHandler::WriteTagsToFile(const QString& FileName)
{
    const QString Extension = LowerExtension(FileName);
    if (Extension == QLatin1String(".mp3"))
        return WriteID3Tag(FileName, TID3Container::MPEG);
    if (Extension == QLatin1String(".wav"))
        return WriteID3Tag(FileName, TID3Container::WAVE);
    if (Extension == QLatin1String(".ogg"))
        return WriteXiphTag(FileName, false);
    if (Extension == QLatin1String(".flac"))
        return WriteXiphTag(FileName, true);
    return false;
}

QString TTagHandler::XML() const
{
    // The writer puts UTF-8 into the byte array, which is why it is converted back with fromUtf8.
    // It also escapes characters such as `&` and `<` in the values.
    QByteArray Text;
    QXmlStreamWriter Writer(&Text);
    Writer.writeStartDocument(QStringLiteral("1.0"));
    Writer.writeStartElement(QStringLiteral("metadata"));
    Writer.writeTextElement(QStringLiteral("title"), FTitle);
    Writer.writeTextElement(QStringLiteral("artist"), FArtist);
    Writer.writeTextElement(QStringLiteral("albumartist"), FAlbumArtist);
    Writer.writeTextElement(QStringLiteral("album"), FAlbum);
    Writer.writeTextElement(QStringLiteral("year"), FYear);
    Writer.writeTextElement(QStringLiteral("comment"), FComment);
    Writer.writeTextElement(QStringLiteral("track"), QString::number(FTrack));
    Writer.writeTextElement(QStringLiteral("genre"), FGenre);
    Writer.writeTextElement(QStringLiteral("disc"), QString::number(FDisc));
    Writer.writeEndElement();
    Writer.writeEndDocument();
    return QString::fromUtf8(Text);
}

bool TTagHandler::ReadTagsFromXML(const QString& S)
{
    if (S.isEmpty())
        return false;

    // Collected first and applied only when the whole text parsed, so a malformed text changes nothing.
    QHash<QString, QString> Texts;
    QXmlStreamReader Reader(S);
    // Moves to the root element, whose name is not checked.
    if (!Reader.readNextStartElement())
        return false;
    while (Reader.readNextStartElement()) {
        const QString Name = Reader.name().toString();
        const QString Text = Reader.readElementText(QXmlStreamReader::IncludeChildElements);
        // If an element is repeated, the first one counts.
        if (!Texts.contains(Name))
            Texts.insert(Name, Text);
    }
    // Reads on past the root's end, so that faulty text after it is noticed before any field
    // changes.
    while (!Reader.atEnd() && !Reader.hasError())
        Reader.readNext();
    if (Reader.hasError())
        return false;

    // A missing or non-numeric text gives 0. Here `7` gives 7, but `7/12` gives 0, since no slash
    // is handled.
    const auto Number = [&Texts](const QString& Name) {
        bool IsNumber = false;
        const int Value = Texts.value(Name).trimmed().toInt(&IsNumber, 10);
        return IsNumber ? Value : 0;
    };
    // An element missing from the XML empties its field; the old value is not kept.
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
