#pragma once
// Tags of audio files for the suite's decoders, through TagLib: texts as (element, value) entries under the names
// people know ("Artist", "Album artist", "Track" ...; other fields under the container's own key), pictures as
// entries with the picture's bytes as payload and its description (or "Album art") as element.
//
// Threads: free functions with no shared state; TagLib opens, reads or saves and closes the file in each call.

#include "SuiteCommon.h"

#include <optional>
#include <vector>

// The file's entries, texts first in the container's key order, then the pictures; nullopt when TagLib cannot
// read the file (unknown kind, damaged, unreadable).
std::optional<std::vector<TSxTagEntry>> SxReadTags(const QString& Path);

// Writes entries into the file: every value of an element given replaces that element's values (several entries of
// one element give several values); an empty value without payload removes the element; entries with payload
// replace all pictures. False (with the reason) when the file cannot be opened or saved.
bool SxWriteTags(const QString& Path, const std::vector<TSxTagEntry>& Entries, QString& Error);

// Removes the named elements (letter case ignored; "Album art" or a picture's description removes the pictures),
// or every text and picture when Names is empty.
bool SxDeleteTags(const QString& Path, const std::vector<QString>& Names, QString& Error);

// The element name of a container key and back ("ALBUMARTIST" <-> "Album artist").
QString SxElementForKey(const QString& Key);
QString SxKeyForElement(const QString& Element);
