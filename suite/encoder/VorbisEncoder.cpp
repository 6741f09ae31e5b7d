// Ogg Vorbis through libvorbisenc. Settings follow oggenc: "-q 5" (quality -1 to 10), "-b 128" (average
// bitrate in kbps), "-m 96" and "-M 192" (bounds in kbps), "--managed" (hold the bounds strictly).

#include "Encoders.h"

#include <QFile>

#include <vorbis/vorbisenc.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace sxenc {

namespace {

// The rows marked true are those whose value ReadVorbisSettings reads as a number; "--managed"
// stands alone. The parser and VorbisDescription share this one table, so a row added here also
// needs a branch in ReadVorbisSettings.
const std::vector<TOptionSpec>& VorbisOptions()
{
    static const std::vector<TOptionSpec> table = {
        {{"-q", "--quality"}, true},     {{"-b", "--bitrate"}, true}, {{"-m", "--min-bitrate"}, true},
        {{"-M", "--max-bitrate"}, true}, {{"--managed"}, false},
    };
    return table;
}

// A bitrate of -1 means "not given". It cannot be mistaken for a real one, as the accepted range
// is 8 to 500, and Open tests for values above 0.
struct TVorbisSettings {
    double quality = 3;
    int average = -1, minimum = -1, maximum = -1;
    bool managed = false;
};

// Options are applied in the order given, so a repeated one overwrites the earlier value. Only the
// first spelling in each table row is compared, so ParseOptions has to report that one for
// "--quality" as well.
bool ReadVorbisSettings(const QString& settings, TVorbisSettings& s, QString& error)
{
    std::vector<TOption> options;
    if (!ParseOptions(settings, VorbisOptions(), options, error))
        return false;
    for (const TOption& o : options) {
        if (o.name == u"-q") {
            if (!ReadNumber(o, -1, 10, s.quality, error))
                return false;
            s.average = -1; // as with oggenc, the later of -q and -b decides
        } else if (o.name == u"-b") {
            if (!ReadInteger(o, 8, 500, s.average, error))
                return false;
        } else if (o.name == u"-m") {
            if (!ReadInteger(o, 8, 500, s.minimum, error))
                return false;
        } else if (o.name == u"-M") {
            if (!ReadInteger(o, 8, 500, s.maximum, error))
                return false;
        } else if (o.name == u"--managed") {
            s.managed = true;
        }
    }
    return true;
}

// Open sets up libvorbis and writes the header pages, Write feeds samples in slices, and Finish
// marks the end and flushes the rest. Drain is the shared middle part: it moves finished blocks
// from the analysis through the bitrate manager into FStream, and full pages from there to the
// file. Audio waits inside libvorbis and FStream between calls, so a file is complete only after
// Finish.
class TVorbisEncoder final : public TEncoderCore {
public:
    ~TVorbisEncoder() override { Release(); }

protected:
    bool Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error) override;
    bool Write(const uint8_t* data, size_t frames, QString& error) override;
    bool Finish(QString& error) override;
    void Abandon() override { Release(); }

public:
    // Parses into a throwaway struct without asking libvorbis, so settings accepted here can still
    // be refused in Open for a certain rate or channel count.
    bool CheckSettings(const QString& settings, QString& error) override
    {
        TVorbisSettings s;
        return ReadVorbisSettings(settings, s, error);
    }

private:
    bool Drain(QString& error);
    bool WritePage(const ogg_page& page, QString& error);
    void Release();

    FILE* FFile = nullptr;
    // Release clears the structures only when this is set, so it must become true only after all
    // five are initialised.
    bool FReady = false; // the five libvorbis structures below are initialised
    vorbis_info FInfo{};
    vorbis_comment FComment{};
    vorbis_dsp_state FDsp{};
    vorbis_block FBlock{};
    ogg_stream_state FStream{};
    std::vector<int> FOrder; // the input channel of each Vorbis channel; empty keeps the input's order
    // Scratch space for one slice, kept between calls to save allocating it again.
    std::vector<float> FInterleaved;
};

bool TVorbisEncoder::Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error)
{
    TVorbisSettings s;
    if (!ReadVorbisSettings(settings, s, error))
        return false;
    const double quality = s.quality;
    const int average = s.average, minimum = s.minimum, maximum = s.maximum;
    const bool managed = s.managed;
    if (format.channels > 255) {
        error = QStringLiteral("Ogg Vorbis holds at most 255 channels");
        return false;
    }
    // A layout Vorbis has no places for cannot be marked as such in the file: its channels go in as they come.
    FOrder = VorbisChannelOrder(format);
    vorbis_info_init(&FInfo);
    int result;
    if (average > 0 || managed || minimum > 0 || maximum > 0) {
        // libvorbis takes bits per second and reads -1 as "not set": "-b 128" becomes 128000.
        const long avg = average > 0 ? average * 1000L : -1;
        result = managed || avg < 0
                     ? vorbis_encode_init(&FInfo, format.channels, format.rate, maximum > 0 ? maximum * 1000L : -1, avg,
                                          minimum > 0 ? minimum * 1000L : -1)
                     : vorbis_encode_setup_managed(&FInfo, format.channels, format.rate, -1, avg, -1);
        if (result == 0 && !managed && avg > 0) {
            // An average without --managed is a target, not a limit: let the encoder vary around it freely.
            vorbis_encode_ctl(&FInfo, OV_ECTL_RATEMANAGE2_SET, nullptr);
            // vorbis_encode_init does this last step itself; after vorbis_encode_setup_managed it
            // has to be called separately, once the control call has changed the setup.
            result = vorbis_encode_setup_init(&FInfo);
        }
    } else {
        // The library's scale is a tenth of oggenc's: "-q 5" becomes 0.5 and "-q -1" becomes -0.1.
        result = vorbis_encode_init_vbr(&FInfo, format.channels, format.rate, float(quality / 10.0));
    }
    if (result != 0) {
        // FReady is still false here, so Release would not clear FInfo later; it has to happen on
        // this path.
        vorbis_info_clear(&FInfo);
        error = QStringLiteral("libvorbis refused the settings \"%1\" for %2 Hz, %3 channels")
                    .arg(settings)
                    .arg(format.rate)
                    .arg(format.channels);
        return false;
    }
    vorbis_comment_init(&FComment);
    // FDsp keeps a pointer to FInfo, and FBlock one to FDsp. The order of these calls matters, and
    // the structures must stay at the same address while encoding.
    vorbis_analysis_init(&FDsp, &FInfo);
    vorbis_block_init(&FDsp, &FBlock);
    std::random_device seed;
    // Ogg tells logical streams apart by serial number, so each file draws a random one. The mask
    // clears the sign bit and keeps the int non-negative.
    ogg_stream_init(&FStream, int(seed() & 0x7FFFFFFF));
    // Set before the file is opened, so that a failed fopen still leaves the structures to be
    // cleared by Release.
    FReady = true;

    FFile = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!FFile) {
        error = QStringLiteral("Cannot create \"%1\"").arg(path);
        return false;
    }
    Created();
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&FDsp, &FComment, &header, &comments, &codebooks);
    // Vorbis fixes this order: identification, comments, codebooks. A decoder cannot start without
    // all three.
    ogg_stream_packetin(&FStream, &header);
    ogg_stream_packetin(&FStream, &comments);
    ogg_stream_packetin(&FStream, &codebooks);
    // The headers end a page of their own, so audio starts on a fresh page as Ogg Vorbis requires.
    ogg_page page;
    while (ogg_stream_flush(&FStream, &page) != 0)
        if (!WritePage(page, error))
            return false;
    return true;
}

// The header and body of a page lie in separate buffers and must reach the file back to back. If
// the header fails, the body is not tried.
bool TVorbisEncoder::WritePage(const ogg_page& page, QString& error)
{
    // Clears any older value, so that the reason reported does not come from an unrelated earlier
    // call.
    errno = 0;
    if (std::fwrite(page.header, 1, size_t(page.header_len), FFile) != size_t(page.header_len) ||
        std::fwrite(page.body, 1, size_t(page.body_len), FFile) != size_t(page.body_len)) {
        error = QStringLiteral("Writing the Ogg Vorbis file failed: %1").arg(SystemReason(errno));
        return false;
    }
    return true;
}

// Takes out whatever the encoder can deliver now, which may be nothing after a short slice.
// Returns false only when a page could not be written.
bool TVorbisEncoder::Drain(QString& error)
{
    while (vorbis_analysis_blockout(&FDsp, &FBlock) == 1) {
        // With no packet passed, the result stays in the block for the bitrate manager, which may
        // hold packets back; hence the separate loop that collects them.
        vorbis_analysis(&FBlock, nullptr);
        vorbis_bitrate_addblock(&FBlock);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&FDsp, &packet) == 1) {
            ogg_stream_packetin(&FStream, &packet);
            ogg_page page;
            // Gives out a page only when enough data has gathered. The remainder stays in FStream
            // for the next call, or for the flush in Finish.
            while (ogg_stream_pageout(&FStream, &page) != 0) {
                if (!WritePage(page, error))
                    return false;
                if (ogg_page_eos(&page))
                    return true;
            }
        }
    }
    return true;
}

bool TVorbisEncoder::Write(const uint8_t* data, size_t frames, QString& error)
{
    // Bounds the memory used per step: 10000 frames go in as 4096, 4096 and 1808.
    constexpr size_t kSlice = 4096;
    const size_t channels = size_t(FFormat.channels);
    const size_t align = size_t(FFormat.BlockAlign());
    FInterleaved.resize(kSlice * channels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kSlice, frames - done);
        ToFloat(FFormat, data + done * align, n, FOrder, FInterleaved.data());
        float** buffer = vorbis_analysis_buffer(&FDsp, int(n));
        // libvorbis wants one array per channel. In stereo, frame 3 of channel 1 comes from index
        // 3 * 2 + 1 = 7.
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels; ++c)
                buffer[c][i] = FInterleaved[i * channels + c];
        // A count of 0 would mean the end of the stream. The loop never gets here with n == 0, so
        // an empty Write does no harm.
        vorbis_analysis_wrote(&FDsp, int(n));
        if (!Drain(error))
            return false;
        done += n;
    }
    return true;
}

bool TVorbisEncoder::Finish(QString& error)
{
    // Zero frames tell libvorbis that the input has ended, so it releases its last blocks and
    // marks the final packet. No samples may follow.
    vorbis_analysis_wrote(&FDsp, 0);
    if (!Drain(error))
        return false;
    ogg_page page;
    // Forces out a last page that pageout held back as too small. If Drain already wrote the end
    // page, nothing is left and the loop does not run.
    while (ogg_stream_flush(&FStream, &page) != 0)
        if (!WritePage(page, error))
            return false;
    int closeError = 0;
    const bool closed = CloseOutput(FFile, closeError);
    Release();
    if (!closed)
        error = QStringLiteral("Closing the Ogg Vorbis file failed: %1").arg(SystemReason(closeError));
    return closed;
}

// Reached from Finish, Abandon and the destructor, possibly one after another; resetting FFile and
// FReady makes a repeated call do nothing. The structures are cleared in the reverse order of
// their setup, since the later ones point to the earlier.
void TVorbisEncoder::Release()
{
    if (FFile)
        std::fclose(FFile);
    FFile = nullptr;
    if (FReady) {
        ogg_stream_clear(&FStream);
        vorbis_block_clear(&FBlock);
        vorbis_dsp_clear(&FDsp);
        vorbis_comment_clear(&FComment);
        vorbis_info_clear(&FInfo);
    }
    FReady = false;
}

} // namespace

// The choices offered must stay within what ReadVorbisSettings accepts: -1 to 10 for "-q", 8 to
// 500 for "-b". The last entry builds a new encoder on each call, so no state passes from one file
// to the next.
const TEncoderDescription& VorbisDescription()
{
    static const TEncoderDescription description = {
        QStringLiteral("Ogg Vorbis"),
        QStringLiteral(".ogg"),
        QStringLiteral("OGG"),
        VorbisOptions(),
        {
            {QStringLiteral("Quality (-q)"),
             QStringLiteral("-q"),
             false,
             {"-1", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
             4},
            {QStringLiteral("Average kbps"),
             QStringLiteral("-b"),
             false,
             {"64", "96", "112", "128", "160", "192", "256", "320"},
             3},
        },
        0,
        [] { return std::make_unique<TVorbisEncoder>(); },
    };
    return description;
}

} // namespace sxenc
