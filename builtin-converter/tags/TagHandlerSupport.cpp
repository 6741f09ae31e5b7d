/*
 * Converts between Qt and TagLib values, interprets track and genre text, and supplies the file
 * stream that tag writing goes through. The conversion and genre helpers hold no state and can be
 * called in any order. The stream keeps a descriptor, a position and the first recorded error: the
 * block operations turn the position into explicit offsets, MoveTail shifts the rest of the file
 * when a tag changes size, and ReadAt and WriteAt do the transfers. Once an error is recorded,
 * changes to the file stop, while reads are still attempted. The caller gets the outcome from
 * Close(), after the TagLib object using the stream has saved and gone.
 */
#include "TagHandlerSupport.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The result owns the bytes, so a caller must keep it alive for as long as it uses constData().
QByteArray NativeName(const QString& FileName)
{
    return QFile::encodeName(FileName);
}

// With "/music.d/track" the name starts at 9 and the last dot is at 6, so the dot belongs to the
// directory and the result is empty. A name such as ".flac" has its dot exactly at the start and
// counts wholly as an extension.
QString LowerExtension(const QString& FileName)
{
    // With no slash lastIndexOf gives -1, so the name starts at 0; a missing dot, also -1, then
    // always falls below it.
    const qsizetype NameStart = FileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
    if (Dot < NameStart)
        return QString();
    return FileName.mid(Dot).toLower();
}

// Goes through UTF-8, which holds every character either side can store. The explicit size keeps
// text after an embedded zero character.
QString ToQString(const TagLib::String& Text)
{
    const std::string Utf8 = Text.to8Bit(true);
    return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
}

TagLib::String ToTagLibString(const QString& Text)
{
    // The encoding must be named: TagLib takes a std::string as Latin-1 by default, which would
    // turn each non-ASCII character into several wrong ones.
    return TagLib::String(Text.toStdString(), TagLib::String::UTF8);
}

// Copies by length, not up to a terminator, because picture data contains zero bytes. The copy
// stays valid after the TagLib file that held the bytes is gone.
QByteArray ToQByteArray(const TagLib::ByteVector& Bytes)
{
    return QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

TagLib::ByteVector ToByteVector(const QByteArray& Bytes)
{
    // TagLib counts bytes in an unsigned int, hence the narrowing from Qt's 64-bit size.
    return TagLib::ByteVector(Bytes.constData(), static_cast<unsigned int>(Bytes.size()));
}

// Empty values are not skipped: "a", "" and "b" give "a; ; b". An empty list gives an empty text,
// and a single value comes back without a separator.
QString JoinValues(const TagLib::StringList& Values)
{
    QStringList Texts;
    for (const TagLib::String& Value : Values)
        Texts.append(ToQString(Value));
    return Texts.join(QStringLiteral("; "));
}

// "3/12" gives 3, " 7 " gives 7 and "/12" gives 0, since nothing stands before the slash. A number
// too large for int also gives 0, while a leading minus is accepted, so the result can be
// negative.
int TrackNumber(const QString& Text)
{
    const qsizetype Slash = Text.indexOf(QLatin1Char('/'));
    bool IsNumber = false;
    // The explicit base 10 keeps a leading zero harmless: "08" is 8.
    const int Number = (Slash < 0 ? Text : Text.left(Slash)).trimmed().toInt(&IsNumber, 10);
    return IsNumber ? Number : 0;
}

QString ID3v1GenreName(int Index)
{
    // The check comes before the cast to size_t, which would turn a negative index into a huge
    // one.
    if (Index < 0 || Index >= static_cast<int>(GenreNames.size()))
        return QString();
    return QString::fromLatin1(GenreNames[static_cast<size_t>(Index)]);
}

// "(17)" becomes "Rock". "(4)Eurodisco" stays because it doesn't end in a bracket, "(51)(39)"
// because brackets remain between the outer two, and "(200)" because it lies past the list.
QString ID3v2Genre(const QString& Text)
{
    // Three characters are the least that can hold a digit between brackets, so "()" is returned
    // as it is.
    if (Text.size() < 3 || !Text.startsWith(QLatin1Char('(')) || !Text.endsWith(QLatin1Char(')')))
        return Text;
    const QString Digits = Text.mid(1, Text.size() - 2);
    // toInt alone would also accept signs and surrounding spaces, so "(+5)" or "( 5)" would pass
    // as genre numbers; the digit check keeps them as text.
    for (const QChar Character : Digits)
        if (Character < QLatin1Char('0') || Character > QLatin1Char('9'))
            return Text;
    bool IsNumber = false;
    const int Number = Digits.toInt(&IsNumber, 10);
    // IsNumber is still needed after the digit check: a run of digits too long for int fails to
    // convert, and the text then stays unchanged.
    if (!IsNumber || Number > 147)
        return Text;
    return ID3v1GenreName(Number);
}

// MP4 numbers start at 1 where the name list starts at 0, so 18 gives entry 17, "Rock". A number
// such as 149 has no name and comes back as "149", so the stored value isn't lost.
QString MP4Genre(int Number)
{
    if (Number == 0)
        return QString();
    if (Number >= 1 && Number <= 148)
        return ID3v1GenreName(Number - 1);
    return QString::number(Number);
}

// Both ends are inclusive. The FLAC and Ogg writer casts the result straight to TagLib's picture
// type enum, so it has to lie within the range here.
int PictureType(int CoverType)
{
    return CoverType >= 0 && CoverType <= 20 ? CoverType : 0;
}

// The whole text has to match: a bare "JPG" or a type followed by parameters is not taken as JPEG.
bool IsJPEGMimeType(const QString& MimeType)
{
    return MimeType.compare(QLatin1String("image/jpeg"), Qt::CaseInsensitive) == 0 ||
           MimeType.compare(QLatin1String("image/jpg"), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------------------------------------
// TCheckedFileStream

namespace {
// 1,048,576 bytes, the most MoveTail holds in memory at once, however large the file is.
constexpr long MoveChunk = 1 << 20;
}

// Opens an existing file only; nothing is created, and a file without write permission fails here
// rather than at the first write. O_CLOEXEC keeps the descriptor out of programs started
// meanwhile, and O_NOCTTY keeps a terminal device from becoming the controlling terminal.
TCheckedFileStream::TCheckedFileStream(const QByteArray& Name)
    : FName(Name), FFile(::open(Name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY))
{
    // errno has to be taken before another system call can replace it. A failed open leaves an
    // error that also blocks later writes.
    if (!FFile.valid())
        FError = errno;
}

TCheckedFileStream::~TCheckedFileStream()
{
    // The result is dropped here, so a caller that must know whether the file was written has to
    // call Close() itself first.
    Close();
}

int TCheckedFileStream::Close()
{
    // A close error is kept only when nothing failed earlier, because the first failure is the one
    // that explains the others.
    if (const int error = FFile.Close(); error != 0 && FError == 0)
        FError = error;
    return FError;
}

// Succeeds only when all the bytes were read; pread may return fewer than asked, so it loops. It
// takes its own offset and leaves FPosition alone, which lets MoveTail use it without disturbing
// the caller's position.
bool TCheckedFileStream::ReadAt(char* Data, size_t Bytes, long Offset)
{
    while (Bytes > 0) {
        const ssize_t got = ::pread(FFile.get(), Data, Bytes, Offset);
        // A signal arriving before any data was transferred is no failure; the same read is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A result of 0 means the end of the file, for which errno isn't set, so the call
            // fails without recording an error.
            if (got < 0 && FError == 0)
                FError = errno;
            return false;
        }
        Data += got;
        Bytes -= size_t(got);
        Offset += got;
    }
    return true;
}

// Writes all the bytes or reports failure, in which case part of them may already be in the file.
// The check at the top makes the first error final: after it no write reaches the file.
bool TCheckedFileStream::WriteAt(const char* Data, size_t Bytes, long Offset)
{
    if (!FFile.valid() || FError != 0)
        return false;
    while (Bytes > 0) {
        const ssize_t put = ::pwrite(FFile.get(), Data, Bytes, Offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that makes no progress sets no errno, so EIO stands in; otherwise the error
            // would be 0 and pass for success.
            FError = put < 0 ? errno : EIO;
            return false;
        }
        Data += put;
        Bytes -= size_t(put);
        Offset += put;
    }
    return true;
}

// At position 900 of a 1000-byte file, a request for 1024 bytes gives 100 and moves the position
// to 1000. At or past the end the result is empty.
TagLib::ByteVector TCheckedFileStream::readBlock(unsigned long Length)
{
    if (!FFile.valid() || Length == 0)
        return TagLib::ByteVector();
    // The request is cut to what the file holds because ReadAt treats a short read as a failure,
    // and so that a huge length doesn't allocate a huge buffer.
    const long available = std::max(0L, length() - FPosition);
    TagLib::ByteVector data(uint32_t(std::min<long>(long(Length), available)), 0);
    if (data.isEmpty())
        return data;
    // On failure the position stays where it was.
    if (!ReadAt(data.data(), data.size(), FPosition))
        return TagLib::ByteVector();
    FPosition += long(data.size());
    return data;
}

void TCheckedFileStream::writeBlock(const TagLib::ByteVector& Data)
{
    // The position advances only after a complete write. The function returns nothing, so a
    // failure shows only in Error() or Close().
    if (WriteAt(Data.data(), Data.size(), FPosition))
        FPosition += long(Data.size());
}

// Copies in chunks within the same file, where source and target may overlap, so the direction
// matters. It doesn't shorten the file: after a move downwards the old end bytes remain until the
// caller truncates.
bool TCheckedFileStream::MoveTail(long From, long To)
{
    const long end = length();
    // An empty tail counts as success, so callers still go on to write or truncate.
    if (From == To || From >= end)
        return true;
    QByteArray buffer;
    if (To > From) {
        // Growing: from the end backwards, so nothing is overwritten before it was moved.
        for (long chunkEnd = end; chunkEnd > From && FError == 0;) {
            // Moving 100 to 150 in a file of 1,048,776 bytes, the first chunk starts at 200 and
            // lands at 250; the second is the remaining 100 bytes, from 100 to 150.
            const long chunkStart = std::max(From, chunkEnd - MoveChunk);
            buffer.resize(chunkEnd - chunkStart);
            if (!ReadAt(buffer.data(), size_t(buffer.size()), chunkStart) ||
                !WriteAt(buffer.constData(), size_t(buffer.size()), chunkStart + (To - From)))
                return false;
            chunkEnd = chunkStart;
        }
    } else {
        // Shrinking runs forwards: each target lies below its source, so a write only covers bytes
        // that have already been read.
        for (long chunkStart = From; chunkStart < end && FError == 0;) {
            const long chunkEnd = std::min(end, chunkStart + MoveChunk);
            buffer.resize(chunkEnd - chunkStart);
            if (!ReadAt(buffer.data(), size_t(buffer.size()), chunkStart) ||
                !WriteAt(buffer.constData(), size_t(buffer.size()), chunkStart - (From - To)))
                return false;
            chunkStart = chunkEnd;
        }
    }
    return FError == 0;
}

// Puts Data in place of Replace bytes at Start. With equal sizes the bytes are overwritten in
// place and the tail isn't touched, which is the cheapest case.
void TCheckedFileStream::insert(const TagLib::ByteVector& Data, unsigned long Start, unsigned long Replace)
{
    if (!FFile.valid() || FError != 0)
        return;
    const long start = long(Start), replace = long(Replace), size = long(Data.size());
    if (size > replace) {
        // The tail must move before the data is written, or the data would overwrite its first
        // bytes. Putting 10 bytes over 4 at 100 moves the tail from 104 to 110.
        if (!MoveTail(start + replace, start + size))
            return;
    } else if (size < replace) {
        const long end = length();
        if (!MoveTail(start + replace, start + size))
            return;
        // Putting 4 bytes over 10 at 100 in a 500-byte file moves the tail from 110 to 104 and
        // cuts the file to 494, removing the 6 leftover bytes. This is also needed when the tail
        // is empty.
        truncate(end - (replace - size));
    }
    if (WriteAt(Data.data(), Data.size(), start))
        FPosition = start + size;
}

void TCheckedFileStream::removeBlock(unsigned long Start, unsigned long Length)
{
    if (!FFile.valid() || FError != 0 || Length == 0)
        return;
    const long end = length();
    // The cut comes only after a complete move; truncating after a failed one would discard tail
    // bytes not yet copied. FPosition isn't adjusted.
    if (MoveTail(long(Start + Length), long(Start)))
        truncate(std::max(0L, end - long(Length)));
}

void TCheckedFileStream::seek(long Offset, Position Base)
{
    switch (Base) {
    case Beginning:
        FPosition = Offset;
        break;
    case Current:
        FPosition += Offset;
        break;
    case End:
        // Offsets from the end are normally negative: -128 in a 1000-byte file gives 872.
        FPosition = length() + Offset;
        break;
    }
    // Only the lower bound is enforced. A position past the end is kept, and readBlock then
    // returns nothing.
    FPosition = std::max(0L, FPosition);
}

// Asks the system on each call, so the size reflects every write and truncation made so far. A
// closed file or a failed query gives 0 without recording an error.
long TCheckedFileStream::length()
{
    struct stat status {};
    if (!FFile.valid() || ::fstat(FFile.get(), &status) != 0)
        return 0;
    return long(status.st_size);
}

// Also extends the file, with zero bytes, when Length exceeds its size. FPosition stays put, so it
// may end up past the new end.
void TCheckedFileStream::truncate(long Length)
{
    if (!FFile.valid() || FError != 0)
        return;
    if (::ftruncate(FFile.get(), Length) != 0)
        FError = errno;
}

} // namespace TagHandlerSupport
