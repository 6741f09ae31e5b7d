// The Vorbis-comment side of the tag handler: FLAC files, and Ogg files holding Vorbis or Opus.

#include "TagHandler.h"

#include "TagHandlerSupport.h"

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <initializer_list>
#include <memory>

using basstessaro::TTag;
using namespace TagHandlerSupport;

namespace {

// The text of the first field with one of these names, trying them in order: later names stand in when the earlier
// ones are absent or empty.
QString FieldText(const TagLib::Ogg::XiphComment& Comment, std::initializer_list<const char*> Names)
{
    const TagLib::Ogg::FieldListMap& Fields = Comment.fieldListMap();
    for (const char* Name : Names) {
        const auto Field = Fields.find(Name);
        if (Field != Fields.end() && !Field->second.isEmpty()) {
            const QString Text = ToQString(Field->second.front());
            if (!Text.isEmpty())
                return Text;
        }
    }
    return QString();
}

// Ogg files with the ".ogg" extension hold Vorbis or Opus; whichever TagLib recognises gives the comment.
std::unique_ptr<TagLib::Ogg::File> OpenOggFile(TagLib::IOStream* Stream, TagLib::Ogg::XiphComment*& Comment)
{
    Comment = nullptr;
    auto Vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(Stream, false);
    if (Vorbis->isValid()) {
        Comment = Vorbis->tag();
        return Vorbis;
    }
    Vorbis.reset();
    auto Opus = std::make_unique<TagLib::Ogg::Opus::File>(Stream, false);
    if (Opus->isValid()) {
        Comment = Opus->tag();
        return Opus;
    }
    return nullptr;
}

// One entry per field name, in the order TagLib lists the names, with the name's first value. Pictures travel as
// the picture, not as entries of encoded text.
void AppendFieldEntries(const TagLib::Ogg::XiphComment& Comment, QList<TTag>& Entries)
{
    for (const auto& [Name, Values] : Comment.fieldListMap()) {
        const QString Element = ToQString(Name);
        if (Element.isEmpty() || Values.isEmpty())
            continue;
        Entries.append(TTag{Element, ToQString(Values.front())});
    }
}

} // namespace

bool TTagHandler::ReadTagsFromFLACFile(const QString& FileName)
{
    const QByteArray Name = NativeName(FileName);
    TagLib::FileStream Stream(Name.constData(), true);
    if (!Stream.isOpen())
        return false;
    TagLib::FLAC::File File(&Stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!File.isValid() || !File.hasXiphComment())
        return false;
    const TagLib::Ogg::XiphComment& Comment = *File.xiphComment(false);

    FTitle = FieldText(Comment, {"TITLE"});
    FArtist = FieldText(Comment, {"ARTIST"});
    FAlbumArtist = FieldText(Comment, {"ALBUMARTIST"});
    FAlbum = FieldText(Comment, {"ALBUM"});
    FYear = FieldText(Comment, {"DATE"});
    FComment = FieldText(Comment, {"COMMENT"});
    FTrack = TrackNumber(FieldText(Comment, {"TRACKNUMBER"}));
    FGenre = FieldText(Comment, {"GENRE"});
    // DISCNUMBER is the standard name; DISC is what this handler's writer once used and other taggers still do.
    FDisc = TrackNumber(FieldText(Comment, {"DISC", "DISCNUMBER"}));
    AppendFieldEntries(Comment, FTagList);

    // Only the first picture block counts; its type and description stay unread, so a copy carries type 0.
    const TagLib::List<TagLib::FLAC::Picture*> Pictures = File.pictureList();
    if (!Pictures.isEmpty() && IsJPEGMimeType(ToQString(Pictures.front()->mimeType())))
        FJPEGPicture.LoadFromData(ToQByteArray(Pictures.front()->data()));
    return true;
}

bool TTagHandler::ReadTagsFromOGGFile(const QString& FileName)
{
    const QByteArray Name = NativeName(FileName);
    TagLib::FileStream Stream(Name.constData(), true);
    if (!Stream.isOpen())
        return false;
    TagLib::Ogg::XiphComment* Comment = nullptr;
    const std::unique_ptr<TagLib::Ogg::File> File = OpenOggFile(&Stream, Comment);
    if (!File || Comment == nullptr)
        return false;

    // The short names come first; the standard Vorbis names stand in when they are absent, so files from other
    // taggers and from this handler's writer keep their year, track and disc.
    FTitle = FieldText(*Comment, {"TITLE"});
    FArtist = FieldText(*Comment, {"ARTIST"});
    FAlbumArtist = FieldText(*Comment, {"ALBUMARTIST"});
    FAlbum = FieldText(*Comment, {"ALBUM"});
    FYear = FieldText(*Comment, {"YEAR", "DATE"});
    FComment = FieldText(*Comment, {"COMMENT"});
    FTrack = TrackNumber(FieldText(*Comment, {"TRACK", "TRACKNUMBER"}));
    FGenre = FieldText(*Comment, {"GENRE"});
    FDisc = TrackNumber(FieldText(*Comment, {"DISC", "DISCNUMBER"}));
    AppendFieldEntries(*Comment, FTagList);

    const TagLib::List<TagLib::FLAC::Picture*> Pictures = Comment->pictureList();
    if (!Pictures.isEmpty()) {
        const TagLib::FLAC::Picture& Picture = *Pictures.front();
        FCoverDescription = ToQString(Picture.description());
        if (IsJPEGMimeType(ToQString(Picture.mimeType())))
            FJPEGPicture.LoadFromData(ToQByteArray(Picture.data()));
    }
    return true;
}

bool TTagHandler::WriteXiphTag(const QString& FileName, bool IsFLAC)
{
    // The stream outlives the TagLib file that uses it; every write through it is checked.
    TCheckedFileStream Stream(NativeName(FileName));
    if (!Stream.isOpen()) {
        FWriteError = Stream.Error();
        return false;
    }
    std::unique_ptr<TagLib::FLAC::File> FLACFile;
    std::unique_ptr<TagLib::Ogg::File> OggFile;
    TagLib::Ogg::XiphComment* Comment = nullptr;
    if (IsFLAC) {
        FLACFile = std::make_unique<TagLib::FLAC::File>(&Stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!FLACFile->isValid())
            return false;
        Comment = FLACFile->xiphComment(true);
        FLACFile->removePictures();
    } else {
        OggFile = OpenOggFile(&Stream, Comment);
        if (!OggFile)
            return false;
    }
    if (Comment == nullptr)
        return false;
    Comment->removeAllFields();
    Comment->removeAllPictures();

    // The standard Vorbis comment names, which players and both readers above understand.
    const auto AddField = [Comment](const char* FieldName, const QString& Text) {
        if (!Text.isEmpty())
            Comment->addField(FieldName, ToTagLibString(Text), true);
    };
    AddField("TITLE", FTitle);
    AddField("ARTIST", FArtist);
    AddField("ALBUMARTIST", FAlbumArtist);
    AddField("ALBUM", FAlbum);
    AddField("DATE", FYear);
    AddField("COMMENT", FComment);
    if (FTrack != 0)
        AddField("TRACKNUMBER", QString::number(FTrack));
    AddField("GENRE", FGenre);
    if (FDisc != 0)
        AddField("DISCNUMBER", QString::number(FDisc));

    if (FJPEGPicture.Width() > 0) {
        auto* Picture = new TagLib::FLAC::Picture();
        Picture->setData(ToByteVector(FJPEGPicture.Data()));
        Picture->setType(static_cast<TagLib::FLAC::Picture::Type>(PictureType(FCoverType)));
        Picture->setMimeType("image/jpeg");
        Picture->setDescription(ToTagLibString(FCoverDescription));
        Picture->setWidth(FJPEGPicture.Width());
        Picture->setHeight(FJPEGPicture.Height());
        Picture->setColorDepth(FJPEGPicture.ColourDepth());
        Picture->setNumColors(0);
        // Both take ownership of the picture.
        if (FLACFile)
            FLACFile->addPicture(Picture);
        else
            Comment->addPicture(Picture);
    }
    const bool Result = FLACFile ? FLACFile->save() : OggFile->save();
    FLACFile.reset();
    OggFile.reset();
    FWriteError = Stream.Close();
    return Result && FWriteError == 0;
}
