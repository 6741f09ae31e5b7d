#pragma once
// Per-user folders. Folder results that name a place to put files into end with "/" where stated.

#include <QString>

// $TMPDIR, else /tmp, with a trailing "/".
QString GetTempFolder();

// The folder of this program's temporary files, with a trailing "/": "$XDG_RUNTIME_DIR/Quilvane Murelo/" when that
// variable is set, else "<temporary folder>Quilvane Murelo-<uid>/". Not created here.
QString AppTempFolder();

// Creates the app temp folder (mode 0700, with missing parents) unless it exists. False with a message in *error
// when it cannot be created, or when it exists but is a link, not a folder, or owned by another user.
bool EnsureAppTempFolder(QString* error = nullptr);

// $XDG_STATE_HOME/Quilvane Murelo/logs (default ~/.local/state/...), without a trailing "/".
QString DefaultLogFolder();

// The XDG music folder without a trailing "/"; empty when that folder does not exist.
QString GetMyMusicFolder();

// $XDG_CONFIG_HOME (default ~/.config), without a trailing "/".
QString ConfigFolder();

// The running program's full path, and its folder with a trailing "/".
QString ProgramPath();
QString ProgramFolder();
