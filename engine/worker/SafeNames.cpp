#include "SafeNames.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <limits>

namespace {

// "~" and eight hexadecimal digits: what a shortened level carries to stay apart from others with the same start.
constexpr int32_t ShortenedMarkLength = 9;
// Where a path must be cut to fit SafePathUnits, its folders leave this much for the file's name.
constexpr int32_t FileNameRoom = 64;
// The shortest a level is cut to for the path's sake: a few characters of its start beside the mark (and a file's
// extension beside those).
constexpr int32_t ShortestFolderUnits = 16;
constexpr int32_t ShortestFileUnits = 20;

int32_t Utf8Length(const QString& Text)
{
    return int32_t(QFile::encodeName(Text).size());
}

// The longest start of Text, whole characters only, that takes at most Bytes bytes and Units UTF-16 units.
QString CutToLimits(const QString& Text, int32_t Bytes, int32_t Units)
{
    qsizetype end = 0;
    int32_t used = 0;
    while (end < Text.size()) {
        const qsizetype step =
            (Text.at(end).isHighSurrogate() && end + 1 < Text.size() && Text.at(end + 1).isLowSurrogate()) ? 2 : 1;
        const int32_t length = Utf8Length(Text.mid(end, step));
        if (used + length > Bytes || end + step > Units)
            break;
        used += length;
        end += step;
    }
    return Text.left(end);
}

bool IsRefusedCharacter(QChar Character)
{
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    return Character.unicode() < 0x20 || refused.contains(Character);
}

bool IsReservedDeviceName(QStringView Base)
{
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (Base.size() == 3)
        return plain.contains(Base.toString(), Qt::CaseInsensitive);
    return Base.size() == 4 &&
           (Base.first(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0 ||
            Base.first(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0) &&
           Base.at(3) >= QLatin1Char('1') && Base.at(3) <= QLatin1Char('9');
}

} // namespace

QString FitNameLevel(const QString& Level, const TNameLimits& Limits, bool KeepExtension)
{
    const int32_t units = Limits.Units > 0 ? Limits.Units : std::numeric_limits<int32_t>::max();
    const QByteArray bytes = QFile::encodeName(Level);
    if (bytes.size() <= Limits.Bytes && Level.size() <= units)
        return Level;
    const QString mark = QLatin1Char('~') +
                         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(8));
    QString extension;
    if (KeepExtension) {
        const qsizetype dot = Level.lastIndexOf(QLatin1Char('.'));
        // An extension that leaves no room for a start of the name is not one worth keeping.
        if (dot > 0 && Utf8Length(Level.mid(dot)) <= Limits.Bytes / 2 && Level.size() - dot <= units / 2)
            extension = Level.mid(dot);
    }
    const auto roomOf = [&](const QString& Extension) {
        return std::min<int64_t>(Limits.Bytes - ShortenedMarkLength - Utf8Length(Extension),
                                 int64_t(units) - ShortenedMarkLength - Extension.size());
    };
    if (roomOf(extension) < 1)
        extension.clear();
    // A limit too small even for the mark (8.3 names) gets the plain cut.
    if (roomOf(extension) < 1)
        return CutToLimits(Level, Limits.Bytes, units);
    const QString base = Level.left(Level.size() - extension.size());
    return CutToLimits(base, Limits.Bytes - ShortenedMarkLength - Utf8Length(extension),
                       units == std::numeric_limits<int32_t>::max()
                           ? units
                           : units - ShortenedMarkLength - int32_t(extension.size())) +
           mark + extension;
}

QString SafeNameLevel(const QString& Level, bool AsciiOnly)
{
    QString safe = Level;
    if (AsciiOnly && std::any_of(safe.cbegin(), safe.cend(), [](QChar c) { return c.unicode() >= 0x80; })) {
        // Compatibility forms too ("ﬁ" is "fi"); what they give is checked below like the rest ("﹖" is "?").
        const QString parts = safe.normalized(QString::NormalizationForm_KD);
        safe.clear();
        for (const QChar character : parts) {
            if (character.unicode() < 0x80)
                safe.append(character);
            else if (character.category() != QChar::Mark_NonSpacing && !character.isHighSurrogate())
                safe.append(QChar(SafeNameSubstitute));
        }
    }
    for (QChar& character : safe)
        if (IsRefusedCharacter(character))
            character = QChar(SafeNameSubstitute);
    // Windows drops them when it opens a name, so a name that ends in them could never be opened there.
    while (!safe.isEmpty() && (safe.endsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char(' '))))
        safe.chop(1);
    if (safe.isEmpty())
        return QString(QChar(SafeNameSubstitute));
    // A device name is reserved also before an extension, and with spaces after it.
    qsizetype end = safe.indexOf(QLatin1Char('.'));
    if (end < 0)
        end = safe.size();
    qsizetype word = end;
    while (word > 0 && safe.at(word - 1) == QLatin1Char(' '))
        --word;
    if (IsReservedDeviceName(QStringView(safe).first(word)))
        safe.insert(word, QChar(SafeNameSubstitute));
    return safe;
}

QStringList SafePathLevels(const QStringList& Levels, const TNameLimits& Limits, int32_t UnitsBefore)
{
    QStringList levels;
    levels.reserve(Levels.size());
    for (qsizetype index = 0; index < Levels.size(); ++index)
        levels.append(
            FitNameLevel(SafeNameLevel(Levels.at(index), Limits.AsciiOnly), Limits, index == Levels.size() - 1));
    if (levels.isEmpty())
        return levels;
    // A folder's name depends only on the folders above it, never on the file beside it: the tracks of one album
    // stay in one folder whatever their titles' lengths.
    int64_t used = UnitsBefore;
    for (qsizetype index = 0; index + 1 < levels.size(); ++index) {
        const int64_t allowed = int64_t(SafePathUnits) - FileNameRoom - used - 1;
        if (levels.at(index).size() > allowed)
            levels[index] = FitNameLevel(
                levels.at(index), {Limits.Bytes, int32_t(std::max<int64_t>(allowed, ShortestFolderUnits))}, false);
        used += levels.at(index).size() + 1;
    }
    const int64_t allowed = int64_t(SafePathUnits) - used;
    if (levels.last().size() > allowed)
        levels.last() =
            FitNameLevel(levels.last(), {Limits.Bytes, int32_t(std::max<int64_t>(allowed, ShortestFileUnits))}, true);
    return levels;
}

bool IsSafePath(QStringView Relative, const TNameLimits& Limits, int32_t UnitsBefore)
{
    int64_t folders = UnitsBefore; // the path up to the last folder, its separators counted in
    qsizetype start = 0;
    for (qsizetype index = 0; index <= Relative.size(); ++index) {
        if (index < Relative.size() && Relative.at(index) != QLatin1Char('/')) {
            if (IsRefusedCharacter(Relative.at(index)) || (Limits.AsciiOnly && Relative.at(index).unicode() >= 0x80))
                return false;
            continue;
        }
        const QStringView level = Relative.mid(start, index - start);
        // A UTF-16 unit takes at most three bytes in UTF-8 (a pair of them four): a level that short fits unmeasured.
        if (level.isEmpty() || level.back() == QLatin1Char('.') || level.back() == QLatin1Char(' ') ||
            level.size() * 3 > Limits.Bytes || (Limits.Units > 0 && level.size() > Limits.Units))
            return false;
        qsizetype word = level.indexOf(QLatin1Char('.'));
        if (word < 0)
            word = level.size();
        while (word > 0 && level.at(word - 1) == QLatin1Char(' '))
            --word;
        if (IsReservedDeviceName(level.first(word)))
            return false;
        if (index < Relative.size())
            folders += level.size() + 1;
        else if (folders > int64_t(SafePathUnits) - FileNameRoom || folders + level.size() > SafePathUnits)
            return false;
        start = index + 1;
    }
    return true;
}
