#pragma once
// The plain types every record shares: the date-time, the fixed-capacity text, job priorities and log levels.

#include <QString>

#include <cstdint>

// Local time in days since 30 December 1899; the fraction is the time of day (0.5 = noon).
using TDateTime = double;

// A text field with a fixed capacity: longer values are cut to N characters when stored.
template <int N> class TShortString {
public:
    TShortString() = default;
    TShortString(const QString& value) : FValue(value.left(N)) {}
    TShortString& operator=(const QString& value)
    {
        FValue = value.left(N);
        return *this;
    }
    operator const QString&() const { return FValue; }
    const QString& str() const { return FValue; }
    static constexpr int Capacity = N;
    bool operator==(const TShortString& other) const = default;

private:
    QString FValue;
};

enum TJobPriority : uint8_t { jpLOWEST = 0, jpLOW, jpMEDIUM, jpHIGH, jpHIGHEST };

enum TLogLevel : int8_t { etERROR = 0, etWARNING = 1, etINFO = 2, etDEBUG = 3 };
