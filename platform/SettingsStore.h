#pragma once
// The per-user configuration store: two hives (current user, classes root) of keys holding typed values, kept in
// one SQLite database. Key and value names compare without regard to case and keep the case they were written
// with. Key paths use "\" between names, as the stored layout always has.
//
// Thread rules: one TSettingsStore is one database connection and is used by one thread at a time. Any number of
// stores, in any number of threads and processes, may use the same database at once; writers wait for each other
// (busy timeout), readers never see half of a transaction.
//
// The value "software\Microsoft\Windows\CurrentVersion\Run" of the current user maps onto the XDG autostart
// folder: each value there is a desktop entry whose Exec= is the value's text.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>

enum class TRootKey { CurrentUser = 0, ClassesRoot = 1 };

enum class TSettingsValueType { String = 1, Integer = 2, Binary = 3 };

// The outcome of reading one value: a missing key and a missing value both read as Missing.
enum class TSettingsReadStatus { Ok, Missing, WrongType };

template <class T> struct TSettingsValue {
    TSettingsReadStatus Status = TSettingsReadStatus::Missing;
    T Value{};
    bool ok() const { return Status == TSettingsReadStatus::Ok; }
};

// Raised when the store cannot be opened, read or written (a corrupt file, no permission, a full disk, a lock that
// was not released in time). The message names the file and the cause.
class ESettingsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Read access, shared by the live store and an in-memory copy of part of it.
class TSettingsReader {
public:
    virtual ~TSettingsReader() = default;
    virtual bool KeyExists(TRootKey root, const QString& key) = 0;
    // Direct subkeys of the key, in case-insensitive name order, each as it was written.
    virtual QStringList GetKeyNames(TRootKey root, const QString& key) = 0;
    virtual QStringList GetValueNames(TRootKey root, const QString& key) = 0;
    virtual bool ValueExists(TRootKey root, const QString& key, const QString& name) = 0;
    virtual TSettingsValue<QString> ReadString(TRootKey root, const QString& key, const QString& name) = 0;
    virtual TSettingsValue<int32_t> ReadInteger(TRootKey root, const QString& key, const QString& name) = 0;
    virtual TSettingsValue<QByteArray> ReadBinary(TRootKey root, const QString& key, const QString& name) = 0;
};

class TSettingsTree;

class TSettingsStore : public TSettingsReader {
public:
    // Opens (and on first use creates) the database. Raises ESettingsStoreError when the file exists but is not a store
    // of this program or cannot be read; such a file is never replaced.
    explicit TSettingsStore(const QString& databasePath = DefaultPath());
    ~TSettingsStore() override;
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // $XDG_CONFIG_HOME/vendrel/registry.sqlite3 (default ~/.config/...).
    static QString DefaultPath();
    QString DatabasePath() const;

    bool KeyExists(TRootKey root, const QString& key) override;
    QStringList GetKeyNames(TRootKey root, const QString& key) override;
    QStringList GetValueNames(TRootKey root, const QString& key) override;
    bool ValueExists(TRootKey root, const QString& key, const QString& name) override;
    TSettingsValue<QString> ReadString(TRootKey root, const QString& key, const QString& name) override;
    TSettingsValue<int32_t> ReadInteger(TRootKey root, const QString& key, const QString& name) override;
    TSettingsValue<QByteArray> ReadBinary(TRootKey root, const QString& key, const QString& name) override;

    // Writes raise ESettingsStoreError on failure. Writing a value creates its key and any missing parents.
    void CreateKey(TRootKey root, const QString& key);
    // Removes the key with all its subkeys and values; false when it did not exist.
    bool DeleteKey(TRootKey root, const QString& key);
    void WriteString(TRootKey root, const QString& key, const QString& name, const QString& value);
    void WriteInteger(TRootKey root, const QString& key, const QString& name, int32_t value);
    void WriteBinary(TRootKey root, const QString& key, const QString& name, const QByteArray& value);
    // False when the value did not exist.
    bool DeleteValue(TRootKey root, const QString& key, const QString& name);

    // A transaction groups writes: other connections see all of them or none. Not nested. BeginTransaction takes the
    // write lock at once, so what is read inside the transaction stays current until Commit. When SQLite rolls the
    // transaction back by itself after an error (a full disk, an I/O error, an interrupt), every later write raises
    // until the transaction is ended, and Commit raises: nothing of it is kept, and no write lands outside it.
    void BeginTransaction();
    void Commit();
    void Rollback();

    // A number that changes whenever any connection changes any key or value of the database.
    int64_t ChangeCounter();

    // An in-memory copy of the given keys with everything below them, taken in one read transaction.
    std::unique_ptr<TSettingsTree> ReadTree(TRootKey root, const QStringList& keys);

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// Writes inside a scope as one transaction: committed by Commit(), rolled back when the scope is left without it.
class TSettingsTransaction {
public:
    explicit TSettingsTransaction(TSettingsStore& store);
    ~TSettingsTransaction();
    TSettingsTransaction(const TSettingsTransaction&) = delete;
    TSettingsTransaction& operator=(const TSettingsTransaction&) = delete;
    void Commit();

private:
    TSettingsStore& FStore;
    bool FDone = false;
};

// A copy of part of the store taken by TSettingsStore::ReadTree. Keys outside the copied parts read as missing.
class TSettingsTree : public TSettingsReader {
public:
    TSettingsTree();
    ~TSettingsTree() override;
    bool KeyExists(TRootKey root, const QString& key) override;
    QStringList GetKeyNames(TRootKey root, const QString& key) override;
    QStringList GetValueNames(TRootKey root, const QString& key) override;
    bool ValueExists(TRootKey root, const QString& key, const QString& name) override;
    TSettingsValue<QString> ReadString(TRootKey root, const QString& key, const QString& name) override;
    TSettingsValue<int32_t> ReadInteger(TRootKey root, const QString& key, const QString& name) override;
    TSettingsValue<QByteArray> ReadBinary(TRootKey root, const QString& key, const QString& name) override;

private:
    friend class TSettingsStore;
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// For tests: the write statement that follows the next AfterWrites ones, on any store of this process, is
// interrupted, which makes SQLite roll the open transaction back by itself, as a full disk or an I/O error does.
// A negative count turns it off; after the interrupt it is off again.
void InterruptSettingsWriteForTesting(int AfterWrites);

// The key whose values are the programs started at logon.
inline const QString RunKeyPath = QStringLiteral("software\\Microsoft\\Windows\\CurrentVersion\\Run");
