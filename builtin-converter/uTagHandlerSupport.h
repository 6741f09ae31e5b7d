#pragma once
// Helpers shared by the tag handler's format files; not part of the handler's interface.

#include <QByteArray>
#include <QString>

#include <taglib/tbytevector.h>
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

} // namespace TagHandlerSupport
