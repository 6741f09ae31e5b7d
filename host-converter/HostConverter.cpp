/*
 * Answers a caller's requests by turning them into plug-in calls, a child conversion process or
 * block codec calls, with results copied into the caller's buffers. File operations check that the
 * file exists, then share one course that loads a decoder, runs a callback and destroys the
 * instance. Conversion settings gather in members until ConvertAudio hands them to the runner,
 * after which the caller polls GetProgress. Lists are read by index, and those that come from
 * folders or files are filled at index 0, so a reader has to start there. The tag list is shared:
 * reading or writing a file's tags replaces what the next conversion receives.
 */
#include "HostConverter.h"

#include "BlockCodec.h"
#include "ConverterOutput.h"
#include "PluginSettingsDialog.h"
#include "SuiteFiles.h"
#include "SuiteSettings.h"
#include "TraceLog.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstring>

namespace {

// The pointer leads into the string's own storage, so it holds only while that QString lives
// unchanged. Callers pass parameters or named locals for this reason, not temporaries that would
// be gone while a request still points to them.
const SX_CHAR* Utf16(const QString& Text)
{
    return reinterpret_cast<const SX_CHAR*>(Text.utf16());
}

// An empty list refuses index 0 as well, which is how the enumerating methods end at once when
// there is nothing to list.
bool InList(int32_t Index, size_t Size)
{
    return Index >= 0 && static_cast<size_t>(Index) < Size;
}

} // namespace

// The number rises only for steps that are kept, so gaps in the chain leave no gaps in the
// numbering: steps named "A", "" and "B" become -dspeffect1="A=..." and -dspeffect2="B=...". An
// empty chain gives an empty text.
QString SxBuildDSPText(const std::vector<TDSPEntry>& Chain)
{
    QString text;
    int number = 0;
    for (const TDSPEntry& entry : Chain) {
        if (entry.Name.isEmpty())
            continue;
        QString settings = entry.Settings;
        // The settings stand inside a quoted argument, where a bare double quote would end it
        // early. The replacement works on a copy, so the chain keeps the text as the caller gave
        // it.
        settings.replace(QLatin1Char('"'), QStringLiteral("{qt}"));
        text += QStringLiteral("-dspeffect") + QString::number(++number) + QStringLiteral("=\"") + entry.Name +
                QLatin1Char('=') + settings + QStringLiteral("\" ");
    }
    return text;
}

std::unique_ptr<THostConverter> THostConverter::Create(QString ModuleFolder, QString& Error)
{
    // The sinks are made before the object because the constructor uses their log at once and has
    // no way to report a failure.
    std::unique_ptr<TMessageSinks> sinks = TMessageSinks::Create(Error);
    if (!sinks)
        return nullptr;
    // The constructor is private, so std::make_unique could not reach it; the new object goes
    // straight into its owner.
    return std::unique_ptr<THostConverter>(new THostConverter(std::move(sinks), std::move(ModuleFolder)));
}

// Members are initialised in the order the class declares them, not the order written here. FSinks
// and FModuleFolder must stay declared ahead of FHandler and FBlocks, which read them; the
// parameters themselves are already moved from by then.
THostConverter::THostConverter(std::unique_ptr<TMessageSinks> Sinks, QString ModuleFolder)
    : FSinks(std::move(Sinks)), FModuleFolder(std::move(ModuleFolder)), FHandler(FSinks->Log(), FModuleFolder),
      FRunner(std::make_unique<TBlandroRunner>()), FBlocks(std::make_unique<TBlockCodec>(FSinks->Log(), FModuleFolder))
{
}

THostConverter::~THostConverter()
{
    // Everything that writes into the sinks goes before them (FSinks is the first member, so it is destroyed
    // last); a panel still in the caller's window is taken back while its plug-in is loaded.
    TakeBackPanel();
    FBlocks.reset();
    FRunner.reset();
    FSettingsEncoder.Unload();
    FFileDecoder.Unload();
}

// ---------------------------------------------------------------------------------------------------------------
// Settings

int32_t THostConverter::ShowSettings(const QString& Codec, const QString& Settings, char16_t* RetCodec,
                                     char16_t* RetSettings)
{
    TTraceScope scope(MessageLog(), "clConverter::ShowSettings");
    FSettingsName = Codec;
    FSettingsText = Settings;
    // The stored text serves only as a fallback: settings given by the caller win, and an empty
    // text brings back what was last saved for this codec.
    const QString stored = SxReadEncoderSettings(Codec);
    QString name = Codec;
    QString settings = Settings.isEmpty() ? stored : Settings;
    // The name and settings go in as the starting choice and are read back afterwards as the
    // dialog's answer, so the name written and stored below may differ from Codec.
    const int32_t result = SxShowCodecDialog(MessageLog(), FModuleFolder, name, settings);
    DACWriteName(RetCodec, name);
    DACWriteText(RetSettings, settings);
    // After Cancel both are empty and nothing is stored (an empty name has no key).
    SxWriteEncoderSettings(name, settings);
    return result;
}

int32_t THostConverter::ShowSettingsOnForm(const QString& Codec, const QString& Settings, DAC_WINDOW OnForm, int32_t X,
                                           int32_t Y)
{
    TTraceScope scope(MessageLog(), "clConverter::ShowSettingsOnForm");
    // Loading another encoder unloads the one whose panel may still sit in a window: take it back first.
    TakeBackPanel();
    // RemoveSettings gets no codec name of its own; it stores the panel's final text under the
    // name kept here.
    FSettingsName = Codec;
    FSettingsText = Settings;
    const QString stored = SxReadEncoderSettings(Codec);
    const QString settings = Settings.isEmpty() ? stored : Settings;
    // The window is tested first, so a call without one loads no encoder. By this point an earlier
    // panel has already been taken back, even if this call then fails.
    if (!OnForm || !FHandler.LoadEncoder(Codec, FSettingsEncoder))
        return DAC_RESULT_NOTHING;
    if (!FSettingsEncoder.ENC_ShowConfigBit(FSettingsEncoder.Instance, OnForm, X, Y, Utf16(settings)))
        return DAC_RESULT_NOTHING;
    // The window is recorded only once the panel is really in it. FPanelWindow being set is what
    // tells RemoveSettings and TakeBackPanel that there is something to remove.
    FPanelWindow = OnForm;
    return DAC_RESULT_SUCCESS;
}

// Ends what ShowSettingsOnForm began: the plug-in takes its panel out and returns the edited text,
// which is then both stored and given to the caller. A second call finds no window and succeeds
// without storing anything.
int32_t THostConverter::RemoveSettings(DAC_WINDOW OnForm, char16_t* RetSettings, intptr_t PassThrough)
{
    TTraceScope scope(MessageLog(), "clConverter::RemoveSettings");
    if (!FPanelWindow || !FSettingsEncoder.Instance)
        return DAC_RESULT_SUCCESS; // no panel shown: nothing to take back, nothing stored
    // A null OnForm stands for the window remembered from ShowSettingsOnForm. The caller's buffer
    // address and PassThrough are handed on to the plug-in as plain integers.
    const SX_CHAR* returned =
        FSettingsEncoder.ENC_RemoveConfigBit(FSettingsEncoder.Instance, OnForm ? OnForm : FPanelWindow,
                                             reinterpret_cast<intptr_t>(RetSettings), PassThrough);
    FPanelWindow = nullptr;
    // The text is turned into a QString before DeleteRemovedPanels lets the panel's destructor
    // run.
    const QString settings = SxText(returned);
    DeleteRemovedPanels();
    SxWriteEncoderSettings(FSettingsName, settings);
    DACWriteText(RetSettings, settings);
    return DAC_RESULT_SUCCESS;
}

// Removes a panel without keeping its edits: the returned text is ignored and nothing is stored,
// unlike RemoveSettings. It must run before the settings encoder is unloaded or replaced, and it
// does nothing harmful when no panel is shown, so callers need not check first.
void THostConverter::TakeBackPanel()
{
    if (FPanelWindow && FSettingsEncoder.Instance && FSettingsEncoder.ENC_RemoveConfigBit) {
        FSettingsEncoder.ENC_RemoveConfigBit(FSettingsEncoder.Instance, FPanelWindow, 0, 0);
        DeleteRemovedPanels();
    }
    FPanelWindow = nullptr;
}

// The null receiver covers the pending deletions of all objects in the calling thread, not just
// the panel, so other objects waiting for deleteLater go at this moment too.
void THostConverter::DeleteRemovedPanels()
{
    // A plug-in hands the panel it took out to the event loop for deletion, but the panel's code lives in the
    // plug-in, which may be unloaded before the loop runs again: the deletion happens now.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Works like ShowSettings but without the stored fallback: an empty text reaches the dialog as it
// is, and the result goes only to the caller.
int32_t THostConverter::ShowDSPSettings(const QString& DSP, const QString& Settings, char16_t* RetDSP,
                                        char16_t* RetSettings)
{
    TTraceScope scope(MessageLog(), "clConverter::ShowDSPSettings");
    QString name = DSP;
    QString settings = Settings;
    const int32_t result = SxShowDSPDialog(MessageLog(), FModuleFolder, name, settings);
    DACWriteName(RetDSP, name);
    DACWriteText(RetSettings, settings);
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Name lists

void THostConverter::BuildListOnce(const char* What, int32_t Index, void (THostConverter::*Build)())
{
    // Each call with index 0 rebuilds the list, and other indexes read what the last build left.
    // On a new object, starting at index 1 therefore finds an empty list.
    if (Index != 0)
        return;
    const QString what = QLatin1String(What);
    SxInformation(QStringLiteral("Getting list of available ") + what, MessageLog());
    (this->*Build)();
    SxInformation(QStringLiteral("Finished getting list of available ") + what, MessageLog());
}

void THostConverter::BuildEncoderList()
{
    FEncoders = FHandler.ListEncoders();
}

void THostConverter::BuildDecoderList()
{
    FDecoders = FHandler.ListDecoders();
}

void THostConverter::BuildDSPList()
{
    FDSPs = FHandler.ListDSPs();
}

int32_t THostConverter::GetEncoder(int32_t Index, char16_t* EncoderName, char16_t* Extension)
{
    TTraceScope scope(MessageLog(), "clConverter::GetEncoder");
    BuildListOnce("encoders", Index, &THostConverter::BuildEncoderList);
    // Paths and extensions are parallel lists, so the shorter one sets the limit: with 5 paths and
    // 4 extensions, indexes 0 to 3 are answered and 4 ends the list.
    if (!InList(Index, size_t(std::min(FEncoders.Paths.size(), FEncoders.Extensions.size()))))
        return DAC_RESULT_NOTHING;
    DACWriteName(EncoderName, SxFileTitle(FEncoders.Paths.at(Index)));
    DACWriteName(Extension, FEncoders.Extensions.at(Index));
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::GetDecoder(int32_t Index, char16_t* DecoderName, char16_t* Extension, char16_t* Description)
{
    TTraceScope scope(MessageLog(), "clConverter::GetDecoder");
    BuildListOnce("decoders", Index, &THostConverter::BuildDecoderList);
    // A row needs all three parallel lists, so the shortest of them bounds the index used below.
    const qsizetype rows =
        std::min({FDecoders.Paths.size(), FDecoders.Extensions.size(), FDecoders.Descriptions.size()});
    if (!InList(Index, size_t(rows)))
        return DAC_RESULT_NOTHING;
    DACWriteName(DecoderName, SxFileTitle(FDecoders.Paths.at(Index)));
    DACWriteName(Extension, FDecoders.Extensions.at(Index));
    DACWriteName(Description, FDecoders.Descriptions.at(Index));
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::GetDSP(int32_t Index, char16_t* DSPName)
{
    TTraceScope scope(MessageLog(), "clConverter::GetDSP");
    BuildListOnce("DSPs", Index, &THostConverter::BuildDSPList);
    if (!InList(Index, size_t(FDSPs.size())))
        return DAC_RESULT_NOTHING;
    DACWriteName(DSPName, SxFileTitle(FDSPs.at(Index)));
    return DAC_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------------
// File operations

bool THostConverter::FileExists(const TFileOperation& Operation, const QString& FileName)
{
    // Runs before any decoder is looked for, so a missing file is reported as missing and not as a
    // file without a decoder.
    if (SxExists(FileName))
        return true;
    SxError(Operation.Missing + FileName + QLatin1Char('\''), MessageLog());
    return false;
}

// The shared course of a file operation after the existence check: the starting line, the decoder of the file's
// extension, the plug-in call (Call answers whether it succeeded), the instance destroyed again and the closing
// line. 1 done, -1 failed (with its error line), 0 when the plug-in gave no instance.
template <class F>
int32_t THostConverter::RunFileOperation(const TFileOperation& Operation, const QString& FileName, F&& Call)
{
    SxInformation(Operation.Starting + FileName + QLatin1Char('\''), MessageLog());
    // The decoder is loaded into the shared FFileDecoder member, so one operation must be over
    // before the next begins.
    if (!FHandler.FindDecoder(FileName, FFileDecoder)) {
        SxError(Operation.NoDecoder + FileName + QLatin1Char('\''), MessageLog());
        return DAC_RESULT_ERROR;
    }
    if (!FFileDecoder.Instance)
        return DAC_RESULT_NOTHING;
    int32_t result = DAC_RESULT_SUCCESS;
    // A failed call still goes on to the cleanup and the closing line, so the log then holds both
    // the error and the "Finished" text. The two earlier returns write no closing line.
    if (!Call(FFileDecoder)) {
        SxError(Operation.Failed + FileName + QLatin1Char('\''), MessageLog());
        result = DAC_RESULT_ERROR;
    }
    // Memory owned by the instance is gone after this. A callback has to copy or parse what it
    // needs before it returns.
    FFileDecoder.DestroyInstance();
    SxInformation(Operation.Finished + FileName + QLatin1Char('\''), MessageLog());
    return result;
}

// Meant to be called with index 0, 1, 2 and so on until it returns nothing. Index 0 opens the
// file; higher indexes are served from FIDTags whichever file or call filled it, so each new file
// has to start at 0 again.
int32_t THostConverter::ReadIDTag(const QString& FileName, int32_t Index, char16_t* Element, char16_t* Value,
                                  uint8_t* Data, int64_t* DataLen)
{
    // Built on the first call and then shared by all objects of the class, which only read it.
    static const TFileOperation operation{"clConverter::ReadIDTag",
                                          QStringLiteral("Reading ID tags in file '"),
                                          QStringLiteral("Finished reading ID tags in file '"),
                                          QStringLiteral("Error reading ID tags, file does not exist '"),
                                          QStringLiteral("Failed to find decoder to read ID tag in file '"),
                                          QStringLiteral("Failed to read ID tags from file '")};
    TTraceScope scope(MessageLog(), operation.Context);
    if (!FileExists(operation, FileName))
        return DAC_RESULT_ERROR;
    if (Index == 0) {
        // Cleared before the file is opened, so a failed read leaves an empty list and not the
        // tags of the previous file. Tags added for the next conversion go as well.
        FIDTags.clear();
        bool usable = false;
        const int32_t read = RunFileOperation(operation, FileName, [&](TDecoderPlugin& Decoder) {
            SX_DECODER_REQUEST request{};
            request.Path = Utf16(FileName);
            request.Mode = SX_OPEN_TAGS;
            if (!Decoder.Open(Decoder.Instance, &request))
                return false;
            // The block belongs to the instance: parsed before the instance goes.
            usable = SxUsableTagBlock(request.TagBlock, request.TagBlockBytes);
            if (usable)
                FIDTags = SxParseTagBlock(request.TagBlock, request.TagBlockBytes);
            return true;
        });
        // Both a failure (-1) and a missing instance (0) go back unchanged, with the caller's
        // outputs untouched.
        if (read <= 0)
            return read;
        // The file opened well but handed over no block that can be parsed, which counts as
        // nothing found and not as an error.
        if (!usable)
            return DAC_RESULT_NOTHING;
    }
    // Past the last tag the two texts are emptied as well, so the caller is not left with those of
    // the row before.
    if (!InList(Index, FIDTags.size())) {
        DACWriteName(Element, QString());
        DACWriteText(Value, QString());
        return DAC_RESULT_NOTHING;
    }
    const TSxTagEntry& entry = FIDTags[size_t(Index)];
    DACWriteName(Element, entry.Element);
    DACWriteText(Value, entry.Value);
    if (entry.Payload.isEmpty()) {
        if (DataLen)
            *DataLen = 0;
        return DAC_RESULT_SUCCESS;
    }
    // A picture is copied only when it leaves room in the caller's buffer: one that fills it exactly could be a
    // cut one, and the caller would not know.
    const int64_t capacity = DataLen ? std::min<int64_t>(*DataLen, DAC_CAPACITY_PICTURE) : 0;
    const int64_t size = entry.Payload.size();
    // DataLen brings in the buffer size and takes out the bytes copied. A 1000-byte picture with
    // *DataLen at 1000 is refused, while 1001 lets it through. A null DataLen makes the capacity
    // 0, which no payload can be below, so the write through DataLen here is reached only when it
    // is set.
    if (Data && size < capacity) {
        std::memcpy(Data, entry.Payload.constData(), size_t(size));
        *DataLen = size;
        return DAC_RESULT_SUCCESS;
    }
    if (DataLen)
        *DataLen = 0;
    // The element and value were already written, so the caller still learns which tag holds the
    // picture and can ask again for the same index with more room.
    return DAC_RESULT_PICTURE_TOO_LARGE;
}

int32_t THostConverter::WriteIDTag(const QString& FileName, const QString& Element, const QString& Value,
                                   const uint8_t* Data, const int64_t* DataLen)
{
    static const TFileOperation operation{"clConverter::WriteIDTag",
                                          QStringLiteral("Writing ID tag to file '"),
                                          QStringLiteral("Finished writing ID tag to file '"),
                                          QStringLiteral("Error writing ID tags, file does not exist '"),
                                          QStringLiteral("Failed to find decoder to write ID tag in file '"),
                                          QStringLiteral("Failed to write ID tag to file '")};
    TTraceScope scope(MessageLog(), operation.Context);
    if (!FileExists(operation, FileName))
        return DAC_RESULT_ERROR;
    // The length alone decides the kind of tag: above 0 the bytes are written and Value is
    // ignored; at 0, below 0 or with no length given, Value is written as text.
    const int64_t pictureBytes = DataLen ? *DataLen : 0;
    // A picture beyond its class, or a length without bytes, would read past the caller's buffer.
    if (pictureBytes > DAC_CAPACITY_PICTURE || (pictureBytes > 0 && !Data)) {
        SxError(operation.Failed + FileName + QLatin1Char('\''), MessageLog());
        return DAC_RESULT_ERROR;
    }
    // The list is replaced by this single tag and stays so afterwards, even when the write fails.
    // A caller preparing a conversion has to fill its tags after this call.
    FIDTags.clear();
    TSxTagEntry entry;
    entry.Element = Element;
    if (pictureBytes > 0)
        entry.Payload = QByteArray(reinterpret_cast<const char*>(Data), qsizetype(pictureBytes));
    else
        entry.Value = Value;
    FIDTags.push_back(entry);
    // The query below points into this array, so it is a local that outlives the plug-in call.
    const QByteArray block = SxBuildTagBlock(FIDTags);
    return RunFileOperation(operation, FileName, [&](TDecoderPlugin& Decoder) {
        SX_QUERY query{};
        query.ByteCount = uint32_t(block.size());
        // This field carries the whole file path here, which is how the plug-in learns which file
        // to write to.
        query.Extension = Utf16(FileName);
        query.Block = reinterpret_cast<const uint8_t*>(block.constData());
        return Decoder.Set(Decoder.Instance, u"IDTags", &query) != 0;
    });
}

int32_t THostConverter::DeleteIDTag(const QString& FileName, const QString& Elements)
{
    static const TFileOperation named{"clConverter::DeleteIDTag",
                                      QStringLiteral("Deleting ID tag(s) from file '"),
                                      QStringLiteral("Finished deleting ID tag(s) from file '"),
                                      QStringLiteral("Error deleting ID tag(s), file does not exist '"),
                                      QStringLiteral("Failed to find decoder to delete ID tag(s) from file '"),
                                      QStringLiteral("Failed to delete ID tag(s) from file '")};
    // Copies the other texts from named, which must therefore be initialised first, and changes
    // only the starting line.
    static const TFileOperation all = [] {
        TFileOperation operation = named;
        operation.Starting = QStringLiteral("Deleting all ID tags from file '");
        return operation;
    }();
    // An empty Elements asks for all tags. The choice made here affects only the log; the plug-in
    // receives the empty text itself. FIDTags is left alone, so a list read earlier still shows
    // the deleted tags.
    const TFileOperation& operation = Elements.isEmpty() ? all : named;
    TTraceScope scope(MessageLog(), operation.Context);
    if (!FileExists(operation, FileName))
        return DAC_RESULT_ERROR;
    return RunFileOperation(operation, FileName, [&](TDecoderPlugin& Decoder) {
        return Decoder.DeleteATag(Decoder.Instance, Utf16(FileName), Utf16(Elements)) != 0;
    });
}

int32_t THostConverter::ReadAudioProperties(const QString& FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms,
                                            int64_t* FileSize, int64_t* bps)
{
    static const TFileOperation operation{"clConverter::ReadAudioProperties",
                                          QStringLiteral("Reading audio info from file '"),
                                          QStringLiteral("Finished reading audio info from file '"),
                                          QStringLiteral("Error reading audio info, file does not exist '"),
                                          QStringLiteral("Failed to find decoder to read audio info from file '"),
                                          QStringLiteral("Failed to read audio info from file '")};
    TTraceScope scope(MessageLog(), operation.Context);
    if (!FileExists(operation, FileName))
        return DAC_RESULT_ERROR;
    return RunFileOperation(operation, FileName, [&](TDecoderPlugin& Decoder) {
        // Value-initialised, so fields the plug-in leaves alone read as zero.
        SX_DECODER_REQUEST request{};
        request.Path = Utf16(FileName);
        request.Mode = SX_OPEN_INFORMATION;
        if (!Decoder.Open(Decoder.Instance, &request))
            return false;
        // The caller's record is the plain 18-byte format; the extension of the plug-in's stays behind.
        if (Wfx)
            std::memcpy(Wfx, &request.Format.Format, sizeof(WAVEFORMATEX));
        // Outputs are filled only after a successful open. On failure they keep what the caller
        // had in them.
        if (Lengthms)
            *Lengthms = request.LengthMs;
        if (FileSize)
            *FileSize = request.FileSize;
        if (bps)
            *bps = static_cast<int32_t>(request.BitsPerSecond);
        return true;
    });
}

// Enumerates as ReadIDTag does, with the file opened at index 0 only. The rows are kept in
// FProperties, so the tags meant for the next conversion are not disturbed.
int32_t THostConverter::ReadAudioPropStrings(const QString& FileName, int32_t Index, char16_t* Element, char16_t* Value)
{
    static const TFileOperation operation{"clConverter::ReadAudioPropStrings",
                                          QStringLiteral("Reading audio properties from file '"),
                                          QStringLiteral("Finished reading audio properties from file '"),
                                          QStringLiteral("Error reading audio properties, file does not exist '"),
                                          QStringLiteral("Failed to find decoder to read audio properties from file '"),
                                          QStringLiteral("Failed to read audio properties from file '")};
    TTraceScope scope(MessageLog(), operation.Context);
    if (!FileExists(operation, FileName))
        return DAC_RESULT_ERROR;
    if (Index == 0) {
        FProperties.clear();
        const int32_t read = RunFileOperation(operation, FileName, [&](TDecoderPlugin& Decoder) {
            SX_DECODER_REQUEST request{};
            request.Path = Utf16(FileName);
            request.Mode = SX_OPEN_PROPERTIES;
            if (!Decoder.Open(Decoder.Instance, &request))
                return false;
            // A missing or oversized block is not a failure here: the list stays empty, and the
            // range check below answers index 0 with nothing done.
            if (SxUsableTagBlock(request.TagBlock, request.TagBlockBytes))
                FProperties = SxParseTagBlock(request.TagBlock, request.TagBlockBytes);
            return true;
        });
        if (read <= 0)
            return read;
    }
    if (!InList(Index, FProperties.size()))
        return DAC_RESULT_NOTHING;
    DACWriteName(Element, FProperties[size_t(Index)].Element);
    DACWriteText(Value, FProperties[size_t(Index)].Value);
    return DAC_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------------
// Conversion

void THostConverter::ServiceJob()
{
    // Hands the current wishes to the runner. The setters call it so a change arrives at once, and
    // GetProgress calls it on each poll.
    FRunner->Service(FPause, FCancel, FPriority);
}

int32_t THostConverter::SetPriority(int32_t Priority)
{
    TTraceScope scope(MessageLog(), "clConverter::SetPriority");
    // A value out of range leaves the previous priority in force.
    if (Priority < DAC_PRIORITY_NORMAL || Priority > DAC_PRIORITY_ABOVE_NORMAL)
        return DAC_RESULT_NOTHING;
    FPriority = Priority;
    ServiceJob();
    return DAC_RESULT_SUCCESS;
}

// Only noted here and read when ConvertAudio sets up the runner, so a change does not reach a job
// already running.
int32_t THostConverter::SetCPU(int32_t UseCPU)
{
    FProcessor = UseCPU;
    return DAC_RESULT_SUCCESS;
}

// Kept as given and tested by ConvertAudio as above 0, so zero and negative values both mean off.
// Like the processor choice, it takes effect with the next conversion.
int32_t THostConverter::SetTagWriteThrough(int32_t TagWriteThrough)
{
    FTagWriteThrough = TagWriteThrough;
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::ClearDSPList()
{
    FDSPChain.clear();
    return DAC_RESULT_SUCCESS;
}

// The chain outlasts a conversion: it serves later ones too until it is cleared or its entries are
// removed. A step without a name is accepted and can be read back, but is left out when the
// command text is built.
int32_t THostConverter::AddDSPToList(const QString& DSP, const QString& Settings)
{
    FDSPChain.push_back({DSP, Settings});
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::ReadDSPList(int32_t Index, char16_t* DSP, char16_t* Settings)
{
    if (!InList(Index, FDSPChain.size()))
        return DAC_RESULT_NOTHING;
    DACWriteName(DSP, FDSPChain[size_t(Index)].Name);
    DACWriteName(Settings, FDSPChain[size_t(Index)].Settings);
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::RemoveFromDSPList(int32_t Index)
{
    if (!InList(Index, FDSPChain.size()))
        return DAC_RESULT_NOTHING;
    // Later steps move down by one: removing index 1 from A, B, C leaves C at index 1. To remove
    // several, go from the highest index down.
    FDSPChain.erase(FDSPChain.begin() + Index);
    return DAC_RESULT_SUCCESS;
}

// The encoder name as its module is called. Names are compared without regard to case, as on a file system that
// ignores it; here the folder is searched for the module's own spelling.
QString THostConverter::EncoderTitle(const QString& Name) const
{
    // An exact match is tried first and saves the folder search. Otherwise "abc" comes back as
    // "Abc" when the folder holds a module of that title, and a name that matches nothing is
    // returned as given, leaving the failure to the start of the job.
    if (SxExists(FHandler.EncoderPath(Name)))
        return Name;
    for (const QString& path : SxListFiles(FModuleFolder + QStringLiteral("encoder/"), QStringLiteral(".so"))) {
        const QString title = SxFileTitle(path);
        if (title.compare(Name, Qt::CaseInsensitive) == 0)
            return title;
    }
    return Name;
}

int32_t THostConverter::ConvertAudio(const QString& FromFile, const QString& ToFile, const QString& Compression,
                                     const QString& Settings)
{
    TTraceScope scope(MessageLog(), "clConverter::ConvertAudio");
    // A job still running keeps its child: starting another would leave it untracked. No error line either, since
    // it would be read as the running job's failure.
    if (FRunner->Running())
        return DAC_RESULT_NOTHING;
    SxInformation(QStringLiteral("Converting '") + FromFile + QStringLiteral("' to '") + ToFile +
                      QStringLiteral("' [") + Compression + QLatin1Char(']'),
                  MessageLog());
    FRunner->Create(EncoderTitle(Compression), FProcessor, FModuleFolder, MessageLog(), SxBuildDSPText(FDSPChain));
    // The priority stays as set: it applies to later conversions too. Pause and cancel belong to the last job.
    FPause = false;
    FCancel = false;
    // Has to come before the start. A mark left by the previous job would let GetProgress report
    // 100 too early, and clearing it after the start could wipe out the end of a very short job.
    FSinks->ResetEncodingFinished();
    ServiceJob();
    // A start counts only if the child is also seen running afterwards. The tags are passed as
    // they stand in FIDTags at this moment, whichever method filled it last.
    if (!FRunner->Start(FromFile, ToFile, Settings, FTagWriteThrough > 0, FIDTags) || !FRunner->Running()) {
        SxError(QStringLiteral("Error starting encoder"), MessageLog());
        return DAC_RESULT_NOTHING;
    }
    // A priority set before the start applies to the new child too.
    if (FPriority != DAC_PRIORITY_NORMAL)
        FRunner->SetPriority(FPriority);
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::GetProgress(int32_t* Position)
{
    // Servicing comes first, so the state read below is the runner's latest and a caller that
    // polls also keeps the job attended to.
    ServiceJob();
    // Stays 0 when no job has been started. A job that has ended gives 100, held at 99 until the
    // sinks have seen the end, so a caller may read 99 several times before the final 100.
    int32_t percent = 0;
    if (FRunner->Ended())
        percent = 100;
    else if (FRunner->Running())
        percent = std::clamp(FRunner->Progress(), 0, 100);
    // 100 means the job is over for the caller: not before the end has reached the information text.
    if (percent >= 100 && !FSinks->EncodingFinished())
        percent = 99;
    if (Position)
        *Position = percent;
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::SetPause(int32_t Paused)
{
    FPause = Paused != 0;
    ServiceJob();
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::SetCancelled()
{
    // Stays set until the next ConvertAudio clears it, so each later poll passes the wish on
    // again. No call takes a cancel back.
    FCancel = true;
    ServiceJob();
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::GetLastInfo(char16_t* Info)
{
    if (!Info)
        return DAC_RESULT_ERROR; // nothing taken: the lines stay for a call that can receive them
    QString text;
    // Taking removes the lines from the sinks, so each is delivered once and an empty text is
    // answered with nothing done.
    if (!FSinks->TakeInformation(text))
        return DAC_RESULT_NOTHING;
    DACWriteMessages(Info, text);
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::GetLastError(char16_t* Error)
{
    // The buffer is checked before anything is taken, as in GetLastInfo, so a null pointer does
    // not cost the caller its error lines.
    if (!Error)
        return DAC_RESULT_ERROR;
    QString text;
    if (!FSinks->TakeErrors(text))
        return DAC_RESULT_NOTHING;
    DACWriteMessages(Error, text);
    return DAC_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------------
// ID-tag list

int32_t THostConverter::AddIDTagToList(const QString& Element, const QString& Value)
{
    // Adds a text tag with no payload. Names are not compared with those already in the list, so
    // adding the same element twice keeps both.
    FIDTags.push_back({Element, Value, {}});
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::ClearIDTagList()
{
    FIDTags.clear();
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::ReadIDTagList(int32_t Index, char16_t* Element, char16_t* Value)
{
    // An entry without text, such as a picture left by WriteIDTag, also answers nothing done. That
    // result therefore does not prove the end of the list has been reached.
    if (!InList(Index, FIDTags.size()) || FIDTags[size_t(Index)].Value.isEmpty())
        return DAC_RESULT_NOTHING;
    DACWriteName(Element, FIDTags[size_t(Index)].Element);
    DACWriteName(Value, FIDTags[size_t(Index)].Value);
    return DAC_RESULT_SUCCESS;
}

int32_t THostConverter::RemoveFromIDTagList(int32_t Index)
{
    if (!InList(Index, FIDTags.size()))
        return DAC_RESULT_NOTHING;
    // The entries behind it shift down by one, so indexes the caller noted earlier no longer fit.
    FIDTags.erase(FIDTags.begin() + Index);
    return DAC_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------------
// Blocks

int32_t THostConverter::DecoderOpenFile(const QString& FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms)
{
    // Block calls go to a codec of their own and do not use FFileDecoder, so tags of other files
    // can be read while a file is open here. The codec's result is returned unchanged.
    return FBlocks->DADOpenFile(Utf16(FileName), pwfx, Lengthms);
}

int32_t THostConverter::DecodeBlock(void* pData, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMiliSec)
{
    return FBlocks->DADDecodeBlock(pData, DataBytes, IsLast, PositionMiliSec);
}

int32_t THostConverter::DecoderSetPosition(int64_t PositionMiliSec)
{
    return FBlocks->DADSetPosition(PositionMiliSec);
}

int32_t THostConverter::DecoderCloseFile()
{
    return FBlocks->DADCloseFile();
}

int32_t THostConverter::EncoderOpenFile(const QString& FileName, const QString& Codec, const QString& Settings,
                                        WAVEFORMATEXTENSIBLE* pwfx)
{
    // The three text pointers are backed by the caller's strings, which this method only promises
    // for the length of the call.
    return FBlocks->DAEOpenFile(Utf16(FileName), Utf16(Codec), Utf16(Settings), pwfx);
}

int32_t THostConverter::EncodeBlock(void* pData, uint32_t* DataBytes, int32_t* IsLast)
{
    return FBlocks->DAEEncodeBlock(pData, DataBytes, IsLast);
}

int32_t THostConverter::EncoderCloseFile()
{
    return FBlocks->DAECloseFile();
}
