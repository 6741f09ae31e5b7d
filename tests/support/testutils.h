#pragma once
// Shared test helpers. Every test program runs inside a scratch home: HOME, TMPDIR and the XDG_* variables point
// below one temporary folder made at start and removed at exit, so no test touches the real user's files.

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <memory>
#include <ostream>
#include <sys/types.h>

namespace testutils {

// The scratch folder of this test program, with a trailing "/".
QString ScratchRoot();

// A fresh, empty folder below the scratch root, with a trailing "/".
QString MakeScratchFolder(const QString& name = QStringLiteral("case"));

// Folder of the program's binaries (murelo and the libraries it loads), with a trailing "/".
QString BinaryFolder();
// Folder of the test programs and the libraries built only for tests, with a trailing "/".
QString TestBinaryFolder();

// The application object of a test program: a QCoreApplication, unless the program defines this function itself
// (the window tests make a QApplication).
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv);

bool WriteFile(const QString& path, const QByteArray& content);
QByteArray ReadFile(const QString& path);

// The permission bits of an entry (of a link itself, not of what it names), or mode_t(-1) when there is none.
mode_t FileMode(const QString& path);

// What SQLite's integrity check says of a database, opened read-only: "ok" for a whole one.
QString DatabaseIntegrity(const QString& path);

// A small file system of its own (a tmpfs of the given size) mounted on a fresh scratch folder, for tests of a
// full disk; unmounted when the object goes. Mounting needs privileges: when it fails, Folder() is empty and
// Reason() says why, and the test skips.
class TSmallDisk {
public:
    explicit TSmallDisk(qint64 bytes, const QString& name = QStringLiteral("small-disk"));
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    QString Folder() const { return FFolder; } // with a trailing "/"
    QString Reason() const { return FReason; }

private:
    QString FFolder;
    QString FReason;
};

} // namespace testutils

// Failure messages show texts as text, not as the bytes of a QString. In the global namespace, where QString is,
// so that GoogleTest finds it for every test program.
void PrintTo(const QString& text, std::ostream* out);
