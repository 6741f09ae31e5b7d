#pragma once
// Facts read from executable files: the version stamp that every binary of this project carries, and whether a
// file is a 32- or 64-bit executable.

#include <QString>

#include <cstdint>

// True with the four numbers of the file's version stamp; false when the file cannot be read or has none.
bool ReadVersionStamp(const QString& path, uint32_t numbers[4]);

// 0 when the file does not exist; 32 or 64 for a PE file (bit 0x0100 of the COFF machine field set means 32) or an
// ELF file (class 1 or 2); -1 for anything else.
int ReadExecutableBitness(const QString& path);

// The same for a stored path (a long-path prefix is taken off first): false and zeros when there is no stamp.
bool GetFileVersionNumbers(const QString& Path, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build);
int32_t GetExecutableBitness(const QString& Path);
