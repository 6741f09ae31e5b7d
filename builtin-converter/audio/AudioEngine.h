#pragma once
// The audio engine of the built-in converter: decoding streams over FFmpeg, a decoding mixer that converts sample
// rate and channel count, and encoders that either write a WAVE file themselves or feed a command-line encoder
// through its standard input.
//
// Handles: streams, mixers and encoders are uint32_t handles, 0 = failure; the reason is left in AudioLastError()
// of the calling thread. The handle table is safe across threads. One handle - and a mixer together with its sources
// and encoders - is used by one thread at a time; only EncoderSetPaused may come from another thread.
//
// Sample data: every channel delivers interleaved samples, signed 16-bit by default, 32-bit float in [-1, 1] with
// AUDIO_DATA_FLOAT. Byte counts and positions (mode AUDIO_POS_BYTE) always count 16-bit interleaved bytes at the
// channel's own rate and channel count, whatever format a read asks for.
//
// File names: with AUDIO_NAME_UTF16 a name is a NUL-terminated char16_t string, converted to the file system's UTF-8;
// without it, a NUL-terminated byte string used as it is (the only way to reach a name that is not valid UTF-8).
// No name is ever seen by a shell or parsed as an FFmpeg protocol.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using HSTREAM = uint32_t;
using HENCODE = uint32_t;

// Stream creation flags. Every stream is a decoding stream (there is no output device); AUDIO_SAMPLE_LOOP and
// AUDIO_SPEAKER_FRONT are accepted and have no effect.
constexpr uint32_t AUDIO_SAMPLE_LOOP = 0x4;
constexpr uint32_t AUDIO_STREAM_DECODE = 0x200000;
constexpr uint32_t AUDIO_SPEAKER_FRONT = 0x1000000;
constexpr uint32_t AUDIO_NAME_UTF16 = 0x80000000;

// ChannelRead: or-ed into the length.
constexpr uint32_t AUDIO_DATA_FLOAT = 0x40000000;
// ChannelRead's result on failure.
constexpr uint32_t AUDIO_DATA_ERROR = 0xFFFFFFFF;

// Position and length mode: bytes of 16-bit interleaved PCM. The only mode there is.
constexpr uint32_t AUDIO_POS_BYTE = 0;
// ChannelGetLength / GetPosition / Seconds2Bytes result on failure.
constexpr uint64_t AUDIO_POSITION_ERROR = 0xFFFFFFFFFFFFFFFFull;

// ChannelIsActive results.
constexpr uint32_t AUDIO_ACTIVE_STOPPED = 0;
constexpr uint32_t AUDIO_ACTIVE_PLAYING = 1;

// MixerAddSource: convert the source's channels to the mixer's. The conversion is made with or
// without the flag (a mixer has one channel count), so the flag only documents the caller's intent.
constexpr uint32_t AUDIO_MIXER_DOWNMIX = 0x400000;

// EncoderStart flags (AUDIO_NAME_UTF16 above applies to the command line or file name).
constexpr uint32_t AUDIO_ENCODE_PCM = 0x40;         // write a PCM WAVE file with the given name; no process
constexpr uint32_t AUDIO_ENCODE_AUTOFREE = 0x40000; // the encoder handle goes away when its channel is freed

// Error codes of AudioLastError.
enum : int {
    AUDIO_OK = 0,
    AUDIO_ERROR_MEM = 1,       // out of memory
    AUDIO_ERROR_FILEOPEN = 2,  // the file could not be opened or created
    AUDIO_ERROR_HANDLE = 5,    // not a handle of the right kind
    AUDIO_ERROR_FORMAT = 6,    // sample rate or channel count not supported
    AUDIO_ERROR_POSITION = 7,  // the position could not be reached
    AUDIO_ERROR_ALREADY = 14,  // the source already belongs to a mixer
    AUDIO_ERROR_ILLPARAM = 20, // an argument or flag is not valid
    AUDIO_ERROR_CREATE = 33,   // the encoder program could not be started (empty command line, not found, ...)
    AUDIO_ERROR_NOTAVAIL = 37, // not available for this kind of handle
    AUDIO_ERROR_FILEFORM = 41, // the file holds no audio stream this engine can decode
    AUDIO_ERROR_CODEC = 44,    // no decoder for the audio stream
    AUDIO_ERROR_ENDED = 45,    // the channel has reached its end
    AUDIO_ERROR_DECODE = 46,   // the stream ended because of a read or decode error part-way
    AUDIO_ERROR_UNKNOWN = -1,
};

// Channel information. For a mixer, origres is 0 and codec is "mixer".
struct TChannelInfo {
    uint32_t freq;    // sample rate in Hz
    uint32_t chans;   // channel count
    uint32_t flags;   // the creation flags
    uint32_t origres; // bits per sample the source was encoded with; 0 when undefined (lossy codecs)
    char codec[32];   // FFmpeg's short codec name, for logs
};

// How a decoding stream got where it is. A stream "failed" when its data ended because of a read error, because
// the decoder gave up, or far short of the length its header declared or part-way through an Ogg page (a truncated
// file); a caller must not report such a conversion as finished.
struct TDecodeStatus {
    bool ended;              // all data has been delivered
    bool failed;             // ended (or is ending) for one of the reasons above
    int readError;           // FFmpeg error code of the failed read, 0 when none
    uint32_t decodeErrors;   // packets the decoder rejected (a few are tolerated, they only lose that packet)
    uint64_t declaredFrames; // frames the header declares; 0 when unknown
    bool declaredExact;      // declaredFrames comes from the header, not an estimate from the bit rate
    uint64_t decodedFrames;  // index of the frame after the last one decoded
    std::string message;     // why the stream failed, in words; empty when it did not
};

// What became of an encoder. Available from start until the handle is gone (see EncoderStart).
struct TEncodeResult {
    bool finished;                      // input closed and the program waited for / the file closed
    bool failed;                        // exited non-zero, killed, a write failed
    int processId;                      // the encoder program's process; 0 for a WAVE file
    int exitCode;                       // the program's exit code; -1 while running or when killed
    int signal;                         // the signal that ended the program; 0 when none
    int writeError;                     // errno of the first failed write (EPIPE: the program stopped reading)
    uint64_t bytesWritten;              // audio bytes delivered after the WAVE header
    std::vector<std::string> arguments; // the program and its arguments as started; empty for a WAVE file
    std::string errorOutput;            // the last part of what the program wrote to its standard error
};

// Reports version 2.4 (the high 16 bits are 0x0204).
uint32_t AudioEngineVersion();
// Nothing to set up: there is no output device. Always succeeds.
bool AudioEngineInit(int device, uint32_t freq, uint32_t flags, void* window, const void* clsid);
// The error code left by the last failing call on this thread; AUDIO_OK after a call that succeeded.
int AudioLastError();

// Opens a file (mem = false; offset and length limit the part read, length 0 = to the end) or a memory block
// (mem = true; the block must outlive the stream, length is its size) for decoding. FFmpeg identifies the format
// from the content; the best audio stream is decoded, video and pictures are ignored.
HSTREAM DecoderStreamOpen(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags);
// The same, accepting only FLAC audio (native or in Ogg).
HSTREAM DecoderStreamOpenFlac(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags);

bool ChannelGetInfo(uint32_t handle, TChannelInfo* info);
// Decoded length in bytes of 16-bit interleaved PCM, from the header (or FFmpeg's estimate from the bit rate);
// 0 when the length is unknown. Mixers have no length (AUDIO_POSITION_ERROR, AUDIO_ERROR_NOTAVAIL).
uint64_t ChannelGetLength(uint32_t handle, uint32_t mode);
// Negative on a bad handle.
double ChannelBytesToSeconds(uint32_t handle, uint64_t bytes);
// Rounds down to a whole frame.
uint64_t ChannelSecondsToBytes(uint32_t handle, double seconds);
// Reads up to (length & 0x3FFFFFFF) bytes, rounded down to whole frames. Result: bytes delivered; 0 when there is
// no more data (AUDIO_ERROR_ENDED); AUDIO_DATA_ERROR on a bad handle or flag, for a stream that belongs to a mixer
// (the mixer reads it), and once a stream that failed (see TDecodeStatus) has delivered its last good data.
// Every byte read is also handed, as 16-bit PCM, to the encoders started on the channel.
uint32_t ChannelRead(uint32_t handle, void* buffer, uint32_t length);
// Bytes delivered so far (plus the point sought to). For a stream inside a mixer, how far it has been decoded;
// MixerSourcePosition tells how far the mixer's output has got.
uint64_t ChannelGetPosition(uint32_t handle, uint32_t mode);
// Moves a stream that is not in a mixer; sample-exact where the format's timestamps allow it.
bool ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t mode);
// A stream: AUDIO_ACTIVE_PLAYING while it has data left. A stream inside a mixer stays active until the mixer's
// output has delivered its last sample, resampler tail included, so a loop that reads the mixer while its source
// is active loses nothing. A mixer never ends by itself: always AUDIO_ACTIVE_PLAYING.
uint32_t ChannelIsActive(uint32_t handle);
// Frees a stream or mixer. A stream is taken out of its mixer; a mixer lets go of its sources (they stay open).
// The encoders started on the channel are finished (input closed, program waited for, WAVE file completed).
bool ChannelFree(HSTREAM handle);
// Streams only.
bool DecoderStreamStatus(uint32_t handle, TDecodeStatus* status);

// The most channels a mixer makes, and the most a source may have to be mixed down to stereo or mono.
constexpr uint32_t AUDIO_MIXER_MAXCHANS = 8;

// A decoding mixer at freq Hz and chans channels (1 to AUDIO_MIXER_MAXCHANS). The flags are accepted and have no
// effect.
//
// End-of-source rule: the mixer delivers the sum of its sources, converted. When every source has run out it
// delivers what is left (a short read), and after that 0 bytes - it never pads with silence and never reports
// itself inactive. Callers loop while the SOURCE is active (ChannelIsActive), or until a short read.
HSTREAM MixerCreate(uint32_t freq, uint32_t chans, uint32_t flags);
// Adds a decoding stream (not a mixer, not one already in a mixer). Mono to stereo copies the channel to both
// sides, stereo to mono averages the two. More channels to stereo is the standard downmix: front left and right as
// they are, centre and surrounds (side and back) 3 dB down, the back centre split over both sides (6 dB down on
// each), the low-frequency channels left out, all scaled so that the sum never exceeds full scale; to mono, the
// average of that stereo mix. Other counts use FFmpeg's up- and downmix, scaled the same way. Fails with
// AUDIO_ERROR_FORMAT for a source the mix does not know (MixerMixProblem tells why).
bool MixerAddSource(HSTREAM mixer, uint32_t channel, uint32_t flags);
// Why a decoding stream cannot be mixed to chans channels, in words for a message; empty when it can.
std::string MixerMixProblem(uint32_t channel, uint32_t chans);
// The source's position in its own bytes, as far as the mixer's output has got.
uint64_t MixerSourcePosition(uint32_t channel, uint32_t mode);
// Moves the source and drops what the mixer held of it.
bool MixerSetSourcePosition(uint32_t channel, uint64_t position, uint32_t mode);

using TEncoderProc = void(HENCODE handle, uint32_t channel, const void* buffer, uint32_t length, void* user);

// Starts encoding what is read from a channel from now on, as 16-bit PCM WAVE.
// - With AUDIO_ENCODE_PCM: cmdline is a file name; the WAVE file is created at once and its sizes are written when
//   the encoder finishes.
// - Otherwise cmdline is a command line: split with the Windows quoting rules (SplitCommandLine), adapted for the
//   encoders (PrepareEncoderArguments), started directly (never through a shell) with a WAVE stream on its standard
//   input whose sizes read 0xFFFFFFFF; its standard output goes to /dev/null, its standard error is kept.
// Returns 0 when the file cannot be created or the program cannot be started (empty command line, program not
// found): nothing is attached and the channel reads on as before. proc must be null (AUDIO_ERROR_ILLPARAM).
// The encoder receives what ChannelRead reads from this channel: start it on the mixer, not on a stream
// the mixer reads.
// Without AUDIO_ENCODE_AUTOFREE the handle outlives the channel until EncoderFree, so its result can still be
// read; with it, the handle goes when the channel is freed - call EncoderFinish first to learn the result.
HENCODE EncoderStart(uint32_t channel, const void* cmdline, uint32_t flags, TEncoderProc* proc = nullptr,
                     void* user = nullptr);
// Suspends (SIGSTOP) or resumes (SIGCONT) the encoder program; a WAVE-file encoder has nothing to suspend.
// May be called from any thread, also while another thread is blocked writing to the encoder.
bool EncoderSetPaused(HENCODE handle, bool paused);
// Ends the encoder now: closes its input and waits for the program, or completes the WAVE file. Data read from the
// channel afterwards is no longer encoded. Returns true when the encoding succeeded (see TEncodeResult).
bool EncoderFinish(HENCODE handle);
bool EncoderGetResult(HENCODE handle, TEncodeResult* result);
// Finishes the encoder if needed and forgets the handle.
bool EncoderFree(HENCODE handle);
// The arguments EncoderStart would start for this command line (flags: AUDIO_NAME_UTF16 or not), for logs.
std::vector<std::string> EncoderArguments(const void* cmdline, uint32_t flags);

// Splits a command line into arguments by the rules of the Windows shell's CommandLineToArgvW: the program name
// runs to the first blank, or from a leading double quote to the next one; after it, blanks (space, tab) separate
// arguments outside double quotes, 2n backslashes before a double quote become n and the quote opens or closes
// quoting, 2n+1 backslashes before a double quote become n and a literal quote, other backslashes are literal, and
// a doubled quote inside quotes is a literal quote that also ends the quoting. Blanks before the program name are
// skipped. Works on UTF-8 bytes (no multi-byte sequence contains a blank, quote or backslash).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Adapts arguments written for the Windows encoders to the programs on this system: the bare program names
// "lame.exe", "flac.exe", "oggenc2.exe" and "oggenc2" (any case) become "lame", "flac" and "oggenc"; for oggenc,
// which ignores the "-x=value" form, every single-dash option "-name=value" becomes "-name" "value".
std::vector<std::string> PrepareEncoderArguments(std::vector<std::string> arguments);
