#include "SettingsStore.h"

#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Marks the file as this program's store ("VRG1"); a database without it is never taken over.
constexpr int32_t StoreApplicationId = 0x56524731;
// The layout version below; a store with a higher one was written by a newer program and is refused.
constexpr int StoreLayoutVersion = 1;
// Writers wait this long for each other before a write fails; a locked store is never overwritten.
constexpr int BusyTimeoutMs = 30000;

// Keys are rows addressed by their case-folded full path, so every lookup is one index probe. The descendants of
// "a\b" are exactly the paths in ["a\b\", "a\b]"): "]" follows "\" in every collation of code points. The root of a
// hive has no row; it always exists. Values carry their type; "data" has no column type so SQLite keeps the
// storage class written. Every change of a key or value bumps meta.counter, which makes ChangeCounter one probe.
const char* const SchemaSql = R"sql(
CREATE TABLE keys (
    hive INTEGER NOT NULL,
    path TEXT NOT NULL,
    parent TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (hive, path)
) WITHOUT ROWID;
CREATE INDEX keys_by_parent ON keys (hive, parent);
CREATE TABLE vals (
    hive INTEGER NOT NULL,
    key TEXT NOT NULL,
    fname TEXT NOT NULL,
    name TEXT NOT NULL,
    type INTEGER NOT NULL,
    data,
    PRIMARY KEY (hive, key, fname)
) WITHOUT ROWID;
CREATE TABLE meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    counter INTEGER NOT NULL
);
INSERT INTO meta (id, counter) VALUES (1, 0);
CREATE TRIGGER keys_inserted AFTER INSERT ON keys BEGIN UPDATE meta SET counter = counter + 1 WHERE id = 1; END;
CREATE TRIGGER keys_updated AFTER UPDATE ON keys BEGIN UPDATE meta SET counter = counter + 1 WHERE id = 1; END;
CREATE TRIGGER keys_deleted AFTER DELETE ON keys BEGIN UPDATE meta SET counter = counter + 1 WHERE id = 1; END;
CREATE TRIGGER vals_inserted AFTER INSERT ON vals BEGIN UPDATE meta SET counter = counter + 1 WHERE id = 1; END;
CREATE TRIGGER vals_updated AFTER UPDATE ON vals BEGIN UPDATE meta SET counter = counter + 1 WHERE id = 1; END;
CREATE TRIGGER vals_deleted AFTER DELETE ON vals BEGIN UPDATE meta SET counter = counter + 1 WHERE id = 1; END;
)sql";

// Statements that must prepare on a store of this layout; used to recognise one.
const std::array<const char*, 3> LayoutProbes = {
    "SELECT hive, path, parent, name FROM keys LIMIT 0",
    "SELECT hive, key, fname, name, type, data FROM vals LIMIT 0",
    "SELECT counter FROM meta WHERE id = 1",
};

enum TStatementId {
    sqBegin,
    sqCommit,
    sqRollback,
    sqBeginRead,
    sqKeyRow,
    sqKeyChildren,
    sqKeyInsert,
    sqKeyDelete,
    sqKeysDeleteRange,
    sqKeysInRange,
    sqValueNames,
    sqValueRead,
    sqValueWrite,
    sqValueDelete,
    sqValuesOfKey,
    sqValuesDeleteOfKey,
    sqValuesDeleteRange,
    sqValuesInRange,
    sqCounter,
    sqCount
};

// The range statements take their upper bound as ?3; for a whole hive it is bound as a blob, which SQLite orders
// after every text.
const std::array<const char*, sqCount> StatementSql = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "BEGIN DEFERRED",
    "SELECT name FROM keys WHERE hive = ?1 AND path = ?2",
    "SELECT name FROM keys WHERE hive = ?1 AND parent = ?2",
    "INSERT INTO keys (hive, path, parent, name) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING",
    "DELETE FROM keys WHERE hive = ?1 AND path = ?2",
    "DELETE FROM keys WHERE hive = ?1 AND path >= ?2 AND path < ?3",
    "SELECT path, parent, name FROM keys WHERE hive = ?1 AND path >= ?2 AND path < ?3",
    "SELECT name FROM vals WHERE hive = ?1 AND key = ?2",
    "SELECT type, data FROM vals WHERE hive = ?1 AND key = ?2 AND fname = ?3",
    // A rewrite of the same typed value changes nothing, so it does not bump the counter either.
    "INSERT INTO vals (hive, key, fname, name, type, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (hive, key, fname) DO UPDATE SET type = excluded.type, data = excluded.data "
    "WHERE type IS NOT excluded.type OR data IS NOT excluded.data",
    "DELETE FROM vals WHERE hive = ?1 AND key = ?2 AND fname = ?3",
    "SELECT key, name, type, data FROM vals WHERE hive = ?1 AND key = ?2",
    "DELETE FROM vals WHERE hive = ?1 AND key = ?2",
    "DELETE FROM vals WHERE hive = ?1 AND key >= ?2 AND key < ?3",
    "SELECT key, name, type, data FROM vals WHERE hive = ?1 AND key >= ?2 AND key < ?3",
    "SELECT counter FROM meta WHERE id = 1",
};

[[noreturn]] void Raise(const QString& path, const QString& cause)
{
    throw ESettingsStoreError(QStringLiteral("Registry store \"%1\": %2").arg(path, cause).toStdString());
}

QString SystemError(int error)
{
    return qt_error_string(error);
}

// ---------------------------------------------------------------------------------------------------------------
// Key paths

// A key path split into its names; empty names (leading, trailing or doubled separators) are dropped.
struct TKeyPath {
    QStringList Names;
    QString Folded;       // the case-folded names joined by "\"; empty for the hive root
    QString FoldedParent; // the same for the parent; empty for the root and its direct subkeys

    bool IsRoot() const { return Names.isEmpty(); }
    QString Name() const { return Names.isEmpty() ? QString() : Names.last(); }
    // The bounds of the paths strictly below this key, as [lower, upper); no upper bound for the root.
    QString RangeLower() const { return IsRoot() ? QString() : Folded + QLatin1Char('\\'); }
    QString RangeUpper() const { return Folded + QLatin1Char(']'); }
};

TKeyPath ParseKeyPath(const QString& key)
{
    TKeyPath path;
    path.Names = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QStringList folded;
    folded.reserve(path.Names.size());
    for (const QString& name : path.Names)
        folded.append(name.toCaseFolded());
    path.Folded = folded.join(QLatin1Char('\\'));
    if (folded.size() > 1) {
        folded.removeLast();
        path.FoldedParent = folded.join(QLatin1Char('\\'));
    }
    return path;
}

const QString& RunKeyFolded()
{
    static const QString folded = ParseKeyPath(RunKeyPath).Folded;
    return folded;
}

bool IsRunKey(TRootKey root, const TKeyPath& path)
{
    return root == TRootKey::CurrentUser && path.Folded == RunKeyFolded();
}

// ---------------------------------------------------------------------------------------------------------------
// The Run key as XDG autostart entries

QString ConfigHome()
{
    const QString fromEnvironment = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return QDir::cleanPath(fromEnvironment);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString AutostartFolder()
{
    return ConfigHome() + QStringLiteral("/autostart/");
}

// "Quilvane Murelo" -> "quilvane-murelo.desktop". A "/" cannot name a file, so it becomes "-" as blanks do.
QString AutostartFileName(const QString& valueName)
{
    QString name = valueName.toLower();
    for (QChar& c : name) {
        if (c.isSpace() || c == QLatin1Char('/'))
            c = QLatin1Char('-');
    }
    return name + QStringLiteral(".desktop");
}

// The escapes of a desktop entry's string values.
QString EscapeDesktopString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

QString UnescapeDesktopString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // Not a string escape: left for the Exec quoting rules (files written by hand often carry \").
            out += c;
            out += next;
        }
    }
    return out;
}

// The whole text as one Exec= argument: quoted when it holds a reserved character, "%" doubled in any case.
QString QuoteExecArgument(const QString& text)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = text.isEmpty();
    for (QChar c : text)
        quote = quote || reserved.contains(c);
    QString out;
    if (quote)
        out += QLatin1Char('"');
    for (QChar c : text) {
        if (quote &&
            (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    if (quote)
        out += QLatin1Char('"');
    return out;
}

// Undoes QuoteExecArgument; a command line of several arguments comes back with its blanks as written.
QString UnquoteExec(const QString& exec)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        const bool hasNext = i + 1 < exec.size();
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted && c == QLatin1Char('\\') && hasNext) {
            out += exec[++i];
        } else if (c == QLatin1Char('%') && hasNext && exec[i + 1] == QLatin1Char('%')) {
            out += c;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The unescaped keys of the [Desktop Entry] group; empty when the file cannot be read.
QHash<QString, QString> ReadDesktopEntry(const QString& path)
{
    QHash<QString, QString> entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    bool inMainGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!entry.contains(key))
            entry.insert(key, UnescapeDesktopString(line.mid(equals + 1).trimmed()));
    }
    return entry;
}

// An entry the user switched off in the desktop's settings does not start anything, so it reads as no value.
bool IsEnabledEntry(const QHash<QString, QString>& entry)
{
    return entry.contains(QStringLiteral("Exec")) &&
           entry.value(QStringLiteral("Hidden")).compare(QStringLiteral("true"), Qt::CaseInsensitive) != 0 &&
           entry.value(QStringLiteral("X-GNOME-Autostart-enabled"))
                   .compare(QStringLiteral("false"), Qt::CaseInsensitive) != 0;
}

QString RunValuePath(const QString& valueName)
{
    return AutostartFolder() + AutostartFileName(valueName);
}

std::optional<QString> ReadRunValue(const QString& valueName)
{
    if (valueName.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> entry = ReadDesktopEntry(RunValuePath(valueName));
    if (!IsEnabledEntry(entry))
        return std::nullopt;
    return UnquoteExec(entry.value(QStringLiteral("Exec")));
}

QStringList RunValueNames()
{
    QMap<QString, QString> names;
    const QString folder = AutostartFolder();
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files);
    for (const QString& file : files) {
        const QHash<QString, QString> entry = ReadDesktopEntry(folder + file);
        const QString name = entry.value(QStringLiteral("X-Vendrel-Run-Value"));
        // A copy under another file name is not what the value maps to.
        if (!name.isEmpty() && IsEnabledEntry(entry) && AutostartFileName(name) == file)
            names.insert(name.toCaseFolded(), name);
    }
    return names.values();
}

void WriteRunValue(const QString& valueName, const QString& text)
{
    const QString path = RunValuePath(valueName);
    if (valueName.isEmpty())
        Raise(path, QStringLiteral("the start-at-login entry needs a value name"));
    if (!QDir().mkpath(AutostartFolder()))
        Raise(path, QStringLiteral("cannot create the folder %1").arg(AutostartFolder()));
    const QString name = EscapeDesktopString(valueName);
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=%1\n"
                                           "Exec=%2\n"
                                           "X-GNOME-Autostart-enabled=true\n"
                                           "X-Vendrel-Run-Value=%1\n")
                                .arg(name, EscapeDesktopString(QuoteExecArgument(text)));
    // QSaveFile writes a temporary file beside the target and renames it over, so the entry is never half written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        Raise(path, QStringLiteral("cannot write the start-at-login entry: %1").arg(file.errorString()));
}

bool DeleteRunValue(const QString& valueName)
{
    if (valueName.isEmpty())
        return false;
    const QString path = RunValuePath(valueName);
    const bool existed = ReadRunValue(valueName).has_value();
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        Raise(path, QStringLiteral("cannot delete the start-at-login entry: %1").arg(SystemError(errno)));
    return existed;
}

// ---------------------------------------------------------------------------------------------------------------
// Reads shared by the store and its in-memory copies

struct TStoredValue {
    QString Name;
    int Type = 0;
    QString Text;
    int64_t Integer = 0;
    QByteArray Binary;
};

TSettingsValue<QString> AsString(const std::optional<TStoredValue>& value)
{
    TSettingsValue<QString> result;
    if (!value)
        return result;
    result.Status = TSettingsReadStatus::WrongType;
    if (value->Type == int(TSettingsValueType::String)) {
        result.Status = TSettingsReadStatus::Ok;
        result.Value = value->Text;
    }
    return result;
}

TSettingsValue<int32_t> AsInteger(const std::optional<TStoredValue>& value)
{
    TSettingsValue<int32_t> result;
    if (!value)
        return result;
    result.Status = TSettingsReadStatus::WrongType;
    if (value->Type == int(TSettingsValueType::Integer) && value->Integer >= INT32_MIN && value->Integer <= INT32_MAX) {
        result.Status = TSettingsReadStatus::Ok;
        result.Value = int32_t(value->Integer);
    }
    return result;
}

TSettingsValue<QByteArray> AsBinary(const std::optional<TStoredValue>& value)
{
    TSettingsValue<QByteArray> result;
    if (!value)
        return result;
    result.Status = TSettingsReadStatus::WrongType;
    if (value->Type == int(TSettingsValueType::Binary)) {
        result.Status = TSettingsReadStatus::Ok;
        result.Value = value->Binary;
    }
    return result;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TSettingsTree

struct TTreeKey {
    QMap<QString, QString> Children; // case-folded name -> name as written
    QMap<QString, TStoredValue> Values;
};

struct TSettingsTree::TImpl {
    TRootKey Root = TRootKey::CurrentUser;
    QHash<QString, TTreeKey> Keys; // by case-folded path; "" for the hive root
    QSet<QString> Ancestors;       // paths above copied keys

    const TTreeKey* Find(TRootKey root, const TKeyPath& path) const
    {
        if (root != Root)
            return nullptr;
        const auto found = Keys.constFind(path.Folded);
        return found == Keys.constEnd() ? nullptr : &found.value();
    }

    std::optional<TStoredValue> Value(TRootKey root, const QString& key, const QString& name) const
    {
        const TTreeKey* node = Find(root, ParseKeyPath(key));
        if (!node)
            return std::nullopt;
        const auto found = node->Values.constFind(name.toCaseFolded());
        if (found == node->Values.constEnd())
            return std::nullopt;
        return found.value();
    }
};

TSettingsTree::TSettingsTree() : d(std::make_unique<TImpl>()) {}
TSettingsTree::~TSettingsTree() = default;

bool TSettingsTree::KeyExists(TRootKey root, const QString& key)
{
    const TKeyPath path = ParseKeyPath(key);
    return d->Find(root, path) || (root == d->Root && d->Ancestors.contains(path.Folded));
}

QStringList TSettingsTree::GetKeyNames(TRootKey root, const QString& key)
{
    const TTreeKey* node = d->Find(root, ParseKeyPath(key));
    return node ? node->Children.values() : QStringList();
}

QStringList TSettingsTree::GetValueNames(TRootKey root, const QString& key)
{
    QStringList names;
    if (const TTreeKey* node = d->Find(root, ParseKeyPath(key))) {
        for (const TStoredValue& value : node->Values)
            names.append(value.Name);
    }
    return names;
}

bool TSettingsTree::ValueExists(TRootKey root, const QString& key, const QString& name)
{
    return d->Value(root, key, name).has_value();
}

TSettingsValue<QString> TSettingsTree::ReadString(TRootKey root, const QString& key, const QString& name)
{
    return AsString(d->Value(root, key, name));
}

TSettingsValue<int32_t> TSettingsTree::ReadInteger(TRootKey root, const QString& key, const QString& name)
{
    return AsInteger(d->Value(root, key, name));
}

TSettingsValue<QByteArray> TSettingsTree::ReadBinary(TRootKey root, const QString& key, const QString& name)
{
    return AsBinary(d->Value(root, key, name));
}

// ---------------------------------------------------------------------------------------------------------------
// TSettingsStore

namespace {

class TQuery;

// The number of write statements still to run before one is interrupted; negative when none is to be.
std::atomic<int> WriteFaultCountdown{-1};

// Whether this statement is the write that InterruptSettingsWriteForTesting asked to interrupt.
bool WriteFaultDue(sqlite3_stmt* statement)
{
    int left = WriteFaultCountdown.load(std::memory_order_relaxed);
    if (left < 0 || sqlite3_stmt_readonly(statement))
        return false;
    while (left >= 0 && !WriteFaultCountdown.compare_exchange_weak(left, left - 1))
        ;
    return left == 0;
}

// Closes a connection that is not a TConnection's own (a short-lived one for checks).
struct TCloseConnection {
    void operator()(sqlite3* Connection) const { sqlite3_close_v2(Connection); }
};

// One database connection with its cached statements. Used by one thread at a time.
struct TConnection {
    QString FPath;
    sqlite3* FDb = nullptr;
    std::array<sqlite3_stmt*, sqCount> FStatements{};
    // A caller's transaction (BeginTransaction) is open, as far as the caller knows.
    bool FInTransaction = false;
    // SQLite ended that transaction by itself (a full disk, an I/O error, no memory, an interrupt roll the whole
    // transaction back). Until the caller ends it with Commit or Rollback, every write is refused: run outside the
    // transaction, it would be committed on its own and leave part of the caller's changes in the store.
    bool FTransactionLost = false;

    TConnection() = default;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    ~TConnection()
    {
        for (sqlite3_stmt* statement : FStatements)
            sqlite3_finalize(statement);
        if (FDb && !sqlite3_get_autocommit(FDb))
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(FDb);
    }

    [[noreturn]] void Fail(const QString& what)
    {
        const QString cause = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("out of memory");
        // Some errors (a full disk, an I/O error) roll the whole transaction back; later writes must not pretend
        // to belong to it.
        if (FDb && FInTransaction && sqlite3_get_autocommit(FDb))
            FTransactionLost = true;
        Raise(FPath, QStringLiteral("%1: %2").arg(what, cause));
    }

    void Open();
    void CheckFile(bool* isNew);
    void InitialiseLayout();
    void ExecScript(const char* sql, const QString& what)
    {
        if (sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(what);
    }

    sqlite3_stmt* Statement(TStatementId id)
    {
        if (!FStatements[id] && sqlite3_prepare_v3(FDb, StatementSql[id], -1, SQLITE_PREPARE_PERSISTENT,
                                                   &FStatements[id], nullptr) != SQLITE_OK)
            Fail(QStringLiteral("cannot prepare a query"));
        return FStatements[id];
    }

    // Runs a statement without result rows.
    void Run(TStatementId id);

    std::optional<TStoredValue> Value(TRootKey root, const QString& key, const QString& name);
    void EnsureKey(TRootKey root, const TKeyPath& path);
    void WriteValue(TRootKey root, const QString& key, const QString& name, TSettingsValueType type,
                    const std::function<void(TQuery&, int)>& bindData);
};

// One use of a cached statement: binds, steps, and leaves the statement reset for the next use.
class TQuery {
public:
    TQuery(TConnection& store, TStatementId id) : FStore(store), FStatement(store.Statement(id)) {}
    ~TQuery()
    {
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    TQuery& Bind(int index, int64_t value)
    {
        Check(sqlite3_bind_int64(FStatement, index, value));
        return *this;
    }
    TQuery& Bind(int index, TRootKey root) { return Bind(index, int64_t(root)); }
    TQuery& Bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        Check(sqlite3_bind_text64(FStatement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
        return *this;
    }
    TQuery& BindBlob(int index, const QByteArray& data)
    {
        // A null pointer would bind NULL, not an empty blob.
        Check(sqlite3_bind_blob64(FStatement, index, data.isEmpty() ? "" : data.constData(),
                                  sqlite3_uint64(data.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // The upper bound of a range below the key, or "after every text" for the whole hive.
    TQuery& BindUpper(int index, const TKeyPath& path)
    {
        return path.IsRoot() ? BindBlob(index, QByteArray("")) : Bind(index, path.RangeUpper());
    }

    // True while a row is there.
    bool Next()
    {
        const bool interrupt = WriteFaultDue(FStatement);
        if (interrupt)
            sqlite3_progress_handler(
                FStore.FDb, 1, [](void*) { return 1; }, nullptr);
        const int result = sqlite3_step(FStatement);
        if (interrupt)
            sqlite3_progress_handler(FStore.FDb, 0, nullptr, nullptr);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            FStore.Fail(QStringLiteral("cannot read or write"));
        return false;
    }

    QString Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(FStatement, column));
    }
    int64_t Integer(int column) const { return sqlite3_column_int64(FStatement, column); }
    QByteArray Blob(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(FStatement, column));
        return QByteArray(data, sqlite3_column_bytes(FStatement, column));
    }
    // A value row: the type in typeColumn, its data in the column after it.
    TStoredValue StoredValue(int typeColumn) const
    {
        TStoredValue value;
        value.Type = int(Integer(typeColumn));
        switch (TSettingsValueType(value.Type)) {
        case TSettingsValueType::String:
            value.Text = Text(typeColumn + 1);
            break;
        case TSettingsValueType::Integer:
            value.Integer = Integer(typeColumn + 1);
            break;
        case TSettingsValueType::Binary:
            value.Binary = Blob(typeColumn + 1);
            break;
        }
        return value;
    }

private:
    void Check(int result)
    {
        if (result != SQLITE_OK)
            FStore.Fail(QStringLiteral("cannot bind a query parameter"));
    }

    TConnection& FStore;
    sqlite3_stmt* FStatement;
};

// A write outside a caller's transaction is a transaction of its own, so a key and its new parents appear together.
// A write inside a caller's transaction that SQLite has ended is refused (see FTransactionLost).
class TWriteScope {
public:
    explicit TWriteScope(TConnection& store) : FStore(store), FOwn(!store.FInTransaction)
    {
        if (FOwn) {
            FStore.Run(sqBegin);
            return;
        }
        if (sqlite3_get_autocommit(FStore.FDb))
            FStore.FTransactionLost = true;
        if (FStore.FTransactionLost)
            Raise(FStore.FPath, QStringLiteral("the transaction was rolled back after an error; nothing of it is kept "
                                               "and no further write is made until it is ended"));
    }
    ~TWriteScope()
    {
        if (FOwn && !sqlite3_get_autocommit(FStore.FDb))
            sqlite3_exec(FStore.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TWriteScope(const TWriteScope&) = delete;
    TWriteScope& operator=(const TWriteScope&) = delete;
    void Commit()
    {
        if (FOwn)
            FStore.Run(sqCommit);
        FOwn = false;
    }

private:
    TConnection& FStore;
    bool FOwn;
};

void TConnection::Run(TStatementId id)
{
    TQuery query(*this, id);
    query.Next();
}

// Looks at the file before SQLite writes anything to it: an existing file must be a database of this layout, an
// empty one (made by us or by a process starting at the same moment) becomes a new store. *isNew tells which.
// The file is read through SQLite only: closing a descriptor of our own on it would drop every POSIX lock this
// process holds on the file, those of the connections already open too, and another process would then take itself
// for the last user and delete the write-ahead log under them.
void TConnection::CheckFile(bool* isNew)
{
    const QByteArray nativePath = QFile::encodeName(FPath);
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        Raise(FPath, QStringLiteral("cannot be opened: %1").arg(SystemError(errno)));
    if (!S_ISREG(info.st_mode))
        Raise(FPath, QStringLiteral("is not a regular file"));

    // A read-only connection cannot change the file, whatever it holds. It is closed however the checks end
    // (SQLite hands out a connection to close even when the open fails).
    sqlite3* opening = nullptr;
    const int opened =
        sqlite3_open_v2(nativePath.constData(), &opening, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, TCloseConnection> connection(opening);
    sqlite3* const probe = connection.get();
    const auto failProbe = [&](const QString& what) {
        // SQLite checks the header on the first read: a file of another kind, or one cut short inside its header.
        if (probe && (sqlite3_errcode(probe) & 0xff) == SQLITE_NOTADB)
            Raise(FPath, QStringLiteral("is not an SQLite database (damaged, or a file of another kind)"));
        const QString cause = probe ? QString::fromUtf8(sqlite3_errmsg(probe)) : QStringLiteral("out of memory");
        Raise(FPath, QStringLiteral("%1: %2").arg(what, cause));
    };
    if (opened != SQLITE_OK)
        failProbe(QStringLiteral("cannot be opened"));
    sqlite3_busy_timeout(probe, BusyTimeoutMs);
    const auto single = [&](const char* sql) -> int64_t {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(probe, sql, -1, &statement, nullptr) != SQLITE_OK)
            failProbe(QStringLiteral("cannot be read"));
        const int result = sqlite3_step(statement);
        const int64_t value = result == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
        sqlite3_finalize(statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            failProbe(QStringLiteral("cannot be read"));
        return value;
    };
    // One read transaction: another process may give a new store its tables and marks meanwhile, and the three
    // answers must come from the same moment (else the tables show up without the marks).
    if (sqlite3_exec(probe, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK)
        failProbe(QStringLiteral("cannot be read"));
    const int64_t applicationId = single("PRAGMA application_id");
    const int64_t layoutVersion = single("PRAGMA user_version");
    const int64_t objects = single("SELECT count(*) FROM sqlite_master");
    sqlite3_exec(probe, "COMMIT", nullptr, nullptr, nullptr);
    if (applicationId == 0 && objects == 0) {
        *isNew = true;
    } else if (applicationId != StoreApplicationId) {
        Raise(FPath, QStringLiteral("is an SQLite database of another program, not a configuration store"));
    } else if (layoutVersion > StoreLayoutVersion) {
        Raise(FPath, QStringLiteral("was written by a newer version of this program (layout %1)").arg(layoutVersion));
    } else {
        for (const char* sql : LayoutProbes) {
            sqlite3_stmt* statement = nullptr;
            const int result = sqlite3_prepare_v2(probe, sql, -1, &statement, nullptr);
            sqlite3_finalize(statement);
            if (result != SQLITE_OK)
                failProbe(QStringLiteral("does not have the layout of a configuration store"));
        }
        *isNew = false;
    }
}

// Gives an empty database its tables. Several processes may get here at once for the same new file; the write lock
// lets one of them do it, the others find it done.
void TConnection::InitialiseLayout()
{
    TWriteScope write(*this);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr) != SQLITE_OK)
        Fail(QStringLiteral("cannot be read"));
    const int result = sqlite3_step(statement);
    const int64_t objects = result == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW)
        Fail(QStringLiteral("cannot be read"));
    if (objects > 0) {
        // Made meanwhile by another process starting at the same moment: it must be a store like ours.
        for (const char* sql : LayoutProbes) {
            sqlite3_stmt* probe = nullptr;
            const int prepared = sqlite3_prepare_v2(FDb, sql, -1, &probe, nullptr);
            sqlite3_finalize(probe);
            if (prepared != SQLITE_OK)
                Fail(QStringLiteral("does not have the layout of a configuration store"));
        }
    } else {
        ExecScript(SchemaSql, QStringLiteral("cannot create the tables"));
        ExecScript(QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = %2;")
                       .arg(StoreApplicationId)
                       .arg(StoreLayoutVersion)
                       .toUtf8()
                       .constData(),
                   QStringLiteral("cannot mark the store"));
    }
    write.Commit();
}

void TConnection::Open()
{
    const QFileInfo file(FPath);
    const QString folder = file.absolutePath();
    const QByteArray nativePath = QFile::encodeName(FPath);
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            Raise(FPath, QStringLiteral("cannot create the folder %1").arg(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // A missing file is created by SQLite, never through a descriptor of our own (see CheckFile), and then given
    // owner-only access before anything is written to it. Opening without truncation leaves a file made meanwhile
    // by another process alone.
    struct stat existing {};
    if (::lstat(nativePath.constData(), &existing) != 0 && errno == ENOENT) {
        sqlite3* creating = nullptr;
        const int created = sqlite3_open_v2(nativePath.constData(), &creating,
                                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        const std::unique_ptr<sqlite3, TCloseConnection> connection(creating);
        if (created != SQLITE_OK)
            Raise(FPath,
                  QStringLiteral("cannot be created: %1")
                      .arg(creating ? QString::fromUtf8(sqlite3_errmsg(creating)) : QStringLiteral("out of memory")));
        ::chmod(nativePath.constData(), 0600);
    }

    bool isNew = false;
    CheckFile(&isNew);

    if (sqlite3_open_v2(nativePath.constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        Fail(QStringLiteral("cannot be opened"));
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    // Switching to WAL needs a moment alone with the file; processes opening a new store together take turns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
    for (;;) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDb, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("cannot be opened"));
        const int result = sqlite3_step(statement);
        const QString mode = result == SQLITE_ROW
                                 ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
                                 : QString();
        sqlite3_finalize(statement);
        if (mode == QStringLiteral("wal"))
            break;
        if ((result & 0xff) != SQLITE_BUSY && (result & 0xff) != SQLITE_LOCKED && result != SQLITE_ROW)
            Fail(QStringLiteral("cannot switch to write-ahead logging"));
        if (std::chrono::steady_clock::now() > deadline)
            Raise(FPath, QStringLiteral("cannot switch to write-ahead logging: the store stays locked"));
        SleepMs(10);
    }
    // Every commit reaches the disk before it returns.
    ExecScript("PRAGMA synchronous = FULL", QStringLiteral("cannot be opened"));
    if (isNew)
        InitialiseLayout();
}

std::optional<TStoredValue> TConnection::Value(TRootKey root, const QString& key, const QString& name)
{
    TQuery query(*this, sqValueRead);
    query.Bind(1, root).Bind(2, ParseKeyPath(key).Folded).Bind(3, name.toCaseFolded());
    if (!query.Next())
        return std::nullopt;
    TStoredValue value = query.StoredValue(0);
    value.Name = name;
    return value;
}

void TConnection::EnsureKey(TRootKey root, const TKeyPath& path)
{
    if (path.IsRoot())
        return;
    {
        TQuery exists(*this, sqKeyRow);
        exists.Bind(1, root).Bind(2, path.Folded);
        if (exists.Next())
            return;
    }
    QString folded;
    QString parent;
    for (const QString& name : path.Names) {
        parent = folded;
        folded += (folded.isEmpty() ? QString() : QStringLiteral("\\")) + name.toCaseFolded();
        TQuery insert(*this, sqKeyInsert);
        insert.Bind(1, root).Bind(2, folded).Bind(3, parent).Bind(4, name);
        insert.Next();
    }
}

void TConnection::WriteValue(TRootKey root, const QString& key, const QString& name, TSettingsValueType type,
                             const std::function<void(TQuery&, int)>& bindData)
{
    const TKeyPath path = ParseKeyPath(key);
    TWriteScope write(*this);
    EnsureKey(root, path);
    {
        TQuery query(*this, sqValueWrite);
        query.Bind(1, root).Bind(2, path.Folded).Bind(3, name.toCaseFolded()).Bind(4, name).Bind(5, int64_t(type));
        bindData(query, 6);
        query.Next();
    }
    write.Commit();
}

} // namespace

struct TSettingsStore::TImpl : TConnection {};

TSettingsStore::TSettingsStore(const QString& databasePath) : d(std::make_unique<TImpl>())
{
    d->FPath = databasePath;
    d->Open();
}

TSettingsStore::~TSettingsStore() = default;

QString TSettingsStore::DefaultPath()
{
    return ConfigHome() + QStringLiteral("/vendrel/registry.sqlite3");
}

QString TSettingsStore::DatabasePath() const
{
    return d->FPath;
}

bool TSettingsStore::KeyExists(TRootKey root, const QString& key)
{
    const TKeyPath path = ParseKeyPath(key);
    if (path.IsRoot() || IsRunKey(root, path))
        return true;
    TQuery query(*d, sqKeyRow);
    query.Bind(1, root).Bind(2, path.Folded);
    return query.Next();
}

QStringList TSettingsStore::GetKeyNames(TRootKey root, const QString& key)
{
    QMap<QString, QString> names;
    TQuery query(*d, sqKeyChildren);
    query.Bind(1, root).Bind(2, ParseKeyPath(key).Folded);
    while (query.Next()) {
        const QString name = query.Text(0);
        names.insert(name.toCaseFolded(), name);
    }
    return names.values();
}

QStringList TSettingsStore::GetValueNames(TRootKey root, const QString& key)
{
    const TKeyPath path = ParseKeyPath(key);
    if (IsRunKey(root, path))
        return RunValueNames();
    QMap<QString, QString> names;
    TQuery query(*d, sqValueNames);
    query.Bind(1, root).Bind(2, path.Folded);
    while (query.Next()) {
        const QString name = query.Text(0);
        names.insert(name.toCaseFolded(), name);
    }
    return names.values();
}

bool TSettingsStore::ValueExists(TRootKey root, const QString& key, const QString& name)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        return ReadRunValue(name).has_value();
    return d->Value(root, key, name).has_value();
}

TSettingsValue<QString> TSettingsStore::ReadString(TRootKey root, const QString& key, const QString& name)
{
    if (IsRunKey(root, ParseKeyPath(key))) {
        TSettingsValue<QString> result;
        if (const std::optional<QString> text = ReadRunValue(name)) {
            result.Status = TSettingsReadStatus::Ok;
            result.Value = *text;
        }
        return result;
    }
    return AsString(d->Value(root, key, name));
}

TSettingsValue<int32_t> TSettingsStore::ReadInteger(TRootKey root, const QString& key, const QString& name)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        return {ReadRunValue(name) ? TSettingsReadStatus::WrongType : TSettingsReadStatus::Missing, 0};
    return AsInteger(d->Value(root, key, name));
}

TSettingsValue<QByteArray> TSettingsStore::ReadBinary(TRootKey root, const QString& key, const QString& name)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        return {ReadRunValue(name) ? TSettingsReadStatus::WrongType : TSettingsReadStatus::Missing, {}};
    return AsBinary(d->Value(root, key, name));
}

void TSettingsStore::CreateKey(TRootKey root, const QString& key)
{
    const TKeyPath path = ParseKeyPath(key);
    if (path.IsRoot())
        return;
    TWriteScope write(*d);
    d->EnsureKey(root, path);
    write.Commit();
}

bool TSettingsStore::DeleteKey(TRootKey root, const QString& key)
{
    const TKeyPath path = ParseKeyPath(key);
    if (path.IsRoot())
        Raise(d->FPath, QStringLiteral("the root of a hive cannot be deleted"));
    TWriteScope write(*d);
    {
        TQuery exists(*d, sqKeyRow);
        exists.Bind(1, root).Bind(2, path.Folded);
        if (!exists.Next())
            return false;
    }
    for (const TStatementId id : {sqValuesDeleteRange, sqKeysDeleteRange}) {
        TQuery query(*d, id);
        query.Bind(1, root).Bind(2, path.RangeLower()).BindUpper(3, path);
        query.Next();
    }
    for (const TStatementId id : {sqValuesDeleteOfKey, sqKeyDelete}) {
        TQuery query(*d, id);
        query.Bind(1, root).Bind(2, path.Folded);
        query.Next();
    }
    write.Commit();
    return true;
}

void TSettingsStore::WriteString(TRootKey root, const QString& key, const QString& name, const QString& value)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        return WriteRunValue(name, value);
    d->WriteValue(root, key, name, TSettingsValueType::String,
                  [&](TQuery& query, int index) { query.Bind(index, value); });
}

void TSettingsStore::WriteInteger(TRootKey root, const QString& key, const QString& name, int32_t value)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        Raise(d->FPath, QStringLiteral("the start-at-login value \"%1\" can only hold a text").arg(name));
    d->WriteValue(root, key, name, TSettingsValueType::Integer,
                  [&](TQuery& query, int index) { query.Bind(index, int64_t(value)); });
}

void TSettingsStore::WriteBinary(TRootKey root, const QString& key, const QString& name, const QByteArray& value)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        Raise(d->FPath, QStringLiteral("the start-at-login value \"%1\" can only hold a text").arg(name));
    d->WriteValue(root, key, name, TSettingsValueType::Binary,
                  [&](TQuery& query, int index) { query.BindBlob(index, value); });
}

bool TSettingsStore::DeleteValue(TRootKey root, const QString& key, const QString& name)
{
    if (IsRunKey(root, ParseKeyPath(key)))
        return DeleteRunValue(name);
    TWriteScope write(*d);
    {
        TQuery query(*d, sqValueDelete);
        query.Bind(1, root).Bind(2, ParseKeyPath(key).Folded).Bind(3, name.toCaseFolded());
        query.Next();
    }
    const bool existed = sqlite3_changes(d->FDb) > 0;
    write.Commit();
    return existed;
}

void TSettingsStore::BeginTransaction()
{
    if (d->FInTransaction)
        Raise(d->FPath, QStringLiteral("a transaction is already open on this connection"));
    d->Run(sqBegin);
    d->FInTransaction = true;
}

void TSettingsStore::Commit()
{
    if (d->FInTransaction && (d->FTransactionLost || sqlite3_get_autocommit(d->FDb))) {
        d->FInTransaction = d->FTransactionLost = false;
        Raise(d->FPath, QStringLiteral("no transaction to commit (it was rolled back after an error)"));
    }
    if (!d->FInTransaction)
        Raise(d->FPath, QStringLiteral("no transaction to commit"));
    try {
        d->Run(sqCommit);
    } catch (const ESettingsStoreError&) {
        // A commit that failed leaves nothing behind: the connection must not stay inside the transaction.
        if (!sqlite3_get_autocommit(d->FDb))
            sqlite3_exec(d->FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        d->FInTransaction = false;
        throw;
    }
    d->FInTransaction = false;
}

void TSettingsStore::Rollback()
{
    if (!d->FInTransaction)
        return;
    d->FInTransaction = d->FTransactionLost = false;
    if (!sqlite3_get_autocommit(d->FDb))
        d->Run(sqRollback);
}

int64_t TSettingsStore::ChangeCounter()
{
    TQuery query(*d, sqCounter);
    if (!query.Next())
        Raise(d->FPath, QStringLiteral("the change counter is missing"));
    return query.Integer(0);
}

std::unique_ptr<TSettingsTree> TSettingsStore::ReadTree(TRootKey root, const QStringList& keys)
{
    auto tree = std::make_unique<TSettingsTree>();
    TSettingsTree::TImpl& copy = *tree->d;
    copy.Root = root;

    // One read transaction, so the copy is one moment of the store even while others write.
    const bool ownTransaction = !d->FInTransaction;
    if (ownTransaction)
        d->Run(sqBeginRead);
    struct TEndRead {
        TImpl& Store;
        bool Own;
        ~TEndRead()
        {
            if (Own && !sqlite3_get_autocommit(Store.FDb))
                sqlite3_exec(Store.FDb, "COMMIT", nullptr, nullptr, nullptr);
        }
    } endRead{*d, ownTransaction};

    for (const QString& key : keys) {
        const TKeyPath path = ParseKeyPath(key);
        if (path.IsRoot()) {
            copy.Keys[QString()];
        } else {
            TQuery top(*d, sqKeyRow);
            top.Bind(1, root).Bind(2, path.Folded);
            if (!top.Next())
                continue;
            copy.Keys[path.Folded];
            TQuery values(*d, sqValuesOfKey);
            values.Bind(1, root).Bind(2, path.Folded);
            while (values.Next()) {
                TStoredValue value = values.StoredValue(2);
                value.Name = values.Text(1);
                copy.Keys[path.Folded].Values.insert(value.Name.toCaseFolded(), value);
            }
            QString ancestor = path.Folded;
            while (!ancestor.isEmpty()) {
                const qsizetype separator = ancestor.lastIndexOf(QLatin1Char('\\'));
                ancestor = separator < 0 ? QString() : ancestor.left(separator);
                copy.Ancestors.insert(ancestor);
            }
        }
        {
            TQuery below(*d, sqKeysInRange);
            below.Bind(1, root).Bind(2, path.RangeLower()).BindUpper(3, path);
            while (below.Next()) {
                const QString folded = below.Text(0);
                copy.Keys[folded];
                copy.Keys[below.Text(1)].Children.insert(below.Text(2).toCaseFolded(), below.Text(2));
            }
        }
        {
            TQuery values(*d, sqValuesInRange);
            values.Bind(1, root).Bind(2, path.RangeLower()).BindUpper(3, path);
            while (values.Next()) {
                TStoredValue value = values.StoredValue(2);
                value.Name = values.Text(1);
                copy.Keys[values.Text(0)].Values.insert(value.Name.toCaseFolded(), value);
            }
        }
    }
    return tree;
}

// ---------------------------------------------------------------------------------------------------------------
// TSettingsTransaction

TSettingsTransaction::TSettingsTransaction(TSettingsStore& store) : FStore(store)
{
    FStore.BeginTransaction();
}

TSettingsTransaction::~TSettingsTransaction()
{
    if (FDone)
        return;
    try {
        FStore.Rollback();
    } catch (...) {
        // Nothing was committed; SQLite discards the transaction when the connection closes at the latest.
    }
}

void TSettingsTransaction::Commit()
{
    FDone = true;
    FStore.Commit();
}

void InterruptSettingsWriteForTesting(int AfterWrites)
{
    WriteFaultCountdown.store(AfterWrites < 0 ? -1 : AfterWrites);
}
