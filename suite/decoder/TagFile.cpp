/*
 * Reads, writes and deletes a file's tags through TagLib, as one flat list in which a text entry
 * has a value and a picture entry has a payload. Each public call that touches a file opens it
 * anew. Texts pass through TagLib's unified property map, with one table translating names in both
 * directions, while pictures go through code chosen by the container's class. Changes gather in
 * memory until save(), the last step of both writing and deleting, so a failure before it leaves
 * the file untouched.
 */
#include "TagFile.h"

#include <QFile>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace {

// Reading gives this name to a picture without a description. The ID3, FLAC and ASF writers leave
// the description out again when they meet it, so such a picture comes back as it was.
const char* const PictureElement = "Album art";

// Keep both columns free of duplicates, ignoring case: the lookups run in either direction and
// take the first match, so a repeated name would make a tag read under one key go back under
// another.
struct TKeyName {
    const char* Key;
    const char* Element;
};
// The names the rest of the system matches tags by; the container keys are TagLib's unified ones.
const TKeyName KeyNames[] = {{"TITLE", "Title"},
                             {"ARTIST", "Artist"},
                             {"ALBUM", "Album"},
                             {"ALBUMARTIST", "Album artist"},
                             {"DATE", "Year"},
                             {"GENRE", "Genre"},
                             {"TRACKNUMBER", "Track"},
                             {"DISCNUMBER", "Disc"},
                             {"COMMENT", "Comments"},
                             {"COMPOSER", "Composer"},
                             {"COPYRIGHT", "Copyright"},
                             {"ENCODEDBY", "Encoded by"},
                             {"LYRICIST", "Lyricist/text writer"},
                             {"ORIGINALARTIST", "Original artist"},
                             {"BPM", "BPM (Beats Per Minute)"},
                             {"LANGUAGE", "Language(s)"},
                             {"PUBLISHER", "Publisher"}};

// Both directions go through wide strings, because a plain 8-bit conversion would lose text
// outside Latin-1.
QString ToQString(const TagLib::String& Text)
{
    return QString::fromStdWString(Text.toWString());
}

TagLib::String ToTagLib(const QString& Text)
{
    return TagLib::String(Text.toStdWString());
}

// The length is passed explicitly here and in FromBytes, since picture data contains zero bytes
// that would end a C string.
TagLib::ByteVector ToBytes(const QByteArray& Data)
{
    return TagLib::ByteVector(Data.constData(), static_cast<unsigned int>(Data.size()));
}

// Makes a deep copy, so the entry stays valid after the TagLib file that owned the bytes is
// closed.
QByteArray FromBytes(const TagLib::ByteVector& Data)
{
    return QByteArray(Data.data(), static_cast<qsizetype>(Data.size()));
}

// An entry carries no type for its picture, so the type is told from the first bytes. Data that
// matches no signature, empty data included, counts as JPEG.
QString MimeTypeOf(const QByteArray& Data)
{
    if (Data.startsWith("\xFF\xD8"))
        return QStringLiteral("image/jpeg");
    if (Data.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (Data.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    if (Data.startsWith("BM"))
        return QStringLiteral("image/bmp");
    return QStringLiteral("image/jpeg");
}

// Value stays empty: SxWriteTags knows a picture by its non-empty payload alone, and the element
// serves as the picture's description.
TSxTagEntry PictureEntry(const QString& Description, const QByteArray& Data)
{
    return TSxTagEntry{Description.isEmpty() ? QString::fromLatin1(PictureElement) : Description, QString(), Data};
}

// Pictures of the containers that keep them outside the unified properties. Each pair reads them all or
// replaces them all (an empty list removes them).
void ReadID3Pictures(TagLib::ID3v2::Tag* Tag, std::vector<TSxTagEntry>& Out)
{
    if (!Tag)
        return;
    // The cast passes over a frame that has the picture identifier but that TagLib did not parse
    // into a picture frame.
    for (TagLib::ID3v2::Frame* Frame : Tag->frameList("APIC"))
        if (auto* Picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(Frame))
            Out.push_back(PictureEntry(ToQString(Picture->description()), FromBytes(Picture->picture())));
}

void ReplaceID3Pictures(TagLib::ID3v2::Tag* Tag, const std::vector<const TSxTagEntry*>& Pictures)
{
    if (!Tag)
        return;
    // This drops pictures of every type, not just front covers. Entries hold no picture type, so
    // what is added below is all marked as front cover.
    Tag->removeFrames("APIC");
    for (const TSxTagEntry* Entry : Pictures) {
        auto* Frame = new TagLib::ID3v2::AttachedPictureFrame;
        Frame->setMimeType(ToTagLib(MimeTypeOf(Entry->Payload)));
        Frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        if (Entry->Element != QLatin1String(PictureElement))
            Frame->setDescription(ToTagLib(Entry->Element));
        Frame->setPicture(ToBytes(Entry->Payload));
        // The tag takes ownership of the frame, so it must not be deleted here.
        Tag->addFrame(Frame);
    }
}

void ReadFLACPictures(const TagLib::List<TagLib::FLAC::Picture*>& List, std::vector<TSxTagEntry>& Out)
{
    for (TagLib::FLAC::Picture* Picture : List)
        Out.push_back(PictureEntry(ToQString(Picture->description()), FromBytes(Picture->data())));
}

// The caller must hand the result to addPicture of a FLAC file or a Xiph comment, which then owns
// it.
TagLib::FLAC::Picture* NewFLACPicture(const TSxTagEntry& Entry)
{
    auto* Picture = new TagLib::FLAC::Picture;
    Picture->setType(TagLib::FLAC::Picture::FrontCover);
    Picture->setMimeType(ToTagLib(MimeTypeOf(Entry.Payload)));
    if (Entry.Element != QLatin1String(PictureElement))
        Picture->setDescription(ToTagLib(Entry.Element));
    Picture->setData(ToBytes(Entry.Payload));
    return Picture;
}

// In upper case because TagLib keys its APE item map that way; the find in ReadAPEPictures is an
// exact match.
const char* const APECoverKey = "COVER ART (FRONT)";

void ReadAPEPictures(TagLib::APE::Tag* Tag, std::vector<TSxTagEntry>& Out)
{
    if (!Tag)
        return;
    const auto& Items = Tag->itemListMap();
    const auto Found = Items.find(APECoverKey);
    if (Found == Items.end())
        return;
    // The item holds the description (a file name, usually), a zero byte and the picture.
    const TagLib::ByteVector Value = Found->second.binaryData();
    // The first zero byte is the border. With "cover.jpg" in front, Zero is 9: bytes 0 to 8 are
    // the description and the picture starts at byte 10. Without a zero byte the two cannot be
    // told apart and the item is passed over.
    const int Zero = Value.find('\0');
    if (Zero < 0)
        return;
    const TagLib::ByteVector Description = Value.mid(0, static_cast<unsigned int>(Zero));
    Out.push_back(PictureEntry(QString::fromUtf8(Description.data(), Description.size()),
                               FromBytes(Value.mid(static_cast<unsigned int>(Zero) + 1))));
}

void ReplaceAPEPictures(TagLib::APE::Tag* Tag, const std::vector<const TSxTagEntry*>& Pictures)
{
    if (!Tag)
        return;
    // Removing comes before the check for an empty list, which is how an empty list deletes the
    // cover.
    Tag->removeItem(APECoverKey);
    if (Pictures.empty())
        return;
    const TSxTagEntry& Entry = *Pictures.front(); // the container keeps one front cover
    // Unlike in the other writers, the element is stored even when it is the default name. The
    // zero byte after it is what ReadAPEPictures splits at.
    TagLib::ByteVector Value = ToBytes(Entry.Element.toUtf8());
    Value.append('\0');
    Value.append(ToBytes(Entry.Payload));
    TagLib::APE::Item Item;
    Item.setKey(APECoverKey);
    Item.setType(TagLib::APE::Item::Binary);
    Item.setBinaryData(Value);
    Tag->setItem(APECoverKey, Item);
}

void ReadASFPictures(TagLib::ASF::Tag* Tag, std::vector<TSxTagEntry>& Out)
{
    if (!Tag || !Tag->contains("WM/Picture"))
        return;
    for (const TagLib::ASF::Attribute& Attribute : Tag->attribute("WM/Picture")) {
        const TagLib::ASF::Picture Picture = Attribute.toPicture();
        // An attribute that does not parse as a picture is left out of the list.
        if (Picture.isValid())
            Out.push_back(PictureEntry(ToQString(Picture.description()), FromBytes(Picture.picture())));
    }
}

// Tag must not be null; ReplacePictures checks that before calling.
void ReplaceASFPictures(TagLib::ASF::Tag* Tag, const std::vector<const TSxTagEntry*>& Pictures)
{
    Tag->removeItem("WM/Picture");
    for (const TSxTagEntry* Entry : Pictures) {
        TagLib::ASF::Picture Picture;
        Picture.setType(TagLib::ASF::Picture::FrontCover);
        Picture.setMimeType(ToTagLib(MimeTypeOf(Entry->Payload)));
        if (Entry->Element != QLatin1String(PictureElement))
            Picture.setDescription(ToTagLib(Entry->Element));
        Picture.setPicture(ToBytes(Entry->Payload));
        // Adding, rather than setting, lets several pictures stand under the one name.
        Tag->addAttribute("WM/Picture", TagLib::ASF::Attribute(Picture));
    }
}

void ReadPictures(TagLib::File* File, std::vector<TSxTagEntry>& Out)
{
    // The class of the open file decides where its pictures are. WAV and AIFF are asked first
    // whether the file really has an ID3v2 tag; a null tag, like a class without a branch, adds
    // nothing.
    if (auto* MPEG = dynamic_cast<TagLib::MPEG::File*>(File))
        ReadID3Pictures(MPEG->ID3v2Tag(), Out);
    else if (auto* WAV = dynamic_cast<TagLib::RIFF::WAV::File*>(File))
        ReadID3Pictures(WAV->hasID3v2Tag() ? WAV->ID3v2Tag() : nullptr, Out);
    else if (auto* AIFF = dynamic_cast<TagLib::RIFF::AIFF::File*>(File))
        ReadID3Pictures(AIFF->hasID3v2Tag() ? AIFF->tag() : nullptr, Out);
    else if (auto* FLAC = dynamic_cast<TagLib::FLAC::File*>(File))
        ReadFLACPictures(FLAC->pictureList(), Out);
    else if (auto* Vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(File))
        ReadFLACPictures(Vorbis->tag()->pictureList(), Out);
    else if (auto* Opus = dynamic_cast<TagLib::Ogg::Opus::File*>(File))
        ReadFLACPictures(Opus->tag()->pictureList(), Out);
    else if (auto* MP4 = dynamic_cast<TagLib::MP4::File*>(File)) {
        // These covers have no description, so each one is read under the default name.
        if (MP4->tag() && MP4->tag()->contains("covr"))
            for (const TagLib::MP4::CoverArt& Cover : MP4->tag()->item("covr").toCoverArtList())
                Out.push_back(PictureEntry(QString(), FromBytes(Cover.data())));
    } else if (auto* WavPack = dynamic_cast<TagLib::WavPack::File*>(File))
        ReadAPEPictures(WavPack->APETag(), Out);
    else if (auto* APE = dynamic_cast<TagLib::APE::File*>(File))
        ReadAPEPictures(APE->APETag(), Out);
    else if (auto* MPC = dynamic_cast<TagLib::MPC::File*>(File))
        ReadAPEPictures(MPC->APETag(), Out);
    else if (auto* ASF = dynamic_cast<TagLib::ASF::File*>(File))
        ReadASFPictures(ASF->tag(), Out);
    else if (auto* TTA = dynamic_cast<TagLib::TrueAudio::File*>(File))
        ReadID3Pictures(TTA->ID3v2Tag(), Out);
}

// False when the container keeps no pictures this code knows how to write.
bool ReplacePictures(TagLib::File* File, const std::vector<const TSxTagEntry*>& Pictures)
{
    // The argument true creates a missing tag, so that a file without one can still take pictures.
    // A new container needs a branch both here and in ReadPictures: SxDeleteTags relies on every
    // kind that can be read also being replaceable.
    if (auto* MPEG = dynamic_cast<TagLib::MPEG::File*>(File))
        ReplaceID3Pictures(MPEG->ID3v2Tag(true), Pictures);
    else if (auto* WAV = dynamic_cast<TagLib::RIFF::WAV::File*>(File))
        ReplaceID3Pictures(WAV->ID3v2Tag(), Pictures);
    else if (auto* AIFF = dynamic_cast<TagLib::RIFF::AIFF::File*>(File))
        ReplaceID3Pictures(AIFF->tag(), Pictures);
    else if (auto* FLAC = dynamic_cast<TagLib::FLAC::File*>(File)) {
        // The old pictures go first, since addPicture appends; the file then owns the new ones.
        FLAC->removePictures();
        for (const TSxTagEntry* Entry : Pictures)
            FLAC->addPicture(NewFLACPicture(*Entry));
    } else if (auto* Vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(File)) {
        Vorbis->tag()->removeAllPictures();
        for (const TSxTagEntry* Entry : Pictures)
            Vorbis->tag()->addPicture(NewFLACPicture(*Entry));
    } else if (auto* Opus = dynamic_cast<TagLib::Ogg::Opus::File*>(File)) {
        Opus->tag()->removeAllPictures();
        for (const TSxTagEntry* Entry : Pictures)
            Opus->tag()->addPicture(NewFLACPicture(*Entry));
    } else if (auto* MP4 = dynamic_cast<TagLib::MP4::File*>(File)) {
        if (!MP4->tag())
            return false;
        // The item is set as one complete list, so the covers are collected first. With none, the
        // item itself is removed instead of being stored empty.
        TagLib::MP4::CoverArtList Covers;
        for (const TSxTagEntry* Entry : Pictures)
            Covers.append(TagLib::MP4::CoverArt(MimeTypeOf(Entry->Payload) == QLatin1String("image/png")
                                                    ? TagLib::MP4::CoverArt::PNG
                                                    : TagLib::MP4::CoverArt::JPEG,
                                                ToBytes(Entry->Payload)));
        if (Covers.isEmpty())
            MP4->tag()->removeItem("covr");
        else
            MP4->tag()->setItem("covr", TagLib::MP4::Item(Covers));
    } else if (auto* WavPack = dynamic_cast<TagLib::WavPack::File*>(File))
        ReplaceAPEPictures(WavPack->APETag(true), Pictures);
    else if (auto* APE = dynamic_cast<TagLib::APE::File*>(File))
        ReplaceAPEPictures(APE->APETag(true), Pictures);
    else if (auto* MPC = dynamic_cast<TagLib::MPC::File*>(File))
        ReplaceAPEPictures(MPC->APETag(true), Pictures);
    else if (auto* ASF = dynamic_cast<TagLib::ASF::File*>(File); ASF && ASF->tag())
        ReplaceASFPictures(ASF->tag(), Pictures);
    else if (auto* TTA = dynamic_cast<TagLib::TrueAudio::File*>(File))
        ReplaceID3Pictures(TTA->ID3v2Tag(true), Pictures);
    else
        return false;
    // The change is only in memory so far; the caller has to save the file.
    return true;
}

TagLib::FileRef OpenFile(const QString& Path)
{
    const QByteArray Name = QFile::encodeName(Path);
    // False skips the audio properties, which tags do not need. The FileRef owns the file, so
    // pointers from file() are good only while it lives.
    return TagLib::FileRef(Name.constData(), false);
}

// True for the default name or for the description of a picture in the file, ignoring case. One
// match makes SxDeleteTags remove all pictures, not just the one named.
bool IsPictureName(const QString& Name, const std::vector<TSxTagEntry>& Pictures)
{
    if (Name.compare(QLatin1String(PictureElement), Qt::CaseInsensitive) == 0)
        return true;
    for (const TSxTagEntry& Picture : Pictures)
        if (Picture.Element.compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString SxElementForKey(const QString& Key)
{
    for (const TKeyName& Pair : KeyNames)
        if (Key.compare(QLatin1String(Pair.Key), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(Pair.Element);
    // An unknown key is its own element: "tracknumber" gives "Track", but "MOOD" stays "MOOD".
    return Key;
}

QString SxKeyForElement(const QString& Element)
{
    for (const TKeyName& Pair : KeyNames)
        if (Element.compare(QLatin1String(Pair.Element), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(Pair.Key);
    // Upper case is the form of property keys: "Year" gives "DATE" from the table, while "Mood"
    // becomes "MOOD".
    return Element.toUpper();
}

std::optional<std::vector<TSxTagEntry>> SxReadTags(const QString& Path)
{
    TagLib::FileRef Ref = OpenFile(Path);
    // Nullopt means TagLib cannot read the file; a readable file without tags gives an empty list
    // instead.
    if (Ref.isNull() || !Ref.file()->isValid())
        return std::nullopt;
    std::vector<TSxTagEntry> Entries;
    const TagLib::PropertyMap Properties = Ref.file()->properties();
    // A key with several values gives one entry for each, so two artists become two "Artist"
    // entries.
    for (const auto& [Key, Values] : Properties)
        for (const TagLib::String& Value : Values)
            Entries.push_back(TSxTagEntry{SxElementForKey(ToQString(Key)), ToQString(Value), {}});
    ReadPictures(Ref.file(), Entries);
    return Entries;
}

bool SxWriteTags(const QString& Path, const std::vector<TSxTagEntry>& Entries, QString& Error)
{
    TagLib::FileRef Ref = OpenFile(Path);
    if (Ref.isNull() || !Ref.file()->isValid()) {
        Error = QStringLiteral("Cannot read the tags of '%1'").arg(Path);
        return false;
    }
    if (Ref.file()->readOnly()) {
        Error = QStringLiteral("Cannot write to '%1'").arg(Path);
        return false;
    }
    // Starting from the present properties keeps every key that Entries does not mention.
    TagLib::PropertyMap Properties = Ref.file()->properties();
    // New values are collected apart from the old ones, because appending to Properties would
    // extend them. If the file has artist A and the entries give B and C, the result is B and C.
    TagLib::PropertyMap Given;
    std::vector<const TSxTagEntry*> Pictures;
    for (const TSxTagEntry& Entry : Entries) {
        if (!Entry.Payload.isEmpty()) {
            Pictures.push_back(&Entry);
            continue;
        }
        if (Entry.Element.isEmpty())
            continue;
        const TagLib::String Key = ToTagLib(SxKeyForElement(Entry.Element));
        // An empty value deletes the key. If the same key also comes with a text, in either order,
        // the text wins, because Given is applied after the loop.
        if (Entry.Value.isEmpty())
            Properties.erase(Key);
        else
            Given[Key].append(ToTagLib(Entry.Value));
    }
    for (const auto& [Key, Values] : Given)
        Properties.replace(Key, Values);
    const TagLib::PropertyMap Refused = Ref.file()->setProperties(Properties);
    // Without picture entries the present pictures stay; with any, they are all replaced. A
    // container that cannot take them fails here, before save, so the texts are not written
    // either.
    if (!Pictures.empty() && !ReplacePictures(Ref.file(), Pictures)) {
        Error = QStringLiteral("'%1' cannot hold pictures").arg(Path);
        return false;
    }
    if (!Ref.file()->save()) {
        Error = QStringLiteral("Cannot save the tags of '%1'").arg(Path);
        return false;
    }
    // A container that cannot hold a key (an ID3v1-only field, say) keeps the rest; that is no failure.
    (void)Refused;
    return true;
}

bool SxDeleteTags(const QString& Path, const std::vector<QString>& Names, QString& Error)
{
    TagLib::FileRef Ref = OpenFile(Path);
    if (Ref.isNull() || !Ref.file()->isValid()) {
        Error = QStringLiteral("Cannot read the tags of '%1'").arg(Path);
        return false;
    }
    if (Ref.file()->readOnly()) {
        Error = QStringLiteral("Cannot write to '%1'").arg(Path);
        return false;
    }
    TagLib::PropertyMap Properties = Ref.file()->properties();
    std::vector<TSxTagEntry> Pictures;
    // Read before any name is looked at, since a name may be the description of a picture.
    ReadPictures(Ref.file(), Pictures);
    // An empty list of names means everything: all properties and all pictures.
    bool RemovePictures = Names.empty();
    if (Names.empty()) {
        Properties.clear();
    } else {
        for (const QString& Name : Names) {
            if (IsPictureName(Name, Pictures))
                RemovePictures = true;
            // The map keeps its keys in upper case, so this removes the key whatever case the name has.
            Properties.erase(ToTagLib(SxKeyForElement(Name).toUpper()));
        }
    }
    Ref.file()->setProperties(Properties);
    // The check for existing pictures matters: ReplacePictures may create an empty tag in a file
    // that has none. Its result needs no test, as the pictures found show that the container has a
    // branch.
    if (RemovePictures && !Pictures.empty())
        ReplacePictures(Ref.file(), {});
    if (!Ref.file()->save()) {
        Error = QStringLiteral("Cannot save the tags of '%1'").arg(Path);
        return false;
    }
    return true;
}
