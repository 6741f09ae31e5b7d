#pragma once
// Turns the blocks a decoder plug-in delivers in its own wave format into the format a block-decoding caller asked
// for: sample kind and bit depth, channel count (through a mixing matrix built from the speaker layouts), sample
// rate (libsoxr) and finally the target's encoding (integer PCM, float, A-law, mu-law).
//
// Threads: the format helpers and the stage functions are pure. A TConversionChain keeps the state of one stream
// and is used by one thread at a time. The mixing matrix is built once, on first use, thread-safely.

#include "ConverterAPI.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Format tags a wave format can stand for.
constexpr uint16_t SX_TAG_PCM = 1;
constexpr uint16_t SX_TAG_ADPCM = 2;
constexpr uint16_t SX_TAG_IEEE_FLOAT = 3;
constexpr uint16_t SX_TAG_ALAW = 6;
constexpr uint16_t SX_TAG_MULAW = 7;
constexpr uint16_t SX_TAG_MPEG = 80;
constexpr uint16_t SX_TAG_EXTENSIBLE = 0xFFFE;

// An extensible format whose extension is long enough to hold valid bits, channel mask and sub-format.
bool SxHasExtension(const WAVEFORMATEXTENSIBLE& Format);
// The tag a format stands for: an extensible format's sub-format (PCM, float, A-law, mu-law, ADPCM, MPEG; an
// unknown sub-format leaves 0xFFFE), else its format tag.
uint16_t SxEffectiveTag(const WAVEFORMATEXTENSIBLE& Format);

enum class TSxSampleKind { Integer8, Integer16, Integer24, Integer32, Float32, Float64 };
// How the samples of a plain PCM or float format are stored; nullopt for any other encoding or bit depth.
std::optional<TSxSampleKind> SxSampleKind(const WAVEFORMATEXTENSIBLE& Format);
int SxSampleBytes(TSxSampleKind Kind);
bool SxIsFloat(TSxSampleKind Kind);

// Changing one property of a format keeps the rest consistent: block align and bytes per second follow, a changed
// bit depth updates the valid bits of an extensible format, a changed channel count clears its channel mask (the
// old speakers no longer apply). A float format given a depth other than 32 or 64 bits becomes integer PCM: no
// float sample has that width.
void SxSetChannels(WAVEFORMATEXTENSIBLE& Format, uint16_t Channels);
void SxSetBits(WAVEFORMATEXTENSIBLE& Format, uint16_t Bits);
void SxSetRate(WAVEFORMATEXTENSIBLE& Format, uint32_t Rate);
// Block align and bytes per second from channels, bits and rate.
void SxRecomputeFormat(WAVEFORMATEXTENSIBLE& Format);

// One trace line describing a format ("Format Tag: 1  Channels: 2  ...").
QString SxWaveText(const WAVEFORMATEXTENSIBLE& Format);

// Sample stage: every sample of Data (whole frames of Source's kind) rewritten as Target's kind, through a signed
// 32-bit value, without dither or rounding. Empty result when there is nothing to convert.
QByteArray SxConvertSampleKind(const uint8_t* Data, size_t Bytes, TSxSampleKind Source, TSxSampleKind Target);

// One term of an output channel of the mixing matrix: the source channel (from 0) and its gain.
struct TMixTerm {
    int Source = 0;
    double Gain = 0.0;
};
// The terms of output channel Output (from 0) when mixing Sources channels into Outputs channels, each 1 to 8.
const std::vector<TMixTerm>& SxMixTerms(int Sources, int Outputs, int Output);

// Channel stage: frames of Sources channels of kind Kind mixed into Outputs channels of the same kind. nullopt
// when either count is 0 or above 8.
std::optional<QByteArray> SxMixChannels(const uint8_t* Data, size_t Bytes, TSxSampleKind Kind, int Sources,
                                        int Outputs);

// A-law and mu-law code of a 16-bit sample, and back.
uint8_t SxALawEncode(int16_t Sample);
uint8_t SxMuLawEncode(int16_t Sample);
int16_t SxALawDecode(uint8_t Code);
int16_t SxMuLawDecode(uint8_t Code);

// The whole chain of one decoding stream: sample stage, channel stage, rate stage and final stage, from the
// decoder's format to the wanted one. A block that a stage cannot convert is dropped (Convert gives nothing).
class TConversionChain {
public:
    TConversionChain();
    ~TConversionChain();
    TConversionChain(const TConversionChain&) = delete;
    TConversionChain& operator=(const TConversionChain&) = delete;

    // Prepares the stages for Source to Target. False when the chain cannot reach Target (unknown encodings, more
    // than 8 channels on a changing count, a rate it cannot convert); Convert then drops every block.
    bool Open(const WAVEFORMATEXTENSIBLE& Source, const WAVEFORMATEXTENSIBLE& Target);
    // Whole source frames in; whole target frames out (possibly none while a filter fills). Last flushes.
    QByteArray Convert(const uint8_t* Data, size_t Bytes, bool Last);
    // Back to the state right after Open (a seek): filter history and partial input are dropped.
    void Reset();

    bool Passes() const { return FPass; }

private:
    struct TStages;
    std::unique_ptr<TStages> FStages;
    bool FPass = false;
    bool FOpen = false;
};
