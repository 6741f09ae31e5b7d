// The audio checksum on real files made by the real encoders: blind to every kind of tag change (text fields, an
// added or removed cover, an ID3v1 tag at the end of an MP3), and changed by any change of the sound. Files it cannot
// tell about answer nothing.

#include "AudioChecksum.h"

#include "audiofixtures.h"
#include "testutils.h"

#include <QFile>

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

namespace {

class AudioChecksumTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { Folder = testutils::MakeScratchFolder(QStringLiteral("checksum")); }
    QString Folder;
};

fixtures::TTags Retagged(fixtures::TTags Tags)
{
    Tags.Title = QStringLiteral("A Much Longer Title Than Before, To Move The Audio Along");
    Tags.AlbumArtist = QStringLiteral("Somebody Else Entirely");
    Tags.Comment = QString(3000, QLatin1Char('x'));
    return Tags;
}

TEST_P(AudioChecksumTest, TagsDoNotCountSoundDoes)
{
    const QString path = Folder + QStringLiteral("track.") + QLatin1String(GetParam());
    ASSERT_EQ(fixtures::MakeAudio(path, {44100, 2, 16, 1.0}), QString());
    ASSERT_TRUE(fixtures::WriteTags(path, fixtures::SampleTags()));
    const QByteArray original = AudioChecksum(path);
    ASSERT_FALSE(original.isEmpty());
    const QByteArray before = testutils::ReadFile(path);

    // New text, a cover added, then everything taken away again: the sound is the same throughout.
    ASSERT_TRUE(
        fixtures::WriteTags(path, Retagged(fixtures::SampleTags()), fixtures::MakeJPEG(64), QStringLiteral("front")));
    ASSERT_NE(testutils::ReadFile(path), before);
    EXPECT_EQ(AudioChecksum(path), original);
    ASSERT_TRUE(fixtures::WriteTags(path, fixtures::TTags()));
    EXPECT_EQ(AudioChecksum(path), original);

    // The same tags over other sound (a little longer; then the same length, quieter) is another checksum.
    fixtures::TPCMFormat longer{44100, 2, 16, 1.2};
    ASSERT_EQ(fixtures::MakeAudio(path, longer), QString());
    ASSERT_TRUE(fixtures::WriteTags(path, fixtures::SampleTags()));
    EXPECT_NE(AudioChecksum(path), original);
    fixtures::TPCMFormat quieter{44100, 2, 16, 1.0};
    quieter.Level = 0.2;
    ASSERT_EQ(fixtures::MakeAudio(path, quieter), QString());
    ASSERT_TRUE(fixtures::WriteTags(path, fixtures::SampleTags()));
    EXPECT_NE(AudioChecksum(path), original);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioChecksumTest, ::testing::Values("flac", "mp3", "ogg", "wav"));

TEST(AudioChecksum, Mp3TagsAtTheEndDoNotCount)
{
    const QString path = testutils::MakeScratchFolder(QStringLiteral("checksum")) + QStringLiteral("end.mp3");
    ASSERT_EQ(fixtures::MakeAudio(path, {44100, 2, 16, 1.0}), QString());
    const QByteArray original = AudioChecksum(path);
    ASSERT_FALSE(original.isEmpty());
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        ASSERT_TRUE(file.isValid());
        file.ID3v1Tag(true)->setTitle("At the end");
        file.APETag(true)->setArtist("Also at the end");
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::APE, TagLib::File::StripNone));
    }
    EXPECT_EQ(AudioChecksum(path), original);
}

TEST(AudioChecksum, FlacWithoutItsOwnChecksumIsReadFromItsFrames)
{
    const QString path = testutils::MakeScratchFolder(QStringLiteral("checksum")) + QStringLiteral("nomd5.flac");
    ASSERT_EQ(fixtures::MakeAudio(path, {44100, 2, 16, 1.0}), QString());
    const QByteArray withMD5 = AudioChecksum(path);
    ASSERT_TRUE(withMD5.startsWith("flac:")) << withMD5.toStdString();
    // An encoder that left the MD5 out writes zeros there (the stream header's last 16 bytes).
    QByteArray bytes = testutils::ReadFile(path);
    const qsizetype md5 = bytes.indexOf("fLaC") + 4 + 4 + 18;
    bytes.replace(md5, 16, QByteArray(16, '\0'));
    ASSERT_TRUE(testutils::WriteFile(path, bytes));
    const QByteArray fromFrames = AudioChecksum(path);
    EXPECT_TRUE(fromFrames.startsWith("av:")) << fromFrames.toStdString();
    ASSERT_TRUE(fixtures::WriteTags(path, Retagged(fixtures::SampleTags())));
    EXPECT_EQ(AudioChecksum(path), fromFrames);
}

TEST(AudioChecksum, UnknownForWhatIsNoAudio)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("checksum"));
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("noise.mp3"), QByteArray(4096, '\x5a')));
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("empty.flac"), QByteArray()));
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("cover.jpg"), fixtures::MakeJPEG()));
    for (const char* name : {"noise.mp3", "empty.flac", "cover.jpg", "missing.ogg"})
        EXPECT_TRUE(AudioChecksum(folder + QLatin1String(name)).isEmpty()) << name;
    // A name that looks like a protocol is still a file.
    const QString colon = folder + QStringLiteral("http:x.flac");
    ASSERT_EQ(fixtures::MakeAudio(colon, {44100, 1, 16, 0.3}), QString());
    EXPECT_FALSE(AudioChecksum(colon).isEmpty());
}

} // namespace
