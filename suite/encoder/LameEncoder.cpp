// MP3 through libmp3lame. The settings text is a subset of lame's own command line, so "-V 6", "-b 192",
// "--abr 160 -m j" or "--preset extreme" mean here what they mean to lame.

#include "Encoders.h"

#include "ChannelMix.h"

#include <QFile>

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace sxenc {

namespace {

// Each entry lists the spellings of one option and whether a value follows. The first spelling is
// the canonical one that Apply compares with, so "--vbr-new" arrives there as "-v". A new option
// needs both a row here and a branch in Apply, which passes over names it does not know without an
// error.
const std::vector<TOptionSpec>& LameOptions()
{
    static const std::vector<TOptionSpec> table = {
        {{"-V"}, true},
        {{"-v", "--vbr-new", "--vbr-old"}, false},
        {{"-b"}, true},
        {{"-B"}, true},
        {{"--abr"}, true},
        {{"--cbr"}, false},
        {{"-q"}, true},
        {{"-h"}, false},
        {{"-f"}, false},
        {{"-m"}, true},
        {{"-a"}, false},
        {{"--preset"}, true},
        {{"--resample"}, true},
        {{"--lowpass"}, true},
        {{"--highpass"}, true},
        {{"-F"}, false},
        {{"-p"}, false},
        {{"--replaygain-fast", "--replaygain-accurate"}, false},
        {{"--noreplaygain"}, false},
        {{"-S", "--silent", "--quiet", "--nohist"}, false},
    };
    return table;
}

// The bitrates of all MPEG versions of Layer III together: 144 exists only at the lower sample
// rates, for example, and 320 only at the higher ones.
const int kBitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};

// The range test alone is not enough: 100 lies between 8 and 320 but is not in the table, so it is
// refused. The output may already be overwritten when this returns false.
bool ReadBitrate(const TOption& option, int& kbps, QString& error)
{
    if (!ReadInteger(option, 8, 320, kbps, error))
        return false;
    for (int b : kBitrates)
        if (b == kbps)
            return true;
    error = QStringLiteral("%1 kbps is not an MP3 bitrate").arg(kbps);
    return false;
}

// The lame handle and the file live from Open until Release. Samples pass from the source format
// to interleaved floats, then to separate left and right buffers, then as MP3 bytes through FOut
// into the file.
class TLameEncoder final : public TEncoderCore {
public:
    ~TLameEncoder() override { Release(); }

protected:
    bool Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error) override;
    bool Write(const uint8_t* data, size_t frames, QString& error) override;
    bool Finish(QString& error) override;
    void Abandon() override { Release(); }

public:
    // A trial run of Apply on a temporary lame handle. It overwrites FFormat and FLame and ends in
    // Release, which also closes the file, so it must not be called on a core that is encoding.
    // Since lame_init_params is not called, a combination that lame itself refuses shows up only
    // in Open.
    bool CheckSettings(const QString& settings, QString& error) override
    {
        std::vector<TOption> options;
        if (!ParseOptions(settings, LameOptions(), options, error))
            return false;
        FFormat = {2, 44100, 16, false};
        FLame = lame_init();
        const bool ok = FLame && Apply(options, error);
        Release();
        return ok;
    }

private:
    bool Apply(const std::vector<TOption>& options, QString& error);
    bool Put(int bytes, QString& error);
    void Release();

    lame_global_flags* FLame = nullptr;
    FILE* FFile = nullptr;
    std::vector<float> FInterleaved;
    std::vector<float> FLeft, FRight;
    std::vector<unsigned char> FOut;
    // A surround source goes in as the standard stereo downmix: left gains, then right gains, per source channel.
    // Empty for mono and stereo, which go in as they are.
    std::vector<double> FDownmix;
};

// Options are applied from left to right, but the rate mode and the constant bitrate are only
// collected and set after the loop, so the last option that names a mode wins. "--abr 160 -V 2"
// ends as VBR, and an empty list as CBR at 128 kbps. On failure the handle is left partly
// configured, fit only for Release.
bool TLameEncoder::Apply(const std::vector<TOption>& options, QString& error)
{
    enum class TMode { cbr, vbr, abr } mode = TMode::cbr;
    int bitrate = 128;
    for (const TOption& o : options) {
        if (o.name == u"-V") {
            double q;
            if (!ReadNumber(o, 0, 9.999, q, error))
                return false;
            mode = TMode::vbr;
            lame_set_VBR_quality(FLame, float(q));
        } else if (o.name == u"-v") {
            mode = TMode::vbr;
        } else if (o.name == u"-b") {
            // This option does not choose a mode. In "-V 4 -b 96" the 96 is the lowest bitrate VBR
            // may use; "-b 96" alone stays in the default CBR mode and becomes its bitrate.
            if (!ReadBitrate(o, bitrate, error))
                return false;
            lame_set_VBR_min_bitrate_kbps(FLame, bitrate);
        } else if (o.name == u"-B") {
            int max;
            if (!ReadBitrate(o, max, error))
                return false;
            lame_set_VBR_max_bitrate_kbps(FLame, max);
        } else if (o.name == u"--abr") {
            int kbps;
            // An average need not be a bitrate from the table, so "--abr 100" is accepted where
            // "-b 100" is not.
            if (!ReadInteger(o, 8, 320, kbps, error))
                return false;
            mode = TMode::abr;
            lame_set_VBR_mean_bitrate_kbps(FLame, kbps);
        } else if (o.name == u"--cbr") {
            mode = TMode::cbr;
        } else if (o.name == u"-q") {
            int q;
            if (!ReadInteger(o, 0, 9, q, error))
                return false;
            lame_set_quality(FLame, q);
        } else if (o.name == u"-h") {
            lame_set_quality(FLame, 2);
        } else if (o.name == u"-f") {
            lame_set_quality(FLame, 7);
        } else if (o.name == u"-m") {
            const QString m = o.value.trimmed().toLower();
            if (m == u"s")
                lame_set_mode(FLame, STEREO);
            else if (m == u"j" || m == u"f")
                lame_set_mode(FLame, JOINT_STEREO);
            else if (m == u"m" || m == u"a")
                lame_set_mode(FLame, MONO);
            else {
                error = QStringLiteral("The channel mode \"%1\" of -m is not s, j, f, m or a").arg(o.value);
                return false;
            }
        } else if (o.name == u"-a") {
            lame_set_mode(FLame, MONO);
        } else if (o.name == u"--preset") {
            // A preset is either a name or a plain number of kbps. The constants for the names all
            // lie above 320, so the two kinds cannot collide.
            const QString p = o.value.trimmed().toLower();
            int preset = 0;
            if (p == u"medium")
                preset = MEDIUM;
            else if (p == u"standard")
                preset = STANDARD;
            else if (p == u"extreme")
                preset = EXTREME;
            else if (p == u"insane")
                preset = INSANE;
            else {
                int kbps;
                if (!ReadInteger(o, 8, 320, kbps, error)) {
                    // Replaces the message from ReadInteger, which knows nothing of the preset
                    // names.
                    error = QStringLiteral("The preset \"%1\" is not medium, standard, extreme, insane or a bitrate")
                                .arg(o.value);
                    return false;
                }
                preset = kbps;
            }
            lame_set_preset(FLame, preset);
            // INSANE must be tested first: its constant is above 320 too, so the last branch would
            // otherwise make it VBR instead of CBR at 320. A number such as 192 takes the middle
            // branch and becomes ABR with a mean of 192.
            if (preset == INSANE) {
                mode = TMode::cbr;
                bitrate = 320;
            } else if (preset <= 320) {
                mode = TMode::abr;
                lame_set_VBR_mean_bitrate_kbps(FLame, preset);
            } else {
                mode = TMode::vbr;
            }
        } else if (o.name == u"--resample") {
            double khz;
            // The range spans both units. 44.1 is below 100, so it is multiplied and rounded to
            // 44100, while 44100 is passed on as it stands.
            if (!ReadNumber(o, 8, 48000, khz, error))
                return false;
            // lame takes kHz; a value in Hz is taken as meant
            lame_set_out_samplerate(FLame, int(khz < 100 ? khz * 1000 + 0.5 : khz));
        } else if (o.name == u"--lowpass" || o.name == u"--highpass") {
            double khz;
            // Unlike --resample, these take kHz only: 16.5 becomes 16500 Hz, and 16500 is refused
            // as out of range.
            if (!ReadNumber(o, 0, 48, khz, error))
                return false;
            if (o.name == u"--lowpass")
                lame_set_lowpassfreq(FLame, int(khz * 1000));
            else
                lame_set_highpassfreq(FLame, int(khz * 1000));
        } else if (o.name == u"-F") {
            lame_set_VBR_hard_min(FLame, 1);
        } else if (o.name == u"-p") {
            lame_set_error_protection(FLame, 1);
        } else if (o.name == u"--replaygain-fast") {
            lame_set_findReplayGain(FLame, 1);
        } else if (o.name == u"--noreplaygain") {
            lame_set_findReplayGain(FLame, 0);
        }
        // -S and friends only quieten lame's own console output, which the library never writes.
    }
    // Set after the loop so that the final mode also overrides the VBR mode a preset may have put
    // into the handle.
    switch (mode) {
    case TMode::vbr:
        lame_set_VBR(FLame, vbr_mtrh);
        break;
    case TMode::abr:
        lame_set_VBR(FLame, vbr_abr);
        break;
    case TMode::cbr:
        lame_set_VBR(FLame, vbr_off);
        // Only CBR uses the collected bitrate here; for the other modes -b has already set the
        // minimum in the loop.
        lame_set_brate(FLame, bitrate);
        break;
    }
    return true;
}

// Everything that can refuse the job runs before the file is opened, because "w+b" empties an
// existing file: bad settings leave the target as it was. A failure after lame_init leaves the
// handle in FLame for Release to close.
bool TLameEncoder::Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error)
{
    // MP3 holds mono or stereo: a surround source is mixed to stereo by the same rule the built-in converter
    // follows, so that its copy sounds the same whichever converter made it.
    FDownmix.clear();
    if (format.channels > 2) {
        std::string reason;
        if (!qmchannels::MixMatrix(qmchannels::LayoutOf(format.channelMask, format.channels), format.channels,
                                   qmchannels::Stereo, 2, FDownmix, reason)) {
            error = QStringLiteral("mp3 (Lame) cannot mix %1 channels to stereo: %2")
                        .arg(format.channels)
                        .arg(QString::fromStdString(reason));
            return false;
        }
    }
    // Lame sees one or two channels: a six-channel source counts as 2 here, while FFormat keeps
    // the source's count for Write.
    const int encodedChannels = std::min(format.channels, 2);
    std::vector<TOption> options;
    if (!ParseOptions(settings, LameOptions(), options, error))
        return false;
    FLame = lame_init();
    if (!FLame) {
        error = QStringLiteral("lame could not be started");
        return false;
    }
    lame_set_num_channels(FLame, encodedChannels);
    lame_set_in_samplerate(FLame, format.rate);
    // With automatic ID3 tags off, the placeholder for the LAME tag is the first thing in the
    // file, which is why Finish can write the real one at offset 0.
    lame_set_write_id3tag_automatic(FLame, 0);
    // The LAME tag frame carries the length and the encoder delay, which gapless players and seeking need.
    lame_set_bWriteVbrTag(FLame, 1);
    if (encodedChannels == 1)
        lame_set_mode(FLame, MONO);
    // Applied after the defaults above, so the user's options can replace them.
    if (!Apply(options, error))
        return false;
    // Must come after all the setters and before the first encode call. Options that are valid one
    // by one but do not work together are refused here.
    if (lame_init_params(FLame) < 0) {
        error = QStringLiteral("lame refused the settings \"%1\" for %2 Hz, %3 channels")
                    .arg(settings)
                    .arg(format.rate)
                    .arg(encodedChannels);
        return false;
    }
    FFile = std::fopen(QFile::encodeName(path).constData(), "w+b");
    if (!FFile) {
        error = QStringLiteral("Cannot create \"%1\": %2").arg(path, SystemReason(errno));
        return false;
    }
    Created();
    return true;
}

// Takes the return value of a lame call that filled FOut: negative is an error code, zero means
// lame is still buffering and there is nothing to write, and a positive number is the count of
// bytes to store.
bool TLameEncoder::Put(int bytes, QString& error)
{
    if (bytes < 0) {
        error = QStringLiteral("lame failed while encoding (%1)").arg(bytes);
        return false;
    }
    errno = 0;
    if (bytes > 0 && std::fwrite(FOut.data(), 1, size_t(bytes), FFile) != size_t(bytes)) {
        error = QStringLiteral("Writing the MP3 file failed: %1").arg(SystemReason(errno));
        return false;
    }
    return true;
}

bool TLameEncoder::Write(const uint8_t* data, size_t frames, QString& error)
{
    // Large blocks are fed in slices so lame's output buffer stays a fixed, modest size.
    constexpr size_t kSlice = 8192;
    const int channels = FFormat.channels;
    const size_t align = size_t(FFormat.BlockAlign());
    FInterleaved.resize(kSlice * size_t(channels));
    FLeft.resize(kSlice);
    FRight.resize(kSlice);
    // Lame's documented worst case for one call, 1.25 bytes per sample plus 7200: for 8192 frames
    // that is 10240 + 7200 = 17440 bytes. Raising kSlice raises this with it.
    FOut.resize(kSlice * 5 / 4 + 7200);
    for (size_t done = 0; done < frames;) {
        // 20000 frames, for example, go in as 8192, 8192 and 3616.
        const size_t n = std::min(kSlice, frames - done);
        ToFloat(FFormat, data + done * align, n, FInterleaved.data());
        if (!FDownmix.empty()) {
            const size_t count = size_t(channels);
            for (size_t i = 0; i < n; ++i) {
                const float* frame = FInterleaved.data() + i * count;
                // The right gains follow all the left ones, hence the offset by count: with 6
                // channels, source channel 2 uses gain 2 for the left and gain 8 for the right.
                double left = 0.0, right = 0.0;
                for (size_t c = 0; c < count; ++c) {
                    left += FDownmix[c] * frame[c];
                    right += FDownmix[count + c] * frame[c];
                }
                FLeft[i] = float(left);
                FRight[i] = float(right);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                FLeft[i] = FInterleaved[i * size_t(channels)];
                // Mono has no second sample to read, so the right buffer repeats the left one.
                FRight[i] = channels == 2 ? FInterleaved[i * 2 + 1] : FLeft[i];
            }
        }
        const int bytes =
            lame_encode_buffer_ieee_float(FLame, FLeft.data(), FRight.data(), int(n), FOut.data(), int(FOut.size()));
        if (!Put(bytes, error))
            return false;
        done += n;
    }
    return true;
}

// The order is fixed: the flush brings out the last frames, only then is the tag complete, and the
// file is closed after the tag is in place. The early returns leave the file and the handle open
// for Release.
bool TLameEncoder::Finish(QString& error)
{
    // A flush may need 7200 bytes, and FOut is still empty if no block was ever written.
    FOut.resize(std::max<size_t>(FOut.size(), 7200));
    if (!Put(lame_encode_flush(FLame, FOut.data(), int(FOut.size())), error))
        return false;
    // The first frame was written as a placeholder; now that the stream is complete, its real content is known.
    std::vector<unsigned char> tag(2880);
    const size_t tagBytes = lame_get_lametag_frame(FLame, tag.data(), tag.size());
    // Zero means there is no tag to write. If the buffer is too small, lame returns the size it
    // needs and copies nothing, so a larger result must not be written out.
    if (tagBytes > 0 && tagBytes <= tag.size()) {
        errno = 0;
        if (std::fseek(FFile, 0, SEEK_SET) != 0 || std::fwrite(tag.data(), 1, tagBytes, FFile) != tagBytes) {
            error = QStringLiteral("Writing the MP3 file's LAME tag failed: %1").arg(SystemReason(errno));
            return false;
        }
    }
    int closeError = 0;
    // Closed here rather than by Release, which ignores the result of fclose: buffered data may
    // reach the disk only at this point, and a failure then has to be reported.
    const bool closed = CloseOutput(FFile, closeError);
    Release();
    if (!closed) {
        error = QStringLiteral("Closing the MP3 file failed: %1").arg(SystemReason(closeError));
        return false;
    }
    return true;
}

// May run any number of times, since both pointers are cleared: after Finish or Abandon, the
// destructor's call does nothing. It does not flush lame, so frames still buffered are dropped.
void TLameEncoder::Release()
{
    if (FFile)
        std::fclose(FFile);
    FFile = nullptr;
    if (FLame)
        lame_close(FLame);
    FLame = nullptr;
}

} // namespace

// The panel matches each mode's option against parsed canonical names, so it must be a first
// spelling in LameOptions. The last number of a mode is an index into its values, not a value: 5
// selects "4" for VBR, and 3 selects "160" for ABR and CBR. A panel given an empty text therefore
// shows and returns "-V 4", whereas Apply on an empty text gives CBR at 128.
const TEncoderDescription& LameDescription()
{
    static const TEncoderDescription description = {
        QStringLiteral("mp3 (Lame)"),
        QStringLiteral(".mp3"),
        QStringLiteral("MP3 Lame"),
        LameOptions(),
        {
            {QStringLiteral("VBR quality (-V)"),
             QStringLiteral("-V"),
             false,
             {"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"},
             5},
            {QStringLiteral("ABR kbps"),
             QStringLiteral("--abr"),
             false,
             {"64", "96", "128", "160", "192", "224", "256", "320"},
             3},
            {QStringLiteral("CBR kbps"),
             QStringLiteral("-b"),
             false,
             {"64", "96", "128", "160", "192", "224", "256", "320"},
             3},
        },
        0,
        [] { return std::make_unique<TLameEncoder>(); },
    };
    return description;
}

} // namespace sxenc
