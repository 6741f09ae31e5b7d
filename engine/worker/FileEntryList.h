#pragma once
// The worker's list of library files (the valid source files of a cycle, a destination walk's files).
// A double-ended queue: jobs are taken from its front, one at a time, from lists of tens of thousands of files.

#include "FileEntry.h"

#include <deque>
#include <memory>

using TFileEntryList = std::deque<std::unique_ptr<TFileEntry>>;
