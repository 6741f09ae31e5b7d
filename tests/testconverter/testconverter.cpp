// A converter library for the tests. It reads "audio" files that are small text files, one "key=value" per line:
//   tag:ELEMENT=VALUE        a tag entry (any number, in order)
//   picture=SIZE             a picture of SIZE bytes (byte i is i % 251)
//   picture-description=TEXT
//   rate=44100  channels=2  bits=16  lengthms=1000  bitrate=320000
// A file without the first line "testaudio" cannot be opened.
//
// Conversions are steered by tokens in the settings string (the rest is ignored):
//   -behaviour="succeed|warn|fail|errorline|hang|nofile|refuse"   (default succeed)
//   -duration="MS"                                               (default 50; how long the conversion runs)
//   -behaviour="warnfirst"   reports a warning at the start and finishes only after the caller has taken it, so the
//                            warning is the last line of one poll
//   -partial="yes"           writes the source's first line to the destination at once, as a converter that
//                            writes while it runs (a half-written file exists during the conversion)
//   -cancel="keep"           a cancelled conversion leaves what it wrote (default: removes it)
//   -behaviour="failearly"   reports a decoding error at once, runs on for its duration (cancelled or not), then
//                            writes the destination all the same and reports a second error naming it: a library
//                            whose thread goes on after its first error
// A source file's own lines "behaviour=..." and "duration=..." override the settings' tokens for that file.
// With the environment variable QM_TEST_REFUSE_PRIORITY set, DACSetPriority fails, as a library that cannot give
// its conversions the priority asked for.
// DSPs: when the folder this library was loaded from holds a folder "DSPs" with "*.so" files (the library standing
// in for the suite's host library), the DSP list is their titles in code-unit order, rebuilt at index 0 as the
// suite's host library does; otherwise the one DSP "Test DSP".
// With the environment variable QM_TEST_LIST_LOG naming a file, every list build (index 0 of DACGetEncoder,
// DACGetDecoder and DACGetDSP) appends a line "encoders", "decoders" or "dsps" to it: tests see when the lists are
// read again.
// A conversion writes the destination as a copy of the source followed by a line naming the encoder and settings.
// The codec and DSP dialogs answer at once from the settings they are given: -dialog="fail" fails, -dialog="cancel"
// answers success with an empty name (the user cancelled), -dialogname="NAME" answers with another codec or DSP;
// otherwise the same name with the settings, a codec's followed by " -shown".
// Every instance, and every conversion thread, is independent; the message lists and progress are guarded.

#include "ConverterAPI.h"
#include "ConverterOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace {

struct TFakeAudio {
    QList<QPair<QString, QString>> Tags;
    qint64 PictureSize = 0;
    QString PictureDescription;
    QString Behaviour;
    QString Duration;
    int Rate = 44100, Channels = 2, Bits = 16;
    qint64 Lengthms = 1000, Bitrate = 320000;
};

bool ReadFakeAudio(const QString& fileName, TFakeAudio& audio)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String("testaudio"))
        return false;
    for (const QString& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key.startsWith(QLatin1String("tag:")))
            audio.Tags.append({key.mid(4), value});
        else if (key == QLatin1String("picture"))
            audio.PictureSize = value.toLongLong();
        else if (key == QLatin1String("picture-description"))
            audio.PictureDescription = value;
        else if (key == QLatin1String("rate"))
            audio.Rate = value.toInt();
        else if (key == QLatin1String("channels"))
            audio.Channels = value.toInt();
        else if (key == QLatin1String("bits"))
            audio.Bits = value.toInt();
        else if (key == QLatin1String("lengthms"))
            audio.Lengthms = value.toLongLong();
        else if (key == QLatin1String("bitrate"))
            audio.Bitrate = value.toLongLong();
        else if (key == QLatin1String("behaviour"))
            audio.Behaviour = value.trimmed();
        else if (key == QLatin1String("duration"))
            audio.Duration = value.trimmed();
    }
    return true;
}

QString Token(const QString& settings, const QString& name)
{
    const QString opening = QStringLiteral("-%1=\"").arg(name);
    const qsizetype start = settings.indexOf(opening);
    if (start < 0)
        return {};
    const qsizetype from = start + opening.size();
    const qsizetype end = settings.indexOf(QLatin1Char('"'), from);
    return end < 0 ? QString() : settings.mid(from, end - from);
}

// The folder this library was loaded from, with a trailing "/".
QString OwnFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnFolder), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QLatin1Char('/');
}

void LogListBuild(const char* List)
{
    const QByteArray path = qgetenv("QM_TEST_LIST_LOG");
    if (path.isEmpty())
        return;
    QFile log(QFile::decodeName(path));
    if (log.open(QIODevice::Append))
        log.write(QByteArray(List) + '\n');
}

class TTestInstance {
public:
    ~TTestInstance()
    {
        FStop = true;
        FWake.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

    std::mutex FLock;
    std::condition_variable FWake;
    QStringList FInfo, FErrors;
    std::atomic<int> FProgress{0};
    std::atomic<bool> FStop{false}, FPaused{false}, FRunning{false};
    std::thread FThread;
    TFakeAudio FTags;
    bool FHaveTags = false;
    bool FTagWriteThrough = false;
    QStringList FDSPNames, FDSPSettings;
    QStringList FAvailableDSPs; // as the last list build found them
    uint32_t FLastDecodeCapacity = 0;

    void Info(const QString& text)
    {
        std::lock_guard guard(FLock);
        FInfo.append(text);
    }
    void Error(const QString& text)
    {
        std::lock_guard guard(FLock);
        FErrors.append(text);
    }

    void Convert(QString from, QString to, QString codec, QString settings)
    {
        QString behaviour = Token(settings, QStringLiteral("behaviour"));
        QString durationText = Token(settings, QStringLiteral("duration"));
        if (TFakeAudio audio; ReadFakeAudio(from, audio)) {
            if (!audio.Behaviour.isEmpty())
                behaviour = audio.Behaviour;
            if (!audio.Duration.isEmpty())
                durationText = audio.Duration;
        }
        const bool failEarly = behaviour == QLatin1String("failearly");
        if (failEarly)
            Error(QStringLiteral("Error, could not decode source file '%1': the data ends early").arg(from));
        const int duration = durationText.isEmpty() ? 50 : durationText.toInt();
        Info(QStringLiteral("Converting '%1' to '%2' [%3]").arg(from, to, codec));
        const QString warningFirst = QStringLiteral("Warning, low volume in '%1'").arg(from);
        if (behaviour == QLatin1String("warnfirst"))
            Info(warningFirst);
        if (Token(settings, QStringLiteral("partial")) == QLatin1String("yes")) {
            QFile source(from), destination(to);
            if (source.open(QIODevice::ReadOnly) && destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
                destination.write(source.readLine());
        }
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            std::unique_lock guard(FLock);
            FWake.wait_for(guard, std::chrono::milliseconds(5));
            if (FStop)
                break;
            if (FPaused)
                continue;
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            if (behaviour == QLatin1String("hang")) {
                FProgress = 50;
                continue;
            }
            if (behaviour == QLatin1String("warnfirst") && FInfo.contains(warningFirst))
                continue;
            if (elapsed.count() >= duration)
                break;
            FProgress = std::max<int>(FProgress, int(std::min<qint64>(99, elapsed.count() * 100 / qMax(1, duration))));
        }
        if (failEarly) {
            QFile destination(to);
            if (destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
                destination.write("written after the error\n");
            Error(QStringLiteral("Error, destination file not found '%1'").arg(to));
        } else if (FStop) {
            if (Token(settings, QStringLiteral("cancel")) != QLatin1String("keep"))
                QFile::remove(to);
        } else if (behaviour == QLatin1String("fail")) {
            Error(QStringLiteral("Error, encoding '%1'").arg(QFileInfo(to).completeBaseName()));
        } else if (behaviour != QLatin1String("nofile")) {
            QFile source(from), destination(to);
            if (!source.open(QIODevice::ReadOnly) || !destination.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                Error(QStringLiteral("Error, destination file not found '%1'").arg(to));
            } else {
                destination.write(source.readAll());
                destination.write(QStringLiteral("converted-with=%1 %2\n").arg(codec, settings).toUtf8());
            }
            if (behaviour == QLatin1String("warn"))
                Info(QStringLiteral("Warning, clipping in '%1'").arg(from));
            if (behaviour == QLatin1String("errorline"))
                Info(QStringLiteral("Encoder reported an error in '%1'").arg(from));
        }
        if (!FStop && !failEarly)
            Info(QStringLiteral("Encoding finished"));
        FProgress = 100;
        FRunning = false;
    }
};

TTestInstance* Instance(DAC_HANDLE h)
{
    return static_cast<TTestInstance*>(h);
}

int32_t TakeMessages(TTestInstance* instance, QStringList& list, char16_t* out)
{
    std::lock_guard guard(instance->FLock);
    if (list.isEmpty())
        return 0;
    const QString text = list.join(QStringLiteral("\r\n"));
    list.clear();
    return DACWriteMessages(out, text) ? 1 : -1;
}

struct TCodecRow {
    const char16_t* Name;
    const char16_t* Extension;
};
const TCodecRow Encoders[] = {{u"mp3 (Lame)", u".mp3"}, {u"Flac", u".flac"}, {u"ogg vorbis", u".ogg"}};
const TCodecRow Decoders[] = {{u"mp3", u".mp3"}, {u"FLAC", u".flac"}, {u"Ogg Vorbis", u".ogg"}, {u"Wave", u".wav"}};

} // namespace

extern "C" {

DAC_API DAC_HANDLE DACCreate(void)
{
    try {
        return new TTestInstance;
    } catch (...) {
        return nullptr;
    }
}

DAC_API int32_t DACDestroy(DAC_HANDLE h)
{
    delete Instance(h);
    return 1;
}

DAC_API int32_t DACShowSettings(DAC_HANDLE, const char16_t* Codec, const char16_t* Settings, char16_t* RetCodec,
                                char16_t* RetSettings)
{
    const QString settings = DACInputText(Settings);
    if (Token(settings, QStringLiteral("dialog")) == QLatin1String("fail"))
        return -1;
    const bool cancelled = Token(settings, QStringLiteral("dialog")) == QLatin1String("cancel");
    const QString other = Token(settings, QStringLiteral("dialogname"));
    DACWriteName(RetCodec, cancelled ? QString() : other.isEmpty() ? DACInputText(Codec) : other);
    DACWriteText(RetSettings, settings + QStringLiteral(" -shown"));
    return 1;
}

DAC_API int32_t DACShowSettingsOnForm(DAC_HANDLE, const char16_t*, const char16_t*, DAC_WINDOW, int32_t, int32_t)
{
    return 0;
}

DAC_API int32_t DACRemoveSettings(DAC_HANDLE, DAC_WINDOW, char16_t* RetSettings)
{
    DACWriteText(RetSettings, QString());
    return 1;
}

DAC_API int32_t DACShowDSPSettings(DAC_HANDLE, const char16_t* DSP, const char16_t* Settings, char16_t* RetDSP,
                                   char16_t* RetSettings)
{
    const QString settings = DACInputText(Settings);
    if (Token(settings, QStringLiteral("dialog")) == QLatin1String("fail"))
        return -1;
    const bool cancelled = Token(settings, QStringLiteral("dialog")) == QLatin1String("cancel");
    const QString other = Token(settings, QStringLiteral("dialogname"));
    DACWriteName(RetDSP, cancelled ? QString() : other.isEmpty() ? DACInputText(DSP) : other);
    DACWriteText(RetSettings, settings);
    return 1;
}

DAC_API int32_t DACGetEncoder(DAC_HANDLE, int32_t Index, char16_t* EncoderName, char16_t* Extension)
{
    if (Index == 0)
        LogListBuild("encoders");
    if (Index < 0 || Index >= int32_t(std::size(Encoders)))
        return 0;
    DACWriteName(EncoderName, QString::fromUtf16(Encoders[Index].Name));
    DACWriteName(Extension, QString::fromUtf16(Encoders[Index].Extension));
    return 1;
}

DAC_API int32_t DACGetDecoder(DAC_HANDLE, int32_t Index, char16_t* DecoderName, char16_t* Extension,
                              char16_t* Description)
{
    if (Index == 0)
        LogListBuild("decoders");
    if (Index < 0 || Index >= int32_t(std::size(Decoders)))
        return 0;
    DACWriteName(DecoderName, QString::fromUtf16(Decoders[Index].Name));
    DACWriteName(Extension, QString::fromUtf16(Decoders[Index].Extension));
    // A description longer than its capacity proves the cut at the capacity.
    DACWriteName(Description, Index == 3 ? QString(300, QLatin1Char('d')) : QString::fromUtf16(Decoders[Index].Name));
    return 1;
}

DAC_API int32_t DACGetDSP(DAC_HANDLE h, int32_t Index, char16_t* DSPName)
{
    TTestInstance* instance = Instance(h);
    if (Index == 0) {
        LogListBuild("dsps");
        instance->FAvailableDSPs.clear();
        const QDir folder(OwnFolder() + QStringLiteral("DSPs"));
        for (const QString& file : folder.entryList({QStringLiteral("*.so")}, QDir::Files))
            instance->FAvailableDSPs.append(QFileInfo(file).completeBaseName());
        std::sort(instance->FAvailableDSPs.begin(), instance->FAvailableDSPs.end());
        if (instance->FAvailableDSPs.isEmpty())
            instance->FAvailableDSPs = {QStringLiteral("Test DSP")};
    }
    if (Index < 0 || Index >= instance->FAvailableDSPs.size())
        return 0;
    DACWriteName(DSPName, instance->FAvailableDSPs[Index]);
    return 1;
}

DAC_API int32_t DACReadAudioProperties(DAC_HANDLE, const char16_t* FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms,
                                       int64_t* FileSize, int64_t* bps)
{
    TFakeAudio audio;
    const QString name = DACInputText(FileName);
    if (!ReadFakeAudio(name, audio))
        return -1;
    *FileSize = QFileInfo(name).size();
    *Lengthms = audio.Lengthms;
    *bps = audio.Bitrate;
    Wfx->wFormatTag = DAC_WAVE_FORMAT_PCM;
    Wfx->nChannels = uint16_t(audio.Channels);
    Wfx->nSamplesPerSec = uint32_t(audio.Rate);
    Wfx->wBitsPerSample = uint16_t(audio.Bits);
    Wfx->nBlockAlign = uint16_t(audio.Channels * audio.Bits / 8);
    Wfx->nAvgBytesPerSec = uint32_t(audio.Rate) * Wfx->nBlockAlign;
    return 1;
}

DAC_API int32_t DACReadAudioPropStrings(DAC_HANDLE, const char16_t*, int32_t, char16_t*, char16_t*)
{
    return -1;
}

DAC_API int32_t DACReadIDTag(DAC_HANDLE h, const char16_t* FileName, int32_t Index, char16_t* Element, char16_t* Value,
                             uint8_t* Data, int64_t* DataLen)
{
    TTestInstance* instance = Instance(h);
    if (Index == 0) {
        instance->FTags = TFakeAudio();
        instance->FHaveTags = ReadFakeAudio(DACInputText(FileName), instance->FTags);
    }
    if (!instance->FHaveTags)
        return 0;
    const TFakeAudio& tags = instance->FTags;
    if (Index >= 0 && Index < tags.Tags.size()) {
        DACWriteName(Element, tags.Tags[Index].first);
        DACWriteText(Value, tags.Tags[Index].second);
        return 1;
    }
    if (Index == tags.Tags.size() && tags.PictureSize > 0) {
        DACWriteName(Element,
                     tags.PictureDescription.isEmpty() ? QStringLiteral("Album art") : tags.PictureDescription);
        if (!DataLen || *DataLen < tags.PictureSize || tags.PictureSize > DAC_CAPACITY_PICTURE) {
            if (DataLen)
                *DataLen = 0;
            return 2;
        }
        for (int64_t i = 0; i < tags.PictureSize; ++i)
            Data[i] = uint8_t(i % 251);
        *DataLen = tags.PictureSize;
        return 1;
    }
    return 0;
}

// Appends "element=value" and the picture's size to the file, so tests can see what was passed.
DAC_API int32_t DACWriteIDTag(DAC_HANDLE, const char16_t* FileName, const char16_t* Element, const char16_t* Value,
                              const uint8_t* Data, int64_t* DataLen)
{
    QFile file(DACInputText(FileName));
    if (!file.open(QIODevice::Append))
        return -1;
    qint64 checksum = 0;
    for (int64_t i = 0; Data && DataLen && i < *DataLen; ++i)
        checksum += Data[i];
    file.write(QStringLiteral("written:%1=%2 picture=%3 sum=%4\n")
                   .arg(DACInputText(Element), DACInputText(Value))
                   .arg(DataLen ? *DataLen : -1)
                   .arg(checksum)
                   .toUtf8());
    return 1;
}

// Appends "deleted:elements" to the file, like the writer above; a file that does not exist is refused.
DAC_API int32_t DACDeleteIDTag(DAC_HANDLE, const char16_t* FileName, const char16_t* Elements)
{
    QFile file(DACInputText(FileName));
    if (!file.exists() || !file.open(QIODevice::Append))
        return -1;
    file.write(QStringLiteral("deleted:%1\n").arg(DACInputText(Elements)).toUtf8());
    return 1;
}

DAC_API int32_t DACSetPriority(DAC_HANDLE, int32_t)
{
    return qEnvironmentVariableIsSet("QM_TEST_REFUSE_PRIORITY") ? -1 : 1;
}

DAC_API int32_t DACSetCPU(DAC_HANDLE, int32_t)
{
    return 1;
}

DAC_API int32_t DACSetTagWriteThrough(DAC_HANDLE h, int32_t TagWriteThrough)
{
    Instance(h)->FTagWriteThrough = TagWriteThrough > 0;
    return 1;
}

DAC_API int32_t DACClearDSPList(DAC_HANDLE h)
{
    Instance(h)->FDSPNames.clear();
    Instance(h)->FDSPSettings.clear();
    return 1;
}

DAC_API int32_t DACAddDSPToList(DAC_HANDLE h, const char16_t* DSP, const char16_t* Settings)
{
    Instance(h)->FDSPNames.append(DACInputText(DSP));
    Instance(h)->FDSPSettings.append(DACInputText(Settings));
    return 1;
}

DAC_API int32_t DACReadDSPList(DAC_HANDLE h, int32_t Index, char16_t* DSP, char16_t* Settings)
{
    TTestInstance* instance = Instance(h);
    if (Index < 0 || Index >= instance->FDSPNames.size())
        return 0;
    DACWriteName(DSP, instance->FDSPNames[Index]);
    DACWriteName(Settings, instance->FDSPSettings[Index]);
    return 1;
}

DAC_API int32_t DACRemoveFromDSPList(DAC_HANDLE h, int32_t Index)
{
    TTestInstance* instance = Instance(h);
    if (Index < 0 || Index >= instance->FDSPNames.size())
        return 0;
    instance->FDSPNames.removeAt(Index);
    instance->FDSPSettings.removeAt(Index);
    return 1;
}

DAC_API int32_t DACConvertAudio(DAC_HANDLE h, const char16_t* FromFile, const char16_t* ToFile,
                                const char16_t* Compression, const char16_t* Settings)
{
    TTestInstance* instance = Instance(h);
    const QString settings = DACInputText(Settings);
    if (instance->FRunning || Token(settings, QStringLiteral("behaviour")) == QLatin1String("refuse"))
        return 0;
    if (instance->FThread.joinable())
        instance->FThread.join();
    instance->FStop = false;
    instance->FPaused = false;
    instance->FProgress = 0;
    instance->FRunning = true;
    instance->FThread = std::thread(&TTestInstance::Convert, instance, DACInputText(FromFile), DACInputText(ToFile),
                                    DACInputText(Compression), settings);
    return 1;
}

DAC_API int32_t DACGetProgress(DAC_HANDLE h, int32_t* Position)
{
    *Position = Instance(h)->FProgress;
    return 1;
}

DAC_API int32_t DACSetPause(DAC_HANDLE h, int32_t Paused)
{
    TTestInstance* instance = Instance(h);
    if (!instance->FRunning)
        return 0;
    instance->FPaused = (Paused & 0xFF) != 0;
    instance->FWake.notify_all();
    return 1;
}

DAC_API int32_t DACSetCancelled(DAC_HANDLE h)
{
    TTestInstance* instance = Instance(h);
    if (!instance->FRunning)
        return 0;
    instance->FStop = true;
    instance->FWake.notify_all();
    return 1;
}

DAC_API int32_t DACGetLastInfo(DAC_HANDLE h, char16_t* Info)
{
    return TakeMessages(Instance(h), Instance(h)->FInfo, Info);
}

DAC_API int32_t DACGetLastError(DAC_HANDLE h, char16_t* Error)
{
    return TakeMessages(Instance(h), Instance(h)->FErrors, Error);
}

DAC_API int32_t DACAddIDTagToList(DAC_HANDLE, const char16_t*, const char16_t*)
{
    return -1;
}
DAC_API int32_t DACClearIDTagList(DAC_HANDLE)
{
    return -1;
}
DAC_API int32_t DACReadIDTagList(DAC_HANDLE, int32_t, char16_t*, char16_t*)
{
    return -1;
}
DAC_API int32_t DACRemoveFromIDTagList(DAC_HANDLE, int32_t)
{
    return -1;
}

DAC_API int32_t DADOpenFile(DAC_HANDLE, const char16_t* FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms)
{
    TFakeAudio audio;
    if (!ReadFakeAudio(DACInputText(FileName), audio))
        return 0;
    pwfx->Format.nChannels = uint16_t(audio.Channels);
    pwfx->Format.nSamplesPerSec = uint32_t(audio.Rate);
    *Lengthms = audio.Lengthms;
    return 1;
}

// Fills the buffer with its own capacity's low byte and reports that capacity as the position, so a test can see
// the capacity the caller passed in.
DAC_API int32_t DADDecodeBlock(DAC_HANDLE h, void* pData, uint32_t* DataBytes, int32_t* IsLast,
                               int64_t* PositionMiliSec)
{
    Instance(h)->FLastDecodeCapacity = *DataBytes;
    std::memset(pData, int(*DataBytes & 0xFF), *DataBytes / 2);
    *PositionMiliSec = *DataBytes;
    *DataBytes /= 2;
    *IsLast = 1;
    return 1;
}

DAC_API int32_t DADSetPosition(DAC_HANDLE, int64_t PositionMiliSec)
{
    return PositionMiliSec >= 0 ? 1 : 0;
}

DAC_API int32_t DADCloseFile(DAC_HANDLE)
{
    return 1;
}

DAC_API int32_t DAEOpenFile(DAC_HANDLE, const char16_t*, const char16_t*, const char16_t*, WAVEFORMATEXTENSIBLE* pwfx)
{
    return pwfx && pwfx->Format.nChannels > 0 ? 1 : 0;
}

DAC_API int32_t DAEEncodeBlock(DAC_HANDLE, void*, uint32_t* DataBytes, int32_t* IsLast)
{
    return (DataBytes && IsLast && *IsLast == 1) ? int32_t(*DataBytes) : 1;
}

DAC_API int32_t DAECloseFile(DAC_HANDLE)
{
    return 1;
}
}
