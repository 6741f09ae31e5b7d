// The filters of a profile that need nothing read from the file: its extension, its folder and its tags (read
// already). Any filter that is off passes every file.

#include "SourceFilters.h"

#include "ProfileTexts.h"
#include "TagData.h"
#include "TextHelpers.h"

#include <QStringList>

namespace {

bool ListHolds(const QStringList& List, const QString& Text)
{
    return List.contains(Text, Qt::CaseInsensitive);
}

// Delphi's Pos: the 1-based position of the first occurrence, 0 when there is none; an empty text never occurs.
qsizetype FirstPosition(const QString& Find, const QString& In)
{
    if (Find.isEmpty())
        return 0;
    return In.indexOf(Find) + 1;
}

} // namespace

bool PassesExtensionFilter(const TProfileData& Profile, const QString& Extension)
{
    if (!Profile.UseSourceFileFilter || Profile.FilterExtensions.isEmpty() ||
        Profile.FilterExtensions == QLatin1String("*.*"))
        return true;
    const QStringList items = SplitList(Profile.FilterExtensions);
    return ListHolds(items, Extension) || ListHolds(items, QStringLiteral("*") + Extension);
}

bool PassesFolderFilter(const TProfileData& Profile, const TFileEntry& File)
{
    if (!Profile.UseFolderFilter)
        return true;
    bool result = !Profile.FolderFilterAllow;
    for (const QString& item : SplitList(Profile.FolderFilterList)) {
        // Textual on purpose: the item Rock also covers a folder Rockabilly.
        if (File.FileName.startsWith(Profile.SourceFolder + item, Qt::CaseSensitive))
            result = Profile.FolderFilterAllow;
    }
    return result;
}

bool PassesTagFilter(const TProfileData& Profile, const TFileEntry& File)
{
    if (!Profile.UseIDTagFilter)
        return true;
    bool matched = false;
    if (!Profile.IDTagFilterList.isEmpty()) {
        for (const QString& entry : SplitList(Profile.IDTagFilterList)) {
            if (matched)
                break;
            const TTagFilter filter = ParseTagFilter(EscapeSemicolons(entry, true));
            // Names of one field ("album artist", "albumartist" ...) compare as one.
            const QString element = CanonicalTagElement(filter.Element);
            const QString wanted = filter.Value.toLower();
            for (const TTag& tag : File.TagList) {
                if (matched)
                    break;
                if (CanonicalTagElement(tag.Element) != element)
                    continue;
                const QString value = tag.Value.toLower();
                if (filter.ComparisonType == QLatin1String("is"))
                    matched = value == wanted;
                else if (filter.ComparisonType == QLatin1String("contains"))
                    matched = FirstPosition(wanted, value) > 0;
                else if (filter.ComparisonType == QLatin1String("starts with"))
                    matched = FirstPosition(wanted, value) == 1;
                else if (filter.ComparisonType == QLatin1String("ends with"))
                    // The first occurrence must be the last one: ab in abcab does not end it.
                    matched = FirstPosition(wanted, value) > 0 &&
                              FirstPosition(wanted, value) == value.size() - wanted.size() + 1;
            }
        }
    }
    return Profile.IDTagFilterAllow ? matched : !matched;
}
