// The ID3 side of the tag handler: ID3v2 tags in MP3, WAVE and AIFF files, with ID3v1 or the WAVE INFO chunk as
// the fall-back, and the ID3v2 writers for MP3 and WAVE.

#include "TagHandler.h"

#include "TagHandlerSupport.h"

#include <QFile>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include <memory>
#include <utility>
#include <vector>

using basstessaro::TTag;
using namespace TagHandlerSupport;

namespace {

// Element names of ID3v2 frames, searched from the top. "Unsychronized" is spelt as the entries have always been
// named.
constexpr std::pair<const char*, const char*> FrameDescriptions[] = {
    {"XXXX", "Unknown"},
    {"TPE1", "Artist"},
    {"TIT2", "Title"},
    {"TALB", "Album"},
    {"TYER", "Year"},
    {"TCON", "Genre"},
    {"TPE2", "Album artist"},
    {"TRCK", "Track"},
    {"COMM", "Comments"},
    {"TPOS", "Disc"},
    {"TCOM", "Composer"},
    {"TOPE", "Original artist"},
    {"TCOP", "Copyright"},
    {"TENC", "Encoded by"},
    {"TLAN", "Language(s)"},
    {"TSSE", "Settings"},
    {"TMED", "Media type"},
    {"TLEN", "Length"},
    {"TPUB", "Publisher"},
    {"TOFN", "Original filename"},
    {"TOLY", "Original lyricist"},
    {"TORY", "Original release year"},
    {"TOAL", "Original album"},
    {"TBPM", "BPM (Beats Per Minute)"},
    {"TDLY", "Playlist delay"},
    {"TFLT", "File type"},
    {"TKEY", "Initial key"},
    {"TPE3", "Conductor/Performer refinement"},
    {"TPE4", "Interpreted, remixed, or otherwise modified by"},
    {"TSRC", "ISRC (International Standard Recording Code)"},
    {"TIT1", "Content group description"},
    {"TIT3", "Subtitle/Description refinement"},
    {"TEXT", "Lyricist/text writer"},
    {"TOWN", "File owner/licensee"},
    {"TRSN", "Internet radio station name"},
    {"TRSO", "Internet radio station owner"},
    {"TDEN", "Encoding time"},
    {"TDRC", "Recording time"},
    {"TDRL", "Release time"},
    {"TDTG", "Tagging time"},
    {"TMCL", "Musician credits list"},
    {"TMOO", "Mood"},
    {"TPRO", "Produced notice"},
    {"TSOA", "Album sort order"},
    {"TSOP", "Performer sort order"},
    {"TSOT", "Title sort order"},
    {"TSST", "Set subtitle"},
    {"TXXX", "User defined text information frame"},
    {"WOAF", "Official audio file webpage"},
    {"WOAR", "Official artist/performer webpage"},
    {"WOAS", "Official audio source webpage"},
    {"WCOM", "Commercial information"},
    {"WCOP", "Copyright/Legal information"},
    {"WPUB", "Publishers official webpage"},
    {"WORS", "Official internet radio station homepage"},
    {"WPAY", "Payment"},
    {"APIC", "Attached picture"},
    {"USLT", "Unsychronized lyric/text transcription"},
    {"POPM", "Popularimeter"},
    {"WXXX", "User defined URL link frame"},
    {"RBUF", "Recommended buffer size"},
    {"PCNT", "Play counter"},
    {"AENC", "Audio encryption"},
    {"ETCO", "Event timing codes"},
    {"EQU2", "Equalization"},
    {"GEOB", "General encapsulated object"},
    {"LINK", "Linked information"},
    {"MCDI", "Music CD Identifier"},
    {"MLLT", "MPEG location lookup table"},
    {"RVRB", "Reverb"},
    {"RVAD", "Relative volume adjustment"},
    {"SYLT", "Synchronized lyric/text"},
    {"SYTC", "Synced tempo codes"},
    {"UFID", "Unique file identifier"},
    {"COMR", "Commercial frame"},
    {"ENCR", "Encryption method registration"},
    {"GRID", "Group identification registration"},
    {"OWNE", "Ownership frame"},
    {"PRIV", "Private frame"},
    {"POSS", "Position synchronisation frame"},
    {"USER", "Terms of use"},
    {"ASPI", "Audio seek point index"},
    {"SEEK", "Seek frame"},
    {"SIGN", "Signature frame"},
    {"IPLS", "Involved people list"},
    {"CRM", "Encrypted meta frame"},
    {"TRDA", "Recording dates"},
    {"TDAT", "Date"},
    {"TIME", "Time"},
    {"TSIZ", "Size"},
};
static_assert(std::size(FrameDescriptions) == 90);

QString FrameDescription(const TagLib::ByteVector& FrameID)
{
    for (const auto& [ID, Description] : FrameDescriptions)
        if (FrameID == ID)
            return QString::fromLatin1(Description);
    return QString();
}

// Frame::Header is protected inside TagLib's frame class, yet it is the argument of the factory's frame hook; a
// class derived from the frame class may name it, and lends the name to the factory below.
class TFrameHeaderName : public TagLib::ID3v2::Frame {
public:
    using THeader = TagLib::ID3v2::Frame::Header;
};
using TFrameHeader = TFrameHeaderName::THeader;

// TagLib's own frame parsing rewrites ID3v2.3 frames into ID3v2.4 ones (TYER becomes TDRC, TDAT is dropped) and
// turns a genre "(17)" into "17". The handler reports frames as the file holds them, so this factory keeps the
// identifiers as they are and parks TCON under an identifier TagLib parses as plain text; the reader maps it back.
// TagLib calls it from whatever thread reads a tag; it holds no state, so one instance serves all threads.
class TVerbatimFrameFactory : public TagLib::ID3v2::FrameFactory {
public:
    static constexpr const char* ParkedGenreID = "TCO~";

    static TVerbatimFrameFactory* Instance()
    {
        static TVerbatimFrameFactory Factory;
        return &Factory;
    }

protected:
    bool updateFrame(TFrameHeader* Header) const override
    {
        if (Header->version() == 2 && !KeepVersion2Frame(Header) && !FrameFactory::updateFrame(Header))
            return false;
        if (Header->frameID() == "TCON")
            Header->setFrameID(ParkedGenreID);
        return true;
    }

private:
    // ID3v2.2 frames whose ID3v2.3 names the description table knows, and which TagLib would turn into ID3v2.4
    // frames or drop. Every other ID3v2.2 frame gets TagLib's own four-letter name.
    static bool KeepVersion2Frame(TFrameHeader* Header)
    {
        static constexpr std::pair<const char*, const char*> Renames[] = {
            {"TYE", "TYER"}, {"TOR", "TORY"}, {"IPL", "IPLS"}, {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TRD", "TRDA"},
            {"TSI", "TSIZ"}, {"RVA", "RVAD"}, {"EQU", "EQUA"}, {"LNK", "LINK"}, {"CRM", "CRM"}};
        for (const auto& [From, To] : Renames) {
            if (Header->frameID() == From) {
                Header->setFrameID(To);
                return true;
            }
        }
        return false;
    }
};

// Gives the ID3v2 tag of a WAVE or AIFF file a frame factory of the handler's choosing: TagLib's containers read
// that chunk with the default factory only.
template <class TContainer> class TID3ChunkFile : public TContainer {
public:
    explicit TID3ChunkFile(TagLib::IOStream* Stream) : TContainer(Stream, false) {}

    // Offset of the "ID3 " chunk's data, or -1 when the file has none.
    long ID3ChunkOffset() const
    {
        for (unsigned int Index = 0; Index < this->chunkCount(); ++Index) {
            const TagLib::ByteVector Name = this->chunkName(Index);
            if (Name == "ID3 " || Name == "id3 ")
                return static_cast<long>(this->chunkOffset(Index));
        }
        return -1;
    }
};

// An ID3v1 tag parsed from the 128 bytes that end a file.
class TID3v1Block : public TagLib::ID3v1::Tag {
public:
    explicit TID3v1Block(const TagLib::ByteVector& Data) { parse(Data); }
};

std::unique_ptr<TID3v1Block> ReadID3v1Block(TagLib::IOStream& Stream)
{
    const long Length = Stream.length();
    if (Length < 128)
        return nullptr;
    Stream.seek(Length - 128);
    const TagLib::ByteVector Data = Stream.readBlock(128);
    if (Data.size() != 128 || !Data.startsWith("TAG"))
        return nullptr;
    return std::make_unique<TID3v1Block>(Data);
}

QString FrameText(const TagLib::ID3v2::Frame* Frame)
{
    if (const auto* Text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(Frame))
        return JoinValues(Text->fieldList());
    return ToQString(Frame->toString());
}

QString FirstFrameText(const TagLib::ID3v2::Tag& Tag, const TagLib::ByteVector& FrameID)
{
    const TagLib::ID3v2::FrameList& Frames = Tag.frameList(FrameID);
    return Frames.isEmpty() ? QString() : FrameText(Frames.front());
}

// A user text frame as one text: its description, CR LF and its values. Without a description it is the values
// alone, so the entry keeps the frame's own element name instead of getting none.
QString UserTextFrameText(const TagLib::ID3v2::UserTextIdentificationFrame& Frame)
{
    TagLib::StringList Values = Frame.fieldList();
    if (!Values.isEmpty() && Values.front() == Frame.description())
        Values.erase(Values.begin());
    const QString Description = ToQString(Frame.description());
    if (Description.isEmpty())
        return JoinValues(Values);
    return Description + QStringLiteral("\r\n") + JoinValues(Values);
}

bool FitsLatin1(const QString& Text)
{
    for (const QChar Character : Text)
        if (Character.unicode() > 0xFF)
            return false;
    return true;
}

void RemoveAllFrames(TagLib::ID3v2::Tag& Tag)
{
    // Plain pointers: a copy of TagLib's frame list shares the tag's owning list and would delete the frames again.
    std::vector<TagLib::ID3v2::Frame*> Frames;
    for (TagLib::ID3v2::Frame* Frame : Tag.frameList())
        Frames.push_back(Frame);
    for (TagLib::ID3v2::Frame* Frame : Frames)
        Tag.removeFrame(Frame, true);
}

} // namespace

bool TTagHandler::ReadTagsFromMP3File(const QString& FileName)
{
    return ReadTagsFromID3File(FileName, TID3Container::MPEG);
}

bool TTagHandler::ReadTagsFromWAVFile(const QString& FileName)
{
    return ReadTagsFromID3File(FileName, TID3Container::WAVE);
}

bool TTagHandler::ReadTagsFromAIFFFile(const QString& FileName)
{
    return ReadTagsFromID3File(FileName, TID3Container::AIFF);
}

bool TTagHandler::ReadTagsFromID3File(const QString& FileName, TID3Container Container)
{
    const QByteArray Name = NativeName(FileName);
    TagLib::FileStream Stream(Name.constData(), true);
    if (!Stream.isOpen())
        return false;

    // The ID3v2 tag, read with the verbatim frame factory whichever container holds it.
    std::unique_ptr<TagLib::File> ContainerFile;
    std::unique_ptr<TagLib::ID3v2::Tag> ChunkTag;
    TagLib::ID3v2::Tag* ID3v2Tag = nullptr;
    if (Container == TID3Container::MPEG) {
        auto File = std::make_unique<TagLib::MPEG::File>(&Stream, TVerbatimFrameFactory::Instance(), false);
        if (File->isValid() && File->hasID3v2Tag())
            ID3v2Tag = File->ID3v2Tag(false);
        ContainerFile = std::move(File);
    } else {
        long Offset = -1;
        if (Container == TID3Container::WAVE) {
            auto File = std::make_unique<TID3ChunkFile<TagLib::RIFF::WAV::File>>(&Stream);
            Offset = File->isValid() ? File->ID3ChunkOffset() : -1;
            ContainerFile = std::move(File);
        } else {
            auto File = std::make_unique<TID3ChunkFile<TagLib::RIFF::AIFF::File>>(&Stream);
            Offset = File->isValid() ? File->ID3ChunkOffset() : -1;
            ContainerFile = std::move(File);
        }
        if (Offset >= 0) {
            ChunkTag =
                std::make_unique<TagLib::ID3v2::Tag>(ContainerFile.get(), Offset, TVerbatimFrameFactory::Instance());
            ID3v2Tag = ChunkTag.get();
        }
    }

    if (ID3v2Tag == nullptr) {
        // The fall-back tag: the WAVE file's INFO chunk, or an ID3v1 tag at the end of the file.
        if (Container == TID3Container::WAVE) {
            auto* WaveFile = static_cast<TagLib::RIFF::WAV::File*>(ContainerFile.get());
            if (!WaveFile->isValid() || !WaveFile->hasInfoTag())
                return false;
            const TagLib::RIFF::Info::Tag* Info = WaveFile->InfoTag();
            FTitle = ToQString(Info->title());
            FArtist = ToQString(Info->artist());
            FAlbum = ToQString(Info->album());
            FYear = ToQString(Info->fieldText("ICRD"));
            FComment = ToQString(Info->comment());
            FTrack = static_cast<int>(Info->track());
            FGenre = ToQString(Info->genre());
        } else {
            const std::unique_ptr<TID3v1Block> Block = ReadID3v1Block(Stream);
            if (!Block)
                return false;
            FTitle = ToQString(Block->title());
            FArtist = ToQString(Block->artist());
            FAlbum = ToQString(Block->album());
            FYear = Block->year() > 0 ? QString::number(Block->year()) : QString();
            FComment = ToQString(Block->comment());
            FTrack = static_cast<int>(Block->track());
            FGenre = ID3v1GenreName(static_cast<int>(Block->genreNumber()));
        }
        FAlbumArtist.clear();
        FDisc = 0;
        FTagList.append(TTag{QStringLiteral("Title"), FTitle});
        FTagList.append(TTag{QStringLiteral("Artist"), FArtist});
        FTagList.append(TTag{QStringLiteral("Album"), FAlbum});
        FTagList.append(TTag{QStringLiteral("Year"), FYear});
        FTagList.append(TTag{QStringLiteral("Comment"), FComment});
        FTagList.append(TTag{QStringLiteral("Track"), QString::number(FTrack)});
        FTagList.append(TTag{QStringLiteral("Genre"), FGenre});
        return true;
    }

    const TagLib::ID3v2::Tag& Tag = *ID3v2Tag;
    const TagLib::ByteVector GenreID(TVerbatimFrameFactory::ParkedGenreID);
    FTitle = FirstFrameText(Tag, "TIT2");
    FArtist = FirstFrameText(Tag, "TPE1");
    FAlbumArtist = FirstFrameText(Tag, "TPE2");
    FAlbum = FirstFrameText(Tag, "TALB");
    FYear = FirstFrameText(Tag, "TYER");
    // ID3v2.4 has no TYER; its year lives in TDRC, and without this a 2.4 tag would lose the year.
    if (FYear.isEmpty())
        FYear = FirstFrameText(Tag, "TDRC");
    FComment.clear();
    FLanguageID.clear();
    FCommentDescription.clear();
    const TagLib::ID3v2::FrameList& Comments = Tag.frameList("COMM");
    if (!Comments.isEmpty()) {
        if (const auto* Comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(Comments.front())) {
            FComment = ToQString(Comment->text());
            FLanguageID = ToQByteArray(Comment->language());
            FCommentDescription = ToQString(Comment->description());
        }
    }
    FTrack = TrackNumber(FirstFrameText(Tag, "TRCK"));
    FGenre = ID3v2Genre(FirstFrameText(Tag, GenreID));
    FDisc = TrackNumber(FirstFrameText(Tag, "TPOS"));

    for (const TagLib::ID3v2::Frame* Frame : Tag.frameList()) {
        TagLib::ByteVector FrameID = Frame->frameID();
        if (FrameID == GenreID)
            FrameID = "TCON";
        if (FrameID == "APIC")
            continue;
        QString Element = FrameDescription(FrameID);
        QString Value;
        if (FrameID == "TXXX") {
            const auto* UserText = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(Frame);
            Value = UserText != nullptr ? UserTextFrameText(*UserText) : FrameText(Frame);
            const qsizetype Break = Value.indexOf(QStringLiteral("\r\n"));
            if (Break >= 0) {
                Element = Value.left(Break);
                Value = Value.mid(Break + 2);
            }
        } else if (FrameID == "COMM") {
            Value = FComment;
        } else {
            Value = FirstFrameText(Tag, Frame->frameID());
        }
        AddTag(Element, Value);
    }

    const TagLib::ID3v2::FrameList& Pictures = Tag.frameList("APIC");
    if (!Pictures.isEmpty()) {
        if (const auto* Picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(Pictures.front())) {
            FCoverDescription = ToQString(Picture->description());
            FCoverType = static_cast<int>(Picture->type());
            if (IsJPEGMimeType(ToQString(Picture->mimeType())))
                FJPEGPicture.LoadFromData(ToQByteArray(Picture->picture()));
        }
    }
    return true;
}

bool TTagHandler::WriteID3Tag(const QString& FileName, TID3Container Container)
{
    // The stream outlives the TagLib file that uses it; every write through it is checked.
    TCheckedFileStream Stream(NativeName(FileName));
    if (!Stream.isOpen()) {
        FWriteError = Stream.Error();
        return false;
    }
    const auto Saved = [&](bool Result) {
        FWriteError = Stream.Close();
        return Result && FWriteError == 0;
    };
    std::unique_ptr<TagLib::MPEG::File> MPEGFile;
    std::unique_ptr<TagLib::RIFF::WAV::File> WaveFile;
    TagLib::ID3v2::Tag* Tag = nullptr;
    if (Container == TID3Container::MPEG) {
        MPEGFile = std::make_unique<TagLib::MPEG::File>(&Stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!MPEGFile->isValid())
            return false;
        Tag = MPEGFile->ID3v2Tag(true);
    } else {
        WaveFile = std::make_unique<TagLib::RIFF::WAV::File>(&Stream, false);
        if (!WaveFile->isValid())
            return false;
        Tag = WaveFile->ID3v2Tag();
    }
    if (Tag == nullptr)
        return false;
    RemoveAllFrames(*Tag);

    // MP3 texts are UTF-16. WAVE texts are 8-bit (Latin-1) when they fit in it and UTF-16 when they do not, so no
    // character is lost.
    const auto Encoding = [Container](const QString& Text) {
        if (Container == TID3Container::WAVE && FitsLatin1(Text))
            return TagLib::String::Latin1;
        return TagLib::String::UTF16;
    };
    const auto AddText = [&](const char* FrameID, const QString& Text) {
        if (Text.isEmpty())
            return;
        auto* Frame = new TagLib::ID3v2::TextIdentificationFrame(FrameID, Encoding(Text));
        Frame->setText(ToTagLibString(Text));
        Tag->addFrame(Frame);
    };
    AddText("TIT2", FTitle);
    AddText("TPE1", FArtist);
    AddText("TPE2", FAlbumArtist);
    AddText("TALB", FAlbum);
    AddText("TYER", FYear);
    if (Container == TID3Container::MPEG && !FComment.isEmpty()) {
        auto* Frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
        // A comment read from a tag of another kind has no language; "XXX" is ID3v2's own "unknown language".
        Frame->setLanguage(FLanguageID.size() == 3 ? ToByteVector(FLanguageID) : TagLib::ByteVector("XXX"));
        Frame->setDescription(ToTagLibString(FCommentDescription));
        Frame->setText(ToTagLibString(FComment));
        Tag->addFrame(Frame);
    }
    if (FTrack != 0)
        AddText("TRCK", QString::number(FTrack));
    AddText("TCON", FGenre);

    if (FJPEGPicture.Width() > 0) {
        auto* Frame = new TagLib::ID3v2::AttachedPictureFrame();
        Frame->setTextEncoding(Encoding(FCoverDescription));
        Frame->setMimeType("image/jpeg");
        Frame->setDescription(ToTagLibString(FCoverDescription));
        Frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(PictureType(FCoverType)));
        Frame->setPicture(ToByteVector(FJPEGPicture.Data()));
        Tag->addFrame(Frame);
    }

    // ID3v2.3: TYER is a frame of that version, and it is the version players read most widely.
    bool Result = false;
    if (MPEGFile) {
        Result = MPEGFile->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3,
                                TagLib::File::DoNotDuplicate);
        MPEGFile.reset();
    } else {
        Result = WaveFile->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
        WaveFile.reset();
    }
    return Saved(Result);
}
