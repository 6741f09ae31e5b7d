/*
 * Implements a converter interface over an audio engine: codec lists and settings widgets, tag
 * reading and writing, audio properties, whole-file conversion on a worker thread, and block-wise
 * decoding. A conversion runs in a thread object that shares a lock and message lists with this
 * instance; the caller polls for progress and messages, and the thread's end step retires it.
 * Decoding keeps one source stream open, with a mixer in front of it when the caller wants another
 * rate or channel count. Tag and panel calls keep state between calls too, so their order matters.
 */
#include "BuiltinConverter.h"

#include "AudioEngine.h"
#include "CodecSettingsDialog.h"
#include "ConverterOutput.h"
#include "SettingsPanel.h"
#include "TagHandler.h"
#include "VendorAddress.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using namespace basstessaro;

namespace {

// Both flag sets need AUDIO_NAME_UTF16 because OpenStream passes the file name as UTF-16.
constexpr uint32_t DecodeFlags = AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE;                       // 0x80200000
constexpr uint32_t PropertyFlags = AUDIO_NAME_UTF16 | AUDIO_SAMPLE_LOOP | AUDIO_SPEAKER_FRONT; // property reader

// Description stays null for encoders, since DACGetEncoder hands out only name and extension.
struct TCodecRow {
    const char* Name;
    const char* Extension;
    const char* Description;
};

const TCodecRow Encoders[] = {
    {"mp3 (Lame)", ".mp3", nullptr},
    {"Flac", ".flac", nullptr},
    {"ogg vorbis", ".ogg", nullptr},
};

// One row per extension, so a decoder name repeats. The order is the index order callers see in
// DACGetDecoder.
const TCodecRow Decoders[] = {
    {"Aiff", ".aif", "AIFF"},
    {"Aiff", ".aiff", "AIFF"},
    {"Aiff", ".aifc", "AIFC"},
    {"FLAC", ".flac", "FLAC"},
    {"m4a", ".m4a", "mp4 Audio"},
    {"m4a", ".mp4", "mp4"},
    {"mp3", ".mp3", "MPEG-1 Layer 3"},
    {"mp3", ".mp2", "MPEG-1 Layer 2"},
    {"mp3", ".m2a", "MPEG-1 Layer 2"},
    {"mp3", ".mpga", "MPEG Audio"},
    {"mp3", ".mpa", "MPEG Audio"},
    {"mp3", ".mpx", "MPEG X"},
    {"mp3", ".mpg", "MPEG"},
    {"mp3", ".mp1", "MPEG-1 Layer 1"},
    {"mp3", ".mpeg", "MPEG"},
    {"Ogg Vorbis", ".ogg", "Ogg Vorbis"},
    {"Ogg Vorbis", ".oga", "Ogg Vorbis"},
    {"Wave", ".wav", "Wave"},
};

// FLAC has an open function of its own, chosen by the suffix in any letter case, not by the file's
// content. Returns 0 when the file cannot be opened, which callers test for.
HSTREAM OpenStream(const QString& FileName, uint32_t Flags)
{
    const bool flac = QFileInfo(FileName).suffix().compare(QLatin1String("flac"), Qt::CaseInsensitive) == 0;
    return (flac ? DecoderStreamOpenFlac : DecoderStreamOpen)(false, FileName.utf16(), 0, 0, Flags);
}

// Describes 16-bit PCM, the format DADDecodeBlock delivers. The block size has to be set before
// the byte rate that uses it: 44100 Hz stereo gives 4 bytes a frame and 176400 bytes a second.
void FillPCMFormat(WAVEFORMATEX& Format, uint32_t Rate, uint32_t Channels)
{
    Format.wFormatTag = DAC_WAVE_FORMAT_PCM;
    Format.nChannels = uint16_t(Channels);
    Format.nSamplesPerSec = Rate;
    Format.wBitsPerSample = 16;
    Format.nBlockAlign = uint16_t(Channels * 2);
    Format.nAvgBytesPerSec = Rate * Format.nBlockAlign;
    Format.cbSize = 0;
}

// Widgets need a QApplication and its thread: the library is also loaded by headless processes and called from
// worker threads, where a dialog would abort the process.
bool WidgetsAvailable()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // The cast gives null both without an application and with one that has no widgets, so the
    // thread comparison after it never touches a null pointer.
    return qobject_cast<const QApplication*>(application) && QThread::currentThread() == application->thread();
}

// Handle must be the channel the byte count belongs to, as the conversion depends on its format.
// Fractions are dropped (1.9996 s gives 1999), and a zero or negative result from the engine
// becomes 0.
int64_t Milliseconds(uint32_t Handle, uint64_t Bytes)
{
    const double seconds = ChannelBytesToSeconds(Handle, Bytes);
    return seconds > 0 ? int64_t(std::trunc(seconds * 1000)) : 0;
}

} // namespace

// FSelf is a shared cell holding this instance's address. A conversion's end step keeps the cell
// alive and looks in it to learn whether the instance still exists.
TBuiltinConverter::TBuiltinConverter()
    : FShared(std::make_shared<TConversionShared>()), FSelf(std::make_shared<TBuiltinConverter*>(this))
{
    // Only the upper 16 bits have to match, so 0x02040000 to 0x0204FFFF are accepted. With any
    // other version, the conversion, property and decoder calls return before they use the engine.
    FAudioEngineLoaded = (AudioEngineVersion() >> 16) == 0x0204;
}

TBuiltinConverter::~TBuiltinConverter()
{
    {
        // The end step takes the same lock before it reads FSelf. It therefore either finishes
        // with a live instance or finds null and leaves the members alone.
        std::lock_guard guard(FShared->Lock);
        *FSelf = nullptr;
        if (FConversionThread)
            FConversionThread->SetStopRequested();
    }
    // The thread is told to stop and left to end on its own; it holds nothing of this instance but the shared
    // message lists, so there is nothing to wait for here.
    FreeEmbeddedPanel();
    // The mixer goes before the decoder it draws from.
    if (FMixer)
        ChannelFree(FMixer);
    if (FDecoder)
        ChannelFree(FDecoder);
}

// Run at first use rather than in the constructor, so an instance used only for tags or settings
// does not start the engine. Calls that open a stream must come through here first.
void TBuiltinConverter::InitialiseAudioEngine()
{
    if (!FAudioEngineInitialized) {
        AudioEngineInit(-1, 44100, 0, nullptr, nullptr);
        FAudioEngineInitialized = true;
    }
}

// Shows the settings dialog and waits for it. The return buffers are written only when the user
// confirms; after a cancel they keep what the caller had in them, and the result is still success.
int32_t TBuiltinConverter::DACShowSettings(const QString& Codec, const QString& Settings, char16_t* RetCodec,
                                           char16_t* RetSettings)
{
    if (!WidgetsAvailable())
        return DAC_RESULT_NOTHING;
    // Owned by the caller's active window as well: if that window goes while the dialog runs, it takes the dialog
    // with it, and the guard tells.
    const QPointer<TCodecSettingsDialog> form = new TCodecSettingsDialog(QApplication::activeWindow());
    for (const TCodecRow& encoder : Encoders)
        form->AddCodec(QString::fromLatin1(encoder.Name));
    form->SetCompression(Codec);
    form->SetSettings(Settings);
    const int result = form->ShowModal();
    // The dialog was destroyed together with its parent window, so there is nothing left to read
    // or delete.
    if (!form)
        return DAC_RESULT_SUCCESS;
    if (result == TCodecSettingsDialog::ModalResultOK) {
        DACWriteName(RetCodec, form->Compression());
        DACWriteText(RetSettings, form->Settings());
    }
    delete form.data();
    return DAC_RESULT_SUCCESS;
}

// Maps FSettingsCodec to the member that holds its panel. The names are compared in lower case, so
// FSettingsCodec must be stored that way. Null means a codec without a panel, or that none was
// named yet.
QPointer<TSettingsPanel>* TBuiltinConverter::EmbeddedPanel()
{
    if (FSettingsCodec == QLatin1String("mp3 (lame)"))
        return &FMp3SettingsPanel;
    if (FSettingsCodec == QLatin1String("wave"))
        return &FWaveSettingsPanel;
    if (FSettingsCodec == QLatin1String("ogg vorbis"))
        return &FOggSettingsPanel;
    if (FSettingsCodec == QLatin1String("flac"))
        return &FFlacSettingsPanel;
    return nullptr;
}

void TBuiltinConverter::FreeEmbeddedPanel()
{
    // All four fields are cleared, whichever codec is current. A panel already destroyed with its
    // parent window reads as null here, because QPointer follows the widget's deletion, so it is
    // not deleted twice.
    for (QPointer<TSettingsPanel>* field :
         {&FMp3SettingsPanel, &FWaveSettingsPanel, &FOggSettingsPanel, &FFlacSettingsPanel}) {
        if (TSettingsPanel* panel = field->data()) {
            // A widget may only be deleted on its own thread; from any other, its thread deletes it.
            if (QThread::currentThread() == panel->thread())
                delete panel;
            else
                panel->deleteLater();
        }
        *field = nullptr;
    }
}

int32_t TBuiltinConverter::DACShowSettingsOnForm(const QString& Codec, const QString& Settings, DAC_WINDOW OnForm,
                                                 int32_t X, int32_t Y)
{
    if (!WidgetsAvailable())
        return DAC_RESULT_NOTHING;
    // A panel embedded earlier goes first: the caller could never take it back once FSettingsCodec names another.
    FreeEmbeddedPanel();
    // Kept for DACRemoveSettings, which is given no codec name and finds the panel through this
    // one.
    FSettingsCodec = Codec.toLower();
    QPointer<TSettingsPanel>* field = EmbeddedPanel();
    if (!field || !OnForm)
        return DAC_RESULT_NOTHING;
    // OnForm must point to a QWidget, as the cast does not check it. The panel is also held in its
    // field, so that DACRemoveSettings can read it later.
    TSettingsPanel* panel = TSettingsPanel::Create(FSettingsCodec, static_cast<QWidget*>(OnForm));
    *field = panel;
    panel->move(X, Y);
    panel->SetSettings(Settings);
    panel->show();
    return DAC_RESULT_SUCCESS;
}

// Returns the embedded panel's settings and removes the panel. When there is none, or its window
// has taken it along, the caller gets an empty text and success.
int32_t TBuiltinConverter::DACRemoveSettings(DAC_WINDOW, char16_t* RetSettings)
{
    QString settings;
    if (QPointer<TSettingsPanel>* field = EmbeddedPanel(); field && *field) {
        if (!WidgetsAvailable())
            return DAC_RESULT_ERROR;
        // The settings are copied out first, because freeing the panel destroys the widget they
        // come from.
        settings = (*field)->Settings();
        FreeEmbeddedPanel();
    }
    return DACWriteText(RetSettings, settings) ? DAC_RESULT_SUCCESS : DAC_RESULT_ERROR;
}

// The answer is an error whether or not a message could be shown.
int32_t TBuiltinConverter::DACShowDSPSettings()
{
    if (WidgetsAvailable())
        QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Warning"),
                             QStringLiteral("The use of DSP's is only available when Sondexa Music Converter is "
                                            "installed. Please visit %1 for more information.")
                                 .arg(QLatin1String(VendorWebAddress)));
    return DAC_RESULT_ERROR;
}

// Callers list the encoders by counting up from 0 until they get DAC_RESULT_NOTHING: with three
// rows, 0 to 2 are valid and 3 ends the list.
int32_t TBuiltinConverter::DACGetEncoder(int32_t Index, char16_t* EncoderName, char16_t* Extension)
{
    if (Index < 0 || Index >= int32_t(std::size(Encoders)))
        return DAC_RESULT_NOTHING;
    if (!DACWriteName(EncoderName, QString::fromLatin1(Encoders[Index].Name)) ||
        !DACWriteName(Extension, QString::fromLatin1(Encoders[Index].Extension)))
        return DAC_RESULT_ERROR;
    return DAC_RESULT_SUCCESS;
}

int32_t TBuiltinConverter::DACGetDecoder(int32_t Index, char16_t* DecoderName, char16_t* Extension,
                                         char16_t* Description)
{
    if (Index < 0 || Index >= int32_t(std::size(Decoders)))
        return DAC_RESULT_NOTHING;
    if (!DACWriteName(DecoderName, QString::fromLatin1(Decoders[Index].Name)) ||
        !DACWriteName(Extension, QString::fromLatin1(Decoders[Index].Extension)) ||
        !DACWriteName(Description, QString::fromLatin1(Decoders[Index].Description)))
        return DAC_RESULT_ERROR;
    return DAC_RESULT_SUCCESS;
}

// Lists a file's tags one per call. Index 0 reads the file and fills the cached lists; higher
// indexes are answered from that cache without looking at FileName, so a listing must begin at 0.
// The cover follows the text tags: with five of them, 0 to 4 are text, 5 is the picture and 6 ends
// the list.
int32_t TBuiltinConverter::DACReadIDTag(const QString& FileName, int32_t Index, char16_t* Element, char16_t* Value,
                                        uint8_t* Data, int64_t* DataLen)
{
    if (Index == 0) {
        // Cleared before the read, so that a file that cannot be read does not leave the previous
        // file's tags for later indexes.
        FCoverDescription.clear();
        FCoverType = -1;
        FAlbumArt.clear();
        FTagElements.clear();
        FTagValues.clear();
        TTagHandler handler;
        if (!handler.ReadTagsFromFile(FileName))
            return DAC_RESULT_NOTHING;
        for (const TTag& tag : handler.TagList()) {
            FTagElements.append(tag.Element);
            FTagValues.append(tag.Value);
        }
        FCoverDescription =
            handler.CoverDescription().isEmpty() ? QStringLiteral("Album art") : handler.CoverDescription();
        // A picture without a width is not offered: FCoverType stays -1, which is the mark for no
        // cover.
        if (handler.AlbumArt().Width() > 0) {
            FCoverType = handler.CoverType();
            FAlbumArt = handler.AlbumArt().Data();
        }
    }
    const int32_t count = int32_t(FTagElements.size());
    if (Index >= 0 && Index < count) {
        DACWriteName(Element, FTagElements[Index]);
        DACWriteText(Value, FTagValues[Index]);
        return DAC_RESULT_SUCCESS;
    }
    // Also reached at index 0 when the file has a cover but no text tags.
    if (Index == count && FCoverType != -1) {
        DACWriteName(Element, FCoverDescription);
        // DataLen carries the buffer's capacity in and the picture's size out. Nothing is copied
        // in part: a missing or too small buffer gets length 0 and its own result code.
        if (DataLen && Data && *DataLen >= FAlbumArt.size()) {
            std::memcpy(Data, FAlbumArt.constData(), size_t(FAlbumArt.size()));
            *DataLen = FAlbumArt.size();
            return DAC_RESULT_SUCCESS;
        }
        if (DataLen)
            *DataLen = 0;
        return DAC_RESULT_PICTURE_TOO_LARGE;
    }
    return DAC_RESULT_NOTHING;
}

namespace {

// The uniform tag field an element name stands for, in the names the tag reader gives and their usual synonyms.
enum class TUniformField { None, Title, Artist, AlbumArtist, Album, Year, Comment, Genre, Track, Disc, Picture };

// Blanks around the name and letter case do not matter, so " Album_Artist " finds the album
// artist. "album art" is here because DACReadIDTag gives that name to a cover without a
// description, and a caller may pass it back for deletion.
TUniformField UniformField(const QString& Element)
{
    static const std::pair<const char*, TUniformField> Names[] = {
        {"title", TUniformField::Title},
        {"artist", TUniformField::Artist},
        {"album artist", TUniformField::AlbumArtist},
        {"albumartist", TUniformField::AlbumArtist},
        {"album_artist", TUniformField::AlbumArtist},
        {"album", TUniformField::Album},
        {"year", TUniformField::Year},
        {"date", TUniformField::Year},
        {"comment", TUniformField::Comment},
        {"genre", TUniformField::Genre},
        {"track", TUniformField::Track},
        {"tracknumber", TUniformField::Track},
        {"disc", TUniformField::Disc},
        {"discnumber", TUniformField::Disc},
        {"disk", TUniformField::Disc},
        {"picture", TUniformField::Picture},
        {"album art", TUniformField::Picture},
    };
    const QString Lower = Element.trimmed().toLower();
    for (const auto& [Name, Field] : Names)
        if (Lower == QLatin1String(Name))
            return Field;
    return TUniformField::None;
}

// Takes the digits at the start: "3/12" gives 3, "07" gives 7, and "A1" or an empty text gives 0.
int LeadingNumberOf(const QString& Text)
{
    int Value = 0;
    for (const QChar Character : Text.trimmed()) {
        // Stopping above 100000000 prevents overflow: the largest value that still takes a digit
        // becomes at most 1000000009, which fits an int.
        if (!Character.isDigit() || Value > 100000000)
            break;
        Value = Value * 10 + Character.digitValue();
    }
    return Value;
}

// An empty Value clears the field; for track and disc it becomes the number 0.
void SetUniformField(TTagHandler& Handler, TUniformField Field, const QString& Value)
{
    switch (Field) {
    case TUniformField::Title:
        Handler.SetTitle(Value);
        break;
    case TUniformField::Artist:
        Handler.SetArtist(Value);
        break;
    case TUniformField::AlbumArtist:
        Handler.SetAlbumArtist(Value);
        break;
    case TUniformField::Album:
        Handler.SetAlbum(Value);
        break;
    case TUniformField::Year:
        Handler.SetYear(Value);
        break;
    case TUniformField::Comment:
        Handler.SetComment(Value);
        break;
    case TUniformField::Genre:
        Handler.SetGenre(Value);
        break;
    case TUniformField::Track:
        Handler.SetTrack(LeadingNumberOf(Value));
        break;
    case TUniformField::Disc:
        Handler.SetDisc(LeadingNumberOf(Value));
        break;
    case TUniformField::Picture:
        // Value is ignored and an empty picture set, so this case can only remove the cover.
        // Storing one is done in DACWriteIDTag.
        Handler.SetAlbumArt(TJPEGPicture());
        break;
    case TUniformField::None:
        break;
    }
}

} // namespace

// Changes one element and keeps the others, by reading the tags, altering one and writing them all
// back. A positive DataLen makes it a picture, with Element as its description; otherwise Element
// names a text field.
int32_t TBuiltinConverter::DACWriteIDTag(const QString& FileName, const QString& Element, const QString& Value,
                                         const uint8_t* Data, const int64_t* DataLen)
{
    // A file without any tag reads as nothing: it starts from empty fields. A file the writer cannot take fails
    // when it is written.
    TTagHandler handler;
    handler.ReadTagsFromFile(FileName);
    const int64_t pictureSize = DataLen ? *DataLen : 0;
    if (pictureSize > 0) {
        TJPEGPicture picture;
        // The pointer and size are checked before the bytes are copied, and the data must load as
        // a picture. Any failure returns before the file is written.
        if (!Data || pictureSize > DAC_CAPACITY_PICTURE ||
            !picture.LoadFromData(QByteArray(reinterpret_cast<const char*>(Data), qsizetype(pictureSize))))
            return DAC_RESULT_ERROR;
        // An existing cover keeps its type when its picture is replaced. This must be asked before
        // the new picture is set, after which the album art would no longer be empty.
        if (handler.AlbumArt().IsEmpty())
            handler.SetCoverType(3); // front cover
        handler.SetAlbumArt(picture);
        handler.SetCoverDescription(Element);
    } else {
        const TUniformField field = UniformField(Element);
        // Picture is refused for text because SetUniformField would drop the cover instead of
        // storing the value.
        if (field == TUniformField::None || field == TUniformField::Picture)
            return DAC_RESULT_ERROR;
        SetUniformField(handler, field, Value);
    }
    return handler.WriteTagsToFile(FileName) ? DAC_RESULT_SUCCESS : DAC_RESULT_ERROR;
}

// Clears the named fields, or all of them when Elements is blank. Names are separated by
// semicolons or commas, as in "title; track".
int32_t TBuiltinConverter::DACDeleteIDTag(const QString& FileName, const QString& Elements)
{
    TTagHandler handler;
    handler.ReadTagsFromFile(FileName);
    if (Elements.trimmed().isEmpty()) {
        for (const TUniformField field :
             {TUniformField::Title, TUniformField::Artist, TUniformField::AlbumArtist, TUniformField::Album,
              TUniformField::Year, TUniformField::Comment, TUniformField::Genre, TUniformField::Track,
              TUniformField::Disc, TUniformField::Picture})
            SetUniformField(handler, field, QString());
    } else {
        for (const QString& element : Elements.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
            const TUniformField field = UniformField(element);
            // One unknown name fails the whole call. Fields cleared before it changed only the
            // handler, so the file stays as it was.
            if (field == TUniformField::None)
                return DAC_RESULT_ERROR;
            SetUniformField(handler, field, QString());
        }
    }
    return handler.WriteTagsToFile(FileName) ? DAC_RESULT_SUCCESS : DAC_RESULT_ERROR;
}

int32_t TBuiltinConverter::DACReadAudioProperties(const QString& FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms,
                                                  int64_t* FileSize, int64_t* bps)
{
    if (!FAudioEngineLoaded || !Wfx || !Lengthms || !FileSize || !bps)
        return DAC_RESULT_ERROR;
    InitialiseAudioEngine();
    const QString extension = QFileInfo(FileName).suffix().toLower();
    const QFileInfo file(FileName);
    if (!file.isFile() || !file.isReadable())
        return DAC_RESULT_ERROR;
    const int64_t size = file.size();
    const HSTREAM stream = OpenStream(FileName, PropertyFlags);
    if (!stream)
        return DAC_RESULT_ERROR;
    int32_t result = -1;
    const uint64_t length = ChannelGetLength(stream, AUDIO_POS_BYTE);
    // An unknown length counts as 0, which also leaves the bit rate at 0 and avoids the divisions
    // by the duration below.
    const uint64_t bytes = length == AUDIO_POSITION_ERROR ? 0 : length;
    const int64_t milliseconds = Milliseconds(stream, bytes);
    *FileSize = size;
    *Lengthms = milliseconds;
    *bps = 0;
    // Bits per second: bytes times 8, over milliseconds divided by 1000. FLAC uses the decoded
    // byte count, other files their size on disk. A FLAC file of 10 s that decodes to 1764000
    // bytes gives 1411200.
    if (milliseconds > 0)
        *bps = extension == QLatin1String("flac") ? int64_t(double(bytes) * 8000 / double(milliseconds))
                                                  : int64_t(double(size) * 8000 / double(milliseconds));
    TChannelInfo info{};
    if (ChannelGetInfo(stream, &info)) {
        Wfx->wFormatTag = DAC_WAVE_FORMAT_PCM;
        Wfx->nChannels = uint16_t(info.chans);
        Wfx->nSamplesPerSec = info.freq;
        // A source that reports no original resolution is described as 16-bit.
        Wfx->wBitsPerSample = uint16_t(info.origres ? info.origres : 16);
        Wfx->nBlockAlign = uint16_t(Wfx->nChannels * Wfx->wBitsPerSample / 8);
        if (milliseconds > 0)
            Wfx->nAvgBytesPerSec = uint32_t(double(bytes) * 1000 / double(milliseconds));
        // Only now is it a success: if the channel information is missing the result stays -1,
        // although size, length and bit rate have been filled in.
        result = 1;
    }
    ChannelFree(stream);
    return result;
}

// Starts a conversion and returns without waiting for it. An instance runs one at a time, and a
// second request is turned down until the end step has retired the first. The outcome is learned
// through DACGetProgress and the message calls.
int32_t TBuiltinConverter::DACConvertAudio(const QString& FromFile, const QString& ToFile, const QString& Compression,
                                           const QString& Settings)
{
    FConversionProgess = 0;
    if (!FAudioEngineLoaded)
        return DAC_RESULT_NOTHING;
    InitialiseAudioEngine();
    auto* thread = new TConversionThread(FShared, FAudioEngineLoaded);
    // Everything the thread needs is handed over before it starts, so later changes to the
    // instance's settings do not reach this conversion, except through the pause, priority and
    // cancel calls.
    thread->FromFile = FromFile;
    thread->ToFile = ToFile;
    thread->Compression = Compression;
    thread->Settings = Settings;
    thread->TagWriteThrough = FTagWriteThrough;
    // The end step: forget the thread and report the end, unless this instance is gone already.
    thread->OnEnd = [shared = FShared, self = FSelf](TConversionThread* ended) {
        // The captures are shared pointers, not this, because the conversion may outlive the
        // instance. Holding the lock keeps the destructor from running between the test and the
        // writes to the members.
        std::lock_guard endGuard(shared->Lock);
        TBuiltinConverter* instance = *self;
        // Comparing the pointers makes sure that only the thread the instance currently holds is
        // retired.
        if (instance && instance->FConversionThread == ended) {
            instance->FConversionThread = nullptr;
            instance->FConversionProgess = 100;
        }
    };
    {
        std::lock_guard guard(FShared->Lock);
        if (FConversionThread) {
            // This thread object was never started or stored, so it has no end step and is deleted
            // here.
            delete thread;
            return DAC_RESULT_NOTHING;
        }
        FConversionThread = thread;
    }
    // Started outside the lock: the start runs on the library's own thread, which also runs end steps that take it.
    try {
        thread->Start(FThreadPriority);
    } catch (...) {
        // No thread could be made: the instance must not stay busy with a conversion that never runs.
        std::lock_guard guard(FShared->Lock);
        // The guard above ended with its block, so the lock can be taken again here.
        FConversionThread = nullptr;
        delete thread;
        return DAC_RESULT_NOTHING;
    }
    return DAC_RESULT_SUCCESS;
}

int32_t TBuiltinConverter::DACGetProgress(int32_t* Position)
{
    {
        std::lock_guard guard(FShared->Lock);
        // 100 waits until the end step has retired the thread: a caller that starts its next conversion as soon
        // as it sees 100 must not be refused because the instance still holds the finished thread.
        if (FConversionThread)
            FConversionProgess = std::min(FConversionThread->Progress(), 99);
    }
    // With no conversion running this is the last stored value: 100 after one has ended, 0 if the
    // latest could not be started.
    if (Position)
        *Position = FConversionProgess;
    return DAC_RESULT_SUCCESS;
}

// A value outside the range is ignored and still reported as success. One inside it is kept for
// later conversions, even when it cannot be given now.
int32_t TBuiltinConverter::DACSetPriority(int32_t Priority)
{
    if (Priority < DAC_PRIORITY_NORMAL || Priority > DAC_PRIORITY_ABOVE_NORMAL)
        return DAC_RESULT_SUCCESS;
    FThreadPriority = Priority;
    // A priority that cannot be given is a failure the caller hears of, not one that passes quietly.
    std::lock_guard guard(FShared->Lock);
    // A running thread is changed at once; without one, the call only finds out whether the
    // priority could be reached.
    const bool given =
        FConversionThread ? FConversionThread->SetPriority(Priority) : TConversionThread::PriorityReachable(Priority);
    return given ? 1 : -1;
}

int32_t TBuiltinConverter::DACSetPause(int32_t Paused)
{
    std::lock_guard guard(FShared->Lock);
    if (!FConversionThread)
        return DAC_RESULT_NOTHING;
    // Only the low byte counts: 1 and -1 pause, 0 and 256 resume.
    FConversionThread->SetPaused((Paused & 0xFF) != 0);
    return DAC_RESULT_SUCCESS;
}

// Only asks the thread to stop. The instance stays busy until the end step runs, so a new
// conversion may still be refused just after this call.
int32_t TBuiltinConverter::DACSetCancelled()
{
    std::lock_guard guard(FShared->Lock);
    if (!FConversionThread)
        return DAC_RESULT_NOTHING;
    FConversionThread->SetStopRequested();
    return DAC_RESULT_SUCCESS;
}

int32_t TBuiltinConverter::DACSetTagWriteThrough(int32_t TagWriteThrough)
{
    // Read when a conversion is set up, so one that is already running keeps its old setting.
    FTagWriteThrough = TagWriteThrough > 0;
    return DAC_RESULT_SUCCESS;
}

// List selects the info or the error messages, so both calls share this code. The messages are
// joined with line breaks and removed, so each is handed out once.
int32_t TBuiltinConverter::TakeMessages(QStringList TConversionShared::*List, char16_t* Out)
{
    QString text;
    {
        // The lock covers only joining and clearing; the caller's buffer is written after it is
        // released.
        std::lock_guard guard(FShared->Lock);
        QStringList& messages = (*FShared).*List;
        if (messages.isEmpty())
            return DAC_RESULT_NOTHING;
        text = messages.join(QStringLiteral("\r\n"));
        messages.clear();
    }
    return DACWriteMessages(Out, text) ? 1 : -1;
}

int32_t TBuiltinConverter::DACGetLastInfo(char16_t* Info)
{
    return TakeMessages(&TConversionShared::InfoMessages, Info);
}

int32_t TBuiltinConverter::DACGetLastError(char16_t* Error)
{
    return TakeMessages(&TConversionShared::ErrorMessages, Error);
}

int32_t TBuiltinConverter::DADOpenFile(const QString& FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms)
{
    if (!pwfx || !Lengthms)
        return DAC_RESULT_ERROR;
    // pwfx is both request and answer, so the wishes are saved before the source's format
    // overwrites them. A zero means as in the source.
    const uint32_t requestedRate = pwfx->Format.nSamplesPerSec;
    const uint32_t requestedChannels = pwfx->Format.nChannels;
    // A decoder left open by an earlier call is closed first.
    DADCloseFile();
    FDecoder = 0;
    FMixer = 0;
    if (!FAudioEngineLoaded)
        return DAC_RESULT_NOTHING;
    InitialiseAudioEngine();
    FDecoder = OpenStream(FileName, DecodeFlags);
    if (!FDecoder) {
        Log(QStringLiteral("Error, could not open source file '%1'").arg(FileName), etERROR);
        return DAC_RESULT_NOTHING;
    }
    TChannelInfo info{};
    if (!ChannelGetInfo(FDecoder, &info))
        return DAC_RESULT_NOTHING;
    // The source's own format is the answer unless a mixer is set up below, which then replaces
    // it.
    FillPCMFormat(pwfx->Format, info.freq, info.chans);
    FDecoderChannels = info.chans;
    const uint64_t length = ChannelGetLength(FDecoder, AUDIO_POS_BYTE);
    *Lengthms = Milliseconds(FDecoder, length == AUDIO_POSITION_ERROR ? 0 : length);
    const uint32_t rate = requestedRate ? requestedRate : info.freq;
    const uint32_t channels = requestedChannels ? requestedChannels : info.chans;
    // Nothing to convert: FMixer stays 0 and DADDecodeBlock reads the decoder directly.
    if (rate == info.freq && channels == info.chans)
        return DAC_RESULT_SUCCESS;
    FMixer = MixerCreate(rate, channels, DecodeFlags);
    if (!FMixer) {
        Log(QStringLiteral("Error, could not open a sample rate converter for %1Hz, %2 channels")
                .arg(rate)
                .arg(channels),
            etERROR);
        return DAC_RESULT_ERROR;
    }
    MixerAddSource(FMixer, FDecoder, AUDIO_MIXER_DOWNMIX);
    FillPCMFormat(pwfx->Format, rate, channels);
    // Has to match the channel that is read, since DADDecodeBlock rounds its request to frames of
    // this many samples.
    FDecoderChannels = channels;
    return DAC_RESULT_SUCCESS;
}

// Reads floats from the mixer or decoder and turns them into 16-bit samples. DataBytes is the
// buffer's size on entry and the bytes written on return.
int32_t TBuiltinConverter::DADDecodeBlock(void* pData, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMiliSec)
{
    if (!DataBytes || !IsLast || !PositionMiliSec || !pData)
        return DAC_RESULT_NOTHING;
    *IsLast = 0;
    // Whole frames only: the engine reads whole frames, so a buffer that ends inside a frame would come back short
    // and be taken for the end of the source.
    const uint32_t channels = FDecoderChannels ? FDecoderChannels : 1;
    // Two bytes a sample, rounded down to whole frames: 4099 bytes in stereo make 2049 samples,
    // cut to 2048.
    uint32_t samples = *DataBytes / 2 / channels * channels;
    if (*DataBytes == 0 || !FDecoder)
        return DAC_RESULT_NOTHING;
    const uint32_t source = FMixer ? FMixer : FDecoder;
    std::vector<float> floats(samples);
    // The engine is asked for floats of 4 bytes, so this is twice the size of the 16-bit output.
    const uint32_t asked = samples * 4;
    const uint32_t delivered = ChannelRead(source, floats.data(), asked | AUDIO_DATA_FLOAT);
    if (delivered == 0 || delivered == AUDIO_DATA_ERROR)
        return DAC_RESULT_NOTHING;
    // A source that ends exactly with a full block does not come back short, so IsLast stays 0 for
    // it.
    if (delivered < asked) {
        // The end of the source: the mixer's short read after its source ran out, or the stream's own.
        samples = delivered / 4;
        *IsLast = 1;
    }
    *DataBytes = samples * 2;
    auto* out = static_cast<int16_t*>(pData);
    for (uint32_t i = 0; i < samples; ++i) {
        // Full scale and beyond is limited to the 16-bit range rather than wrapping round.
        const double value = std::trunc(double(floats[i]) * 32768.0);
        // 1.0 gives 32768 and is limited to 32767, while -1.0 gives -32768, which fits. The limit
        // is applied before the cast because converting a double outside the range is undefined.
        out[i] = int16_t(std::clamp(value, -32768.0, 32767.0));
    }
    // The position is taken in the source's bytes, even behind a mixer, so the time runs on the
    // same scale as the length from DADOpenFile.
    const uint64_t position =
        FMixer ? MixerSourcePosition(FDecoder, AUDIO_POS_BYTE) : ChannelGetPosition(FDecoder, AUDIO_POS_BYTE);
    *PositionMiliSec = position == AUDIO_POSITION_ERROR ? 0 : Milliseconds(FDecoder, position);
    return DAC_RESULT_SUCCESS;
}

// The time is converted to bytes of the source, not of the mixer's output. With a mixer the move
// goes through its own function, as the mixer is what reads the decoder.
int32_t TBuiltinConverter::DADSetPosition(int64_t PositionMiliSec)
{
    if (!FDecoder)
        return DAC_RESULT_NOTHING;
    const uint64_t position = ChannelSecondsToBytes(FDecoder, double(PositionMiliSec) / 1000.0);
    if (position == AUDIO_POSITION_ERROR)
        return DAC_RESULT_NOTHING;
    const bool moved = FMixer ? MixerSetSourcePosition(FDecoder, position, AUDIO_POS_BYTE)
                              : ChannelSetPosition(FDecoder, position, AUDIO_POS_BYTE);
    return moved ? 1 : 0;
}

int32_t TBuiltinConverter::DADCloseFile()
{
    // DADOpenFile initialises the engine before it opens anything, so without that there is no
    // handle to free.
    if (!FAudioEngineLoaded || !FAudioEngineInitialized)
        return DAC_RESULT_NOTHING;
    if (FMixer)
        ChannelFree(FMixer);
    if (FDecoder)
        ChannelFree(FDecoder);
    // Zeroed so that a second close, the destructor or a decode call does not use a freed handle.
    FMixer = 0;
    FDecoder = 0;
    return DAC_RESULT_SUCCESS;
}
