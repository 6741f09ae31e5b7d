/*
 * Remembers what was read from source files and which copies were made from them, in hash tables
 * backed by an SQLite file, so that a later run need not read an unchanged file again. The
 * constructor opens the database and loads every table; from then on files, copies and playlists
 * are looked up and changed in memory, with each changed key noted, and Flush writes the noted
 * ones in one transaction. Remembered values go to the database at once instead. A clean-up runs
 * from BeginSweep through the marking calls to EndSweep, which drops what was not marked below the
 * folders given. When the database cannot be used, FDb stays null and the same tables serve the
 * current run from memory.
 */
#include "FactsCache.h"

#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "TagData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// How long SQLite itself keeps retrying a lock held by another connection before a call answers
// SQLITE_BUSY.
constexpr int BusyTimeoutMs = 5000;
// Open waits 20, 40, 60, 80 and 100 ms after its refused attempts, 300 ms in all, on top of
// whatever the busy timeout spends.
constexpr int LockedOpenAttempts = 5;
// Bumped when the tables change: a cache of another layout is rebuilt.
constexpr int SchemaVersion = 3;

// Run at every open, so each statement must do nothing when its table is already there. The
// columns without NOT NULL hold facts that may be unknown: NULL means "not read yet", and Load
// turns it into a cleared Has flag. An added or changed column needs a new SchemaVersion, an
// upgrade text, and matching column numbers in Load and Flush.
const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS files (
    path TEXT PRIMARY KEY,
    size INTEGER NOT NULL, modified INTEGER NOT NULL, inode INTEGER NOT NULL,
    tags BLOB,
    bitrate INTEGER,
    properties_known INTEGER, sample_rate INTEGER, bits INTEGER, channels INTEGER,
    name_key INTEGER, name TEXT,
    audio BLOB
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS copies (
    destination TEXT PRIMARY KEY,
    profile INTEGER NOT NULL, source TEXT NOT NULL,
    source_size INTEGER NOT NULL, source_modified INTEGER NOT NULL, source_inode INTEGER NOT NULL,
    copy_size INTEGER NOT NULL, copy_modified INTEGER NOT NULL,
    audio BLOB
) WITHOUT ROWID;
)";
// From the layout before the audio checksums: the columns are added and every fact is kept.
const char* const UpgradeFrom2 = "ALTER TABLE files ADD COLUMN audio BLOB; ALTER TABLE copies ADD COLUMN audio BLOB;";

// Added beside the tables above rather than in their layout: a cache written before playlists were rewritten keeps
// its facts and gains the table.
const char* const PlaylistSchema = R"(
CREATE TABLE IF NOT EXISTS playlists (
    destination TEXT PRIMARY KEY,
    names BLOB NOT NULL,
    signature INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS remembered (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
)";

} // namespace

// Writes element and value in turn, each closed by a zero byte: element "artist" with value "A"
// takes 6 + 1 + 1 + 1 = 9 bytes. The zero byte is the only separator, so the format relies on
// neither text containing one. No tags give an empty array.
QByteArray PackTags(const QList<TTag>& Tags)
{
    QByteArray packed;
    for (const TTag& tag : Tags) {
        packed += tag.Element.toUtf8();
        packed += '\0';
        packed += tag.Value.toUtf8();
        packed += '\0';
    }
    return packed;
}

// The reverse of PackTags. An empty value survives, since its closing zero byte still yields an
// (empty) part. Bytes after the last zero byte are ignored.
QList<TTag> UnpackTags(const QByteArray& Packed)
{
    const char* Data = Packed.constData();
    const qsizetype Size = Packed.size();
    QList<TTag> tags;
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype index = 0; index < Size; ++index) {
        if (Data[index] == '\0') {
            parts.append(QString::fromUtf8(Data + start, index - start));
            start = index + 1;
        }
    }
    // Parts are taken in pairs; the bound index + 1 leaves out a last element that has no value,
    // so damaged data cannot read past the list.
    for (qsizetype index = 0; index + 1 < parts.size(); index += 2)
        tags.append({parts[index], parts[index + 1]});
    return tags;
}

namespace {

// Drops the entries below one of the folders that the sweep did not see, noting each for the next write.
template <typename TEntries>
int32_t DropUnswept(TEntries& Entries, uint32_t Sweep, const QStringList& Folders, QHash<QString, bool>& Changed)
{
    // The separator at the end keeps "/music" from also matching "/music2/a.flac". Empty folder
    // names are left out, because every path starts with an empty text and the whole table would
    // count as inside.
    QStringList below;
    for (const QString& folder : Folders)
        if (!folder.isEmpty())
            below.append(IncludeTrailingSeparator(folder));
    int32_t dropped = 0;
    for (auto entry = Entries.begin(); entry != Entries.end();) {
        const bool inside = std::any_of(below.cbegin(), below.cend(),
                                        [&](const QString& folder) { return entry.key().startsWith(folder); });
        // An entry outside the folders given stays even when it was not marked: this sweep never
        // looked there, so its absence proves nothing.
        if (entry->Sweep != Sweep && inside) {
            // The key has to be noted before the erase, which ends the life of the entry it is
            // read from. The writer later finds the key noted but missing from the table and takes
            // that as a deletion.
            Changed.insert(entry.key(), true);
            entry = Entries.erase(entry);
            ++dropped;
        } else {
            ++entry;
        }
    }
    return dropped;
}

// Takes the length from SQLite instead of looking for a closing zero byte. A NULL column gives an
// empty text.
QString ColumnText(sqlite3_stmt* Statement, int Column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(Statement, Column)),
                             sqlite3_column_bytes(Statement, Column));
}

// One prepared statement, finalised on every path.
class TStatement {
public:
    // A statement that does not compile leaves FStatement null, which sqlite3_finalize accepts.
    // Check Ok() before stepping or binding.
    TStatement(sqlite3* Db, const char* Sql) { FResult = sqlite3_prepare_v2(Db, Sql, -1, &FStatement, nullptr); }
    ~TStatement() { sqlite3_finalize(FStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    bool Ok() const { return FResult == SQLITE_OK; }
    sqlite3_stmt* operator*() const { return FStatement; }

private:
    sqlite3_stmt* FStatement = nullptr;
    int FResult = SQLITE_ERROR;
};

// The single number a count query answers, 0 when it answers nothing.
qsizetype RowCount(sqlite3* Db, const char* Sql)
{
    // The count only sizes the hash tables in Load, so a failure here needs no report: 0 merely
    // reserves nothing.
    TStatement count(Db, Sql);
    return count.Ok() && sqlite3_step(*count) == SQLITE_ROW ? qsizetype(sqlite3_column_int64(*count, 0)) : 0;
}

// The text may hold several statements separated by semicolons, as Schema does; sqlite3_exec stops
// at the first that fails.
bool Execute(sqlite3* Db, const char* Sql)
{
    return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BindText(sqlite3_stmt* Statement, int Index, const QString& Text)
{
    // The UTF-8 bytes die when this function returns, so SQLITE_TRANSIENT makes SQLite take its
    // own copy. An empty text is bound as empty text and not as NULL, which the NOT NULL columns
    // need.
    const QByteArray bytes = Text.toUtf8();
    sqlite3_bind_text(Statement, Index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

// Bytes as a blob; nothing (NULL) for none.
QByteArray ColumnBytes(sqlite3_stmt* Statement, int Column)
{
    if (sqlite3_column_type(Statement, Column) == SQLITE_NULL)
        return {};
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(Statement, Column)),
                      sqlite3_column_bytes(Statement, Column));
}

void BindBytes(sqlite3_stmt* Statement, int Index, const QByteArray& Bytes)
{
    // Empty and unknown are one state for bytes stored this way, which suits a checksum. Tags must
    // tell the two apart and are therefore bound directly in Flush.
    if (Bytes.isEmpty())
        sqlite3_bind_null(Statement, Index);
    else
        sqlite3_bind_blob(Statement, Index, Bytes.constData(), int(Bytes.size()), SQLITE_TRANSIENT);
}

} // namespace

// Takes the stamp of a regular file, or of the regular file a link leads to. On failure neither
// Stamp nor Time is touched. Time may be null when only the stamp is wanted.
bool ReadFileStamp(const QString& Path, TFileStamp& Stamp, TDateTime* Time)
{
    struct stat status = {};
    if (::stat(NativePath(AddLongPathPrefix(Path)).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    Stamp.Size = int64_t(status.st_size);
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005. The
    // widening to 64 bits comes before the multiplication, so it does not overflow for present-day
    // times.
    Stamp.ModifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    Stamp.Inode = uint64_t(status.st_ino);
    if (Time)
        *Time = DateTimeFromFileTime(Stamp.ModifiedNs);
    return true;
}

// For a path already in native form, which is used as it stands. Unlike ReadFileStamp it does not
// check the kind of entry, so a folder gets a stamp too; the caller has to know that it asks about
// a file.
bool ReadEntryStamp(const QByteArray& NativePath, TFileStamp& Stamp)
{
    struct stat status = {};
    if (::stat(NativePath.constData(), &status) != 0)
        return false;
    Stamp.Size = int64_t(status.st_size);
    Stamp.ModifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    Stamp.Inode = uint64_t(status.st_ino);
    return true;
}

// An empty path selects the default place. A failed Open does not fail the construction: the
// object then works from empty tables in memory.
TFactsCache::TFactsCache(const QString& Path) : FPath(Path.isEmpty() ? DefaultPath() : Path)
{
    Open();
}

// Flush needs the open connection and so comes before Close. Its answer is dropped here; a caller
// that must know whether the last changes were written calls Flush itself beforehand.
TFactsCache::~TFactsCache()
{
    Flush();
    Close();
}

QString TFactsCache::DefaultPath()
{
    // A relative XDG_CACHE_HOME is treated like an unset one, since it would make the cache's
    // place depend on the current folder.
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/Quilvane Murelo/facts.sqlite3");
}

// Hands the text over and clears it, which also lets Note record the next failure.
QString TFactsCache::TakeLastError()
{
    QString error;
    error.swap(FLastError);
    return error;
}

// Keeps the first text until TakeLastError fetches it: later failures are often consequences of
// the first and must not hide it.
void TFactsCache::Note(const QString& Text)
{
    if (FLastError.isEmpty())
        FLastError = Text;
}

void TFactsCache::Close()
{
    // sqlite3_close_v2 may be called while a statement is still alive, and the connection then
    // goes away with the last of them. OpenFile depends on this when it closes inside the scope of
    // its version query.
    if (FDb)
        sqlite3_close_v2(FDb);
    // A null FDb is what the other methods test to learn that there is no database, so it must
    // never keep the closed handle.
    FDb = nullptr;
}

namespace {

// Takes group and other rights from a file or folder of this user's. By path, never through a descriptor of our own:
// closing one on the database would drop the locks of SQLite's connections to it.
void MakePrivate(const QByteArray& Path)
{
    struct stat status {};
    // Only the owner's bits and the special bits are kept: 0644 becomes 0600, and 0755 becomes
    // 0700. A path that does not exist is passed over, as the log files often are.
    if (::stat(Path.constData(), &status) == 0 && status.st_uid == ::getuid() && (status.st_mode & 077) != 0)
        ::chmod(Path.constData(), status.st_mode & 07700);
}

} // namespace

// Opens the file, brings its layout up to date and leaves the loading to Load. Each failure stores
// its code in FOpenFailure and its text through Note before Close, because both are read from the
// connection. Open decides by that code whether to try again, to rebuild or to give up.
bool TFactsCache::OpenFile()
{
    // The cache names every file of the user's library: it is the user's alone, as the configuration is.
    const QByteArray folder = NativePath(QFileInfo(FPath).path());
    // SQLite creates a missing database file but not its folder, so the folder has to be there
    // first.
    CreatePrivateFolder(folder);
    MakePrivate(folder);
    const QByteArray native = NativePath(FPath);
    // A failed open normally still yields a handle, which carries the error text and has to be
    // closed. SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the connection, so only one
    // thread at a time may use it.
    if (sqlite3_open_v2(native.constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        FOpenFailure = sqlite3_errcode(FDb);
        Note(QStringLiteral("cannot open %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb))));
        Close();
        return false;
    }
    // Before the log files exist: SQLite gives them the database's own mode.
    for (const char* suffix : {"", "-wal", "-shm"})
        MakePrivate(native + suffix);
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    // A cache may lose its last writes in a power cut, never its consistency: WAL with normal syncing.
    if (!Execute(FDb, "PRAGMA journal_mode = WAL") || !Execute(FDb, "PRAGMA synchronous = NORMAL")) {
        FOpenFailure = sqlite3_errcode(FDb);
        Note(QStringLiteral("cannot use %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb))));
        Close();
        return false;
    }
    int version = -1;
    {
        // The inner scope finalises the query before the layout is changed below. A newly created
        // database answers 0.
        TStatement statement(FDb, "PRAGMA user_version");
        if (!statement.Ok() || sqlite3_step(*statement) != SQLITE_ROW) {
            FOpenFailure = sqlite3_errcode(FDb);
            Note(QStringLiteral("cannot read %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb))));
            Close();
            return false;
        }
        version = sqlite3_column_int(*statement, 0);
    }
    // Has to run before Schema: CREATE TABLE IF NOT EXISTS leaves an existing table alone, so the
    // audio columns would still be missing when Load selects them.
    if (version == 2 && !Execute(FDb, UpgradeFrom2)) {
        FOpenFailure = sqlite3_errcode(FDb);
        Note(QStringLiteral("cannot upgrade %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb))));
        Close();
        return false;
    }
    // Version 0 is a new file, 2 has just been upgraded and 3 is current. Any other, such as 1 or
    // 4, is reported as SQLITE_NOTADB, a code that Open answers by rebuilding.
    if (version != SchemaVersion && version != 0 && version != 2) {
        FOpenFailure = SQLITE_NOTADB;
        Note(QStringLiteral("%1 has another layout (%2)").arg(FPath).arg(version));
        Close();
        return false;
    }
    // The layout's number is written only when it changes: an open of a cache in use by another process then
    // reads, and never waits for that process's writes to end.
    if (!Execute(FDb, Schema) || !Execute(FDb, PlaylistSchema) ||
        (version != SchemaVersion &&
         !Execute(FDb, QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion).toUtf8().constData()))) {
        FOpenFailure = sqlite3_errcode(FDb);
        Note(QStringLiteral("cannot set up %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb))));
        Close();
        return false;
    }
    return true;
}

bool TFactsCache::OpenAndLoad()
{
    FOpenFailure = SQLITE_OK;
    if (OpenFile()) {
        if (Load())
            return true;
        // The code is fetched before Close discards the connection that holds it.
        FOpenFailure = sqlite3_errcode(FDb);
    }
    Close();
    // A load that broke off halfway leaves some rows behind. They are dropped so that the next
    // attempt, or a run in memory, starts from empty tables.
    FFiles.clear();
    FCopies.clear();
    FPlaylists.clear();
    FRemembered.clear();
    return false;
}

// Tries to open and load, waits and repeats while the file is locked, and rebuilds it once when
// the failure is not a passing one. False means that FDb is null and FProblem holds the reason.
bool TFactsCache::Open()
{
    FProblem.clear();
    // Refused attempts leave their texts in FLastError. When a later attempt succeeds they no
    // longer matter, and the text from before the call is put back.
    const QString earlier = FLastError;
    // Another process (a worker started from cron beside the tray program) may be making or opening the same file:
    // some of the locks that takes are refused at once rather than waited for, so a refused open is tried again.
    for (int attempt = 0; attempt < LockedOpenAttempts; ++attempt) {
        if (OpenAndLoad()) {
            FLastError = earlier;
            return true;
        }
        // The low byte is the primary result code. An extended code such as 517
        // (SQLITE_BUSY_SNAPSHOT) gives 5, SQLITE_BUSY, and is recognised as well.
        const int failure = FOpenFailure & 0xff;
        if (failure != SQLITE_BUSY && failure != SQLITE_LOCKED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
    }
    // Held by another process, or a disk that is full or failing for the moment: the file may be whole, and
    // another process may be writing to it; removing it would take what that process writes with it.
    const int failure = FOpenFailure & 0xff;
    // These failures say nothing against the content of the file, so it is left in place. Adding a
    // code here means keeping the file; leaving one out means deleting it.
    const bool passing = failure == SQLITE_BUSY || failure == SQLITE_LOCKED || failure == SQLITE_FULL ||
                         failure == SQLITE_IOERR || failure == SQLITE_NOMEM;
    if (!passing) {
        // Damaged, of another layout, or not a database at all: it only ever saved reads, so it is started afresh.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(FPath + suffix);
        Note(QStringLiteral("the cache %1 was rebuilt").arg(FPath));
        if (OpenAndLoad())
            return true;
    }
    // The first failure is the cause; the rebuild and its failure follow from it.
    FProblem = FLastError.isEmpty() ? QStringLiteral("cannot use %1").arg(FPath) : FLastError;
    Note(QStringLiteral("the cache %1 cannot be used; facts are kept for this run only").arg(FPath));
    return false;
}

bool TFactsCache::Load()
{
    // Sized once for what is there: a library-sized table would otherwise be rehashed a dozen times while it loads.
    FFiles.reserve(RowCount(FDb, "SELECT count(*) FROM files"));
    // Files are loaded before copies, because the copies look up their paths in FFiles to share
    // the texts.
    FCopies.reserve(RowCount(FDb, "SELECT count(*) FROM copies"));
    {
        TStatement statement(FDb, "SELECT path, size, modified, inode, tags, bitrate, properties_known, sample_rate, "
                                  "bits, channels, name_key, name, audio FROM files");
        if (!statement.Ok())
            return false;
        // The loop ends at any result other than a row. Only SQLITE_DONE means that the whole
        // table was read; anything else makes Load fail, so a partial table is not taken for a
        // complete one.
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(*statement)) == SQLITE_ROW) {
            sqlite3_stmt* row = *statement;
            TFileFacts facts;
            facts.Stamp.Size = sqlite3_column_int64(row, 1);
            facts.Stamp.ModifiedNs = sqlite3_column_int64(row, 2);
            facts.Stamp.Inode = uint64_t(sqlite3_column_int64(row, 3));
            // The type decides, not the length: a zero-length blob is a file that was read and has
            // no tags, while NULL is a file whose tags were never read.
            if (sqlite3_column_type(row, 4) != SQLITE_NULL) {
                facts.HasTags = true;
                facts.PackedTags =
                    QByteArray(static_cast<const char*>(sqlite3_column_blob(row, 4)), sqlite3_column_bytes(row, 4));
            }
            if (sqlite3_column_type(row, 5) != SQLITE_NULL) {
                facts.HasBitrate = true;
                facts.Bitrate = sqlite3_column_int(row, 5);
            }
            if (sqlite3_column_type(row, 6) != SQLITE_NULL) {
                facts.HasProperties = true;
                facts.Properties.Known = sqlite3_column_int(row, 6) != 0;
                facts.Properties.SampleRate = sqlite3_column_int(row, 7);
                facts.Properties.BitsPerSample = sqlite3_column_int(row, 8);
                facts.Properties.Channels = sqlite3_column_int(row, 9);
            }
            // The name column stands for the pair: Flush writes the key and the name together or
            // leaves both NULL.
            if (sqlite3_column_type(row, 11) != SQLITE_NULL) {
                facts.HasName = true;
                facts.NameKey = uint64_t(sqlite3_column_int64(row, 10));
                facts.Name = ColumnText(row, 11);
            }
            facts.AudioChecksum = ColumnBytes(row, 12);
            FFiles.insert(ColumnText(row, 0), std::move(facts));
        }
        if (result != SQLITE_DONE)
            return false;
    }
    TStatement statement(FDb, "SELECT destination, profile, source, source_size, source_modified, source_inode, "
                              "copy_size, copy_modified, audio FROM copies");
    if (!statement.Ok())
        return false;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(*statement)) == SQLITE_ROW) {
        sqlite3_stmt* row = *statement;
        TCopyRecord record;
        record.ProfileID = sqlite3_column_int(row, 1);
        record.Source = ColumnText(row, 2);
        QString destination = ColumnText(row, 0);
        // The source is nearly always a file of the files table, and the copy's path its name there: each path is
        // kept once, shared by both.
        if (const auto known = FFiles.constFind(record.Source); known != FFiles.constEnd()) {
            // Qt strings share their storage when assigned, so taking the table's key in place of
            // the equal text just read frees the second copy of the path.
            record.Source = known.key();
            if (known->HasName && known->Name == destination)
                destination = known->Name;
        }
        record.SourceStamp.Size = sqlite3_column_int64(row, 3);
        record.SourceStamp.ModifiedNs = sqlite3_column_int64(row, 4);
        record.SourceStamp.Inode = uint64_t(sqlite3_column_int64(row, 5));
        // The copy's stamp is stored without an inode, so only its size and time come back from
        // the database.
        record.CopyStamp.Size = sqlite3_column_int64(row, 6);
        record.CopyStamp.ModifiedNs = sqlite3_column_int64(row, 7);
        record.AudioChecksum = ColumnBytes(row, 8);
        FCopies.insert(destination, std::move(record));
    }
    // The order is also a stop: the smaller tables are read only when the copies were read to
    // their end.
    return result == SQLITE_DONE && LoadPlaylists() && LoadRemembered();
}

bool TFactsCache::LoadRemembered()
{
    TStatement statement(FDb, "SELECT key, value FROM remembered");
    if (!statement.Ok())
        return false;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(*statement)) == SQLITE_ROW)
        FRemembered.insert(ColumnText(*statement, 0), ColumnText(*statement, 1));
    return result == SQLITE_DONE;
}

// The value is written at once and does not wait for Flush. Memory is changed first, so it holds
// for this run even without a database or when the write fails.
void TFactsCache::Remember(const QString& Key, const QString& Value)
{
    FRemembered.insert(Key, Value);
    if (!FDb)
        return;
    TStatement put(FDb, "INSERT OR REPLACE INTO remembered (key, value) VALUES (?,?)");
    if (!put.Ok())
        return;
    BindText(*put, 1, Key);
    BindText(*put, 2, Value);
    if (sqlite3_step(*put) != SQLITE_DONE) {
        FProblem = QStringLiteral("cannot write %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb)));
        Note(FProblem);
    }
}

// Asks the database again, since another process may have changed the value after it was loaded. A
// row replaces the value in memory and an absent row removes it; if the query fails, the value
// known so far is the answer.
QString TFactsCache::RereadRemembered(const QString& Key)
{
    if (!FDb)
        return Remembered(Key);
    TStatement get(FDb, "SELECT value FROM remembered WHERE key = ?");
    if (!get.Ok())
        return Remembered(Key);
    BindText(*get, 1, Key);
    const int result = sqlite3_step(*get);
    if (result == SQLITE_ROW)
        FRemembered.insert(Key, ColumnText(*get, 0));
    else if (result == SQLITE_DONE)
        FRemembered.remove(Key);
    return Remembered(Key);
}

// Works through a connection of its own and leaves the tables in memory alone. A missing file
// counts as success, as does a key that is not stored, because a DELETE that matches nothing still
// completes.
bool TFactsCache::ForgetRemembered(const QString& Path, const QString& Key, QString& Error)
{
    const QString path = Path.isEmpty() ? DefaultPath() : Path;
    if (!QFileInfo::exists(path))
        return true;
    sqlite3* db = nullptr;
    // Closed with close_v2: a failure inside a statement's scope closes before the statement is finalised.
    const auto fail = [&](const QString& Doing) {
        // The message belongs to the connection and is copied into Error before the connection is
        // closed.
        Error = QStringLiteral("cannot %1 %2: %3").arg(Doing, path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close_v2(db);
        return false;
    };
    // Without SQLITE_OPEN_CREATE, so that forgetting a value never makes a new database.
    if (sqlite3_open_v2(NativePath(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return fail(QStringLiteral("open"));
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    {
        // A cache of a layout without the table has nothing to forget.
        TStatement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'remembered'");
        if (!table.Ok())
            return fail(QStringLiteral("read"));
        if (sqlite3_step(*table) != SQLITE_ROW) {
            sqlite3_close_v2(db);
            return true;
        }
    }
    {
        TStatement forget(db, "DELETE FROM remembered WHERE key = ?");
        if (!forget.Ok())
            return fail(QStringLiteral("write"));
        BindText(*forget, 1, Key);
        if (sqlite3_step(*forget) != SQLITE_DONE)
            return fail(QStringLiteral("write"));
    }
    sqlite3_close_v2(db);
    return true;
}

bool TFactsCache::LoadPlaylists()
{
    TStatement statement(FDb, "SELECT destination, names, signature FROM playlists");
    if (!statement.Ok())
        return false;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(*statement)) == SQLITE_ROW) {
        sqlite3_stmt* row = *statement;
        TPlaylistRecord record;
        const QByteArray names(static_cast<const char*>(sqlite3_column_blob(row, 1)), sqlite3_column_bytes(row, 1));
        // Each name was written with a closing zero byte, so two names split into three pieces,
        // the last one empty. The empty pieces are skipped.
        for (const QByteArray& name : names.split('\0'))
            if (!name.isEmpty())
                record.Names.append(QString::fromUtf8(name));
        record.Signature = uint64_t(sqlite3_column_int64(row, 2));
        FPlaylists.insert(ColumnText(row, 0), std::move(record));
    }
    return result == SQLITE_DONE;
}

// Expects the transaction that Flush has begun and leaves commit or rollback to it. Its two
// statements are finalised on return, before the transaction ends.
bool TFactsCache::FlushPlaylists()
{
    TStatement put(FDb, "INSERT OR REPLACE INTO playlists (destination, names, signature) VALUES (?,?,?)");
    TStatement drop(FDb, "DELETE FROM playlists WHERE destination = ?");
    if (!put.Ok() || !drop.Ok())
        return false;
    for (auto destination = FChangedPlaylists.constBegin(); destination != FChangedPlaylists.constEnd();
         ++destination) {
        const auto found = FPlaylists.constFind(destination.key());
        // A noted destination that is no longer in FPlaylists was dropped since the last write, so
        // its row is deleted; otherwise the row is replaced. Both statements take the destination
        // as parameter 1, which lets them share the binding below.
        sqlite3_stmt* s = found == FPlaylists.constEnd() ? *drop : *put;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        sqlite3_reset(s);
        BindText(s, 1, destination.key());
        if (found != FPlaylists.constEnd()) {
            QByteArray names;
            for (const QString& name : found->Names) {
                names += name.toUtf8();
                names += '\0';
            }
            // The column is NOT NULL, so a playlist without names is stored as a zero-length blob.
            sqlite3_bind_blob(s, 2, names.isEmpty() ? "" : names.constData(), int(names.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 3, int64_t(found->Signature));
        }
        if (sqlite3_step(s) != SQLITE_DONE)
            return false;
    }
    return true;
}

// Copies the record out, so the caller's copy does not depend on later changes to the table.
// Record stays as it was when nothing is found.
bool TFactsCache::FindPlaylist(const QString& Destination, TPlaylistRecord& Record) const
{
    const auto found = FPlaylists.constFind(Destination);
    if (found == FPlaylists.constEnd())
        return false;
    Record = *found;
    return true;
}

void TFactsCache::SetPlaylist(const QString& Destination, const TPlaylistRecord& Record)
{
    FPlaylists.insert(Destination, Record);
    FChangedPlaylists.insert(Destination, true);
}

// A playlist's record lives only as long as the copy record of the same destination. A playlist
// set without a matching SetCopy is therefore dropped at the next EndSweep.
void TFactsCache::DropOrphanedPlaylists()
{
    for (auto playlist = FPlaylists.begin(); playlist != FPlaylists.end();) {
        if (FCopies.contains(playlist.key())) {
            ++playlist;
            continue;
        }
        FChangedPlaylists.insert(playlist.key(), true);
        playlist = FPlaylists.erase(playlist);
    }
}

// Answers only when the stamp matches too, so facts about an earlier state of the file are never
// handed out. The pointer leads into FFiles and must not be kept across a call that adds or
// removes files.
const TFileFacts* TFactsCache::Find(const QString& Path, const TFileStamp& Stamp) const
{
    const auto found = FFiles.constFind(Path);
    if (found == FFiles.constEnd() || !(found->Stamp == Stamp))
        return nullptr;
    return &*found;
}

// Marks the file as seen in this sweep and returns the table's own key, so that a caller keeping
// the path shares its storage. An unknown path comes back unchanged and is not added.
QString TFactsCache::SeenPath(const QString& Path)
{
    const auto found = FFiles.find(Path);
    if (found == FFiles.end())
        return Path;
    found->Sweep = FSweep;
    return found.key();
}

QString TFactsCache::SharedCopyPath(const QString& Destination) const
{
    const auto found = FCopies.constFind(Destination);
    return found == FCopies.constEnd() ? Destination : found.key();
}

// Gives the entry to fill in, creating it when needed. The reference leads into FFiles, so fill it
// before the next call that may add or remove an entry.
TFileFacts& TFactsCache::Update(const QString& Path, const TFileStamp& Stamp)
{
    TFileFacts& facts = FFiles[Path];
    // Facts read under another stamp describe another state of the file, so all of them go, not
    // just the one about to be set. With an equal stamp they stay: adding a bitrate keeps the tags
    // already read.
    if (!(facts.Stamp == Stamp)) {
        facts = TFileFacts();
        facts.Stamp = Stamp;
    }
    facts.Sweep = FSweep;
    // Only the key is noted. Flush reads the entry when it writes, so whatever the caller fills in
    // after this call is included.
    FChangedFiles.insert(Path, true);
    return facts;
}

void TFactsCache::BeginSweep()
{
    // Raising the number makes every earlier mark out of date without visiting the entries: marks
    // of sweep 4 no longer count once FSweep is 5.
    ++FSweep;
}

// The key is not noted as changed, because the sweep number is not stored in the database; a run
// that only marks files has nothing to write.
void TFactsCache::MarkFile(const QString& Path)
{
    if (const auto found = FFiles.find(Path); found != FFiles.end())
        found->Sweep = FSweep;
}

void TFactsCache::MarkCopy(const QString& Destination)
{
    if (const auto found = FCopies.find(Destination); found != FCopies.end())
        found->Sweep = FSweep;
}

// Call it only after everything found in these folders has been marked, since whatever is unmarked
// below them is dropped. The result counts files and copies, not playlists.
int32_t TFactsCache::EndSweep(const QStringList& SourceFolders, const QStringList& DestinationFolders)
{
    const int32_t dropped = DropUnswept(FFiles, FSweep, SourceFolders, FChangedFiles) +
                            DropUnswept(FCopies, FSweep, DestinationFolders, FChangedCopies);
    // Comes after the copies were dropped, so the playlists of those copies go in the same sweep.
    DropOrphanedPlaylists();
    return dropped;
}

bool TFactsCache::FindCopy(const QString& Destination, TCopyRecord& Record) const
{
    const auto found = FCopies.constFind(Destination);
    if (found == FCopies.constEnd())
        return false;
    Record = *found;
    return true;
}

void TFactsCache::SetCopy(const QString& Destination, const TCopyRecord& Record)
{
    TCopyRecord& stored = FCopies[Destination];
    stored = Record;
    // Set after the assignment, which has just overwritten the mark with the one in the caller's
    // record. A copy recorded during a sweep thus counts as seen.
    stored.Sweep = FSweep;
    FChangedCopies.insert(Destination, true);
}

// Also drops the playlist record of the same destination. A key is noted only when something was
// removed, so an unknown destination causes no write.
void TFactsCache::ForgetCopy(const QString& Destination)
{
    if (FCopies.remove(Destination) > 0)
        FChangedCopies.insert(Destination, true);
    if (FPlaylists.remove(Destination) > 0)
        FChangedPlaylists.insert(Destination, true);
}

// Writes the noted changes, all or none. After a failed write the noted keys stay, so the next
// Flush tries them again; without a database they are dropped, as nothing could write them.
bool TFactsCache::Flush()
{
    if (FChangedFiles.isEmpty() && FChangedCopies.isEmpty() && FChangedPlaylists.isEmpty())
        return true;
    if (!FDb) {
        // In memory only: the facts stay known for this run.
        FChangedFiles.clear();
        FChangedCopies.clear();
        FChangedPlaylists.clear();
        return false;
    }
    // IMMEDIATE takes the write lock at the start, so the wait for another writer happens here,
    // before any row has been written.
    if (!Execute(FDb, "BEGIN IMMEDIATE")) {
        FProblem = QStringLiteral("cannot write %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb)));
        Note(FProblem);
        return false;
    }
    // The block below finalises its statements before the transaction ends and before a damaged
    // database is closed and removed.
    bool written = true;
    {
        TStatement putFile(FDb, "INSERT OR REPLACE INTO files (path, size, modified, inode, tags, bitrate, "
                                "properties_known, sample_rate, bits, channels, name_key, name, audio) "
                                "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
        TStatement putCopy(
            FDb, "INSERT OR REPLACE INTO copies (destination, profile, source, source_size, "
                 "source_modified, source_inode, copy_size, copy_modified, audio) VALUES (?,?,?,?,?,?,?,?,?)");
        TStatement dropCopy(FDb, "DELETE FROM copies WHERE destination = ?");
        TStatement dropFile(FDb, "DELETE FROM files WHERE path = ?");
        written = putFile.Ok() && putCopy.Ok() && dropCopy.Ok() && dropFile.Ok();
        for (auto path = FChangedFiles.constBegin(); written && path != FChangedFiles.constEnd(); ++path) {
            const auto found = FFiles.constFind(path.key());
            if (found == FFiles.constEnd()) {
                sqlite3_stmt* s = *dropFile;
                sqlite3_reset(s);
                BindText(s, 1, path.key());
                written = sqlite3_step(s) == SQLITE_DONE;
                continue;
            }
            const TFileFacts& facts = *found;
            sqlite3_stmt* s = *putFile;
            sqlite3_reset(s);
            // A reset keeps the old bindings, and the facts below are bound only when known.
            // Without clearing, a file with no known bitrate would be stored with that of the file
            // written before it.
            sqlite3_clear_bindings(s);
            BindText(s, 1, path.key());
            sqlite3_bind_int64(s, 2, facts.Stamp.Size);
            sqlite3_bind_int64(s, 3, facts.Stamp.ModifiedNs);
            // SQLite integers are signed, so an inode above the signed range is stored as a
            // negative number; the cast back in Load restores it.
            sqlite3_bind_int64(s, 4, int64_t(facts.Stamp.Inode));
            if (facts.HasTags) {
                const QByteArray& tags = facts.PackedTags;
                // A zero-length blob, not NULL, for a file without tags: "read, none found".
                sqlite3_bind_blob(s, 5, tags.isEmpty() ? "" : tags.constData(), int(tags.size()), SQLITE_TRANSIENT);
            }
            if (facts.HasBitrate)
                sqlite3_bind_int(s, 6, facts.Bitrate);
            if (facts.HasProperties) {
                sqlite3_bind_int(s, 7, facts.Properties.Known ? 1 : 0);
                sqlite3_bind_int(s, 8, facts.Properties.SampleRate);
                sqlite3_bind_int(s, 9, facts.Properties.BitsPerSample);
                sqlite3_bind_int(s, 10, facts.Properties.Channels);
            }
            if (facts.HasName) {
                sqlite3_bind_int64(s, 11, int64_t(facts.NameKey));
                BindText(s, 12, facts.Name);
            }
            BindBytes(s, 13, facts.AudioChecksum);
            written = sqlite3_step(s) == SQLITE_DONE;
        }
        for (auto destination = FChangedCopies.constBegin(); written && destination != FChangedCopies.constEnd();
             ++destination) {
            const auto found = FCopies.constFind(destination.key());
            if (found == FCopies.constEnd()) {
                sqlite3_stmt* s = *dropCopy;
                sqlite3_reset(s);
                BindText(s, 1, destination.key());
                written = sqlite3_step(s) == SQLITE_DONE;
                continue;
            }
            const TCopyRecord& record = *found;
            sqlite3_stmt* s = *putCopy;
            sqlite3_reset(s);
            // No clearing is needed for copies: all nine parameters are bound for every record.
            BindText(s, 1, destination.key());
            sqlite3_bind_int(s, 2, record.ProfileID);
            BindText(s, 3, record.Source);
            sqlite3_bind_int64(s, 4, record.SourceStamp.Size);
            sqlite3_bind_int64(s, 5, record.SourceStamp.ModifiedNs);
            sqlite3_bind_int64(s, 6, int64_t(record.SourceStamp.Inode));
            sqlite3_bind_int64(s, 7, record.CopyStamp.Size);
            sqlite3_bind_int64(s, 8, record.CopyStamp.ModifiedNs);
            BindBytes(s, 9, record.AudioChecksum);
            written = sqlite3_step(s) == SQLITE_DONE;
        }
    }
    written = written && FlushPlaylists();
    if (!written || !Execute(FDb, "COMMIT")) {
        // Code and message are taken before the ROLLBACK, which leaves a result of its own on the
        // connection.
        const int error = sqlite3_errcode(FDb);
        const QString failure =
            QStringLiteral("cannot write %1: %2").arg(FPath, QString::fromUtf8(sqlite3_errmsg(FDb)));
        Note(failure);
        Execute(FDb, "ROLLBACK");
        if (error == SQLITE_CORRUPT || error == SQLITE_NOTADB) {
            // Damaged under us (by another program, or a disk fault): rebuilt from what this run knows.
            QHash<QString, TFileFacts> files;
            QHash<QString, TCopyRecord> copies;
            QHash<QString, TPlaylistRecord> playlists;
            // The tables are moved aside because Open loads into the members and empties them when
            // it fails.
            files.swap(FFiles);
            copies.swap(FCopies);
            playlists.swap(FPlaylists);
            Close();
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(FPath + suffix);
            Open();
            // Every entry is put back and noted as changed, since the new database holds none of
            // them. They are written by the next Flush, not by this one, which still answers
            // false.
            for (auto file = files.constBegin(); file != files.constEnd(); ++file) {
                FFiles.insert(file.key(), file.value());
                FChangedFiles.insert(file.key(), true);
            }
            for (auto copy = copies.constBegin(); copy != copies.constEnd(); ++copy) {
                FCopies.insert(copy.key(), copy.value());
                FChangedCopies.insert(copy.key(), true);
            }
            for (auto playlist = playlists.constBegin(); playlist != playlists.constEnd(); ++playlist) {
                FPlaylists.insert(playlist.key(), playlist.value());
                FChangedPlaylists.insert(playlist.key(), true);
            }
        }
        // A cache that could not be made again keeps the reason Open gave.
        if (FDb)
            FProblem = failure;
        return false;
    }
    // Cleared only once COMMIT has succeeded; clearing sooner would lose the changes of a write
    // that failed.
    FChangedFiles.clear();
    FChangedCopies.clear();
    FChangedPlaylists.clear();
    FProblem.clear();
    return true;
}
