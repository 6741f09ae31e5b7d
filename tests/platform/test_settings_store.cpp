/*
 * Tests a settings store that keeps a registry-like tree of keys and typed values in one SQLite
 * file. The fixture gives a test a scratch path and Open() makes a fresh connection to it, so what
 * one connection writes can be verified through another. The tests go from single values and key
 * paths through transactions, threads and killed processes to files that must be refused. The last
 * ones cover the Run key, whose value is backed by a desktop autostart entry under
 * XDG_CONFIG_HOME. Tests that fork close their own connections first, because SQLite's file locks
 * do not carry over into a child.
 */
#include "SettingsStore.h"

#include "testutils.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr TRootKey HKCU = TRootKey::CurrentUser;
constexpr TRootKey HKCR = TRootKey::ClassesRoot;

// Spelled with a lower-case first name on purpose or not, this path finds the same key as
// "Software\..." because key names compare without regard to case.
const QString ProfilesKey = QStringLiteral("software\\Vendrel\\Quilvane Murelo\\Profiles");

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFolder = testutils::MakeScratchFolder(QStringLiteral("registry"));
        FPath = FFolder + QStringLiteral("registry.sqlite3");
    }
    // Each call makes a separate connection, closed when the returned pointer goes. In
    // Open()->WriteInteger(...) that is the end of the statement, so nothing stays open
    // afterwards.
    std::unique_ptr<TSettingsStore> Open() const { return std::make_unique<TSettingsStore>(FPath); }

    // File names are appended straight to this path, so it has to carry its own trailing separator
    // for them to land inside the folder.
    QString FFolder;
    QString FPath;
};

// Gives the order in which the store is expected to list names: case-folded text compared unit by
// unit, with no numeric ordering. Profile1, Profile2 and Profile10 therefore come out as Profile1,
// Profile10, Profile2. The list is taken by value, so the caller's copy keeps its order.
QStringList SortedCaseInsensitive(QStringList names)
{
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.toCaseFolded() < b.toCaseFolded(); });
    return names;
}

// ---------------------------------------------------------------------------------------------------------------
// Typed values

struct TValueCase {
    // Becomes the suffix of the generated test name, so it has to be unique within the suite and
    // made of letters and digits.
    const char* Label;
    // Selects the one of the three fields below that is written and compared; the other two are
    // placeholders.
    TSettingsValueType Type;
    QString Text;
    int32_t Integer;
    QByteArray Binary;
};

class SettingsValueTest : public SettingsStoreTest, public ::testing::WithParamInterface<TValueCase> {};

TEST_P(SettingsValueTest, RoundTripsThroughAnotherConnectionAndReadsWrongTypeOtherwise)
{
    const TValueCase& c = GetParam();
    const QString key = ProfilesKey + QStringLiteral("\\Profile1");
    Open()->WriteInteger(HKCU, key, QStringLiteral("Before"), 1); // the key exists before the value is written
    {
        // This scope closes the writing connection before the reader opens, so the value must come
        // from the file and not from anything the writer still holds.
        auto writer = Open();
        switch (c.Type) {
        case TSettingsValueType::String:
            writer->WriteString(HKCU, key, QStringLiteral("Value"), c.Text);
            break;
        case TSettingsValueType::Integer:
            writer->WriteInteger(HKCU, key, QStringLiteral("Value"), c.Integer);
            break;
        case TSettingsValueType::Binary:
            writer->WriteBinary(HKCU, key, QStringLiteral("Value"), c.Binary);
            break;
        }
    }
    auto reader = Open();
    // The tree is a copy of the key taken in one call. It implements the same reader interface as
    // the store, which lets one loop put both through identical checks.
    std::unique_ptr<TSettingsTree> tree = reader->ReadTree(HKCU, {key});
    for (TSettingsReader* source :
         {static_cast<TSettingsReader*>(reader.get()), static_cast<TSettingsReader*>(tree.get())}) {
        const auto text = source->ReadString(HKCU, key, QStringLiteral("Value"));
        const auto integer = source->ReadInteger(HKCU, key, QStringLiteral("Value"));
        const auto binary = source->ReadBinary(HKCU, key, QStringLiteral("Value"));
        EXPECT_TRUE(source->ValueExists(HKCU, key, QStringLiteral("Value")));
        // Exactly one of the three typed reads may succeed. For IntegerMin the integer read gives
        // Ok, while the string and binary reads give WrongType rather than Missing, because a
        // value of that name does exist.
        const auto expected = [&](TSettingsValueType type) {
            return type == c.Type ? TSettingsReadStatus::Ok : TSettingsReadStatus::WrongType;
        };
        EXPECT_EQ(text.Status, expected(TSettingsValueType::String));
        EXPECT_EQ(integer.Status, expected(TSettingsValueType::Integer));
        EXPECT_EQ(binary.Status, expected(TSettingsValueType::Binary));
        if (c.Type == TSettingsValueType::String) {
            EXPECT_EQ(text.Value, c.Text);
            EXPECT_FALSE(text.Value.isNull()); // an empty text is a value, not an absence
        }
        if (c.Type == TSettingsValueType::Integer) {
            EXPECT_EQ(integer.Value, c.Integer);
        }
        if (c.Type == TSettingsValueType::Binary) {
            // Qt compares a null and an empty byte array as equal, so for EmptyBinary the Ok
            // status above is what proves that the value was stored.
            EXPECT_EQ(binary.Value, c.Binary);
        }
    }
}

// Mixes UTF-8 sequences of two, three and four bytes. The four-byte one lies outside the basic
// plane and takes a surrogate pair in a QString. The quotes and the backslash show that the text
// is neither interpreted nor escaped on its way through the database.
const QString UnicodeText =
    QString::fromUtf8("Grüße aus Köln \xe9\x9f\xb3\xe6\xa5\xbd \xf0\x9f\x8e\xb5 \"quoted\" \\x");

// The cases sit at the edges of each type: empty, very long, and both ends of the 32-bit range.
// BinaryWithNul passes its length of 5 explicitly because the array starts with a zero byte;
// measured as a C string it would have length 0. It also ends in a zero byte, which would expose a
// cut at either end.
INSTANTIATE_TEST_SUITE_P(
    Types, SettingsValueTest,
    ::testing::Values(TValueCase{"EmptyString", TSettingsValueType::String, QStringLiteral(""), 0, {}},
                      TValueCase{"UnicodeString", TSettingsValueType::String, UnicodeText, 0, {}},
                      TValueCase{"LongString", TSettingsValueType::String, QString(100000, QLatin1Char('x')), 0, {}},
                      TValueCase{"IntegerMin", TSettingsValueType::Integer, {}, INT32_MIN, {}},
                      TValueCase{"IntegerMax", TSettingsValueType::Integer, {}, INT32_MAX, {}},
                      TValueCase{"IntegerZero", TSettingsValueType::Integer, {}, 0, {}},
                      TValueCase{"BinaryWithNul", TSettingsValueType::Binary, {}, 0, QByteArray("\0a\0\xff\0", 5)},
                      TValueCase{"EmptyBinary", TSettingsValueType::Binary, {}, 0, QByteArray()}),
    [](const ::testing::TestParamInfo<TValueCase>& info) { return std::string(info.param.Label); });

TEST_F(SettingsStoreTest, NamesIgnoreCaseAndKeepTheFirstSpelling)
{
    auto store = Open();
    store->WriteInteger(HKCU, QStringLiteral("Software\\Vendrel"), QStringLiteral("IDFactory"), 1);
    // Differs from the first write only in case, so it must update the same value to 2 without
    // adding a key or a name. The spellings of the first write are the ones listed afterwards.
    store->WriteInteger(HKCU, QStringLiteral("SOFTWARE\\vendrel"), QStringLiteral("idfactory"), 2);
    // Names beyond ASCII matter here because SQLite's built-in NOCASE collation folds only A to Z.
    // Matching Ä with ä needs Unicode case folding.
    store->WriteString(HKCU, QStringLiteral("software\\Vendrel\\Ärger"), QStringLiteral("Übel"), QStringLiteral("x"));

    // An empty path stands for the root of the hive, so this lists the top-level keys.
    EXPECT_EQ(store->GetKeyNames(HKCU, QString()), QStringList{QStringLiteral("Software")});
    EXPECT_EQ(store->GetKeyNames(HKCU, QStringLiteral("software")), QStringList{QStringLiteral("Vendrel")});
    EXPECT_EQ(store->GetValueNames(HKCU, QStringLiteral("software\\VENDREL")),
              QStringList{QStringLiteral("IDFactory")});
    EXPECT_EQ(store->ReadInteger(HKCU, QStringLiteral("software\\vendrel"), QStringLiteral("IDFACTORY")).Value, 2);
    EXPECT_TRUE(store->KeyExists(HKCU, QStringLiteral("SOFTWARE\\VENDREL\\ÄRGER")));
    EXPECT_EQ(store->ReadString(HKCU, QStringLiteral("software\\vendrel\\ärger"), QStringLiteral("ÜBEL")).Value,
              QStringLiteral("x"));
    EXPECT_EQ(store->GetValueNames(HKCU, QStringLiteral("software\\vendrel\\ärger")),
              QStringList{QStringLiteral("Übel")});
}

TEST_F(SettingsStoreTest, MissingKeyMissingValueAndWrongTypeAreTold)
{
    auto store = Open();
    store->WriteString(HKCU, QStringLiteral("a\\b"), QStringLiteral("Text"), QStringLiteral("x"));
    store->WriteInteger(HKCU, QStringLiteral("a\\b"), QStringLiteral("Number"), 7);
    // Makes a key that holds no values, which separates "the key is there but the value is not"
    // from "the key is not there". Both give Missing on a read, and only KeyExists tells them
    // apart.
    store->CreateKey(HKCU, QStringLiteral("a\\empty"));

    struct TCase {
        TRootKey Root;
        const char* Key;
        const char* Name;
        bool KeyExists;
        TSettingsReadStatus AsString, AsInteger;
    };
    // The last three rows have no key at all: an unknown name, a name below an existing key, and a
    // path that exists only in the other hive. Reading there must report Missing instead of
    // throwing.
    const TCase cases[] = {
        {HKCU, "a\\b", "Text", true, TSettingsReadStatus::Ok, TSettingsReadStatus::WrongType},
        {HKCU, "a\\b", "Number", true, TSettingsReadStatus::WrongType, TSettingsReadStatus::Ok},
        {HKCU, "a\\b", "Other", true, TSettingsReadStatus::Missing, TSettingsReadStatus::Missing},
        {HKCU, "a\\empty", "Text", true, TSettingsReadStatus::Missing, TSettingsReadStatus::Missing},
        {HKCU, "a\\missing", "Text", false, TSettingsReadStatus::Missing, TSettingsReadStatus::Missing},
        {HKCU, "a\\b\\c", "Text", false, TSettingsReadStatus::Missing, TSettingsReadStatus::Missing},
        {HKCR, "a\\b", "Text", false, TSettingsReadStatus::Missing, TSettingsReadStatus::Missing},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + " / " + c.Name);
        const QString key = QString::fromUtf8(c.Key);
        const QString name = QString::fromUtf8(c.Name);
        EXPECT_EQ(store->KeyExists(c.Root, key), c.KeyExists);
        EXPECT_EQ(store->ReadString(c.Root, key, name).Status, c.AsString);
        EXPECT_EQ(store->ReadInteger(c.Root, key, name).Status, c.AsInteger);
        // A value of another type still exists. For "Number" the string read gives WrongType,
        // which is not Missing, so true is expected.
        EXPECT_EQ(store->ValueExists(c.Root, key, name), c.AsString != TSettingsReadStatus::Missing);
    }
    EXPECT_TRUE(store->KeyExists(HKCR, QString())) << "the root of a hive always exists";
}

// ---------------------------------------------------------------------------------------------------------------
// Keys

TEST_F(SettingsStoreTest, SubkeysEnumerateInCaseInsensitiveOrderAsWritten)
{
    auto store = Open();
    for (const char* name : {"b", "Profile2", "A", "profile10", "C", "Profile1"})
        store->CreateKey(HKCU, ProfilesKey + QLatin1Char('\\') + QString::fromUtf8(name));
    // Adds a grandchild below an existing key. It must not turn up in the listing of ProfilesKey,
    // which gives direct children only.
    store->CreateKey(HKCU, ProfilesKey + QStringLiteral("\\A\\Deeper"));
    // A plain byte order would put "A" and "C" before "b" and "profile10" after "Profile2".
    // Folded, "profile10" follows its prefix "Profile1" and precedes "Profile2", since '1' sorts
    // before '2'.
    const QStringList expected = {QStringLiteral("A"),        QStringLiteral("b"),         QStringLiteral("C"),
                                  QStringLiteral("Profile1"), QStringLiteral("profile10"), QStringLiteral("Profile2")};
    EXPECT_EQ(store->GetKeyNames(HKCU, ProfilesKey), expected);
    EXPECT_EQ(Open()->GetKeyNames(HKCU, ProfilesKey.toUpper()), expected);
    EXPECT_TRUE(store->GetKeyNames(HKCU, QStringLiteral("no\\such\\key")).isEmpty());
}

TEST_F(SettingsStoreTest, KeyPathsIgnoreEmptyNames)
{
    auto store = Open();
    EXPECT_TRUE(store->KeyExists(HKCU, QString()));
    // A path of separators alone contains no names, so it means the hive root just as the empty
    // path does.
    EXPECT_TRUE(store->KeyExists(HKCU, QStringLiteral("\\\\")));
    // Leading, doubled and trailing separators drop out, which leaves the two names Norm and Deep.
    // The spellings below reduce to the same two names and must find the value.
    store->WriteInteger(HKCU, QStringLiteral("\\Norm\\\\Deep\\"), QStringLiteral("V"), 5);
    for (const char* spelling : {"Norm\\Deep", "norm\\\\deep\\\\", "\\\\NORM\\DEEP", "\\norm\\deep\\"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(store->ReadInteger(HKCU, QString::fromUtf8(spelling), QStringLiteral("V")).Value, 5);
    }
    EXPECT_EQ(store->GetKeyNames(HKCU, QStringLiteral("\\")), QStringList{QStringLiteral("Norm")});
    EXPECT_EQ(store->GetKeyNames(HKCU, QStringLiteral("norm\\")), QStringList{QStringLiteral("Deep")});
}

// Siblings whose names sort right next to the deleted key's subtree must survive its deletion.
TEST_F(SettingsStoreTest, DeleteKeyRemovesEverythingBelowAndNothingBeside)
{
    auto store = Open();
    // The separator '\' is 0x5C, directly between '[' (0x5B) and ']' (0x5D). A deletion by text
    // range that is off by one at either end would take "Profiles[" or "Profiles]" with it.
    // "ProfilesX" and "Profile" catch a match on the bare prefix or on too short a name.
    const QStringList siblings = {QStringLiteral("Profiles Extra"), QStringLiteral("Profiles["),
                                  QStringLiteral("Profiles]"),      QStringLiteral("Profiles_"),
                                  QStringLiteral("ProfilesX"),      QStringLiteral("Profile")};
    const QString base = QStringLiteral("software\\Vendrel\\");
    for (const QString& sibling : siblings)
        store->WriteString(HKCU, base + sibling, QStringLiteral("Keep"), sibling);
    // The subtree gets values on the key itself, one level down and three levels down, so a
    // deletion that stops at direct children leaves something behind.
    store->WriteInteger(HKCU, base + QStringLiteral("Profiles"), QStringLiteral("OnKey"), 1);
    store->WriteInteger(HKCU, base + QStringLiteral("Profiles\\Profile1"), QStringLiteral("ID"), 1);
    store->WriteInteger(HKCU, base + QStringLiteral("Profiles\\Profile1\\Deep\\Deeper"), QStringLiteral("X"), 1);
    store->WriteInteger(HKCU, base + QStringLiteral("Profiles\\Profile2"), QStringLiteral("ID"), 2);
    // The same path in the other hive has to outlive the deletion, as the two roots are
    // independent trees.
    store->WriteInteger(HKCR, base + QStringLiteral("Profiles\\Profile1"), QStringLiteral("ID"), 3);

    EXPECT_TRUE(store->DeleteKey(HKCU, base + QStringLiteral("PROFILES")));

    for (const char* gone : {"Profiles", "Profiles\\Profile1", "Profiles\\Profile1\\Deep\\Deeper"})
        EXPECT_FALSE(store->KeyExists(HKCU, base + QString::fromUtf8(gone))) << gone;
    for (const QString& sibling : siblings)
        EXPECT_EQ(store->ReadString(HKCU, base + sibling, QStringLiteral("Keep")).Value, sibling);
    // Folding to lower case decides the last place: 'x' (0x78) sorts after '_' (0x5F), whereas 'X'
    // (0x58) would sort before '['. The expected order is Profile, "Profiles Extra", Profiles[,
    // Profiles], Profiles_, ProfilesX. The trailing separator in base is ignored.
    EXPECT_EQ(store->GetKeyNames(HKCU, base), SortedCaseInsensitive(siblings));
    EXPECT_EQ(store->ReadInteger(HKCR, base + QStringLiteral("Profiles\\Profile1"), QStringLiteral("ID")).Value, 3);
    // Deleting a key that is no longer there is not an error; the result only tells that nothing
    // was removed.
    EXPECT_FALSE(store->DeleteKey(HKCU, base + QStringLiteral("Profiles")));

    // Nothing of the old subtree comes back when the key is made anew.
    store->CreateKey(HKCU, base + QStringLiteral("Profiles\\Profile1"));
    EXPECT_TRUE(store->GetValueNames(HKCU, base + QStringLiteral("Profiles")).isEmpty());
    EXPECT_TRUE(store->GetValueNames(HKCU, base + QStringLiteral("Profiles\\Profile1")).isEmpty());
    EXPECT_TRUE(store->GetKeyNames(HKCU, base + QStringLiteral("Profiles\\Profile1")).isEmpty());

    // This path has no names and so means the hive root, which cannot be deleted. The store throws
    // instead of emptying the hive.
    EXPECT_THROW(store->DeleteKey(HKCU, QStringLiteral("\\")), ESettingsStoreError);
}

TEST_F(SettingsStoreTest, DeleteValueTellsWhetherItExisted)
{
    auto store = Open();
    store->WriteString(HKCU, QStringLiteral("k"), QStringLiteral("Name"), QStringLiteral("x"));
    // The result is true only when a value was removed. Neither a missing value nor a missing key
    // raises an error, and a key that loses its last value stays.
    EXPECT_TRUE(store->DeleteValue(HKCU, QStringLiteral("K"), QStringLiteral("NAME")));
    EXPECT_FALSE(store->DeleteValue(HKCU, QStringLiteral("k"), QStringLiteral("Name")));
    EXPECT_FALSE(store->DeleteValue(HKCU, QStringLiteral("missing"), QStringLiteral("Name")));
    EXPECT_TRUE(store->KeyExists(HKCU, QStringLiteral("k")));
}

// ---------------------------------------------------------------------------------------------------------------
// Transactions and change detection

TEST_F(SettingsStoreTest, TransactionLeftWithoutCommitIsRolledBack)
{
    auto store = Open();
    store->WriteInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile1"), QStringLiteral("ID"), 1);
    {
        // The transaction begins with this object and is rolled back when the scope ends without
        // Commit(). Error paths rely on this, since an exception leaves the scope in the same way.
        TSettingsTransaction transaction(*store);
        store->DeleteKey(HKCU, ProfilesKey);
        store->WriteInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile9"), QStringLiteral("ID"), 9);
        EXPECT_FALSE(store->KeyExists(HKCU, ProfilesKey + QStringLiteral("\\Profile1"))); // seen from inside
    }
    // The deletion and the write that followed it must both be undone, so the old profile is back
    // and the new one is gone.
    EXPECT_EQ(store->ReadInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile1"), QStringLiteral("ID")).Value, 1);
    EXPECT_FALSE(store->KeyExists(HKCU, ProfilesKey + QStringLiteral("\\Profile9")));

    // The connection is usable again, for writes of its own and for a new transaction.
    store->WriteInteger(HKCU, QStringLiteral("after"), QStringLiteral("V"), 2);
    TSettingsTransaction again(*store);
    EXPECT_THROW(store->BeginTransaction(), ESettingsStoreError) << "transactions do not nest";
    again.Commit();
    // The transaction has just been committed, so the store has none open and a bare Commit() is
    // refused.
    EXPECT_THROW(store->Commit(), ESettingsStoreError);
}

// SQLite rolls a transaction back by itself after some errors (a full disk, an I/O error, an interrupt). Nothing of
// the transaction may stay, and no later write of it may land on its own outside it.
TEST_F(SettingsStoreTest, TransactionEndedBySQLiteKeepsNothingAndRefusesLaterWrites)
{
    const QString key = ProfilesKey + QStringLiteral("\\Profile1");
    auto store = Open();
    store->WriteInteger(HKCU, key, QStringLiteral("ID"), 1);
    {
        TSettingsTransaction transaction(*store);
        store->WriteInteger(HKCU, key, QStringLiteral("ID"), 2);
        // The interrupt makes the next write throw and ends the transaction inside SQLite while
        // the TSettingsTransaction object is still alive. The rest of this scope tests that
        // mismatch.
        InterruptSettingsWriteForTesting(0);
        EXPECT_THROW(store->WriteString(HKCU, key, QStringLiteral("SourceFolder"), QStringLiteral("/new")),
                     ESettingsStoreError);
        // Each kind of write is tried, because one that reached SQLite now would run in autocommit
        // mode and be kept for good. The lambdas capture by reference and run inside this scope,
        // so the references stay valid.
        const std::vector<std::pair<const char*, std::function<void()>>> laterWrites = {
            {"WriteInteger", [&] { store->WriteInteger(HKCU, key, QStringLiteral("Later"), 3); }},
            {"WriteString", [&] { store->WriteString(HKCU, key, QStringLiteral("Later"), QStringLiteral("x")); }},
            {"WriteBinary", [&] { store->WriteBinary(HKCU, key, QStringLiteral("Later"), QByteArray("x")); }},
            {"CreateKey", [&] { store->CreateKey(HKCU, QStringLiteral("other")); }},
            {"DeleteKey", [&] { store->DeleteKey(HKCU, ProfilesKey); }},
            {"DeleteValue", [&] { store->DeleteValue(HKCU, key, QStringLiteral("ID")); }},
        };
        for (const auto& [label, write] : laterWrites)
            EXPECT_THROW(write(), ESettingsStoreError) << label;
        // Commit must report the loss too. Returning normally would tell the caller that the write
        // of ID 2 had been saved.
        EXPECT_THROW(transaction.Commit(), ESettingsStoreError);
    }
    auto reader = Open();
    // ID is back to 1, so the write that succeeded before the interrupt was undone along with the
    // rest. The list of names shows that neither "SourceFolder" nor "Later" got in.
    EXPECT_EQ(reader->ReadInteger(HKCU, key, QStringLiteral("ID")).Value, 1);
    EXPECT_EQ(reader->GetValueNames(HKCU, key), QStringList{QStringLiteral("ID")});
    EXPECT_FALSE(reader->KeyExists(HKCU, QStringLiteral("other")));

    // Once the transaction is ended, the connection writes again, on its own and in a new transaction.
    store->WriteInteger(HKCU, key, QStringLiteral("After"), 4);
    {
        TSettingsTransaction transaction(*store);
        store->WriteInteger(HKCU, key, QStringLiteral("ID"), 5);
        transaction.Commit();
    }
    // This reader was opened before these writes and still sees them, so a connection does not
    // hold on to an old state between reads.
    EXPECT_EQ(reader->ReadInteger(HKCU, key, QStringLiteral("ID")).Value, 5);
    EXPECT_EQ(reader->ReadInteger(HKCU, key, QStringLiteral("After")).Value, 4);
}

TEST_F(SettingsStoreTest, OtherConnectionsSeeNoneOfAnOpenTransactionThenAllOfIt)
{
    auto writer = Open();
    auto reader = Open();
    // The counter is compared for equality only. The test relies on it differing after a change,
    // not on its direction or step.
    const int64_t before = reader->ChangeCounter();
    TSettingsTransaction transaction(*writer);
    for (int i = 1; i <= 3; ++i)
        writer->WriteInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile%1").arg(i), QStringLiteral("ID"), i);
    EXPECT_FALSE(reader->KeyExists(HKCU, ProfilesKey));
    EXPECT_EQ(reader->ReadInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile1"), QStringLiteral("ID")).Status,
              TSettingsReadStatus::Missing);
    // Uncommitted writes must not move the counter, or a watcher would reload and find nothing
    // new.
    EXPECT_EQ(reader->ChangeCounter(), before);
    transaction.Commit();
    EXPECT_EQ(reader->GetKeyNames(HKCU, ProfilesKey).size(), 3);
    EXPECT_NE(reader->ChangeCounter(), before);
}

// A second writer waits for the first one's transaction instead of failing or overwriting it.
TEST_F(SettingsStoreTest, WriterWaitsForAnotherConnectionsTransaction)
{
    auto first = Open();
    auto second = Open();
    TSettingsTransaction transaction(*first);
    first->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("First"), 1);
    // Written on the other thread and read here, hence atomic.
    std::atomic<bool> secondFailed{false};
    std::thread other([&] {
        // An exception leaving a thread function ends the whole process, so the failure is caught
        // and passed on as a flag.
        try {
            second->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("Second"), 2);
        } catch (const ESettingsStoreError&) {
            secondFailed = true;
        }
    });
    // Gives the second writer time to run into the open transaction. If that thread starts late
    // the test still passes, only without having made it wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The commit has to come before join(). The other thread may be waiting for this transaction,
    // and joining first would keep the transaction open for as long as it waits.
    transaction.Commit();
    other.join();
    EXPECT_FALSE(secondFailed);
    EXPECT_EQ(Open()->GetValueNames(HKCU, QStringLiteral("k")),
              (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
}

TEST_F(SettingsStoreTest, ChangeCounterMovesOnChangesOnly)
{
    auto writer = Open();
    auto watcher = Open();
    writer->WriteString(HKCU, QStringLiteral("k"), QStringLiteral("Text"), QStringLiteral("a"));
    int64_t last = watcher->ChangeCounter();

    // These steps depend on their order: N is created, changed, given another type and then
    // deleted, and k\sub is created and then deleted. Run in another order, a step could change
    // nothing and the counter would rightly stay.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"new value", [&] { writer->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("N"), 1); }},
        {"changed value", [&] { writer->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("N"), 2); }},
        {"changed type", [&] { writer->WriteString(HKCU, QStringLiteral("k"), QStringLiteral("N"), QString()); }},
        {"new key", [&] { writer->CreateKey(HKCU, QStringLiteral("k\\sub")); }},
        {"deleted value", [&] { writer->DeleteValue(HKCU, QStringLiteral("k"), QStringLiteral("N")); }},
        {"deleted key", [&] { writer->DeleteKey(HKCU, QStringLiteral("k\\sub")); }},
    };
    for (const auto& [label, change] : changes) {
        change();
        const int64_t now = watcher->ChangeCounter();
        EXPECT_NE(now, last) << label;
        // Moves the reference on, so each step is compared with the state just before it and not
        // with the start.
        last = now;
    }

    // None of these may move the counter, so all are compared with the same last value. The "same
    // value again" step uses other upper and lower case, which shows that a different spelling
    // alone does not count as a change.
    const std::vector<std::pair<const char*, std::function<void()>>> noChanges = {
        {"reads",
         [&] {
             writer->ReadTree(HKCU, {QString()});
             writer->GetKeyNames(HKCU, QString());
         }},
        {"same value again",
         [&] { writer->WriteString(HKCU, QStringLiteral("K"), QStringLiteral("text"), QStringLiteral("a")); }},
        {"existing key", [&] { writer->CreateKey(HKCU, QStringLiteral("k")); }},
        {"rolled back",
         [&] {
             // Destroyed at the end of the lambda without Commit(), so the write is rolled back
             // before the counter is read.
             TSettingsTransaction transaction(*writer);
             writer->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("Rolled"), 1);
         }},
    };
    for (const auto& [label, change] : noChanges) {
        change();
        EXPECT_EQ(watcher->ChangeCounter(), last) << label;
    }
}

TEST_F(SettingsStoreTest, ReadTreeAnswersLikeTheStoreAndKeepsItsMoment)
{
    auto store = Open();
    const QString settings = QStringLiteral("software\\Vendrel\\Quilvane Murelo");
    store->WriteInteger(HKCU, settings, QStringLiteral("IDFactory"), 4);
    store->WriteString(HKCU, settings, QStringLiteral("LogFilePath"), QStringLiteral("/var/log/x"));
    for (int i = 1; i <= 3; ++i) {
        const QString profile = settings + QStringLiteral("\\Profiles\\Profile%1").arg(i);
        store->WriteInteger(HKCU, profile, QStringLiteral("ID"), i);
        store->WriteString(HKCU, profile, QStringLiteral("SourceFolder"), QStringLiteral("/music/%1/").arg(i));
        // The blob consists of i zero bytes, so its length identifies the profile: one byte for
        // Profile1, three for Profile3.
        store->WriteBinary(HKCU, profile, QStringLiteral("Blob"), QByteArray(i, '\0'));
    }
    store->CreateKey(HKCU, settings + QStringLiteral("\\Profiles\\Empty"));
    // This name continues the settings key with "_Other". A copy that matched by text prefix,
    // without requiring a separator after the key, would include it.
    store->WriteInteger(HKCU, QStringLiteral("software\\Vendrel\\Quilvane Murelo_Other"), QStringLiteral("ID"), 9);
    store->WriteInteger(HKCU, QStringLiteral("software\\Unrelated"), QStringLiteral("ID"), 9);
    store->WriteInteger(HKCR, settings, QStringLiteral("IDFactory"), 9);

    // The key is asked for in upper case and must still be found. The second path does not exist,
    // which must not stop the rest from being copied.
    const std::unique_ptr<TSettingsTree> tree = store->ReadTree(HKCU, {settings.toUpper(), QStringLiteral("nothing")});

    const char* insideKeys[] = {
        "", "\\Profiles", "\\PROFILES\\profile2", "\\Profiles\\Profile3", "\\Profiles\\Empty", "\\Profiles\\Missing"};
    const char* names[] = {"IDFactory", "logfilepath", "ID", "SourceFolder", "Blob", "Missing"};
    for (const char* inside : insideKeys) {
        const QString key = settings + QString::fromUtf8(inside);
        SCOPED_TRACE(key.toStdString());
        // The store serves as the reference for the tree, so the two kinds of reader cannot drift
        // apart in case handling, order or statuses.
        EXPECT_EQ(tree->KeyExists(HKCU, key), store->KeyExists(HKCU, key));
        EXPECT_EQ(tree->GetKeyNames(HKCU, key), store->GetKeyNames(HKCU, key));
        EXPECT_EQ(tree->GetValueNames(HKCU, key), store->GetValueNames(HKCU, key));
        for (const char* nameText : names) {
            const QString name = QString::fromUtf8(nameText);
            EXPECT_EQ(tree->ValueExists(HKCU, key, name), store->ValueExists(HKCU, key, name));
            const auto treeText = tree->ReadString(HKCU, key, name), storeText = store->ReadString(HKCU, key, name);
            EXPECT_EQ(treeText.Status, storeText.Status);
            // Compared even when the status is Missing or WrongType, so both readers must also
            // leave the same Value behind on an unsuccessful read.
            EXPECT_EQ(treeText.Value, storeText.Value);
            const auto treeNumber = tree->ReadInteger(HKCU, key, name);
            const auto storeNumber = store->ReadInteger(HKCU, key, name);
            EXPECT_EQ(treeNumber.Status, storeNumber.Status);
            EXPECT_EQ(treeNumber.Value, storeNumber.Value);
            const auto treeBlob = tree->ReadBinary(HKCU, key, name), storeBlob = store->ReadBinary(HKCU, key, name);
            EXPECT_EQ(treeBlob.Status, storeBlob.Status);
            EXPECT_EQ(treeBlob.Value, storeBlob.Value);
        }
    }
    // Outside the copied keys everything reads as missing.
    for (const char* outside : {"software\\Vendrel\\Quilvane Murelo_Other", "software\\Unrelated"}) {
        EXPECT_FALSE(tree->KeyExists(HKCU, QString::fromUtf8(outside))) << outside;
        EXPECT_FALSE(tree->ValueExists(HKCU, QString::fromUtf8(outside), QStringLiteral("ID"))) << outside;
    }
    // The copy was made for HKCU only, so a path it knows in that hive still reads as missing
    // under HKCR.
    EXPECT_FALSE(tree->ValueExists(HKCR, settings, QStringLiteral("IDFactory")));

    // Deletes the profiles through another connection after the copy was taken. The tree must
    // still list four keys: Profile1 to Profile3 and Empty.
    Open()->DeleteKey(HKCU, settings + QStringLiteral("\\Profiles"));
    EXPECT_EQ(tree->GetKeyNames(HKCU, settings + QStringLiteral("\\Profiles")).size(), 4) << "a copy, not a view";

    // The empty path names the hive root, so this copies the whole hive.
    const std::unique_ptr<TSettingsTree> whole = store->ReadTree(HKCR, {QString()});
    EXPECT_EQ(whole->ReadInteger(HKCR, settings, QStringLiteral("IDFactory")).Value, 9);
    EXPECT_EQ(whole->GetKeyNames(HKCR, QString()), QStringList{QStringLiteral("software")});
}

// ---------------------------------------------------------------------------------------------------------------
// Many writers

TEST_F(SettingsStoreTest, ThreadsWithTheirOwnStoresLoseNoWrite)
{
    Open(); // the layout exists before the threads race for it
    constexpr int ThreadCount = 8;
    constexpr int WritesPerThread = 40;
    std::mutex errorsLock;
    QStringList errors;
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs. The rest is captured by reference, which holds because the threads are
        // joined before those variables go out of scope.
        threads.emplace_back([&, t] {
            try {
                // Each thread has its own connection, since a transaction belongs to a connection
                // and a shared one would mix the threads' writes.
                TSettingsStore store(FPath);
                for (int i = 0; i < WritesPerThread; ++i) {
                    // Half of the writes go in small transactions, half on their own.
                    std::optional<TSettingsTransaction> transaction;
                    // With i from 0 to 39, the last digits 0 to 4 get a transaction and 5 to 9 do
                    // not, which makes 20 writes of each kind per thread. Both values of one round
                    // then share a transaction.
                    if (i % 10 < 5)
                        transaction.emplace(store);
                    // The number encodes its writer: thread 3 at step 7 stores 3007 under "T3-7".
                    // Since i stays below 1000, no two threads store the same number, and a write
                    // that landed under the wrong name shows.
                    store.WriteInteger(HKCU, QStringLiteral("Shared"), QStringLiteral("T%1-%2").arg(t).arg(i),
                                       t * 1000 + i);
                    store.WriteString(HKCU, QStringLiteral("Thread%1\\Item%2").arg(t).arg(i), QStringLiteral("V"),
                                      QString::number(i));
                    if (transaction)
                        transaction->Commit();
                }
            } catch (const ESettingsStoreError& error) {
                std::lock_guard<std::mutex> lock(errorsLock);
                errors.append(QString::fromStdString(error.what()));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Stops here on an error, as the counts below would only repeat that a thread had ended early.
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    auto store = Open();
    // 8 threads with 40 writes each must leave 320 names under the one shared key.
    EXPECT_EQ(store->GetValueNames(HKCU, QStringLiteral("Shared")).size(), ThreadCount * WritesPerThread);
    for (int t = 0; t < ThreadCount; ++t) {
        EXPECT_EQ(store->GetKeyNames(HKCU, QStringLiteral("Thread%1").arg(t)).size(), WritesPerThread);
        for (int i = 0; i < WritesPerThread; ++i)
            EXPECT_EQ(store->ReadInteger(HKCU, QStringLiteral("Shared"), QStringLiteral("T%1-%2").arg(t).arg(i)).Value,
                      t * 1000 + i);
    }
}

// Runs body in a forked child that ends with status 0 when body returns true. The parent must hold no connection
// to the same database at that moment: SQLite's per-file lock bookkeeping does not survive fork().
pid_t RunInChild(const std::function<bool()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        try {
            // Anything thrown is turned into status 1. Were it to leave this function, the child
            // would go on running the test runner as a second copy.
            ok = body();
        } catch (...) {
        }
        // _exit skips exit handlers, static destructors and the flushing of stdio buffers. Those
        // buffers are copies of the parent's, and flushing them would print pending output twice.
        _exit(ok ? 0 : 1);
    }
    // Reached only in the parent. A failed fork gives -1 here, so callers check for a positive
    // number before they wait or send a signal.
    return pid;
}

// Returns the child's exit status, or 128 plus the signal number if a signal ended it, which is
// 137 for SIGKILL (9).
int WaitForChild(pid_t pid)
{
    int status = 0;
    // A signal arriving in the parent can interrupt the wait. It is then simply repeated, since
    // the child has not been collected yet.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SettingsStoreTest, ProcessesWritingAtOnceLoseNoWrite)
{
    // Creates the database so that the children do not compete to do it, and closes the connection
    // at once, as none may be open across the fork.
    Open();
    constexpr int WritesPerProcess = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        children.push_back(RunInChild([&, p] {
            // The store is opened after the fork, inside the child, so its connection and locks
            // belong to that process alone.
            TSettingsStore store(FPath);
            for (int i = 0; i < WritesPerProcess; ++i)
                store.WriteInteger(HKCU, QStringLiteral("Shared\\Process%1").arg(p), QStringLiteral("V%1").arg(i), i);
            return true;
        }));
        ASSERT_GT(children.back(), 0);
    }
    for (pid_t child : children)
        EXPECT_EQ(WaitForChild(child), 0);
    auto store = Open();
    for (int p = 0; p < 2; ++p) {
        const QString key = QStringLiteral("Shared\\Process%1").arg(p);
        ASSERT_EQ(store->GetValueNames(HKCU, key).size(), WritesPerProcess) << p;
        for (int i = 0; i < WritesPerProcess; ++i)
            EXPECT_EQ(store->ReadInteger(HKCU, key, QStringLiteral("V%1").arg(i)).Value, i);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// A writer killed at any moment

// Each generation has its own number of profiles, so a mix of two generations shows in the count as well.
int ProfileCount(int generation)
{
    // Runs from 6 to 10: generation 4 has 10 profiles and generation 5 has 6 again. Consecutive
    // generations always differ in count, so a half-finished replacement cannot pass on the number
    // of keys alone.
    return 6 + generation % 5;
}

// Replaces the whole Profiles key in one transaction. Deleting first matters when the count
// shrinks: going from generation 4 to 5, Profile7 to Profile10 would otherwise survive. A writer
// that dies before Commit() leaves the previous generation in place.
void WriteGeneration(TSettingsStore& store, int generation)
{
    TSettingsTransaction transaction(store);
    store.DeleteKey(HKCU, ProfilesKey);
    for (int i = 1; i <= ProfileCount(generation); ++i) {
        const QString key = ProfilesKey + QStringLiteral("\\Profile%1").arg(i);
        store.WriteInteger(HKCU, key, QStringLiteral("Generation"), generation);
        store.WriteString(HKCU, key, QStringLiteral("SourceFolder"),
                          QStringLiteral("/music/%1/%2/").arg(generation).arg(i));
        // The cast keeps only the low byte, so generation 257 fills the blob as generation 1 does.
        // The check uses the same cast, and the full number is compared through the "Generation"
        // value.
        store.WriteBinary(HKCU, key, QStringLiteral("Blob"), QByteArray(200, char(generation)));
    }
    transaction.Commit();
}

// The generation found, after checking that the Profiles key holds exactly one complete generation.
int ExpectOneCompleteGeneration(TSettingsStore& store)
{
    // There are at least six profiles in any generation, so Profile1 is always present and its
    // number says which content to expect in the others.
    const auto first =
        store.ReadInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile1"), QStringLiteral("Generation"));
    EXPECT_TRUE(first.ok());
    const int generation = first.Value;
    QStringList expected;
    for (int i = 1; i <= ProfileCount(generation); ++i)
        expected.append(QStringLiteral("Profile%1").arg(i));
    // The store lists Profile10 between Profile1 and Profile2, so the expected names are sorted in
    // the same way before the comparison. Leftover keys fail here as well as missing ones.
    EXPECT_EQ(store.GetKeyNames(HKCU, ProfilesKey), SortedCaseInsensitive(expected)) << "generation " << generation;
    for (int i = 1; i <= ProfileCount(generation); ++i) {
        const QString key = ProfilesKey + QStringLiteral("\\Profile%1").arg(i);
        EXPECT_EQ(store.ReadInteger(HKCU, key, QStringLiteral("Generation")).Value, generation) << i;
        EXPECT_EQ(store.ReadString(HKCU, key, QStringLiteral("SourceFolder")).Value,
                  QStringLiteral("/music/%1/%2/").arg(generation).arg(i));
        EXPECT_EQ(store.ReadBinary(HKCU, key, QStringLiteral("Blob")).Value, QByteArray(200, char(generation)));
    }
    return generation;
}

TEST_F(SettingsStoreTest, WriterKilledInTheMiddleLeavesOldOrNewConfiguration)
{
    {
        // Generation 0 gives the first child something to replace. The scope closes the connection
        // before the fork.
        auto store = Open();
        WriteGeneration(*store, 0);
    }
    // The delay runs from the child's first commit, so different lengths let the kill land at
    // different points of a later write. Each round continues from the generation that the
    // previous one left.
    for (const int delayMs : {0, 1, 3, 7, 15, 40}) {
        SCOPED_TRACE(delayMs);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = RunInChild([&] {
            close(ready[0]);
            TSettingsStore store(FPath);
            const int start =
                store.ReadInteger(HKCU, ProfilesKey + QStringLiteral("\\Profile1"), QStringLiteral("Generation")).Value;
            // The upper bound only keeps a forgotten child from running on without end; the parent
            // normally kills it long before.
            for (int generation = start + 1; generation < start + 100000; ++generation) {
                WriteGeneration(store, generation);
                // Sends one byte after the first commit only, since the && skips the write for
                // later generations. The parent then knows that at least one new generation is
                // stored.
                if (generation == start + 1 && write(ready[1], "x", 1) != 1)
                    return false;
            }
            return true;
        });
        ASSERT_GT(child, 0);
        // The parent has to give up its own write end. Otherwise the read below would block for
        // good if the child died early, because the pipe would never report its end.
        close(ready[1]);
        char signal = 0;
        // Blocks until the child has committed once. A result of 0 means that the pipe was closed
        // without a byte, so the child ended too soon.
        const bool committedOnce = read(ready[0], &signal, 1) == 1;
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // SIGKILL cannot be caught, so the child gets no chance to roll back or close its
        // database. What it leaves is what a crash would leave.
        kill(child, SIGKILL);
        // Waits until the process is really gone, so its file locks are released before the store
        // is opened again. The status is not checked because a kill is the expected end.
        WaitForChild(child);
        ASSERT_TRUE(committedOnce) << "the writer ended before its first commit";

        TSettingsStore store(FPath);
        // The child committed its first generation before the kill, so 0 must not come back. This
        // store is closed at the end of the round, before the next fork.
        EXPECT_GE(ExpectOneCompleteGeneration(store), 1);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Files that are not a store

// Makes an SQLite database with the given statements, closed again when this returns.
void MakeDatabase(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    // The assertion returns from this helper only, not from the test that called it.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

struct TBadFileCase {
    const char* Label;
    // Writes the unsuitable file at the path it is given. It runs before any store is opened on
    // that path by the test itself.
    std::function<void(const QString& path)> Make;
};

class SettingsBadFileTest : public SettingsStoreTest, public ::testing::WithParamInterface<TBadFileCase> {};

TEST_P(SettingsBadFileTest, IsRefusedAndLeftAlone)
{
    GetParam().Make(FPath);
    const QByteArray before = testutils::ReadFile(FPath);
    // An empty file would be accepted and turned into a store, so a case that failed to produce
    // content must not get further.
    ASSERT_FALSE(before.isEmpty());
    try {
        // The constructor itself has to refuse the file; no read or write is needed to find out.
        TSettingsStore store(FPath);
        FAIL() << "the file was taken for a store";
    } catch (const ESettingsStoreError& error) {
        // The message must contain the path, so that a user can tell which file was refused.
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf(FPath), -1) << error.what();
    }
    // Compares byte for byte, which also catches an open that changes the header, such as a switch
    // of the journal mode, before it gives up.
    EXPECT_EQ(testutils::ReadFile(FPath), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsBadFileTest,
    ::testing::Values(
        TBadFileCase{"RandomBytes",
                     [](const QString& path) {
                         // The fixed seed makes the same bytes on each run, so a failure can be
                         // repeated.
                         std::mt19937 random(12345);
                         QByteArray bytes(8192, '\0');
                         for (char& byte : bytes)
                             byte = char(random());
                         testutils::WriteFile(path, bytes);
                     }},
        TBadFileCase{
            "TruncatedHeader",
            [](const QString& path) { testutils::WriteFile(path, QByteArray("SQLite format 3\0\x10\0\x01\x01", 20)); }},
        TBadFileCase{"TextFile", [](const QString& path) { testutils::WriteFile(path, "[General]\nIDFactory=3\n"); }},
        TBadFileCase{"ForeignDatabase",
                     [](const QString& path) {
                         MakeDatabase(path, "CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('a');");
                     }},
        TBadFileCase{"ForeignWalDatabase",
                     [](const QString& path) {
                         // WAL mode is recorded in the database header, so it is still in force
                         // when the store meets the file. Two tables of its own do not make the
                         // database a store either.
                         MakeDatabase(path, "PRAGMA journal_mode = WAL; CREATE TABLE keys (a); CREATE TABLE vals (b);");
                     }},
        TBadFileCase{"StoreMarkWithOtherLayout",
                     [](const QString& path) {
                         // The application_id is stored in the file header, but the tables do not
                         // match it, so that mark alone must not be enough to accept a file.
                         MakeDatabase(path, "PRAGMA application_id = 1448232753; CREATE TABLE keys (a);");
                     }},
        TBadFileCase{"StoreOfNewerVersion",
                     [](const QString& path) {
                         // Starts from a genuine store, closed at the end of this statement, and
                         // raises only its version. The refusal can then come from nothing but the
                         // version number.
                         TSettingsStore(path).WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("V"), 1);
                         MakeDatabase(path, "PRAGMA user_version = 99;");
                     }},
        TBadFileCase{"TruncatedStore",
                     [](const QString& path) {
                         {
                             // The inner scope closes the store before the file is cut. 300 texts
                             // of 100 characters come to at least 30000 bytes, so cutting to 4096
                             // surely loses data while the start of the file stays intact.
                             TSettingsStore store(path);
                             for (int i = 0; i < 300; ++i)
                                 store.WriteString(HKCU, QStringLiteral("Big%1").arg(i), QStringLiteral("V"),
                                                   QString(100, QLatin1Char('x')));
                         }
                         QFile file(path);
                         ASSERT_TRUE(file.resize(4096));
                     }}),
    [](const ::testing::TestParamInfo<TBadFileCase>& info) { return std::string(info.param.Label); });

TEST_F(SettingsStoreTest, DamagedPagesRaiseOnReadWithoutCrashing)
{
    {
        TSettingsStore store(FPath);
        for (int i = 0; i < 400; ++i)
            store.WriteString(HKCU, QStringLiteral("Big\\Key%1").arg(i), QStringLiteral("V"),
                              QString(200, QLatin1Char('x')));
    }
    QFile file(FPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    // Makes sure that the stored rows reach well past the part kept intact, so the overwriting
    // below hits real data.
    ASSERT_GT(size, 8 * 4096);
    // Everything after the first pages (header, schema, table roots) becomes garbage.
    file.seek(2 * 4096);
    // Overwrites exactly the remainder, size - 8192 bytes from offset 8192, so the file keeps its
    // length. The damage is in the content and cannot be noticed from the size.
    file.write(QByteArray(size - 2 * 4096, '\xa5'));
    file.close();
    const QByteArray before = testutils::ReadFile(FPath);

    // Opening and reading share one lambda, because the damage may show in either. What counts is
    // that it surfaces as ESettingsStoreError and not as a crash or as wrong data.
    const auto openAndRead = [&] {
        TSettingsStore store(FPath);
        store.GetKeyNames(HKCU, QStringLiteral("Big"));
        for (int i = 0; i < 400; ++i)
            store.ReadString(HKCU, QStringLiteral("Big\\Key%1").arg(i), QStringLiteral("V"));
    };
    EXPECT_THROW(openAndRead(), ESettingsStoreError);
    EXPECT_EQ(testutils::ReadFile(FPath), before);
}

TEST_F(SettingsStoreTest, UnreadableFileIsRefusedAndLeftAlone)
{
    // File modes do not stop a privileged user such as root, for whom the open below would
    // succeed. When the helper returns true, nothing is left to do in this run.
    if (testutils::RerunWherePermissionsBind())
        return;
    Open()->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("V"), 1);
    ASSERT_EQ(chmod(QFile::encodeName(FPath).constData(), 0), 0);
    // The braces are needed: TSettingsStore(FPath) as a statement would declare a new variable
    // named FPath instead of opening the store at that path.
    EXPECT_THROW(TSettingsStore{FPath}, ESettingsStoreError);
    // Gives the owner access again, so the last check can show that the refused open did not harm
    // the stored value.
    chmod(QFile::encodeName(FPath).constData(), 0600);
    EXPECT_EQ(Open()->ReadInteger(HKCU, QStringLiteral("k"), QStringLiteral("V")).Value, 1);
}

TEST_F(SettingsStoreTest, FolderAtTheStorePathIsRefused)
{
    // Creates a folder at the very path where the database file would go.
    ASSERT_TRUE(QDir().mkpath(FPath));
    EXPECT_THROW(TSettingsStore{FPath}, ESettingsStoreError);
    EXPECT_TRUE(QFileInfo(FPath).isDir());
}

// ---------------------------------------------------------------------------------------------------------------
// First use

// Points XDG_CONFIG_HOME elsewhere for one test.
class TConfigHome {
public:
    // The old value is saved in the initializer list, which runs before the body replaces it.
    explicit TConfigHome(const QString& folder) : FSaved(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~TConfigHome() { qputenv("XDG_CONFIG_HOME", FSaved); }

private:
    QByteArray FSaved;
};

TEST_F(SettingsStoreTest, DefaultStoreIsCreatedForTheOwnerOnly)
{
    const TConfigHome home(FFolder + QStringLiteral("config"));
    const QString expected = FFolder + QStringLiteral("config/vendrel/registry.sqlite3");
    // Stops the test if the redirection did not take effect, before a default store is opened and
    // written in the user's real configuration folder.
    ASSERT_EQ(TSettingsStore::DefaultPath(), expected);
    {
        TSettingsStore store;
        EXPECT_EQ(store.DatabasePath(), expected);
        store.WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("V"), 1);
    }
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(FFolder + QStringLiteral("config/vendrel")).constData(), &info), 0);
    // The mask keeps only the permission bits, as st_mode also holds the file type. Both the
    // folder and the database must be closed to group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(expected).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(TSettingsStore().ReadInteger(HKCU, QStringLiteral("k"), QStringLiteral("V")).Value, 1);

    // Without the variable the path falls back to .config in the home folder. Only the path is
    // computed here and no store is opened there; the destructor of home sets the variable again.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TSettingsStore::DefaultPath(), QDir::homePath() + QStringLiteral("/.config/vendrel/registry.sqlite3"));
}

TEST_F(SettingsStoreTest, EmptyFileBecomesAStore)
{
    // A file of zero bytes is accepted, unlike the refused files above: SQLite treats it as an
    // empty database, and it holds nothing that could be lost.
    ASSERT_TRUE(testutils::WriteFile(FPath, QByteArray()));
    Open()->WriteInteger(HKCU, QStringLiteral("k"), QStringLiteral("V"), 1);
    EXPECT_EQ(Open()->ReadInteger(HKCU, QStringLiteral("k"), QStringLiteral("V")).Value, 1);
}

// ---------------------------------------------------------------------------------------------------------------
// The Run value

struct TRunCase {
    const char* Label;
    QString Text;
    // The full Exec line expected in the entry after quoting and escaping, while Text is what
    // reading the value must give back.
    QString ExecLine;
};

class SettingsRunTest : public SettingsStoreTest, public ::testing::WithParamInterface<TRunCase> {
protected:
    static QString EntryPath()
    {
        // The variable is read on each call, so the path follows the environment in force at that
        // moment, as the store is expected to do.
        return QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/autostart/quilvane-murelo.desktop");
    }
    // The entry lies outside the fixture's scratch folder, so it would outlast the test. Each case
    // starts by expecting no value, and this removal makes that hold even if the case before
    // failed halfway.
    void TearDown() override { QFile::remove(EntryPath()); }
};

TEST_P(SettingsRunTest, ValueIsTheAutostartEntry)
{
    const TRunCase& c = GetParam();
    // Spelled in mixed case to show that the special key is recognised without regard to case, as
    // ordinary keys are. Later checks use RunKeyPath for the same key.
    const QString runKey = QStringLiteral("Software\\microsoft\\WINDOWS\\CurrentVersion\\run");
    const QString name = QStringLiteral("Quilvane Murelo");
    auto store = Open();
    // The key exists in a fresh store without anyone creating it.
    EXPECT_TRUE(store->KeyExists(HKCU, runKey));
    EXPECT_FALSE(store->ValueExists(HKCU, runKey, name));

    store->WriteString(HKCU, runKey, name, c.Text);
    const QStringList lines = QString::fromUtf8(testutils::ReadFile(EntryPath())).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const QString& line : {QStringLiteral("Type=Application"), QStringLiteral("Name=Quilvane Murelo"),
                                QStringLiteral("X-GNOME-Autostart-enabled=true"), c.ExecLine,
                                QStringLiteral("X-Vendrel-Run-Value=Quilvane Murelo")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();

    // Reading must undo the quoting and escaping of the Exec line and give back the original text.
    EXPECT_EQ(store->ReadString(HKCU, RunKeyPath, QStringLiteral("quilvane murelo")).Value, c.Text);
    EXPECT_EQ(Open()->ReadString(HKCU, RunKeyPath, name).Value, c.Text);
    EXPECT_EQ(store->ReadInteger(HKCU, RunKeyPath, name).Status, TSettingsReadStatus::WrongType);
    EXPECT_TRUE(store->GetValueNames(HKCU, RunKeyPath).contains(name))
        << store->GetValueNames(HKCU, RunKeyPath).join(u'\n').toStdString();
    EXPECT_FALSE(store->ValueExists(HKCR, RunKeyPath, name)) << "only the current user's Run key maps";

    // Deleting the value removes the entry file itself, and the second deletion below reports that
    // nothing was left.
    EXPECT_TRUE(store->DeleteValue(HKCU, runKey, name));
    EXPECT_FALSE(QFileInfo::exists(EntryPath()));
    EXPECT_EQ(store->ReadString(HKCU, RunKeyPath, name).Status, TSettingsReadStatus::Missing);
    EXPECT_FALSE(store->DeleteValue(HKCU, RunKeyPath, name));
}

// A percent sign is doubled because a single one starts a field code in an Exec line, but it does
// not call for quotes: /opt/100%/murelo stays unquoted while a blank in the path adds them. In the
// Reserved case a quote mark becomes \" by quoting and \\" in the file, and one backslash grows to
// two and then to four.
INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsRunTest,
    ::testing::Values(
        TRunCase{"Plain", QStringLiteral("/usr/bin/murelo"), QStringLiteral("Exec=/usr/bin/murelo")},
        TRunCase{"Blanks", QStringLiteral("/opt/Quilvane Murelo/murelo"),
                 QStringLiteral("Exec=\"/opt/Quilvane Murelo/murelo\"")},
        TRunCase{"Percent", QStringLiteral("/opt/100%/murelo"), QStringLiteral("Exec=/opt/100%%/murelo")},
        TRunCase{"BlanksAndPercent", QStringLiteral("/home/a b/50% off/murelo"),
                 QStringLiteral("Exec=\"/home/a b/50%% off/murelo\"")},
        // Inside quotes ", `, $ and \ take a backslash, and the file's own escaping doubles every backslash.
        TRunCase{"Reserved", QStringLiteral("/opt/a\"b$c`d\\e/murelo"),
                 QStringLiteral("Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/murelo\"")}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.Label); });

TEST_F(SettingsStoreTest, RunValueTakesTextsOnlyAndHonoursADisabledEntry)
{
    auto store = Open();
    const QString name = QStringLiteral("Quilvane Murelo");
    // The autostart entry holds a command line, so a number or bytes cannot be stored there. The
    // write throws and must leave no value behind.
    EXPECT_THROW(store->WriteInteger(HKCU, RunKeyPath, name, 1), ESettingsStoreError);
    EXPECT_THROW(store->WriteBinary(HKCU, RunKeyPath, name, QByteArray("x")), ESettingsStoreError);
    EXPECT_FALSE(store->ValueExists(HKCU, RunKeyPath, name));

    store->WriteString(HKCU, RunKeyPath, name, QStringLiteral("/usr/bin/murelo"));
    const QString path =
        QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/autostart/quilvane-murelo.desktop");
    QByteArray content = testutils::ReadFile(path);
    // Edits the entry the way a desktop does when its user switches off a program's autostart,
    // behind the store's back.
    content.replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
    ASSERT_TRUE(testutils::WriteFile(path, content));
    EXPECT_FALSE(store->ValueExists(HKCU, RunKeyPath, name)) << "switched off in the desktop's settings";
    EXPECT_TRUE(store->GetValueNames(HKCU, RunKeyPath).isEmpty());
    // The disabled value reads as missing, yet deleting it must still remove the file, so no
    // switched-off entry stays behind.
    store->DeleteValue(HKCU, RunKeyPath, name);
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
