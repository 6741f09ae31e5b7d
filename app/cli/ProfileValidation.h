#pragma once
// The folder checks a profile passes before it is saved, shared by the profile editor and "murelo profile add/set"
// so that both refuse the same pairs of folders with the same texts. Only what to do about a missing folder
// differs: the editor asks whether to create it, the command line creates it only when told to.
//
// Threads: any; the checks touch the file system only to test and create the two folders.

#include <QString>

#include <functional>

enum class TFolderProblem {
    fpNone,
    fpEmpty,              // either folder is not given
    fpNotAbsolute,        // either folder is a relative path, which would follow the working folder of the moment
    fpNested,             // one folder lies inside the other (or they are the same), also through a link
    fpSourceMissing,      // the source folder does not exist
    fpDestinationMissing, // the destination folder does not exist
    fpNotCreated,         // a missing folder could not be created
};

// The refusal texts people read, one place for both front ends.
inline const QString FolderEmptyText =
    QStringLiteral("Either the source or destination folder is empty. Please change the settings to valid/existing "
                   "folders.");
inline const QString FolderNotAbsoluteText =
    QStringLiteral("The source and destination folders must be full paths, starting with \"/\". Please change the "
                   "settings to valid/existing folders.");
inline const QString FolderNestedText =
    QStringLiteral("One of the folders appears to be a sub-folder of the other. Please change the folders so that "
                   "they are not sub-folders of each other.");
inline const QString SourceMissingQuestion =
    QStringLiteral("The source folder doesn't exist. Would you like to create it?");
inline const QString DestinationMissingQuestion =
    QStringLiteral("The destination folder doesn't exist. Would you like to create it?");
// For the command line, which cannot ask: with the folder (trailing "/").
QString FolderMissingText(TFolderProblem Problem, const QString& Folder);
QString FolderNotCreatedText(const QString& Folder);

struct TFolderValidation {
    bool Valid = false;
    TFolderProblem Problem = TFolderProblem::fpNone; // why not valid; fpNone when valid
    QString Folder;                                  // the folder a missing-folder problem is about (trailing "/")
    QString Message; // the refusal text; empty when valid, and when the caller declined to create a missing folder
};

// Answers whether a missing folder (Problem fpSourceMissing or fpDestinationMissing) is to be created.
using TCreateFolderDecision = std::function<bool(TFolderProblem Problem, const QString& Folder)>;

// Checks a pair of folders as given (a trailing "/" or not). In order: an empty folder, a relative folder, one
// folder inside the other (as written and where links lead, see FoldersOverlap; a folder still to be created counts
// where it will be made), a missing source, a missing destination.
// A missing folder is created, with every missing parent, when CreateMissing says so; a created source ends the
// check as valid when DestinationAfterCreatedSource is false (the editor looks at the destination again on the next
// "OK"), else the destination is checked next.
TFolderValidation ValidateProfileFolders(const QString& SourceFolder, const QString& DestinationFolder,
                                         const TCreateFolderDecision& CreateMissing,
                                         bool DestinationAfterCreatedSource);
