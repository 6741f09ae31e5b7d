#pragma once
// Small helpers shared by the engine and the windows. Free functions without state of their own (apart from the
// command marker file), safe from any thread unless stated.

#include "CommonTypes.h"
#include "FileSystem.h"  // IncludeTrailingSeparator, ExcludeTrailingSeparator, Exists, TFileDescriptor
#include "UserFolders.h" // GetTempFolder, GetMyMusicFolder

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>

// Text helpers
QString StringReplaceAll(const QString& Source, const QString& Find, const QString& Replacement);
QString EscapeQuotes(const QString& Input, bool Decode);
QString EscapeSemicolons(const QString& Input, bool Decode);
QString RemoveIllegalFileNameChars(const QString& Input);
// Why FAT, exFAT and NTFS as Windows writes it would refuse one level of a name, in the user's words ("the
// destination's file system does not allow ':' in names"): the characters " * : < > ? \ | and control characters,
// or a full stop or space at its end. Empty for a name those file systems take.
QString RefusedNameReason(const QString& Name);
// A text as people read it in the log, on a terminal or in a summary: control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators become escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so that a file
// name can neither start a line of its own nor steer the terminal. Everything else stays as it is, a backslash too:
// names stay readable, and escaping an escaped text changes nothing.
QString EscapeControlCharacters(const QString& Text);
// One whole line for people to a stream, in one call, flushed: control characters escaped (a file name may hold line
// breaks and terminal sequences, which are shown, never acted on), the text in the locale's encoding. Every line the
// command-line modes print goes out here.
void PrintLine(std::FILE* Stream, const QString& Text);
QString ZeroPad(int32_t Number, int32_t Digits);
int32_t LeadingNumber(const QString& Input);
QString YesNoText(bool Value);
QString TimeAgoText(TDateTime PastTime);
QString ShellExecuteErrorText(int32_t ErrorCode);
// Splits a ";"-separated list strictly: only ";" separates, blanks belong to the items, an empty text is no item.
QStringList SplitList(const QString& Text);

// Option texts and records
QString GetQuotedOption(const QString& Input, const QString& Key);
TTagFilter ParseTagFilter(const QString& Entry);
QString TagFilterDisplayText(const QString& Entry);
QString FormatTagFilter(const TTagFilter& Filter); // one entry; ";" written as "{sc}", a double quote as "{qt}"
QString FormatDSPItem(int32_t Number, const QString& Name, const QString& Settings);
void ParseDSPSettings(const QString& Text, QStringList& Names, QStringList& Settings);
// The one name under which a tag element is compared, in lower case: names that mean the same field ("albumartist",
// "album_artist" and "album artist"; "date" and "year"; "tracknumber" and "track"; "discnumber", "disk" and
// "disc") give the same text. Any other element is returned in lower case.
QString CanonicalTagElement(const QString& Element);
TTagData TagDataFromTags(const QList<TTag>& Tags);
bool CopyJobRecord(const TJobEntry* Source, TJobEntry* Destination);

// Date-times: days since 30 December 1899 in local time
TDateTime DateTimeFromQDateTime(const QDateTime& Value);
// A file time (nanoseconds since the Unix epoch) as local date-time, without the time-zone set-up a QDateTime
// repeats for every value: a scan converts one per file.
TDateTime DateTimeFromFileTime(int64_t Nanoseconds);
QDateTime QDateTimeFromDateTime(TDateTime Value);
TDateTime Now();
TDateTime EncodeDate(int Year, int Month, int Day);
// The packed DOS date-and-time form (two-second resolution); 0 for a date outside 1980 to 2107.
uint32_t DateTimeToFileDate(TDateTime Value);
TDateTime FileDateToDateTime(uint32_t FileDate);
int32_t MillisecondsOfDay(TDateTime Value);

// Paths and files
// An elapsed time as "hh:mm:ss.zzz".
QString ElapsedTimeText(int64_t Milliseconds);
bool HasLongPathPrefix(const QString& Path);
QString AddLongPathPrefix(const QString& Path);
QString RemoveLongPathPrefix(const QString& Path);
// Every file-system call of the engine takes its path through here; on this system the path passes unchanged.
QByteArray NativePath(const QString& Path);
int64_t GetFileSize64(const QString& Path);
TDateTime GetFileModificationTime(const QString& Path); // 0 when it cannot be read
bool IsFileLocked(const QString& Path);
bool SetFileModificationTime(const QString& Path, TDateTime Value);
bool GetFileVersionNumbers(const QString& Path, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build);
int32_t GetExecutableBitness(const QString& Path);

// Program instances
void CreateCommandMarker();
bool ConsumeCommandMarker();
// "murelo retry" asks the running instance to retry its failed files through a marker of its own ("retry.bin"
// beside the command marker), so that a plain second start and a retry request never pass for each other and
// neither swallows the other. Create answers false when the marker could not be made.
bool CreateRetryMarker();
bool ConsumeRetryMarker();
bool RetryMarkerExists();
