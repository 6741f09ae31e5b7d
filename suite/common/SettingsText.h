#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// A settings text: "key=value" pairs joined by ";". Blanks around keys and values are dropped; "{sc}" in a value
// stands for ";" and "{qt}" for a double quote, so any text survives a command line. Keys compare without regard
// to letter case and keep their order.
class TSxSettings {
public:
    // Parses Text; an entry without "=" or with an empty key makes the whole text invalid (nullopt) with the
    // reason in Error, so a mistyped setting is reported instead of silently ignored.
    static std::optional<TSxSettings> Parse(const QString& Text, QString* Error = nullptr);

    bool Contains(const QString& Key) const;
    QString Value(const QString& Key, const QString& Default = {}) const;
    // The value as a number; nullopt when the key is missing or its value is not a number.
    std::optional<double> Number(const QString& Key) const;
    std::optional<int64_t> Integer(const QString& Key) const;
    void SetValue(const QString& Key, const QString& Value);
    QString Text() const;
    const std::vector<std::pair<QString, QString>>& Entries() const { return FEntries; }

private:
    std::vector<std::pair<QString, QString>> FEntries;
};
