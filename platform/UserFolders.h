#pragma once
// Per-user folders. Folder results that name a place to put files into end with "/" where stated.

#include <QString>

// $TMPDIR, else /tmp, with a trailing "/".
QString GetTempFolder();

// The folder of this program's temporary files, with a trailing "/": "$XDG_RUNTIME_DIR/Quilvane Murelo/" when that
// variable is set, else "<temporary folder>Quilvane Murelo-<uid>/". Not created here.
QString AppTempFolder();

// "<temporary folder>Quilvane Murelo-<uid>/": this user's own folder in the temporary folder, for temporary files
// that may be large (encoder intermediates) or that a child process is handed by name. The shared temporary folder
// is writable by everyone: the uid in the name keeps users apart, and EnsurePrivateFolder refuses a folder someone
// else put there first. It lies on the temporary folder's file system rather than in the runtime folder, which is
// often a small memory file system. Not created here.
QString PrivateTempFolder();

// Creates Folder with mode 0700 (missing parents 0700 too) unless it exists. An existing one must be a folder of
// this user's, not a link; group and other rights are taken from it. False with a message in *error otherwise.
bool EnsurePrivateFolder(const QString& Folder, QString* error = nullptr);

// EnsurePrivateFolder for the app temp folder and for the private temporary folder.
bool EnsureAppTempFolder(QString* error = nullptr);
bool EnsurePrivateTempFolder(QString* error = nullptr);

// $XDG_STATE_HOME/Quilvane Murelo/logs (default ~/.local/state/...), without a trailing "/".
QString DefaultLogFolder();

// The XDG music folder without a trailing "/"; empty when that folder does not exist.
QString GetMyMusicFolder();

// $XDG_CONFIG_HOME (default ~/.config), without a trailing "/".
QString ConfigFolder();

// The running program's full path, and its folder with a trailing "/".
QString ProgramPath();
QString ProgramFolder();
