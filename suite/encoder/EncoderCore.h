#pragma once
// The shared core of the suite's encoder plug-ins: the wave format an encoder is handed, the settings-text reader
// every encoder uses, and the base class that turns a stream of blocks into one output file.
//
// Thread rules: one encoder object is used by one thread at a time (the plug-in exports are called in turn by the
// host for one instance); nothing here is shared between instances.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace sxenc {

// Integer or floating-point interleaved PCM, as described by a WAVEFORMATEX(TENSIBLE) record.
struct TPcmFormat {
    int channels = 0;
    int rate = 0;
    int bits = 0; // container bits per sample: 8, 16, 24, 32 (or 64 for floating point)
    bool isFloat = false;
    uint32_t channelMask = 0; // the speakers of the extensible format, in WAVE order; 0 when the record names none
    int BlockAlign() const { return channels * (bits / 8); }
};

// Reads the 40-byte wave format record (an 18-byte WAVEFORMATEX may be followed by the extensible part); false
// with a reason for anything an encoder here cannot take: compressed tags, odd sizes, zero rates or channels.
bool ReadPcmFormat(const void* record, TPcmFormat& format, QString& error);

// Interleaved samples of any accepted format as floats in -1..1 (8-bit is unsigned, as in WAVE files).
void ToFloat(const TPcmFormat& format, const uint8_t* data, size_t frames, float* out);
// The same with the channels of each frame rearranged: the k-th sample of a frame out is the input's channel
// order[k]. An empty order keeps the input's.
void ToFloat(const TPcmFormat& format, const uint8_t* data, size_t frames, const std::vector<int>& order, float* out);

// Interleaved samples as integers of `bits` (8 to 32) bits, signed; floating point is clipped to full scale.
void ToInteger(const TPcmFormat& format, const uint8_t* data, size_t frames, int bits, int32_t* out);

// Ogg Vorbis, and Opus with channel mapping family 1, store 3 to 8 channels in an order of their own (front left,
// centre, front right, then the surrounds, the LFE last), where the input holds them in WAVE order (the speakers
// in the order of their mask bits: front left, front right, centre, LFE, back, side). The input channel that goes
// to each of those places, for an input of a layout these formats define: the usual one of its count, with the
// surrounds of 4 to 6 channels at the back or at the sides alike, or one without a mask, which hosts send for the
// usual layout. One or two channels keep their order. Empty for any other mask and for more than 8 channels: such
// channels have no places in that order, and the encoder keeps the input's.
std::vector<int> VorbisChannelOrder(const TPcmFormat& format);

// One option of an encoder's settings text.
struct TOptionSpec {
    QStringList names; // the first is the canonical one; the others are aliases ("-h" is not an alias of "-q 2")
    bool takesValue = false;
};

struct TOption {
    QString name; // canonical name
    QString value;
};

// Splits a settings text into words the way a command line is split: blanks separate, double quotes group and
// are removed. An unmatched quote is an error.
bool SplitWords(const QString& text, QStringList& words, QString& error);
// Joins words back, quoting those that hold blanks or quotes, so SplitWords gives the same words again.
QString JoinWords(const QStringList& words);

// Reads the options of a settings text against a table. A value may follow as the next word, after "=" ("-q=4",
// also "-q=\"4\"" since quotes are removed), or glued to a one-letter option ("-V6"). Unknown options, stray
// words and missing values are errors naming the word.
bool ParseOptions(const QString& text, const std::vector<TOptionSpec>& table, std::vector<TOption>& options,
                  QString& error);

// Numbers in settings texts use the C locale ("0.5", never "0,5").
bool ReadNumber(const TOption& option, double low, double high, double& value, QString& error);
bool ReadInteger(const TOption& option, int low, int high, int& value, QString& error);

// The words for an errno in an error text ("No space left on device"), those of EIO for 0: a stream that failed
// without saying why still failed for a reason of the input/output kind.
QString SystemReason(int error);

// Closes an output file (and sets File to null). What stdio still buffers is written by the close, so its failure
// is the file's too: false then, with the close's errno in Error.
bool CloseOutput(std::FILE*& File, int& Error);

// One output file written from a stream of PCM blocks. Begin opens the file; Encode takes any byte count (a frame
// split across two blocks is joined); End finishes and closes it. An encoder that fails, or that is destroyed
// without End, removes the file it made, so no half-written file is ever left looking like a finished one.
class TEncoderCore {
public:
    virtual ~TEncoderCore();

    bool Begin(const QString& path, const QString& settings, const TPcmFormat& format, QString& error);
    bool Encode(const void* data, size_t bytes, QString& error);
    bool End(QString& error);
    bool IsOpen() const { return FOpen; }
    // Drops a running encoding and its file; the plug-in calls it before an instance is destroyed.
    void Cancel();
    // Whether a settings text is one this encoder takes, values and ranges included, without opening anything.
    virtual bool CheckSettings(const QString& settings, QString& error) = 0;

protected:
    // Reads the settings and opens the output; the format is already checked to be PCM.
    virtual bool Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error) = 0;
    // Whole frames only.
    virtual bool Write(const uint8_t* data, size_t frames, QString& error) = 0;
    virtual bool Finish(QString& error) = 0;
    // Releases the library's state after a failure or an abandoned stream; the base removes the file afterwards.
    virtual void Abandon() = 0;

    // Called by Open once the output file exists: from then on a failure removes it. Before, a failure (bad
    // settings, say) leaves whatever file of that name was there.
    void Created() { FCreated = true; }

    TPcmFormat FFormat;

private:
    void Fail();

    QString FPath;
    bool FOpen = false;
    bool FCreated = false;
    std::vector<uint8_t> FPartial; // bytes of a frame not yet complete
};

} // namespace sxenc
