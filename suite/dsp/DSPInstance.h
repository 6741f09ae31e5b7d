#pragma once
// One instance of a DSP plug-in: its effect, its settings text and panel, and the conversion it takes part in.
// The exports forward to it; it turns the interface's records into the effect's calls and the 32-bit float audio
// between DSPs into the doubles the effects work on.
//
// Ownership and threads: owned by its handle from DSP_Create to DSP_Destroy. The host never overlaps calls on one
// instance; the panel calls come on the thread of the host's windows, the conversion calls on the converter's.

#include "ConfigBit.h"
#include "DSPEffect.h"
#include "SuiteCommon.h"
#include "SuitePanel.h"

class TDSPInstance {
public:
    TDSPInstance(TDSPKind Kind, const SX_MESSAGE_LOG* Log);

    const TSxMessageLog& Log() const { return FLog; }

    int32_t Get(const QString& Name, SX_QUERY* Query);
    int32_t Set(const QString& Name, SX_QUERY* Query);
    int32_t ShowConfigBit(SX_WINDOW Parent, int32_t X, int32_t Y, const QString& Settings);
    const SX_CHAR* RemoveConfigBit();
    int32_t BeginConversion(SX_ENCODER_JOB* Job);
    int32_t PassAudioBlock(SX_DSP_BLOCK* Block);
    int32_t PassNonLive(SX_DSP_BLOCK* Block);
    int32_t EndConversion(const int32_t* Abandon);
    int32_t AfterConversion(SX_ENCODER_JOB* Job);

    // The name people see ("Channel Count"), also the module's file title.
    static QString DisplayName(TDSPKind Kind);

private:
    TDSPKind FKind;
    TSxMessageLog FLog;
    std::unique_ptr<TDSPEffect> FEffect;
    TSxConfigBit FConfigBit;
    TSxHeldText FHeldText;

    bool FRunning = false;   // between BeginConversion and EndConversion
    bool FCompleted = false; // the last conversion ended without being abandoned
    TDSPFormat FInput;
    TDSPFormat FOutput;
    std::vector<double> FSamples;
    std::vector<double> FProcessed;
    std::vector<uint8_t> FOutBytes;
};
