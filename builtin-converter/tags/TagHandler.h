#pragma once
// The built-in converter's tag handler: reads the tags of one audio file into uniform fields, a list of
// element-value entries and a JPEG picture, and writes the uniform fields and the picture into another file.
// TagLib does the container work; QImage decides whether a picture is a usable JPEG.

#include "JPEGPicture.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace basstessaro {
// One element-value entry of a tag, as the converter interface enumerates them. In the converter library's own
// namespace: the program that loads the library has a tag entry of its own under the same name.
struct TTag {
    QString Element;
    QString Value;
};
} // namespace basstessaro

// Ownership and threads: one handler serves one reading and at most one writing; callers create a new one each time
// and own it. It holds no TagLib object between calls: each reading or writing opens the file, does its work and
// closes it again. A handler is used by one thread at a time; separate handlers may run on separate threads at once.
// Sources are opened read-only, so reading can never change a user's file.
class TTagHandler {
public:
    TTagHandler();
    virtual ~TTagHandler();
    TTagHandler(const TTagHandler&) = delete;
    TTagHandler& operator=(const TTagHandler&) = delete;

    // Clears the uniform fields and the picture, then reads with the reader for the file's extension (".flac",
    // ".ogg", ".wav", ".mp3", ".aiff", ".aif", ".m4a", any case). False for other extensions. Entries are appended
    // to TagList, which is not emptied first.
    bool ReadTagsFromFile(const QString& FileName);
    bool ReadTagsFromFLACFile(const QString& FileName);
    bool ReadTagsFromOGGFile(const QString& FileName);
    bool ReadTagsFromWAVFile(const QString& FileName);
    bool ReadTagsFromMP3File(const QString& FileName);
    bool ReadTagsFromAIFFFile(const QString& FileName);
    bool ReadTagsFromMP4File(const QString& FileName);

    // Replaces the tag of an existing ".mp3", ".ogg", ".flac" or ".wav" file with the uniform fields and the
    // picture. True when the tag was saved; false for other extensions and for files TagLib cannot open or save.
    // Every read and write of the file is checked: when one failed (a full disk, say), the result is false and
    // LastWriteError() gives its errno (0 when no read or write failed); the file is then damaged and must not be
    // used.
    bool WriteTagsToFile(const QString& FileName);
    int LastWriteError() const { return FWriteError; }

    // Sets the uniform fields from the XML text that XML() builds. False, with nothing changed, for an empty or
    // malformed text.
    bool ReadTagsFromXML(const QString& S);
    QString XML() const;
    void SetXML(const QString& S) { ReadTagsFromXML(S); }

    QString Title() const { return FTitle; }
    void SetTitle(const QString& Value) { FTitle = Value; }
    QString Artist() const { return FArtist; }
    void SetArtist(const QString& Value) { FArtist = Value; }
    QString AlbumArtist() const { return FAlbumArtist; }
    void SetAlbumArtist(const QString& Value) { FAlbumArtist = Value; }
    QString Album() const { return FAlbum; }
    void SetAlbum(const QString& Value) { FAlbum = Value; }
    QString Year() const { return FYear; }
    void SetYear(const QString& Value) { FYear = Value; }
    QString Comment() const { return FComment; }
    void SetComment(const QString& Value) { FComment = Value; }
    int Track() const { return FTrack; }
    void SetTrack(int Value) { FTrack = Value; }
    QString Genre() const { return FGenre; }
    void SetGenre(const QString& Value) { FGenre = Value; }
    int Disc() const { return FDisc; }
    void SetDisc(int Value) { FDisc = Value; }
    int CoverType() const { return FCoverType; }
    void SetCoverType(int Value) { FCoverType = Value; }
    QString CoverDescription() const { return FCoverDescription; }
    void SetCoverDescription(const QString& Value) { FCoverDescription = Value; }
    QString CommentDescription() const { return FCommentDescription; }
    void SetCommentDescription(const QString& Value) { FCommentDescription = Value; }
    // Language code of the ID3v2 comment: three 8-bit characters, or empty when none was read.
    QByteArray LanguageID() const { return FLanguageID; }
    void SetLanguageID(const QByteArray& Value) { FLanguageID = Value; }
    const TJPEGPicture& AlbumArt() const { return FJPEGPicture; }
    void SetAlbumArt(const TJPEGPicture& Value) { FJPEGPicture = Value; }
    const QList<basstessaro::TTag>& TagList() const { return FTagList; }
    void SetTagList(const QList<basstessaro::TTag>& Value) { FTagList = Value; }

private:
    enum class TID3Container { MPEG, WAVE, AIFF };

    void ClearUniformFields();
    bool ReadTagsFromID3File(const QString& FileName, TID3Container Container);
    bool WriteID3Tag(const QString& FileName, TID3Container Container);
    bool WriteXiphTag(const QString& FileName, bool IsFLAC);
    void AddTag(const QString& Element, const QString& Value);

    QString FTitle;
    QString FArtist;
    QString FAlbumArtist;
    QString FAlbum;
    QString FYear;
    QString FComment;
    int FTrack = 0;
    QString FGenre;
    int FDisc = 0;
    TJPEGPicture FJPEGPicture;
    int FCoverType = 0;
    QString FCoverDescription;
    QByteArray FLanguageID;
    QString FCommentDescription;
    QList<basstessaro::TTag> FTagList;
    int FWriteError = 0;
};
