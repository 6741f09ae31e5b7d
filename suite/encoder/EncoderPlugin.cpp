// The exports of one encoder module. Each module compiles this file with SX_ENCODER_DESCRIPTION naming the
// function that describes its encoder, so the five modules share one implementation of the interface.

#include "ConfigBit.h"
#include "EncoderPanel.h"
#include "Encoders.h"
#include "SuiteCommon.h"
#include "SuitePanel.h"

#include <memory>

#ifndef SX_ENCODER_DESCRIPTION
#error "SX_ENCODER_DESCRIPTION must name the encoder's description function"
#endif

namespace {

using namespace sxenc;

// Every export reaches its encoder through this one call. TEncoderPanel keeps a reference to the
// result, so the description must outlive the panels made from it.
const TEncoderDescription& Description()
{
    return SX_ENCODER_DESCRIPTION();
}

// One instance: its log, the settings text with the panel that edits it, and the encoding in progress.
struct TEncoderInstance {
    // The core is made together with the instance by the description's factory, so the conversion
    // exports use Core without a null test.
    explicit TEncoderInstance(const SX_MESSAGE_LOG* log) : Log(log), Core(Description().make()) {}
    ~TEncoderInstance()
    {
        // An encoding never ended is unfinished: its file must not stay behind looking like a result.
        Core->Cancel();
    }

    // Declared first and so destroyed last: the members below can go while the log still exists.
    TSxMessageLog Log;
    TSxConfigBit Config;
    std::unique_ptr<TEncoderCore> Core;
    // Each text has its own holder, so a query for one leaves the text handed out for the other
    // alone.
    TSxHeldText Extension;
    TSxHeldText Settings;
};

TEncoderInstance* Instance(SX_INSTANCE instance)
{
    return SxObject<TEncoderInstance>(instance);
}

// Case does not matter: "settings" and "SETTINGS" both match u"Settings".
bool IsName(const SX_CHAR* name, const char16_t* wanted)
{
    return SxText(name).compare(QString::fromUtf16(wanted), Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" {

// No instance exists yet, so the guard gets no log. What is returned must go back through
// ENC_Destroy, which deletes the object.
SX_INSTANCE ENC_Create(const SX_MESSAGE_LOG* log)
{
    return SxGuard<SX_INSTANCE>(nullptr, "ENC_Create", 0, [&] { return SxHandle(new TEncoderInstance(log)); });
}

int32_t ENC_Destroy(SX_INSTANCE instance)
{
    // The guard gets no log here either, because the instance's own log is destroyed inside the
    // guarded body.
    return SxGuard<int32_t>(nullptr, "ENC_Destroy", 0, [&] {
        delete Instance(instance);
        return 1;
    });
}

// Both readable values come back in query->Extension, whichever name was asked for. An unknown
// name returns 0 and leaves the query untouched.
int32_t ENC_Get(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    TEncoderInstance* self = Instance(instance);
    if (!self || !query)
        return 0;
    return SxGuard<int32_t>(&self->Log, "ENC_Get", 0, [&]() -> int32_t {
        if (IsName(name, u"Extension")) {
            query->Extension = self->Extension.Hold(Description().extension);
            return 1;
        }
        if (IsName(name, u"Settings")) {
            query->Extension = self->Settings.Hold(self->Config.Settings());
            return 1;
        }
        return 0;
    });
}

// Only "Settings" can be set. The text is checked before it is stored, so a refused one is logged
// and the previous settings stay in Config.
int32_t ENC_Set(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    TEncoderInstance* self = Instance(instance);
    if (!self || !query || !IsName(name, u"Settings"))
        return 0;
    return SxGuard<int32_t>(&self->Log, "ENC_Set", 0, [&]() -> int32_t {
        const QString text = SxText(query->Extension);
        QString error;
        // A core of its own for the check: the instance's core may be in the middle of a conversion.
        if (!Description().make()->CheckSettings(text, error)) {
            self->Log.Error(error, QStringLiteral("ENC_Set"));
            return 0;
        }
        // This changes only what Config holds. A conversion takes its settings from its job, so
        // one that is already running is not affected.
        self->Config.SetSettings(text);
        return 1;
    });
}

int32_t ENC_ShowConfigBit(SX_INSTANCE instance, SX_WINDOW parent, int32_t x, int32_t y, const SX_CHAR* settings)
{
    TEncoderInstance* self = Instance(instance);
    if (!self)
        return 0;
    return SxGuard<int32_t>(&self->Log, "ENC_ShowConfigBit", 0, [&]() -> int32_t {
        // Config decides when the panel is built. The callback only supplies it, as a child of the
        // host widget it is given.
        const bool shown = self->Config.Show(parent, x, y, SxText(settings), [](QWidget* host) -> TSxSettingsPanel* {
            return new TEncoderPanel(Description(), host);
        });
        return shown ? 1 : 0;
    });
}

const SX_CHAR* ENC_RemoveConfigBit(SX_INSTANCE instance, SX_WINDOW /*parent*/, intptr_t /*pass1*/, intptr_t /*pass2*/)
{
    TEncoderInstance* self = Instance(instance);
    // Without an instance the caller still gets an empty string rather than a null pointer.
    if (!self)
        return u"";
    return SxGuard<const SX_CHAR*>(&self->Log, "ENC_RemoveConfigBit", u"", [&] { return self->Config.Remove(); });
}

int32_t ENC_BeginConversion(SX_INSTANCE instance, SX_ENCODER_JOB* job)
{
    TEncoderInstance* self = Instance(instance);
    if (!self || !job)
        return 0;
    return SxGuard<int32_t>(&self->Log, "ENC_BeginConversion", 0, [&]() -> int32_t {
        TPcmFormat format;
        QString error;
        // The job's format pointer wins when it is set; otherwise the record embedded in the job
        // is read.
        const void* record = job->Format ? static_cast<const void*>(job->Format) : &job->FormatData;
        const QString path = SxText(job->Path);
        // The order matters: Begin runs only with a format that was read successfully. Both steps
        // report through the same error text, so one log call covers either failure.
        if (!ReadPcmFormat(record, format, error) || !self->Core->Begin(path, SxText(job->Settings), format, error)) {
            self->Log.Error(QStringLiteral("%1: %2").arg(Description().name, error),
                            QStringLiteral("ENC_BeginConversion"));
            return 0;
        }
        self->Log.Trace(QStringLiteral("%1 encoding %2 Hz, %3 channels, %4 bits%5 to '%6'")
                            .arg(Description().name)
                            .arg(format.rate)
                            .arg(format.channels)
                            .arg(format.bits)
                            .arg(format.isFloat ? QStringLiteral(" float") : QString())
                            .arg(path));
        return 1;
    });
}

// A failed block is logged and answered with 0, but nothing is cancelled in this function. The
// caller still ends the conversion through ENC_EndConversion, or destroys the instance.
int32_t ENC_EncodeBlock(SX_INSTANCE instance, SX_ENCODER_BLOCK* block)
{
    TEncoderInstance* self = Instance(instance);
    if (!self || !block)
        return 0;
    return SxGuard<int32_t>(&self->Log, "ENC_EncodeBlock", 0, [&]() -> int32_t {
        QString error;
        if (!self->Core->Encode(block->Data, block->ByteCount, error)) {
            self->Log.Error(QStringLiteral("%1: %2").arg(Description().name, error), QStringLiteral("ENC_EncodeBlock"));
            return 0;
        }
        return 1;
    });
}

int32_t ENC_EndConversion(SX_INSTANCE instance, SX_ENCODER_JOB* /*job*/, int32_t* abandon)
{
    TEncoderInstance* self = Instance(instance);
    if (!self)
        return 0;
    return SxGuard<int32_t>(&self->Log, "ENC_EndConversion", 0, [&]() -> int32_t {
        // A null pointer or a zero value means finish normally. Only a non-zero value discards the
        // encoding, and that counts as success.
        if (abandon && *abandon != 0) {
            self->Core->Cancel();
            return 1;
        }
        QString error;
        if (!self->Core->End(error)) {
            self->Log.Error(QStringLiteral("%1: %2").arg(Description().name, error),
                            QStringLiteral("ENC_EndConversion"));
            return 0;
        }
        return 1;
    });
}

} // extern "C"
