#pragma once

#include <dirent.h>

// Owns one open folder listing (opendir) and closes it however the listing ends.
class TFolderHandle {
public:
    explicit TFolderHandle(DIR* Handle) : FHandle(Handle) {}
    ~TFolderHandle();
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    DIR* get() const { return FHandle; }

private:
    DIR* FHandle;
};
