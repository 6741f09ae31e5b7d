#pragma once
// Date-times as the engine stores them (days since 30 December 1899 in local time), their conversions, and the
// modification times of files in that form. Free functions without state, safe from any thread.

#include "CommonTypes.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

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
QString TimeAgoText(TDateTime PastTime);
// An elapsed time as "hh:mm:ss.zzz".
QString ElapsedTimeText(int64_t Milliseconds);

TDateTime GetFileModificationTime(const QString& Path); // 0 when it cannot be read
bool SetFileModificationTime(const QString& Path, TDateTime Value);
