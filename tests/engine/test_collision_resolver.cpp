// TCollisionResolver on its own: who keeps a destination that several sources give, what the others are told, when
// that report goes again, how case counts, and what a destination that changed hands gets.

#include "CollisionResolver.h"

#include "DestinationNamer.h"
#include "FileEntryList.h"
#include "PlaylistMirror.h"
#include "partcontext.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>

using namespace workerfixture;
using partcontext::Entry;

namespace {

// Tests here call Resolve on hand-built lists and then look at three results: the
// DestinationFileName left in each entry, the shared ErrorList and the logged lines.
class CollisionResolver : public partcontext::TPartTest {
protected:
    QString Source(const char* Name) const { return FTree.Source + Name; }
    QString Destination(const char* Name) const { return FTree.Destination + Name; }
    // The error entries, as source and message.
    std::vector<std::pair<QString, QString>> Entries() const
    {
        // The pairs are copied out under the lock so that a test can compare them after it is
        // released. Tests that touch ErrorList themselves do so in a scope that closes before they
        // call this.
        std::vector<std::pair<QString, QString>> entries;
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        for (const auto& entry : FParts->Harness.Shared.ErrorList)
            entries.emplace_back(entry->source_file, entry->last_message);
        return entries;
    }
    static QString Message(const QString& Destination, const QString& Owner, const QString& Loser)
    {
        // The full text is compared, both in the error entry and in the log, so a change of
        // wording in the resolver has to be made here too. The three-argument arg() fills the
        // places in one pass, so a percent sign inside a path is not taken for a place.
        return QStringLiteral("Error, two source files give one destination file '%1': '%2' keeps it and '%3' is not "
                              "converted (make the names differ through the name patterns or the tags)")
            .arg(Destination, Owner, Loser);
    }
};

TEST_F(CollisionResolver, TheFirstSourceKeepsTheDestinationWhateverTheListingOrder)
{
    // Listed backwards, b.flac stands ahead of a.flac and must still lose, so the winner cannot
    // depend on the position in the list.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "listed backwards" : "listed in order");
        {
            // Both rounds share one set of parts. An entry for b.flac left from the first round
            // would be kept without a new log line, and the check of the error log would then fail
            // in the second.
            std::lock_guard guard(FParts->Harness.Shared.Lock);
            FParts->Harness.Shared.ErrorList.clear();
        }
        FParts->Lines.clear();
        TFileEntryList sources;
        sources.push_back(Entry(Source("a.flac"), FProfileID, Destination("x.mp3")));
        sources.push_back(Entry(Source("b.flac"), FProfileID, Destination("x.mp3")));
        sources.push_back(Entry(Source("c.flac"), FProfileID, Destination("c.mp3")));
        sources.push_back(Entry(Source("cover.jpg"), FProfileID, Destination("cover.jpg"), true));
        sources.push_back(Entry(Source("sub/cover.jpg"), FProfileID, Destination("cover.jpg"), true));
        if (reversed)
            std::reverse(sources.begin(), sources.end());
        FParts->Collisions.Resolve(sources, true, {});

        // Keyed by source, because the positions differ between the two rounds.
        QHash<QString, QString> destinations;
        for (const auto& file : sources)
            destinations.insert(file->FileName, file->DestinationFileName);
        EXPECT_EQ(destinations.value(Source("a.flac")), Destination("x.mp3"));
        // QHash::value also gives an empty string for a missing key, so this holds whether the
        // loser stays in the list or is taken out.
        EXPECT_EQ(destinations.value(Source("b.flac")), QString()) << "nothing is made of the loser";
        EXPECT_EQ(destinations.value(Source("c.flac")), Destination("c.mp3"));
        EXPECT_EQ(destinations.value(Source("cover.jpg")), Destination("cover.jpg"));
        EXPECT_EQ(destinations.value(Source("sub/cover.jpg")), QString());
        // Only the audio file is reported, as an error; the cover of another disc is no fault.
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, Source("b.flac"));
        EXPECT_EQ(entries[0].second, Message(Destination("x.mp3"), Source("a.flac"), Source("b.flac")));
        EXPECT_EQ(FParts->Logged(etERROR), QStringList{entries[0].second});
        // contains() on a string list compares whole lines, so the spelling of this text is part
        // of the match.
        const QString ancillary = QStringLiteral("Ancilliary file not copied, '%1' already goes to '%2': %3")
                                      .arg(Source("cover.jpg"), Destination("cover.jpg"), Source("sub/cover.jpg"));
        EXPECT_TRUE(FParts->Logged(etDEBUG).contains(ancillary));
    }
}

TEST_F(CollisionResolver, TheReportStaysWhileTheCollisionLastsAndGoesOnlyOnAWholeList)
{
    // A fresh list is filled each time, since Resolve empties the loser's destination and a used
    // list would hold no collision any more.
    const auto collide = [&](TFileEntryList& sources) {
        sources.push_back(Entry(Source("a.flac"), FProfileID, Destination("x.mp3")));
        sources.push_back(Entry(Source("b.flac"), FProfileID, Destination("x.mp3")));
    };
    TFileEntryList first;
    collide(first);
    FParts->Collisions.Resolve(first, true, {});
    ASSERT_EQ(Entries().size(), 1u);
    // Met again: the entry is kept as it is and not logged again.
    FParts->Lines.clear();
    TFileEntryList again;
    collide(again);
    FParts->Collisions.Resolve(again, true, {});
    EXPECT_EQ(Entries().size(), 1u);
    EXPECT_TRUE(FParts->Logged(etERROR).isEmpty());

    // An entry the clean-up keeps for an unread source is no collision report of this resolver's.
    auto unread = std::make_unique<TJobEntry>();
    unread->source_file = Source("u.wma");
    unread->profile_id = FProfileID;
    unread->ignore_job = true;
    {
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        FParts->Harness.Shared.ErrorList.push_back(std::move(unread));
    }
    // The key is source, line feed and profile number, so the same file under another profile
    // would be a different key.
    const QSet<QString> unreadSources = {Source("u.wma") + QLatin1Char('\n') + QString::number(FProfileID)};

    // b is named apart now: a list cut short says nothing, a whole one ends the report.
    TFileEntryList apart;
    apart.push_back(Entry(Source("a.flac"), FProfileID, Destination("x.mp3")));
    apart.push_back(Entry(Source("b.flac"), FProfileID, Destination("b.mp3")));
    // With false as the second argument the report on b.flac stays although nothing collides now:
    // that entry and the one for u.wma make two.
    FParts->Collisions.Resolve(apart, false, unreadSources);
    EXPECT_EQ(Entries().size(), 2u);
    // The same list given as whole removes b.flac's report. u.wma is not in the list either, but
    // its key in unreadSources keeps its entry.
    FParts->Collisions.Resolve(apart, true, unreadSources);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, Source("u.wma"));
    EXPECT_TRUE(FParts->Logged(etINFO).contains(
        QStringLiteral("Destination no longer shared, error entry removed: %1").arg(Source("b.flac"))));
}

TEST_F(CollisionResolver, NamesThatDifferInCaseCollideOnlyWhereTheDestinationIgnoresCase)
{
    for (const bool ignores : {false, true}) {
        SCOPED_TRACE(ignores ? "ignores case" : "exact");
        // Replacing the check makes the result independent of the file system under the scratch
        // folder. The flag is captured by value because the stored function outlives the loop
        // variable.
        FParts->IgnoresCase = [ignores](const QString&) { return ignores; };
        TFileEntryList sources;
        sources.push_back(Entry(Source("a.flac"), FProfileID, Destination("Song.mp3")));
        sources.push_back(Entry(Source("b.flac"), FProfileID, Destination("song.mp3")));
        FParts->Collisions.Resolve(sources, true, {});
        // The winner keeps its own spelling; Song.mp3 is not folded to lower case.
        EXPECT_EQ(sources[0]->DestinationFileName, Destination("Song.mp3"));
        EXPECT_EQ(sources[1]->DestinationFileName, ignores ? QString() : Destination("song.mp3"));
    }
}

TEST_F(CollisionResolver, ADestinationThatChangedHandsIsDatedBack)
{
    const QString shared = Destination("x.mp3");
    ASSERT_TRUE(testutils::WriteFile(shared, "b's copy"));
    // A failed stat would leave the zeroed structure and return 0, the very value wanted at the
    // end, so the call's own result is checked as well.
    const auto modified = [&] {
        struct stat status = {};
        EXPECT_EQ(::stat(QFile::encodeName(shared).constData(), &status), 0);
        return status.st_mtim.tv_sec;
    };
    // b owned it in the last whole cycle (a was not there yet).
    TFileEntryList before;
    // Two sources share the name here, so b.flac wins it from c.flac and is the owner the resolver
    // remembers for the next call.
    before.push_back(Entry(Source("b.flac"), FProfileID, shared));
    before.push_back(Entry(Source("c.flac"), FProfileID, shared));
    FParts->Collisions.Resolve(before, true, {});
    // The first call knows no earlier owner and must leave the file's time alone.
    EXPECT_NE(modified(), 0);

    // a comes first now: the copy at the shared name is b's, and must not pass for a's.
    TFileEntryList after;
    after.push_back(Entry(Source("a.flac"), FProfileID, shared));
    after.push_back(Entry(Source("b.flac"), FProfileID, shared));
    FParts->Collisions.Resolve(after, true, {});
    // Time 0 is the start of 1970: the file is still there but looks older than practically any
    // source, which is how it comes to be made again.
    EXPECT_EQ(modified(), 0);
    EXPECT_TRUE(FParts->Logged(etINFO).contains(
        QStringLiteral("Destination file made by another source, to be made again: %1").arg(shared)));
}

} // namespace
