/*
 * Writes a track's gain and peak into the tags of a finished audio file through TagLib. MP4 files
 * get their items set directly, other formats go through the generic properties, and Opus gets its
 * own gain field as well. The file is saved once, at the end, so a refusal before that leaves it
 * unchanged.
 */
#include "ReplayGainTags.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const TrackGainKey = "REPLAYGAIN_TRACK_GAIN";
const char* const TrackPeakKey = "REPLAYGAIN_TRACK_PEAK";

TagLib::String ToTagLib(const QString& Text)
{
    return TagLib::String(Text.toUtf8().constData(), TagLib::String::UTF8);
}

// MP4 keeps ReplayGain in free-form items that the generic property names do not reach.
bool WriteMP4(TagLib::MP4::File& File, const TReplayGainValues& Values)
{
    TagLib::MP4::Tag* tag = File.tag();
    if (!tag)
        return false;
    tag->setItem("----:com.apple.iTunes:replaygain_track_gain",
                 TagLib::MP4::Item(TagLib::StringList(ToTagLib(ReplayGainText(Values.GainDB)))));
    tag->setItem("----:com.apple.iTunes:replaygain_track_peak",
                 TagLib::MP4::Item(TagLib::StringList(ToTagLib(ReplayPeakText(Values.Peak)))));
    return true;
}

} // namespace

QString ReplayGainText(double GainDB)
{
    // "-0.00" would read as a cut to some players' parsers.
    const double rounded = std::round(GainDB * 100.0) / 100.0;
    // A gain of -0.004 rounds to -0.0, which compares equal to 0.0 and is replaced by plain zero,
    // giving "0.00 dB".
    return QStringLiteral("%1 dB").arg(rounded == 0.0 ? 0.0 : rounded, 0, 'f', 2);
}

QString ReplayPeakText(double Peak)
{
    return QString::number(Peak, 'f', 6);
}

bool WriteReplayGainTags(const QString& Path, const TReplayGainValues& Values, QString& Error)
{
    const QByteArray name = QFile::encodeName(Path);
    // The false skips reading the audio properties, such as length and bitrate, which are not
    // needed to write tags.
    TagLib::FileRef file(name.constData(), false);
    if (file.isNull() || !file.file()->isValid()) {
        Error =
            QStringLiteral("Cannot write ReplayGain tags: '%1' is not an audio file the tag writer knows").arg(Path);
        return false;
    }
    bool written = false;
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file.file())) {
        written = WriteMP4(*mp4, Values);
    } else {
        // setProperties replaces the whole set, so the existing properties are read first and only
        // the two keys change; otherwise title, artist and the rest would be lost.
        TagLib::PropertyMap properties = file.file()->properties();
        properties.replace(TrackGainKey, TagLib::StringList(ToTagLib(ReplayGainText(Values.GainDB))));
        properties.replace(TrackPeakKey, TagLib::StringList(ToTagLib(ReplayPeakText(Values.Peak))));
        const TagLib::PropertyMap refused = file.file()->setProperties(properties);
        // setProperties returns what the format could not store. Only the two ReplayGain keys
        // decide success; other refused properties are ignored.
        written = !refused.contains(TrackGainKey) && !refused.contains(TrackPeakKey);
        if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file.file()); written && opus && opus->tag()) {
            // Opus players read their own gain: Q7.8 decibels towards -23 LUFS.
            const long r128 = std::lround(std::clamp((-23.0 - Values.Loudness) * 256.0, -32768.0, 32767.0));
            // At -18 LUFS the value is (-23 + 18) * 256 = -1280, which is -5 dB. The clamp keeps
            // it within 16 signed bits, and the true replaces a field already there instead of
            // adding a second.
            opus->tag()->addField("R128_TRACK_GAIN", TagLib::String::number(int(r128)), true);
        }
    }
    if (!written) {
        Error = QStringLiteral("Cannot write ReplayGain tags: the tag of '%1' takes no such values").arg(Path);
        return false;
    }
    if (!file.save()) {
        Error = QStringLiteral("Cannot write ReplayGain tags: saving '%1' failed").arg(Path);
        return false;
    }
    return true;
}
