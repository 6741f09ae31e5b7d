#include "CommonFunctions.h"

#include "FileSystem.h"
#include "VersionStamp.h"
#include "UserFolders.h"

#include <QFile>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MSecsPerDay = 86400000;
// Beyond this many days from the base date a value is no calendar date any more (and would overflow the
// millisecond count); such values decode as invalid.
constexpr double MaxDateTimeDays = 1.0e7;

QDate BaseDate()
{
    return QDate(1899, 12, 30);
}

// Splits a date-time into its calendar date and milliseconds since midnight. The time of day is counted from the
// whole-day part in the direction away from zero, so -1.25 is 29 December 1899 at 06:00; the value is rounded to
// the millisecond first, which may carry it into the next day.
bool DecodeDateTimeValue(TDateTime Value, QDate& Date, qint64& Milliseconds)
{
    if (!std::isfinite(Value) || std::fabs(Value) > MaxDateTimeDays)
        return false;
    const qint64 total = std::llround(std::fabs(Value) * double(MSecsPerDay));
    const qint64 days = total / MSecsPerDay;
    Milliseconds = total % MSecsPerDay;
    Date = BaseDate().addDays(Value < 0 ? -days : days);
    return Date.isValid();
}

TDateTime EncodeDateTimeValue(const QDate& Date, qint64 Milliseconds)
{
    const qint64 days = BaseDate().daysTo(Date);
    const double fraction = double(Milliseconds) / double(MSecsPerDay);
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// A long-path prefix in front of an absolute path is what AddLongPathPrefix made of it; the file system wants the
// path without it. Anything else passes untouched, so a relative name that merely starts with backslashes is not
// turned into another file's name.
QString FileSystemPath(const QString& Path)
{
    static const QString prefix = QStringLiteral("\\\\?\\");
    if (Path.startsWith(prefix) && Path.mid(prefix.size()).startsWith(QLatin1Char('/')))
        return Path.mid(prefix.size());
    return Path;
}

// True when a record lock of another owner covers any part of the open file. An open-file-description query also
// sees the locks held through this process's other descriptors, so a file this program itself has locked counts
// as locked too; kernels without it fall back to the classic per-process query.
bool HasConflictingRecordLock(int fd)
{
    struct flock query = {};
    query.l_type = F_WRLCK; // conflicts with read and write locks alike
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &query) == 0)
        return query.l_type != F_UNLCK;
    if (errno != EINVAL)
        return false;
    query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
#endif
    if (::fcntl(fd, F_GETLK, &query) == 0)
        return query.l_type != F_UNLCK;
    return false;
}

// True when another descriptor holds an exclusive whole-file lock. Only a shared lock is tried: it is released at
// once and, unlike an exclusive attempt, never makes another program's own shared lock attempt fail meanwhile.
bool HasConflictingFileLock(int fd)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

QString CommandMarkerPath()
{
    return AppTempFolder() + QStringLiteral("command.bin");
}

QString RetryMarkerPath()
{
    return AppTempFolder() + QStringLiteral("retry.bin");
}

// What EscapeControlCharacters writes as an escape. The separators end a line in editors and text widgets, though a
// terminal shows them as they are.
bool IsControlCharacter(char16_t Unit)
{
    return Unit < 0x20 || (Unit >= 0x7F && Unit <= 0x9F) || Unit == 0x2028 || Unit == 0x2029;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Text helpers

QString StringReplaceAll(const QString& Source, const QString& Find, const QString& Replacement)
{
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
    return StringReplaceAll(withoutQuotes, QStringLiteral("{qt}"), QStringLiteral("\""));
}

QString EscapeSemicolons(const QString& Input, bool Decode)
{
    if (Decode)
        return StringReplaceAll(Input, QStringLiteral("{sc}"), QStringLiteral(";"));
    return StringReplaceAll(Input, QStringLiteral(";"), QStringLiteral("{sc}"));
}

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
        if (IsControlCharacter(c.unicode()))
            control = true;
        else if (refused.contains(c) && !parts.contains(QLatin1Char('\'') + c + QLatin1Char('\'')))
            parts.append(QLatin1Char('\'') + c + QLatin1Char('\''));
    }
    if (control)
        parts.append(QStringLiteral("control characters"));
    if (!parts.isEmpty()) {
        const QString last = parts.takeLast();
        const QString listed = parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
        return QStringLiteral("the destination's file system does not allow %1 in names").arg(listed);
    }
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
    std::fputs((EscapeControlCharacters(Text) + QLatin1Char('\n')).toLocal8Bit().constData(), Stream);
    std::fflush(Stream);
}

QString ZeroPad(int32_t Number, int32_t Digits)
{
    // Widened first so that the magnitude of the smallest Int32 is representable.
    const qint64 value = Number;
    const QString digits =
        QString::number(value < 0 ? -value : value).rightJustified(qMax(Digits, 0), QLatin1Char('0'));
    return value < 0 ? QStringLiteral("-") + digits : digits;
}

int32_t LeadingNumber(const QString& Input)
{
    qsizetype length = 0;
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

QString TimeAgoText(TDateTime PastTime)
{
    const double difference = Now() - PastTime;
    if (std::isfinite(difference) && std::trunc(difference) >= 1) {
        const qint64 days = qint64(std::trunc(qMin(difference, MaxDateTimeDays)));
        return days == 1 ? QStringLiteral("%1 day ago").arg(days) : QStringLiteral("%1 days ago").arg(days);
    }
    const int32_t milliseconds = MillisecondsOfDay(difference);
    const int32_t hours = milliseconds / 3600000;
    if (hours != 0)
        return hours == 1 ? QStringLiteral("%1 hour ago").arg(hours) : QStringLiteral("%1 hours ago").arg(hours);
    const int32_t minutes = (milliseconds / 60000) % 60;
    if (minutes == 0)
        return QStringLiteral("Less than a minute ago");
    return minutes == 1 ? QStringLiteral("%1 minute ago").arg(minutes) : QStringLiteral("%1 minutes ago").arg(minutes);
}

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
    if (Text.isEmpty())
        return {};
    // Strict: an empty item between two separators (or after a trailing one) stays an empty item, so that the
    // positions of the other items never shift.
    return Text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

// ---------------------------------------------------------------------------------------------------------------
// Option texts and records

QString GetQuotedOption(const QString& Input, const QString& Key)
{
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

// Double quotes cannot stand inside an option value (it ends at the first one), so FormatTagFilter writes them as
// "{qt}" and they are decoded here; lists written without any quote in them read as before.
TTagFilter ParseTagFilter(const QString& Entry)
{
    TTagFilter filter;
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
    const QString entry = QStringLiteral("-tag=\"%1\" -operator=\"%2\" -value=\"%3\"")
                              .arg(EscapeQuotes(Filter.Element, false), EscapeQuotes(Filter.ComparisonType, false),
                                   EscapeQuotes(Filter.Value, false));
    return EscapeSemicolons(entry, false);
}

QString FormatDSPItem(int32_t Number, const QString& Name, const QString& Settings)
{
    return QStringLiteral("-dspeffect%1=\"%2=%3\"")
        .arg(Number)
        .arg(EscapeQuotes(Name, false), EscapeQuotes(Settings, false));
}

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

bool CopyJobRecord(const TJobEntry* Source, TJobEntry* Destination)
{
    if (Source == nullptr || Destination == nullptr)
        return false;
    try {
        // The whole record is copied so that a field added later is carried along; the state that belongs to the
        // destination's own list entry is put back afterwards.
        const bool removeJobFromJoblist = Destination->remove_job_from_joblist;
        const int32_t progress = Destination->progress;
        const bool selected = Destination->selected;
        const bool retryJob = Destination->retry_job;
        const bool ignoreJob = Destination->ignore_job;
        *Destination = *Source;
        Destination->remove_job_from_joblist = removeJobFromJoblist;
        Destination->progress = progress;
        Destination->selected = selected;
        Destination->retry_job = retryJob;
        Destination->ignore_job = ignoreJob;
        Destination->converter_index = -1;
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Date-times

TDateTime DateTimeFromQDateTime(const QDateTime& Value)
{
    if (!Value.isValid())
        return 0;
    const QDateTime local = Value.toLocalTime();
    return EncodeDateTimeValue(local.date(), local.time().msecsSinceStartOfDay());
}

TDateTime DateTimeFromFileTime(int64_t Nanoseconds)
{
    // Whole seconds towards minus infinity, so that a time before 1970 keeps a positive fraction.
    int64_t seconds = Nanoseconds / 1000000000;
    int64_t rest = Nanoseconds % 1000000000;
    if (rest < 0) {
        --seconds;
        rest += 1000000000;
    }
    const time_t time = time_t(seconds);
    struct tm local = {};
    if (!::localtime_r(&time, &local))
        return 0;
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const qint64 milliseconds =
        (qint64(local.tm_hour) * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59)) * 1000 + rest / 1000000;
    return EncodeDateTimeValue(date, milliseconds);
}

QDateTime QDateTimeFromDateTime(TDateTime Value)
{
    QDate date;
    qint64 milliseconds = 0;
    if (!DecodeDateTimeValue(Value, date, milliseconds))
        return QDateTime();
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(milliseconds)), Qt::LocalTime);
}

TDateTime Now()
{
    return DateTimeFromQDateTime(QDateTime::currentDateTime());
}

TDateTime EncodeDate(int Year, int Month, int Day)
{
    const QDate date(Year, Month, Day);
    return date.isValid() ? double(BaseDate().daysTo(date)) : 0;
}

uint32_t DateTimeToFileDate(TDateTime Value)
{
    QDate date;
    qint64 milliseconds = 0;
    if (!DecodeDateTimeValue(Value, date, milliseconds) || date.year() < 1980 || date.year() > 2107)
        return 0;
    const uint32_t seconds = uint32_t(milliseconds / 1000);
    const uint32_t dateWord =
        (uint32_t(date.year() - 1980) << 9) | (uint32_t(date.month()) << 5) | uint32_t(date.day());
    const uint32_t timeWord = ((seconds / 3600) << 11) | (((seconds / 60) % 60) << 5) | ((seconds % 60) / 2);
    return (dateWord << 16) | timeWord;
}

TDateTime FileDateToDateTime(uint32_t FileDate)
{
    const uint32_t dateWord = FileDate >> 16;
    const uint32_t timeWord = FileDate & 0xFFFF;
    const QDate date(int(1980 + (dateWord >> 9)), int((dateWord >> 5) & 0x0F), int(dateWord & 0x1F));
    const qint64 hour = timeWord >> 11;
    const qint64 minute = (timeWord >> 5) & 0x3F;
    const qint64 second = (timeWord & 0x1F) * 2;
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return 0;
    return EncodeDateTimeValue(date, ((hour * 60 + minute) * 60 + second) * 1000);
}

int32_t MillisecondsOfDay(TDateTime Value)
{
    QDate date;
    qint64 milliseconds = 0;
    if (!DecodeDateTimeValue(Value, date, milliseconds))
        return 0;
    return int32_t(milliseconds);
}

// ---------------------------------------------------------------------------------------------------------------
// Paths and files

QString ElapsedTimeText(int64_t Milliseconds)
{
    return QTime(0, 0).addMSecs(int(Milliseconds % (24LL * 60 * 60 * 1000))).toString(QStringLiteral("hh:mm:ss.zzz"));
}

bool HasLongPathPrefix(const QString& Path)
{
    return Path.startsWith(QStringLiteral("\\\\"));
}

QString AddLongPathPrefix(const QString& Path)
{
    if (Path.isEmpty() || HasLongPathPrefix(Path))
        return Path;
    return QStringLiteral("\\\\?\\") + Path;
}

QString RemoveLongPathPrefix(const QString& Path)
{
    if (Path.contains(QStringLiteral("\\\\?\\")))
        return Path.mid(4);
    return Path;
}

QByteArray NativePath(const QString& Path)
{
    return QFile::encodeName(FileSystemPath(Path));
}

int64_t GetFileSize64(const QString& Path)
{
    struct stat status = {};
    if (::stat(NativePath(Path).constData(), &status) != 0)
        return -1;
    // A folder has no size of its own (its st_size is the file system's bookkeeping): it counts as 0 bytes.
    if (S_ISDIR(status.st_mode))
        return 0;
    return int64_t(status.st_size);
}

TDateTime GetFileModificationTime(const QString& Path)
{
    struct stat status = {};
    if (::stat(NativePath(Path).constData(), &status) != 0)
        return 0;
    return DateTimeFromFileTime(int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
}

bool IsFileLocked(const QString& Path)
{
    const QByteArray nativePath = NativePath(Path);
    if (!Exists(nativePath))
        return false;
    // Non-blocking so that a FIFO or a device never holds the caller up.
    const TFileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return true;
    return HasConflictingRecordLock(file.get()) || HasConflictingFileLock(file.get());
}

bool SetFileModificationTime(const QString& Path, TDateTime Value)
{
    const uint32_t fileDate = DateTimeToFileDate(Value);
    if (fileDate == 0)
        return false;
    const QDateTime local = QDateTimeFromDateTime(FileDateToDateTime(fileDate));
    if (!local.isValid())
        return false;
    // Opened for writing although only its time changes: a file that may not be written is left as it is.
    const TFileDescriptor file(::open(NativePath(Path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return false;
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(local.toSecsSinceEpoch());
    times[1].tv_nsec = 0;
    return ::futimens(file.get(), times) == 0;
}

bool GetFileVersionNumbers(const QString& Path, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build)
{
    uint32_t numbers[4] = {};
    const bool found = ReadVersionStamp(FileSystemPath(Path), numbers);
    Major = found ? int32_t(numbers[0]) : 0;
    Minor = found ? int32_t(numbers[1]) : 0;
    Release = found ? int32_t(numbers[2]) : 0;
    Build = found ? int32_t(numbers[3]) : 0;
    return found;
}

int32_t GetExecutableBitness(const QString& Path)
{
    return ReadExecutableBitness(FileSystemPath(Path));
}

// ---------------------------------------------------------------------------------------------------------------
// Program instances

void CreateCommandMarker()
{
    if (!EnsureAppTempFolder())
        return;
    // O_NOFOLLOW: the marker is never written through a link planted in its place.
    const TFileDescriptor file(::open(NativePath(CommandMarkerPath()).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
}

bool ConsumeCommandMarker()
{
    // Removing is the test: a marker that cannot be removed would otherwise be answered on every poll.
    return ::unlink(NativePath(CommandMarkerPath()).constData()) == 0;
}

bool CreateRetryMarker()
{
    if (!EnsureAppTempFolder())
        return false;
    const TFileDescriptor file(::open(NativePath(RetryMarkerPath()).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    return file.get() >= 0;
}

bool ConsumeRetryMarker()
{
    return ::unlink(NativePath(RetryMarkerPath()).constData()) == 0;
}

bool RetryMarkerExists()
{
    return EntryExists(NativePath(RetryMarkerPath()));
}
