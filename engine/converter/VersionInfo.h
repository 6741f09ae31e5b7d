#pragma once
// TVersionInfo: the version texts of the program, of the converter libraries and of the suite's command-line
// converter, as the configuration dump and the About window show them. Each text is worked out from the files
// when it is read; nothing is kept but the operating system's description.
//
// Ownership: the configuration store is given by the caller and not owned; it must outlive this object, which is
// used by the caller's thread only.

#include <QString>

class TApplicationSettings;

class TVersionInfo {
public:
    explicit TVersionInfo(const TApplicationSettings& AppSettings);

    QString ApplicationVersion() const;
    QString TessaroVersion() const;
    QString InternalTessaroVersion() const;
    QString SondexaVersion() const;
    QString OSVersion() const { return FOSVersion; }

private:
    const TApplicationSettings& FAppSettings;
    QString FOSVersion;
};
