/*
 * Converts between day-count date-times, Qt dates, file times and packed DOS dates, and reads or
 * sets a file's modification time. Two private helpers hold the sign rule for dates before the
 * base day: one splits a value into date and milliseconds, the other joins them again, and the
 * conversions rest on that pair. Failed conversions give 0 or an invalid QDateTime instead of
 * throwing. Reading a file time keeps milliseconds, while setting one goes through the DOS form
 * and so has its coarser steps and narrower year range.
 */
#include "DateTimes.h"

#include "FileSystem.h"

#include <QTime>

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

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

// Inverse of the split above: before the base date the fraction is subtracted, so 29 December 1899
// at 06:00 has days -1 and fraction 0.25 and becomes -1.25. Adding it would give -0.75, which
// decodes as 18:00 on the base date.
TDateTime EncodeDateTimeValue(const QDate& Date, qint64 Milliseconds)
{
    const qint64 days = BaseDate().daysTo(Date);
    const double fraction = double(Milliseconds) / double(MSecsPerDay);
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

} // namespace

QString TimeAgoText(TDateTime PastTime)
{
    const double difference = Now() - PastTime;
    // Whole days are cut, not rounded: 1.9 days reads "1 day ago". A difference that is not finite
    // skips this branch, decodes to 0 milliseconds and ends as "Less than a minute ago".
    if (std::isfinite(difference) && std::trunc(difference) >= 1) {
        // Capped before the cast, because a double too large for qint64 has no defined conversion.
        const qint64 days = qint64(std::trunc(qMin(difference, MaxDateTimeDays)));
        return days == 1 ? QStringLiteral("%1 day ago").arg(days) : QStringLiteral("%1 days ago").arg(days);
    }
    const int32_t milliseconds = MillisecondsOfDay(difference);
    const int32_t hours = milliseconds / 3600000;
    // The largest unit alone is shown: 0.0625 days is 5400000 ms, one and a half hours, and reads
    // "1 hour ago".
    if (hours != 0)
        return hours == 1 ? QStringLiteral("%1 hour ago").arg(hours) : QStringLiteral("%1 hours ago").arg(hours);
    const int32_t minutes = (milliseconds / 60000) % 60;
    if (minutes == 0)
        return QStringLiteral("Less than a minute ago");
    return minutes == 1 ? QStringLiteral("%1 minute ago").arg(minutes) : QStringLiteral("%1 minutes ago").arg(minutes);
}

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
    // C++ division truncates towards zero, so -1 ns first gives 0 seconds and rest -1; the
    // correction makes it -1 second and 999999999 ns.
    if (rest < 0) {
        --seconds;
        rest += 1000000000;
    }
    const time_t time = time_t(seconds);
    struct tm local = {};
    if (!::localtime_r(&time, &local))
        return 0;
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second (tm_sec 60) is counted as 59, which keeps the total below one full day.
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
    // The year has seven bits, counted from 1980, hence the limit of 2107. A valid date has month
    // and day of at least 1, so 0 can't be mistaken for a packed result.
    if (!DecodeDateTimeValue(Value, date, milliseconds) || date.year() < 1980 || date.year() > 2107)
        return 0;
    const uint32_t seconds = uint32_t(milliseconds / 1000);
    // For 15 March 2024, 13:45:31, the date word is 44, 3 and 15 packed as 0x586F; the time word
    // is 13, 45 and 15 (31 halved, remainder dropped), packed as 0x6DAF.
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
    // The bit fields can hold more than a clock or calendar allows, such as hour 31, minute 63 or
    // month 0, so they are checked before encoding. An input of 0 has month 0 and returns 0 here.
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

QString ElapsedTimeText(int64_t Milliseconds)
{
    // Whole days drop out, so 25 hours shows as "01:00:00.000"; the remainder also fits the int
    // that addMSecs takes.
    return QTime(0, 0).addMSecs(int(Milliseconds % (24LL * 60 * 60 * 1000))).toString(QStringLiteral("hh:mm:ss.zzz"));
}

TDateTime GetFileModificationTime(const QString& Path)
{
    struct stat status = {};
    if (::stat(NativePath(Path).constData(), &status) != 0)
        return 0;
    return DateTimeFromFileTime(int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
}

bool SetFileModificationTime(const QString& Path, TDateTime Value)
{
    const uint32_t fileDate = DateTimeToFileDate(Value);
    if (fileDate == 0)
        return false;
    // Packing and unpacking rounds down to an even second: 13:45:31 is written as 13:45:30. Code
    // comparing the file's time with the requested value must allow for this.
    const QDateTime local = QDateTimeFromDateTime(FileDateToDateTime(fileDate));
    if (!local.isValid())
        return false;
    // Opened for writing although only its time changes: a file that may not be written is left as it is.
    const TFileDescriptor file(::open(NativePath(Path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return false;
    struct timespec times[2] = {};
    // Leaves the access time untouched; without it the zeroed entry would set that time to 1970.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(local.toSecsSinceEpoch());
    times[1].tv_nsec = 0;
    return ::futimens(file.get(), times) == 0;
}
