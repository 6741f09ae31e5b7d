#pragma once
// Tags as the engine passes them around: one element and its value, a filter on an element, and the fields a
// name pattern can use.

#include <QString>

#include <cstdint>

// One tag element and its value.
struct TTag {
    QString Element;
    QString Value;
};

struct TTagFilter {
    QString Element;
    QString ComparisonType; // "is", "contains", "starts with", "ends with"
    QString Value;
};

struct TTagData {
    QString Title;
    QString Artist;
    QString Album;
    QString AlbumArtist;
    QString Year;
    QString Comment;
    QString Genre;
    int32_t TrackNumber = 0;
    int32_t DiscNumber = 0;
};
