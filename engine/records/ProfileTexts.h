#pragma once
// The texts a profile stores for its tag filters and its DSP chain, and the tag elements they compare. Free
// functions without state, safe from any thread.

#include "TagData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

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
