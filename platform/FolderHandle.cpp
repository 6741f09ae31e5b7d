/*
 * Closes the owned folder listing on destruction, skipping a null handle.
 */
#include "FolderHandle.h"

TFolderHandle::~TFolderHandle()
{
    if (FHandle)
        ::closedir(FHandle);
}
