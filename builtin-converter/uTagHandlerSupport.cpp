/*
 * Converts between Qt and TagLib types and brings raw tag values into the form the tag handler
 * works with. The functions keep no state and do not depend on a call order. Genres go through one
 * table in which the position is the genre number: ID3v2 references and MP4 numbers are both
 * reduced to an index for ID3v1GenreName. Values that cannot be interpreted give 0, a null string
 * or the unchanged text, depending on the function, so callers need no error handling for them.
 */
#include "uTagHandlerSupport.h"

#include <QFile>

#include <array>

namespace TagHandlerSupport {

namespace {

// Winamp's names, spelt as Winamp spells them. Index 133 uses "Worldbeat", the name current lists give it.
constexpr std::array<const char*, 148> GenreNames = {"Blues",
                                                     "Classic Rock",
                                                     "Country",
                                                     "Dance",
                                                     "Disco",
                                                     "Funk",
                                                     "Grunge",
                                                     "Hip-Hop",
                                                     "Jazz",
                                                     "Metal",
                                                     "New Age",
                                                     "Oldies",
                                                     "Other",
                                                     "Pop",
                                                     "R&B",
                                                     "Rap",
                                                     "Reggae",
                                                     "Rock",
                                                     "Techno",
                                                     "Industrial",
                                                     "Alternative",
                                                     "Ska",
                                                     "Death Metal",
                                                     "Pranks",
                                                     "Soundtrack",
                                                     "Euro-Techno",
                                                     "Ambient",
                                                     "Trip-Hop",
                                                     "Vocal",
                                                     "Jazz+Funk",
                                                     "Fusion",
                                                     "Trance",
                                                     "Classical",
                                                     "Instrumental",
                                                     "Acid",
                                                     "House",
                                                     "Game",
                                                     "Sound Clip",
                                                     "Gospel",
                                                     "Noise",
                                                     "AlternRock",
                                                     "Bass",
                                                     "Soul",
                                                     "Punk",
                                                     "Space",
                                                     "Meditative",
                                                     "Instrumental Pop",
                                                     "Instrumental Rock",
                                                     "Ethnic",
                                                     "Gothic",
                                                     "Darkwave",
                                                     "Techno-Industrial",
                                                     "Electronic",
                                                     "Pop-Folk",
                                                     "Eurodance",
                                                     "Dream",
                                                     "Southern Rock",
                                                     "Comedy",
                                                     "Cult",
                                                     "Gangsta",
                                                     "Top 40",
                                                     "Christian Rap",
                                                     "Pop/Funk",
                                                     "Jungle",
                                                     "Native American",
                                                     "Cabaret",
                                                     "New Wave",
                                                     "Psychadelic",
                                                     "Rave",
                                                     "Showtunes",
                                                     "Trailer",
                                                     "Lo-Fi",
                                                     "Tribal",
                                                     "Acid Punk",
                                                     "Acid Jazz",
                                                     "Polka",
                                                     "Retro",
                                                     "Musical",
                                                     "Rock & Roll",
                                                     "Hard Rock",
                                                     "Folk",
                                                     "Folk-Rock",
                                                     "National Folk",
                                                     "Swing",
                                                     "Fast Fusion",
                                                     "Bebob",
                                                     "Latin",
                                                     "Revival",
                                                     "Celtic",
                                                     "Bluegrass",
                                                     "Avantgarde",
                                                     "Gothic Rock",
                                                     "Progressive Rock",
                                                     "Psychedelic Rock",
                                                     "Symphonic Rock",
                                                     "Slow Rock",
                                                     "Big Band",
                                                     "Chorus",
                                                     "Easy Listening",
                                                     "Acoustic",
                                                     "Humour",
                                                     "Speech",
                                                     "Chanson",
                                                     "Opera",
                                                     "Chamber Music",
                                                     "Sonata",
                                                     "Symphony",
                                                     "Booty Bass",
                                                     "Primus",
                                                     "Porn Groove",
                                                     "Satire",
                                                     "Slow Jam",
                                                     "Club",
                                                     "Tango",
                                                     "Samba",
                                                     "Folklore",
                                                     "Ballad",
                                                     "Power Ballad",
                                                     "Rhythmic Soul",
                                                     "Freestyle",
                                                     "Duet",
                                                     "Punk Rock",
                                                     "Drum Solo",
                                                     "A capella",
                                                     "Euro-House",
                                                     "Dance Hall",
                                                     "Goa",
                                                     "Drum & Bass",
                                                     "Club-House",
                                                     "Hardcore",
                                                     "Terror",
                                                     "Indie",
                                                     "BritPop",
                                                     "Worldbeat",
                                                     "Polsk Punk",
                                                     "Beat",
                                                     "Christian Gangsta Rap",
                                                     "Heavy Metal",
                                                     "Black Metal",
                                                     "Crossover",
                                                     "Contemporary Christian",
                                                     "Christian Rock",
                                                     "Merengue",
                                                     "Salsa",
                                                     "Thrash Metal",
                                                     "Anime",
                                                     "JPop",
                                                     "SynthPop"};

} // namespace

// Gives the name in the 8-bit form the file system uses, for interfaces that take a plain
// character path instead of a QString.
QByteArray NativeName(const QString& FileName)
{
    return QFile::encodeName(FileName);
}

QString LowerExtension(const QString& FileName)
{
    // Without a slash lastIndexOf() gives -1, so the name starts at 0 and a bare file name needs
    // no special case.
    const qsizetype NameStart = FileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
    // A dot before the name belongs to a folder. In `/music.d/track` the name starts at 9 and the
    // last dot is at 6, so there is no extension. The same test covers a path without a dot, where
    // Dot is -1.
    if (Dot < NameStart)
        return QString();
    // The dot is part of the result, so callers compare with `.flac`, not `flac`. `/a/Song.FLAC`
    // gives `.flac`, and of several dots the last one counts. A file named just `.mp3` has its dot
    // at the start of the name and is treated as all extension.
    return FileName.mid(Dot).toLower();
}

QString ToQString(const TagLib::String& Text)
{
    // The argument true asks TagLib for UTF-8; without it, characters beyond Latin-1 would be
    // lost. The length is passed along, so a zero character inside the text does not cut it short.
    const std::string Utf8 = Text.to8Bit(true);
    return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
}

TagLib::String ToTagLibString(const QString& Text)
{
    // toStdString() produces UTF-8, and TagLib has to be told so because it assumes Latin-1 by
    // default. An `é` is the two bytes C3 A9 and would otherwise arrive as two characters.
    return TagLib::String(Text.toStdString(), TagLib::String::UTF8);
}

QByteArray ToQByteArray(const TagLib::ByteVector& Bytes)
{
    // Makes a copy that stays valid after the TagLib object is gone. The size is given explicitly
    // because binary data such as a picture may contain zero bytes.
    return QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

TagLib::ByteVector ToByteVector(const QByteArray& Bytes)
{
    // TagLib counts with unsigned int, so the array's size has to fit into that type.
    return TagLib::ByteVector(Bytes.constData(), static_cast<unsigned int>(Bytes.size()));
}

// Formats that allow several values for one field are reduced to a single text: `Rock` and `Pop`
// give `Rock; Pop`. One value comes back unchanged and an empty list gives an empty text. Empty
// values are not skipped, so their separators remain.
QString JoinValues(const TagLib::StringList& Values)
{
    QStringList Texts;
    for (const TagLib::String& Value : Values)
        Texts.append(ToQString(Value));
    return Texts.join(QStringLiteral("; "));
}

int TrackNumber(const QString& Text)
{
    // Tags often store the track as "number/total", and the part before the slash is used. `7/12`
    // gives 7, while `/12` leaves an empty text and gives 0.
    const qsizetype Slash = Text.indexOf(QLatin1Char('/'));
    bool IsNumber = false;
    const int Number = (Slash < 0 ? Text : Text.left(Slash)).trimmed().toInt(&IsNumber, 10);
    // 0 stands for "no track number", the same value a cleared handler holds. Base 10 is fixed
    // above, so `08` is read as 8.
    return IsNumber ? Number : 0;
}

// The table's order is therefore part of the file format: moving or inserting an entry would
// change the genre of existing files. Index 0 is `Blues` and 147 is `SynthPop`.
QString ID3v1GenreName(int Index)
{
    // The size is cast to int so that both sides of the comparison are signed. -1 and 148 both
    // give a null string.
    if (Index < 0 || Index >= static_cast<int>(GenreNames.size()))
        return QString();
    return QString::fromLatin1(GenreNames[static_cast<size_t>(Index)]);
}

// Resolves a text that consists of one number in brackets and nothing else; any other text is
// taken as a genre name and returned as it is. `(17)` becomes `Rock`, whereas `(4)Eurodisco` stays
// unchanged because it does not end with a bracket.
QString ID3v2Genre(const QString& Text)
{
    // Three characters are the least that can hold two brackets and a digit, so `()` is returned
    // unchanged.
    if (Text.size() < 3 || !Text.startsWith(QLatin1Char('(')) || !Text.endsWith(QLatin1Char(')')))
        return Text;
    const QString Digits = Text.mid(1, Text.size() - 2);
    // Each character is checked because toInt() alone would also accept a sign or surrounding
    // spaces. It also keeps `(17)(18)` as text, since its inner part `17)(18` contains brackets.
    for (const QChar Character : Digits)
        if (Character < QLatin1Char('0') || Character > QLatin1Char('9'))
            return Text;
    bool IsNumber = false;
    const int Number = Digits.toInt(&IsNumber, 10);
    // IsNumber is false when the digits overflow an int, as in `(99999999999)`. 147 is the last
    // index of GenreNames and has to follow the table if that grows; `(200)` stays as written
    // instead of turning into an empty genre.
    if (!IsNumber || Number > 147)
        return Text;
    return ID3v1GenreName(Number);
}

// MP4 numbers start at 1 while the table starts at 0, hence the shift by one: 1 gives `Blues`, 18
// gives `Rock` and 148 gives `SynthPop`.
QString MP4Genre(int Number)
{
    // 0 means that no genre is set, so it must not reach the shift, where it would become index
    // -1.
    if (Number == 0)
        return QString();
    if (Number >= 1 && Number <= 148)
        return ID3v1GenreName(Number - 1);
    // A number outside the table is kept as digits, so 149 gives `149` and the information is not
    // lost.
    return QString::number(Number);
}

int PictureType(int CoverType)
{
    // ID3v2 and FLAC share the picture types 0 to 20, where 3 is the front cover and 0 means
    // "other". A value outside the range, such as 21 or -1, becomes 0.
    return CoverType >= 0 && CoverType <= 20 ? CoverType : 0;
}

bool IsJPEGMimeType(const QString& MimeType)
{
    // `image/jpg` is not the registered name but occurs in files, so it is accepted as well. The
    // whole text has to match apart from case: `IMAGE/JPEG` passes, while a text with extra spaces
    // or parameters does not.
    return MimeType.compare(QLatin1String("image/jpeg"), Qt::CaseInsensitive) == 0 ||
           MimeType.compare(QLatin1String("image/jpg"), Qt::CaseInsensitive) == 0;
}

} // namespace TagHandlerSupport
