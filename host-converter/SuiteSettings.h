#pragma once
// The host library's access to the current user's part of the configuration store: text values under key paths
// ("Software\Vendrel\Sondexa\..."), and the encoders' last settings texts. A store that cannot be opened, read or
// written reads as empty and writes as false: the library reports through its results, never by throwing.
//
// Threads: any thread; each thread keeps its own connection to the store.

#include <QString>

// The text of Value under Key; empty when the key or value is missing, not a text, or the store fails.
QString SuiteSettingsReadText(const QString& Key, const QString& Value);
// Writes Text as Value under Key, creating the key. True when stored.
bool SuiteSettingsWriteText(const QString& Key, const QString& Value, const QString& Text);

// An encoder's last settings text ("Rvk_CLI" of its key under the suite's codec key).
QString SxReadEncoderSettings(const QString& EncoderName);
bool SxWriteEncoderSettings(const QString& EncoderName, const QString& Settings);
