#pragma once
// What kind of file a library file is to the worker, by its extension (with its dot; case is ignored): audio that
// the converter in use reads, or an ancillary file a profile copies beside the audio.
// Threads: plain functions; IsAncillaryExtension keeps a per-thread cache of the last list it split.

#include "ApplicationSettings.h"
#include "ProfileData.h"

#include <QString>

bool IsAudioExtension(const TApplicationSettings& Settings, const QString& Extension);
bool IsAncillaryExtension(const TProfileData& Profile, const QString& Extension);
