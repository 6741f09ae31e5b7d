#pragma once
// Running the real murelo program in a home of its own, and the small music library the runs work on.
//
// Every TMureloHome has its own configuration, runtime and state folders below a fresh scratch folder, so cases
// never see each other's profiles, instance lock or command marker, whether CTest runs them one by one or the
// test program runs them all. Used by one thread.

#include "audiofixtures.h"
#include "testutils.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <QStringList>
#include <string>

#include <memory>
#include <ostream>
#include <vector>

namespace e2e {

// A text for gtest's messages and matchers.
inline std::string Text(const QString& Value)
{
    return Value.toStdString();
}

struct TRunResult {
    bool Finished = false; // ended by itself within the time allowed (else it was killed)
    bool Crashed = false;
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// The counts of the "--once" summary line; Found is false when there was none.
struct TSummary {
    bool Found = false;
    int Converted = -1;
    int Copied = -1;
    int Deleted = -1;
    int Failed = -1;
    int UpdatedTags = 0; // shown only when above 0
};
TSummary ParseSummary(const QString& Out);

class TMureloHome {
public:
    TMureloHome();

    QString Root() const { return FRoot; }
    QString AppTempFolder() const; // where the instance lock and the command marker live
    QString StoreFile() const;     // the configuration store
    // The environment every run gets (the home's own folders).
    QProcessEnvironment Environment() const { return FEnvironment; }
    // Changes one variable of that environment for every later run.
    void SetVariable(const QString& Name, const QString& Value) { FEnvironment.insert(Name, Value); }

    // Runs murelo and waits for it; a run longer than TimeoutMs is killed.
    TRunResult Run(const QStringList& Arguments, int TimeoutMs = 120000, const QString& Program = QString()) const;
    // Starts murelo and returns at once; the caller ends it.
    std::unique_ptr<QProcess> Start(const QStringList& Arguments) const;
    // "murelo profile add OPTIONS": the new profile's ID, or -1 (with the output in Failure).
    int AddProfile(const QStringList& Options, QString* Failure = nullptr) const;

private:
    QString FRoot;
    QProcessEnvironment FEnvironment;
};

// The frame of most whole-program cases: a home of its own, and below one scratch folder a source folder
// ("music/") and a destination folder ("copy/"), both made empty.
class TMirrorTest : public ::testing::Test {
protected:
    void SetUp() override;
    // "murelo profile add --source Source --destination Destination OPTIONS"; the case fails when it is refused.
    void AddProfile(const QStringList& Options = {});

    TMureloHome Home;
    QString Work, Source, Destination;
};

// Reads what a running process wrote to standard error until Text shows up; false after TimeoutMs. Everything read
// is appended to Collected.
bool WaitForError(QProcess& Process, const QString& Text, QString& Collected, int TimeoutMs);
// Ends a started process with SIGTERM and waits up to TimeoutMs; kills it when it does not end.
TRunResult Terminate(QProcess& Process, int TimeoutMs = 60000);

// One audio file of the fixture library, by its path below the source folder; its extension says its kind.
struct TTrack {
    QString Path;
    fixtures::TTags Tags;
};

// The fixture library: three short tagged tracks (FLAC and MP3 in one album folder, Ogg in another), a cover.jpg
// and a playlist beside them.
std::vector<TTrack> SampleLibrary();
// Writes the tracks below Folder, with a cover.jpg and a playlist.m3u in each folder that holds a track. Empty on
// success, else what went wrong.
QString MakeLibrary(const QString& Folder, const std::vector<TTrack>& Tracks, double Seconds = 1.0);

// Size bytes of noise, the same for the same seed: a file that no decoder takes.
QByteArray RandomBytes(int Size, quint32 Seed);

// The files below Folder (hidden ones too), as sorted paths relative to it.
QStringList ListFiles(const QString& Folder);
// The folders below Folder, as sorted paths relative to it.
QStringList ListFolders(const QString& Folder);
// The converter's temporary files below Folder (".NAME.qmpart-HEX.EXT").
QStringList TemporaryFiles(const QString& Folder);

// The running processes whose command line mentions Text (a scratch path): encoders left behind.
QStringList ProcessesMentioning(const QString& Text);

QDateTime ModificationTime(const QString& Path);
bool SetModificationTime(const QString& Path, const QDateTime& Time);

} // namespace e2e
