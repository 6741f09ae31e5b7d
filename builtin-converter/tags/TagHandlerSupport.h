#pragma once
// Helpers shared by the tag handler's format files; not part of the handler's interface.

#include "FileSystem.h"

#include <QByteArray>
#include <QString>

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

namespace TagHandlerSupport {

// The path as the bytes the file system knows it by. TagLib takes a plain char path on Linux, so names with quotes,
// "$(...)", a leading "-" or a newline reach the file system unchanged; nothing passes through a shell.
QByteArray NativeName(const QString& FileName);

// Lower-cased extension with its dot (".flac"), taken from the file name part only; empty when there is none.
QString LowerExtension(const QString& FileName);

QString ToQString(const TagLib::String& Text);
TagLib::String ToTagLibString(const QString& Text);
QByteArray ToQByteArray(const TagLib::ByteVector& Bytes);
TagLib::ByteVector ToByteVector(const QByteArray& Bytes);

// Several values of one field become one text; "; " keeps them apart and readable.
QString JoinValues(const TagLib::StringList& Values);

// Track-number rule: the text up to the first "/" (all of it when there is none) as a decimal integer, 0 when that
// is not a number. Disc numbers ("1/2") follow the same rule.
int TrackNumber(const QString& Text);

// The ID3v1 genre list as extended by Winamp: 148 names, index 0 "Blues" to 147 "SynthPop". Empty outside 0..147.
QString ID3v1GenreName(int Index);

// ID3v2 genre-number rule: a text of the form "(n)" with n from 0 to 147 becomes the n-th name; others stay.
QString ID3v2Genre(const QString& Text);

// MP4 numeric genre: g from 1 to 148 becomes name g - 1, 0 gives an empty genre; other numbers stay as decimal text.
QString MP4Genre(int Number);

// Picture types run from 0 to 20 in ID3v2 and FLAC; any other number is written as 0, "Other".
int PictureType(int CoverType);

// "image/jpeg" or "image/jpg", any case.
bool IsJPEGMimeType(const QString& MimeType);

// A file opened for reading and writing whose every read and write is checked. TagLib's own file stream drops
// write errors, so a tag rewrite on a full disk would leave a damaged file that passes for a good one; with this
// stream the first failure is kept (Error(), an errno) and every later write is refused, so the caller learns of it.
class TCheckedFileStream : public TagLib::IOStream {
public:
    explicit TCheckedFileStream(const QByteArray& Name);
    ~TCheckedFileStream() override;
    TCheckedFileStream(const TCheckedFileStream&) = delete;
    TCheckedFileStream& operator=(const TCheckedFileStream&) = delete;

    // The first failure's errno, 0 when none. Close() closes the file and answers the same, a failed close
    // included.
    int Error() const { return FError; }
    int Close();

    TagLib::FileName name() const override { return FName.constData(); }
    TagLib::ByteVector readBlock(unsigned long Length) override;
    void writeBlock(const TagLib::ByteVector& Data) override;
    void insert(const TagLib::ByteVector& Data, unsigned long Start = 0, unsigned long Replace = 0) override;
    void removeBlock(unsigned long Start = 0, unsigned long Length = 0) override;
    bool readOnly() const override { return false; }
    bool isOpen() const override { return FFile.valid(); }
    void seek(long Offset, Position Base = Beginning) override;
    long tell() const override { return FPosition; }
    long length() override;
    void truncate(long Length) override;

private:
    bool WriteAt(const char* Data, size_t Bytes, long Offset);
    bool ReadAt(char* Data, size_t Bytes, long Offset);
    // Moves the bytes from From to the end of the file so that they start at To.
    bool MoveTail(long From, long To);

    QByteArray FName;
    TFileDescriptor FFile;
    long FPosition = 0;
    int FError = 0;
};

} // namespace TagHandlerSupport
