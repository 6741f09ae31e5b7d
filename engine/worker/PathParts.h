#pragma once
// The parts of a path as the worker and its parts cut them: plain text work on "/"-separated paths, no file system.
// Threads: plain functions, safe anywhere.

#include <QString>

// From the last full stop of the name on, with it; empty when the name has none (a full stop in a folder's name is
// no extension).
QString FileExtension(const QString& Path);
// Up to and including the last "/".
QString FolderPart(const QString& Path);
// After the last "/".
QString NamePart(const QString& Path);
