#pragma once
// How the converter suite's install folder is found: its command-line converter registers a type library under
// the classes root, and the default value of that key names a file in the suite's folder. The program reads the
// key; the suite's "--register" writes it. Both take the GUID from here.

#include <QString>

inline const QString SuiteTypeLibraryGUID = QStringLiteral("{6F1D2C3A-8B47-4E2D-9A61-3C5B7E0D4F92}");

// "TypeLib\{GUID}\1.0\0\win32", or "...\win64".
inline QString SuiteTypeLibraryKey(bool win64)
{
    return QStringLiteral("TypeLib\\%1\\1.0\\0\\%2")
        .arg(SuiteTypeLibraryGUID, win64 ? QStringLiteral("win64") : QStringLiteral("win32"));
}

// The suite's own keys under the current user: the encoders' last settings texts (a subkey per encoder, value
// "Rvk_CLI") and the decoder cache (one value per extension, with its dot, naming a decoder plug-in's path).
inline const QString SuiteKeyPath = QStringLiteral("Software\\Vendrel\\Sondexa");
inline const QString SuiteCodecKeyPath = QStringLiteral("Software\\Vendrel\\Sondexa\\RvkCodec");
inline const QString SuiteDecoderCacheKeyPath = QStringLiteral("Software\\Vendrel\\Sondexa\\DecoderCache64");
inline const QString SuiteSettingsValueName = QStringLiteral("Rvk_CLI");
