#pragma once
// C++ helpers for converter libraries: writing values into the caller's fixed-capacity output buffers and reading
// the caller's UTF-16 input strings. A value longer than its buffer is cut at the capacity, and a terminator follows
// it; nothing is ever written past the capacity.

#include "ConverterAPI.h"

#include <QString>

#include <cstring>

inline QString DACInputText(const char16_t* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

// Writes the value into a zero-filled buffer of capacityBytes; false when there is no buffer.
inline bool DACWriteOutput(char16_t* buffer, int capacityBytes, const QString& value)
{
    if (!buffer)
        return false;
    qsizetype units = qMin<qsizetype>(value.size(), DAC_MAX_CHARS(capacityBytes));
    // Never leave half of a surrogate pair at the cut.
    if (units > 0 && units < value.size() && value.at(units - 1).isHighSurrogate())
        --units;
    std::memcpy(buffer, value.utf16(), size_t(units) * sizeof(char16_t));
    buffer[units] = 0; // within the capacity: DAC_MAX_CHARS leaves room for it
    return true;
}

inline bool DACWriteName(char16_t* buffer, const QString& value)
{
    return DACWriteOutput(buffer, DAC_CAPACITY_NAME, value);
}
inline bool DACWriteText(char16_t* buffer, const QString& value)
{
    return DACWriteOutput(buffer, DAC_CAPACITY_TEXT, value);
}
inline bool DACWriteMessages(char16_t* buffer, const QString& value)
{
    return DACWriteOutput(buffer, DAC_CAPACITY_MESSAGES, value);
}
