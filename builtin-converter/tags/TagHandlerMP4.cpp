// The MP4 side of the tag handler: the metadata item list ("ilst") of ".m4a" files.
//
// TagLib opens the file and finds the item list; the items themselves are read here from their atoms, because
// TagLib's item map is sorted by name, folds the numeric genre "gnre" into a text genre and keeps only the last
// picture atom, while the entries follow the file's own order and name each atom as it is stored.

#include "TagHandler.h"

#include "TagHandlerSupport.h"

#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/tfilestream.h>

using namespace TagHandlerSupport;

namespace {

struct TDataBlock {
    quint32 Type = 0; // the well-known type: 1 UTF-8, 2 UTF-16, 21 signed and 22 unsigned big-endian integer
    QByteArray Bytes;
};

// One atom of the item list: its four-character identifier, the name of a freeform ("----") atom and its data
// blocks in stored order.
struct TItemAtom {
    QString Identifier;
    QString FreeformName;
    QList<TDataBlock> Data;
};

quint64 ReadBigEndian(const char* Bytes, int Count)
{
    quint64 Value = 0;
    for (int Index = 0; Index < Count; ++Index)
        Value = (Value << 8) | static_cast<unsigned char>(Bytes[Index]);
    return Value;
}

// Walks the child atoms of Bytes[Begin, End), calling Visit(type, payload) for each whole one. A child that claims
// more room than there is ends the walk.
template <class TVisit> void ForEachChildAtom(const QByteArray& Bytes, qsizetype Begin, qsizetype End, TVisit Visit)
{
    qsizetype Position = Begin;
    while (End - Position >= 8) {
        const char* Header = Bytes.constData() + Position;
        quint64 Size = ReadBigEndian(Header, 4);
        qsizetype HeaderSize = 8;
        if (Size == 1) {
            if (End - Position < 16)
                return;
            Size = ReadBigEndian(Header + 8, 8);
            HeaderSize = 16;
        } else if (Size == 0) {
            Size = static_cast<quint64>(End - Position);
        }
        if (Size < static_cast<quint64>(HeaderSize) || Size > static_cast<quint64>(End - Position))
            return;
        const QByteArray Type = Bytes.mid(Position + 4, 4);
        Visit(Type, Bytes.mid(Position + HeaderSize, static_cast<qsizetype>(Size) - HeaderSize));
        Position += static_cast<qsizetype>(Size);
    }
}

TItemAtom ParseItemAtom(const QByteArray& Identifier, const QByteArray& Bytes)
{
    TItemAtom Item;
    Item.Identifier = QString::fromLatin1(Identifier);
    ForEachChildAtom(Bytes, 0, Bytes.size(), [&Item](const QByteArray& Type, const QByteArray& Payload) {
        // "data": version (1 byte), type (3 bytes), locale (4 bytes), value. "name": version and flags, then text.
        if (Type == "data" && Payload.size() >= 8)
            Item.Data.append(
                TDataBlock{static_cast<quint32>(ReadBigEndian(Payload.constData(), 4) & 0xFFFFFF), Payload.mid(8)});
        else if (Type == "name" && Payload.size() >= 4)
            Item.FreeformName = QString::fromUtf8(Payload.mid(4));
    });
    return Item;
}

QString BlockText(const TDataBlock& Block)
{
    switch (Block.Type) {
    case 1:
        return QString::fromUtf8(Block.Bytes);
    case 2: {
        QString Text;
        for (qsizetype Index = 0; Index + 1 < Block.Bytes.size(); Index += 2)
            Text.append(QChar(static_cast<char16_t>(ReadBigEndian(Block.Bytes.constData() + Index, 2))));
        return Text;
    }
    case 0:
    case 21:
    case 22: {
        const qsizetype Size = Block.Bytes.size();
        if (Size != 1 && Size != 2 && Size != 4 && Size != 8)
            return QString();
        const quint64 Raw = ReadBigEndian(Block.Bytes.constData(), static_cast<int>(Size));
        if (Block.Type == 22)
            return QString::number(Raw);
        // Sign-extend from the stored width.
        const int Shift = 64 - static_cast<int>(Size) * 8;
        return QString::number(static_cast<qint64>(Raw << Shift) >> Shift);
    }
    default:
        return QString();
    }
}

QString ItemText(const TItemAtom& Item)
{
    return Item.Data.isEmpty() ? QString() : BlockText(Item.Data.front());
}

// The 16-bit big-endian number at Offset of the first data block; 0 when the block is too short.
int ItemNumber(const TItemAtom& Item, qsizetype Offset)
{
    if (Item.Data.isEmpty() || Item.Data.front().Bytes.size() < Offset + 2)
        return 0;
    return static_cast<int>(ReadBigEndian(Item.Data.front().Bytes.constData() + Offset, 2));
}

const TItemAtom* FirstItem(const QList<TItemAtom>& Items, const QString& Identifier)
{
    for (const TItemAtom& Item : Items)
        if (Item.Identifier == Identifier)
            return &Item;
    return nullptr;
}

QString FirstItemText(const QList<TItemAtom>& Items, const QString& Identifier)
{
    const TItemAtom* Item = FirstItem(Items, Identifier);
    return Item != nullptr ? ItemText(*Item) : QString();
}

QString ElementName(const QString& Identifier)
{
    static const std::pair<QString, QString> Names[] = {
        {QStringLiteral("\u00A9des"), QStringLiteral("Description")},
        {QStringLiteral("\u00A9nam"), QStringLiteral("Title")},
        {QStringLiteral("\u00A9alb"), QStringLiteral("Album")},
        {QStringLiteral("disk"), QStringLiteral("Disc")},
        {QStringLiteral("trkn"), QStringLiteral("Track")},
        {QStringLiteral("\u00A9ART"), QStringLiteral("Artist")},
        {QStringLiteral("cprt"), QStringLiteral("Copyright")},
        {QStringLiteral("\u00A9day"), QStringLiteral("Year")},
        {QStringLiteral("aART"), QStringLiteral("Album Artist")},
    };
    for (const auto& [Atom, Element] : Names)
        if (Atom == Identifier)
            return Element;
    return Identifier;
}

} // namespace

bool TTagHandler::ReadTagsFromMP4File(const QString& FileName)
{
    const QByteArray Name = NativeName(FileName);
    TagLib::FileStream Stream(Name.constData(), true);
    if (!Stream.isOpen())
        return false;
    TagLib::MP4::File File(&Stream, false);
    if (!File.isValid() || !File.hasMP4Tag())
        return false;
    TagLib::MP4::Atoms Atoms(&File);
    TagLib::MP4::Atom* ItemList = Atoms.find("moov", "udta", "meta", "ilst");
    if (ItemList == nullptr)
        return false;

    QList<TItemAtom> Items;
    for (const TagLib::MP4::Atom* Child : ItemList->children) {
        if (Child->length <= 0)
            continue;
        File.seek(Child->offset);
        const QByteArray Bytes = ToQByteArray(File.readBlock(static_cast<unsigned long>(Child->length)));
        // The atom's own header comes first: 8 bytes, or 16 with a 64-bit size.
        const qsizetype HeaderSize = Bytes.size() >= 4 && ReadBigEndian(Bytes.constData(), 4) == 1 ? 16 : 8;
        if (Bytes.size() < HeaderSize)
            continue;
        Items.append(ParseItemAtom(ToQByteArray(Child->name), Bytes.mid(HeaderSize)));
    }

    FTitle = FirstItemText(Items, QStringLiteral("\u00A9nam"));
    FArtist = FirstItemText(Items, QStringLiteral("\u00A9ART"));
    FAlbumArtist = FirstItemText(Items, QStringLiteral("aART"));
    FAlbum = FirstItemText(Items, QStringLiteral("\u00A9alb"));
    FYear = FirstItemText(Items, QStringLiteral("\u00A9day"));
    FComment = FirstItemText(Items, QStringLiteral("\u00A9cmt"));
    const TItemAtom* TrackItem = FirstItem(Items, QStringLiteral("trkn"));
    FTrack = TrackItem != nullptr ? ItemNumber(*TrackItem, 2) : 0;
    const TItemAtom* DiscItem = FirstItem(Items, QStringLiteral("disk"));
    FDisc = DiscItem != nullptr ? ItemNumber(*DiscItem, 2) : 0;
    FGenre = FirstItemText(Items, QStringLiteral("\u00A9gen"));
    if (FGenre.isEmpty()) {
        if (const TItemAtom* GenreItem = FirstItem(Items, QStringLiteral("gnre")))
            FGenre = MP4Genre(ItemNumber(*GenreItem, 0));
    }

    for (const TItemAtom& Item : Items) {
        if (Item.Identifier == QLatin1String("covr")) {
            // Every JPEG picture atom is tried in turn, so the last one that decodes is kept.
            if (!Item.Data.isEmpty() && Item.Data.front().Bytes.startsWith("\xFF\xD8")) {
                TJPEGPicture Picture;
                if (Picture.LoadFromData(Item.Data.front().Bytes))
                    FJPEGPicture = Picture;
            }
            continue;
        }
        if (Item.Identifier == QLatin1String("gnre"))
            AddTag(QStringLiteral("Genre"), MP4Genre(ItemNumber(Item, 0)));
        else if (Item.Identifier == QLatin1String("----"))
            AddTag(Item.FreeformName, ItemText(Item));
        else if (Item.Identifier == QLatin1String("disk"))
            AddTag(ElementName(Item.Identifier), QString::number(FDisc));
        else if (Item.Identifier == QLatin1String("trkn"))
            AddTag(ElementName(Item.Identifier), QString::number(FTrack));
        else
            AddTag(ElementName(Item.Identifier), ItemText(Item));
    }
    return true;
}
