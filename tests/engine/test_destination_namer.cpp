// TDestinationNamer on its own: the key under which pattern names are cached, the look at a destination folder's
// case rule, and where ancillary files go, from the index of the audio folders or from the list.

#include "DestinationNamer.h"

#include "FileEntryList.h"
#include "PlaylistMirror.h"
#include "partcontext.h"
#include "workerfixture.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

using namespace workerfixture;
using partcontext::Entry;

namespace {

class DestinationNamer : public partcontext::TPartTest {
protected:
    TProfileData Profile() const
    {
        TProfileData profile = FParts->Harness.worker().AppSettings().DefaultProfile();
        profile.ID = 7;
        profile.SourceFolder = FTree.Source;
        profile.DestinationFolder = FTree.Destination;
        profile.TargetExt = QStringLiteral(".mp3");
        return profile;
    }
};

TEST_F(DestinationNamer, TheNamingKeyChangesExactlyWithTheNamingRules)
{
    const TProfileData base = Profile();
    const uint64_t baseKey = FParts->Namer.NamingKey(base);
    struct TCase {
        const char* What;
        std::function<void(TProfileData&)> Change;
        bool NewKey;
    };
    const std::vector<TCase> cases = {
        {"folder pattern on", [](TProfileData& p) { p.UseCustomFolderNameFormat = true; }, true},
        {"folder pattern", [](TProfileData& p) { p.CustomFolderNameFormat = "%album%"; }, true},
        {"file pattern on", [](TProfileData& p) { p.UseCustomFileNameFormat = true; }, true},
        {"file pattern", [](TProfileData& p) { p.CustomFileNameFormat = "%title%"; }, true},
        {"target extension", [](TProfileData& p) { p.TargetExt = ".ogg"; }, true},
        {"source folder", [](TProfileData& p) { p.SourceFolder += "sub/"; }, true},
        {"destination folder", [](TProfileData& p) { p.DestinationFolder += "sub/"; }, true},
        {"safe names", [](TProfileData& p) { p.UseSafeFileNames = true; }, true},
        {"name of the library", [](TProfileData& p) { p.Name = "other"; }, false},
        {"encoder settings", [](TProfileData& p) { p.ConversionSettings = "-V 0"; }, false},
    };
    for (const TCase& c : cases) {
        TProfileData changed = base;
        c.Change(changed);
        // Kept for the pass: a profile is named by one rule throughout, and asked afresh in the next.
        EXPECT_EQ(FParts->Namer.NamingKey(changed), baseKey) << c.What;
        FParts->Namer.ForgetNamingKeys();
        EXPECT_EQ(FParts->Namer.NamingKey(changed) != baseKey, c.NewKey) << c.What;
        FParts->Namer.ForgetNamingKeys();
        EXPECT_EQ(FParts->Namer.NamingKey(base), baseKey) << c.What;
    }
}

TEST_F(DestinationNamer, TheCaseRuleIsProbedInTheFolderAndLeavesNothingThere)
{
    // A real look: the scratch folder tells names apart by case, and the probe's file goes again.
    EXPECT_FALSE(FParts->Namer.DestinationFacts(FTree.Destination).IgnoresCase);
    EXPECT_EQ(FParts->Namer.DestinationFacts(FTree.Destination).NameLimit, 255);
    EXPECT_FALSE(FParts->Namer.DestinationFacts(FTree.Destination).FatOrNtfs) << "a scratch folder is no FAT drive";
    EXPECT_TRUE(QDir(FTree.Destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    const QSet<QString> destinations = {FTree.Destination + "A/Song.mp3", FTree.Destination + "b.mp3"};
    EXPECT_TRUE(FParts->Namer.CaseFoldedDestinations(destinations).isEmpty()) << "no folder ignores case";
    const int32_t id = FParts->Harness.worker().AppSettings().Profiles().front()->ID;
    EXPECT_FALSE(FParts->Namer.DestinationIgnoresCase(id));

    // Where the folder ignores case, every destination is found by its folded name.
    FParts->IgnoresCase = [](const QString&) { return true; };
    const QHash<QString, QString> folded = FParts->Namer.CaseFoldedDestinations(destinations);
    EXPECT_EQ(folded.value((FTree.Destination + "a/song.mp3").toCaseFolded()), FTree.Destination + "A/Song.mp3");
    EXPECT_EQ(folded.size(), 2);
    EXPECT_TRUE(FParts->Namer.DestinationIgnoresCase(id));
}

TEST_F(DestinationNamer, AncillaryFilesFollowTheirAudioWithOrWithoutTheIndex)
{
    TProfileData profile = Profile();
    profile.UseCustomFolderNameFormat = true;
    profile.CustomFolderNameFormat = "%album%";
    const QString disc = FTree.Source + "Album/";
    TFileEntryList sources;
    sources.push_back(Entry(disc + "1.flac", profile.ID, FTree.Destination + "Tide/1.mp3"));
    sources.push_back(Entry(disc + "2.flac", profile.ID, FTree.Destination + "Tide/2.mp3"));
    sources.push_back(Entry(disc + "3.flac", profile.ID, FTree.Destination + "Dusk/3.mp3"));
    sources.push_back(Entry(disc + "4.flac", profile.ID, QString())); // goes nowhere
    sources.push_back(Entry(FTree.Source + "Other/5.flac", profile.ID, FTree.Destination + "Other/5.mp3"));
    const auto cover = Entry(disc + "cover.jpg", profile.ID, QString(), true);
    const auto lone = Entry(FTree.Source + "Lists/all.m3u", profile.ID, QString(), true);
    const auto loneCover = Entry(FTree.Source + "Lists/cover.jpg", profile.ID, QString(), true);

    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "from the index" : "from the list");
        if (indexed)
            FParts->Namer.IndexAudioFolders(sources);
        QStringList destinations;
        EXPECT_TRUE(FParts->Namer.MakeAncillaryDestinations(profile, *cover, sources, destinations));
        EXPECT_EQ(destinations,
                  QStringList({FTree.Destination + "Tide/cover.jpg", FTree.Destination + "Dusk/cover.jpg"}));
        // A playlist beside no audio keeps its place in the tree; any other file beside none goes nowhere.
        destinations.clear();
        EXPECT_TRUE(FParts->Namer.MakeAncillaryDestinations(profile, *lone, sources, destinations));
        EXPECT_EQ(destinations, QStringList{FTree.Destination + "Lists/all.m3u"});
        destinations.clear();
        EXPECT_FALSE(FParts->Namer.MakeAncillaryDestinations(profile, *loneCover, sources, destinations));
        EXPECT_TRUE(destinations.isEmpty());
    }
    // Without the index again, the list is walked: an audio file added since counts.
    FParts->Namer.ForgetAudioFolders();
    sources.push_back(Entry(disc + "6.flac", profile.ID, FTree.Destination + "Bonus/6.mp3"));
    QStringList destinations;
    FParts->Namer.MakeAncillaryDestinations(profile, *cover, sources, destinations);
    EXPECT_EQ(destinations.size(), 3);
}

} // namespace
