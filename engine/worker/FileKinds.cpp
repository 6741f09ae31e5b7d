#include "FileKinds.h"

#include "TextHelpers.h"

#include <QStringList>

#include <optional>

bool IsAudioExtension(const TApplicationSettings& Settings, const QString& Extension)
{
    return !Extension.isEmpty() && Settings.SupportedExtensions().contains(Extension, Qt::CaseInsensitive);
}

bool IsAncillaryExtension(const TProfileData& Profile, const QString& Extension)
{
    // Asked for every file of a profile in turn: the list is split once while it stays the same.
    thread_local std::optional<QString> lastList;
    thread_local QStringList items;
    if (!lastList || *lastList != Profile.AncilliaryExtensions) {
        lastList = Profile.AncilliaryExtensions;
        items = SplitList(Profile.AncilliaryExtensions);
    }
    return items.contains(Extension, Qt::CaseInsensitive) ||
           items.contains(QStringLiteral("*") + Extension, Qt::CaseInsensitive);
}
