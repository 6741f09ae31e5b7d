/*
 * Carries out the profile and DSP commands of the command line and words what keeps a
 * configuration from replicating. A command reads the configuration first, then works on a copy of
 * a profile: ApplyOptions writes the options into it, SettleEncoderSettings fits the encoder's
 * settings, and Validate checks the folders last. The result goes into the store through
 * ChangeConfiguration; "add" runs those checks before that call, "set" inside it, on the profile
 * as it is stored then. Helpers hand a refusal back as a text in Error, and the command prints it.
 * Exit codes are 0 for done, 1 for a refused request, and 2 when the configuration or another step
 * fails.
 */
#include "ProfileCommands.h"

#include "ApplicationSettings.h"
#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileSystem.h"
#include "FileSystemGuard.h"
#include "ProfileData.h"
#include "ProfileTexts.h"
#include "ProfileValidation.h"
#include "TagData.h"
#include "TextHelpers.h"
#include "UserFolders.h"

#include <QDate>
#include <QDir>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// Resolved against the current directory of this process, so that the stored folder does not
// depend on where a later process is started. From /home/music/new, "../old" becomes
// /home/music/old with the separator added after it, since cleanPath takes a trailing one off.
QString Absolute(const QString& Folder)
{
    // An empty text must stay empty: it means "no folder", which SetUpGaps and the "add" command
    // test for, while absoluteFilePath would turn it into the current directory.
    return Folder.isEmpty() ? Folder
                            : IncludeTrailingSeparator(QDir::cleanPath(QDir::current().absoluteFilePath(Folder)));
}

// "MIN-MAX" into two numbers.
std::optional<std::pair<int32_t, int32_t>> Range(const QString& Option, const QString& Text, QString& Error)
{
    // Exactly two parts are needed. "44100" gives one and "-5-10" gives three, so negative limits
    // are refused by the split itself.
    const QStringList parts = Text.split(QLatin1Char('-'));
    // Both flags start as false and are set by toInt alone, so a wrong number of parts fails the
    // same test as a part that is no number.
    bool okMin = false, okMax = false;
    const int32_t minimum = parts.size() == 2 ? parts[0].trimmed().toInt(&okMin) : 0;
    const int32_t maximum = parts.size() == 2 ? parts[1].trimmed().toInt(&okMax) : 0;
    // Equal limits pass: "2-2" selects exactly 2.
    if (!okMin || !okMax || minimum > maximum) {
        // Both texts go in with one arg() call, so a "%1" or "%2" typed by the user is printed as
        // it is and not filled in.
        Error = QStringLiteral("%1 takes MIN-MAX, for example 44100-96000: '%2'").arg(Option, Text);
        return std::nullopt;
    }
    return std::pair{minimum, maximum};
}

// "FROM..TO" with dates written yyyy-mm-dd; the range takes whole days.
std::optional<std::pair<TDateTime, TDateTime>> DateRange(const QString& Text, QString& Error)
{
    // The separator is two dots because the dates themselves hold hyphens. With another number of
    // parts both dates stay invalid and the next test refuses the text.
    const QStringList parts = Text.split(QStringLiteral(".."));
    const QDate from = parts.size() == 2 ? QDate::fromString(parts[0].trimmed(), Qt::ISODate) : QDate();
    const QDate to = parts.size() == 2 ? QDate::fromString(parts[1].trimmed(), Qt::ISODate) : QDate();
    // The same day on both sides is accepted and means that one day.
    if (!from.isValid() || !to.isValid() || from > to) {
        Error = QStringLiteral("--modified takes FROM..TO, for example 2020-01-01..2024-12-31: '%1'").arg(Text);
        return std::nullopt;
    }
    // The store keeps a date as a packed file date, which holds the years 1980 to 2107 only.
    const QDate first(1980, 1, 1), last(2107, 12, 31);
    // One look at each end is enough, because from is known not to be after to here.
    if (from < first || to > last) {
        Error = QStringLiteral("--modified takes dates from %1 to %2: '%3'")
                    .arg(first.toString(Qt::ISODate), last.toString(Qt::ISODate), Text);
        return std::nullopt;
    }
    // A TDateTime counts days, so the fraction 86399/86400 moves the end to 23:59:59 of the last
    // day. "2024-03-01..2024-03-01" thus runs from 00:00:00 to 23:59:59 of that day; without the
    // fraction it would hold midnight alone.
    return std::pair{EncodeDate(from.year(), from.month(), from.day()),
                     EncodeDate(to.year(), to.month(), to.day()) + 86399.0 / 86400.0};
}

// "ELEMENT OPERATOR VALUE", the operator one of "is", "contains", "starts with", "ends with".
std::optional<QString> TagFilterEntry(const QString& Text, QString& Error)
{
    // The operators are tried in this order, whatever their place in the text. "is" comes last
    // because it is a common word in values: "title contains what is love" has to split at
    // "contains", not at "is". The search minds case, so operators are written in lower case.
    for (const QString& comparison : {QStringLiteral("starts with"), QStringLiteral("ends with"),
                                      QStringLiteral("contains"), QStringLiteral("is")}) {
        const QString separator = QLatin1Char(' ') + comparison + QLatin1Char(' ');
        const qsizetype at = Text.indexOf(separator);
        // At 0 there would be nothing before the operator, so such a text is not split there.
        if (at > 0) {
            // The element loses its outer blanks, but the value keeps its own: blanks at the start
            // or end of a value are part of what is compared.
            const TTagFilter filter{Text.left(at).trimmed(), comparison, Text.mid(at + separator.size())};
            if (filter.Value.contains(QLatin1Char('"'))) {
                Error = QStringLiteral("A tag filter value cannot hold a double quote: '%1'").arg(Text);
                return std::nullopt;
            }
            return FormatTagFilter(filter);
        }
    }
    Error = QStringLiteral("A tag filter reads ELEMENT OPERATOR VALUE with the operator is, contains, "
                           "starts with or ends with, for example \"artist contains lark\": '%1'")
                .arg(Text);
    return std::nullopt;
}

// For ShowProfile's switches.
QString YesNo(bool Value)
{
    return Value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString DateText(TDateTime Value)
{
    return QDateTimeFromDateTime(Value).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Which options a command gave, beyond their effect on the profile.
struct TOptionsGiven {
    // Becomes Validate's answer to whether a missing folder may be created.
    bool Create = false;
    // Together with Settings it tells SettleEncoderSettings whether there is anything to settle,
    // and whether the encoder's default settings may replace the profile's.
    bool Encoder = false;
    bool Settings = false;
    // Also gives each step its number in the chain, counted from 1.
    int32_t DSPSteps = 0; // "--dsp" options so far
    // Kept apart from DSPSteps, whose 0 cannot tell "no DSP option yet" from "--no-dsp was given".
    bool NoDSP = false;
};

// Any spelling of a name the converter lists, as it lists it; empty when it lists none such.
QString ListedName(const QStringList& Names, const QString& Name)
{
    // Qt 6.4's QStringList::indexOf has no case option (its second parameter is the start position).
    const auto found = std::find_if(Names.begin(), Names.end(), [&](const QString& listed) {
        // The listed spelling is what gets returned and stored, so a profile holds the name as the
        // converter knows it, however it was typed.
        return listed.compare(Name, Qt::CaseInsensitive) == 0;
    });
    return found != Names.end() ? *found : QString();
}

// One step of a DSP chain from "NAME" (the DSP with the settings it starts with) or "NAME:SETTINGS". A name may
// itself hold ":", so the whole text is tried as a name first, then the text before each ":" in turn. Settings lose
// their leading and trailing blanks, as the editor's do.
std::optional<std::pair<QString, QString>> DSPStep(const TApplicationSettings& Settings, const QString& Text,
                                                   QString& Error)
{
    // A text that is a listed name as a whole means the DSP with its default settings, even if the
    // name holds a colon.
    QString name = ListedName(Settings.DSPs(), Text.trimmed());
    if (!name.isEmpty()) {
        const TDSPDefaults defaults = Settings.DefaultDSPSettings(name);
        // Refused rather than stored with empty settings, which would be a different step from the
        // one asked for. The message names the form that works without the defaults.
        if (!defaults.Known) {
            Error = QStringLiteral("The default settings of DSP '%1' cannot be read: %2. Give its settings with "
                                   "--dsp \"%1:SETTINGS\".")
                        .arg(name, defaults.Error);
            return std::nullopt;
        }
        return std::pair{name, defaults.Settings};
    }
    // The first colon with a listed name before it ends the name, and the rest is settings,
    // further colons included. With "EQ: Bass" listed and "EQ" not, "EQ: Bass:gain=3" fails at the
    // first colon and gives "EQ: Bass" with "gain=3" at the second. "NAME:" gives empty settings,
    // not the default ones.
    for (qsizetype colon = Text.indexOf(QLatin1Char(':')); colon >= 0;
         colon = Text.indexOf(QLatin1Char(':'), colon + 1)) {
        name = ListedName(Settings.DSPs(), Text.left(colon).trimmed());
        if (!name.isEmpty())
            return std::pair{name, Text.mid(colon + 1).trimmed()};
    }
    // For the message only: the text before the first colon is the likeliest name, so the settings
    // are not repeated in it.
    const qsizetype colon = Text.indexOf(QLatin1Char(':'));
    Error = QStringLiteral("Unknown DSP '%1'. The DSPs are: %2")
                .arg((colon < 0 ? Text : Text.left(colon)).trimmed(),
                     Settings.DSPs().isEmpty() ? QStringLiteral("none (the converter in use has no DSPs)")
                                               : Settings.DSPs().join(QStringLiteral(", ")));
    return std::nullopt;
}

// Applies the options to the profile; "--create", the encoder's settings and folder validation are left to the
// caller. False, with the reason in Error, when an option is refused; the profile is half changed then.
bool ApplyOptions(const TApplicationSettings& Settings, TProfileData& Profile, const QStringList& Options,
                  TOptionsGiven& Given, QString& Error)
{
    // Set once a tag option of this command has emptied the stored list; from then on entries are
    // added to it.
    bool tagListReset = false;
    for (qsizetype i = 0; i < Options.size(); ++i) {
        // A copy taken before value() moves the index on, so that messages still name the option
        // and not its value.
        const QString option = Options[i];
        // Taken after the option's own checks, whose refusals come first.
        auto value = [&]() -> std::optional<QString> {
            // Moves the loop's index past the value. The value is taken as it stands, also when it
            // begins with dashes, as encoder settings may: after "--settings", the next argument
            // is never read as an option.
            if (i + 1 >= Options.size()) {
                Error = QStringLiteral("%1 needs a value").arg(option);
                return std::nullopt;
            }
            return Options[++i];
        };
        auto range = [&]() -> std::optional<std::pair<int32_t, int32_t>> {
            // Either failure, a missing value or a malformed range, has put its reason in Error
            // already, so callers just return.
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            return Range(option, *text, Error);
        };
        // A MIN-MAX file property filter.
        auto propertyRange = [&](int32_t& Minimum, int32_t& Maximum) {
            // The limits are read into a local pair first, so refused text leaves the profile's
            // own limits as they were.
            const std::optional<std::pair<int32_t, int32_t>> limits = range();
            if (!limits)
                return false;
            std::tie(Minimum, Maximum) = *limits;
            // Giving a limit turns the filter on as well; otherwise the limit would be stored
            // without effect.
            Profile.UseSourceFileFilter = true;
            return true;
        };
        if (option == QLatin1String("--source")) {
            const std::optional<QString> folder = value();
            if (!folder)
                return false;
            Profile.SourceFolder = Absolute(*folder);
        } else if (option == QLatin1String("--destination")) {
            const std::optional<QString> folder = value();
            if (!folder)
                return false;
            Profile.DestinationFolder = Absolute(*folder);
        } else if (option == QLatin1String("--encoder")) {
            const std::optional<QString> name = value();
            if (!name)
                return false;
            const QStringList& encoders = Settings.Encoders();
            // The position is needed, not just the name, because the extensions are a second list
            // in the same order. A name not found gives the size of the list.
            const qsizetype index =
                std::find_if(encoders.begin(), encoders.end(),
                             [&](const QString& encoder) { return encoder.compare(*name, Qt::CaseInsensitive) == 0; }) -
                encoders.begin();
            if (index >= encoders.size()) {
                Error = QStringLiteral("Unknown encoder '%1'. The encoders are: %2")
                            .arg(*name, Settings.Encoders().isEmpty()
                                            ? QStringLiteral("none (no converter library could be loaded)")
                                            : Settings.Encoders().join(QStringLiteral(", ")));
                return false;
            }
            // Stored in the converter's spelling. The settings are left alone here, since
            // "--settings" may come before or after "--encoder"; SettleEncoderSettings looks at
            // both once the options are through.
            Profile.ConversionType = Settings.Encoders().at(index);
            Profile.TargetExt = Settings.EncoderExtensions().value(index);
            Given.Encoder = true;
        } else if (option == QLatin1String("--settings")) {
            const std::optional<QString> settings = value();
            if (!settings)
                return false;
            // Taken unchecked for now: the encoder they belong to may still change with a later
            // option.
            Profile.ConversionSettings = *settings;
            Given.Settings = true;
        } else if (option == QLatin1String("--folder-pattern")) {
            const std::optional<QString> pattern = value();
            if (!pattern)
                return false;
            Profile.CustomFolderNameFormat = *pattern;
            // An empty pattern switches custom naming off, so --folder-pattern "" goes back to
            // mirrored folders. The file pattern works alike and goes back to the source name.
            Profile.UseCustomFolderNameFormat = !Profile.CustomFolderNameFormat.isEmpty();
        } else if (option == QLatin1String("--file-pattern")) {
            const std::optional<QString> pattern = value();
            if (!pattern)
                return false;
            Profile.CustomFileNameFormat = *pattern;
            Profile.UseCustomFileNameFormat = !Profile.CustomFileNameFormat.isEmpty();
        } else if (option == QLatin1String("--ancillary")) {
            const std::optional<QString> extensions = value();
            if (!extensions)
                return false;
            Profile.AncilliaryExtensions = *extensions;
            Profile.CopyAncilliaryFiles = true;
        } else if (option == QLatin1String("--no-ancillary")) {
            // The list of extensions stays in the profile; "--ancillary" with a new list is what
            // replaces it.
            Profile.CopyAncilliaryFiles = false;
        } else if (option == QLatin1String("--copy-same-format")) {
            Profile.CopyIfSourceFormatCorrect = true;
        } else if (option == QLatin1String("--max-bitrate")) {
            const std::optional<QString> text = value();
            if (!text)
                return false;
            bool ok = false;
            const int32_t kbps = text->toInt(&ok);
            // Zero is refused here, unlike for the sample rate and bit depth limits, where it
            // means no limit.
            if (!ok || kbps <= 0) {
                Error = QStringLiteral("--max-bitrate takes a number of kilobits per second");
                return false;
            }
            Profile.ApplyMaximumBitrateForCopy = true;
            Profile.MaximumBitrateForCopy = kbps;
        } else if (option == QLatin1String("--max-sample-rate") || option == QLatin1String("--max-bit-depth")) {
            // What the device plays; 0 takes the limit off.
            const bool rate = option == QLatin1String("--max-sample-rate");
            // One branch serves both options, and the flag picks the bounds, the wording and the
            // field written.
            const std::optional<QString> text = value();
            if (!text)
                return false;
            bool ok = false;
            const int32_t limit = text->toInt(&ok);
            const int32_t lowest = rate ? 8000 : 16, highest = rate ? 192000 : 32;
            // Zero skips the bounds; other values must lie within them, ends included. For the
            // sample rate 8000 and 192000 pass and 7999 is refused.
            if (!ok || (limit != 0 && (limit < lowest || limit > highest))) {
                // The user's text is filled in last, so a place marker typed in it is not replaced
                // by a later arg() call.
                Error = QStringLiteral("%1 takes %2 from %3 to %4, or 0 for any: '%5'")
                            .arg(option, rate ? QStringLiteral("a sample rate in Hz") : QStringLiteral("a bit depth"))
                            .arg(lowest)
                            .arg(highest)
                            .arg(*text);
                return false;
            }
            (rate ? Profile.MaximumSampleRateForCopy : Profile.MaximumBitDepthForCopy) = limit;
        } else if (option == QLatin1String("--extensions")) {
            const std::optional<QString> extensions = value();
            if (!extensions)
                return false;
            Profile.FilterExtensions = *extensions;
            Profile.UseSourceFileFilter = true;
        } else if (option == QLatin1String("--sample-rate")) {
            if (!propertyRange(Profile.FilterMinSampleRate, Profile.FilterMaxSampleRate))
                return false;
        } else if (option == QLatin1String("--bit-depth")) {
            if (!propertyRange(Profile.FilterMinBitDepth, Profile.FilterMaxBitDepth))
                return false;
        } else if (option == QLatin1String("--channels")) {
            if (!propertyRange(Profile.FilterMinChannels, Profile.FilterMaxChannels))
                return false;
        } else if (option == QLatin1String("--modified")) {
            const std::optional<QString> text = value();
            if (!text)
                return false;
            const std::optional<std::pair<TDateTime, TDateTime>> range = DateRange(*text, Error);
            if (!range)
                return false;
            // Both ends are set together, and the two switches below go on together too: the date
            // filter is a part of the source file filter, as ShowProfile's indented lines show.
            std::tie(Profile.FilterMinModificationDate, Profile.FilterMaxModificationDate) = *range;
            Profile.UseModificationDateFilter = true;
            Profile.UseSourceFileFilter = true;
        } else if (option == QLatin1String("--allow-folders") || option == QLatin1String("--block-folders")) {
            const std::optional<QString> folders = value();
            if (!folders)
                return false;
            // Allowing and blocking share one list and one flag, so each of these options replaces
            // the one before it and the last one counts. Tag options add up instead.
            Profile.FolderFilterList = *folders;
            Profile.FolderFilterAllow = option == QLatin1String("--allow-folders");
            Profile.UseFolderFilter = true;
        } else if (option == QLatin1String("--allow-tag") || option == QLatin1String("--block-tag")) {
            const bool allow = option == QLatin1String("--allow-tag");
            // Entered by the first tag option, and by a later one of the other kind. "--allow-tag
            // A --allow-tag B" empties the list at A and passes by at B; "--allow-tag A
            // --block-tag B" comes in again at B, finds the list already started and is refused.
            if (!tagListReset || Profile.IDTagFilterAllow != allow) {
                // The first tag option of a command replaces the list; allow and block entries do not mix.
                if (tagListReset) {
                    Error = QStringLiteral("--allow-tag and --block-tag cannot be used together");
                    return false;
                }
                Profile.IDTagFilterList.clear();
                tagListReset = true;
            }
            const std::optional<QString> text = value();
            if (!text)
                return false;
            const std::optional<QString> entry = TagFilterEntry(*text, Error);
            if (!entry)
                return false;
            // Entries are joined by semicolons, without one before the first; ShowProfile splits
            // the list again for display.
            Profile.IDTagFilterList += (Profile.IDTagFilterList.isEmpty() ? QString() : QStringLiteral(";")) + *entry;
            // Set after the entry is accepted; the test above compares the next tag option with
            // it.
            Profile.IDTagFilterAllow = allow;
            Profile.UseIDTagFilter = true;
        } else if (option == QLatin1String("--dsp")) {
            // Checked in both branches, so the two options exclude each other in either order.
            if (Given.NoDSP) {
                Error = QStringLiteral("--dsp and --no-dsp cannot be used together");
                return false;
            }
            // The first "--dsp" of a command replaces the chain; the others follow it in the order given.
            if (Given.DSPSteps == 0)
                Profile.DSPSettings.clear();
            const std::optional<QString> text = value();
            if (!text)
                return false;
            // A refused step does not raise the count, as the number is taken below, once the step
            // is known to be good.
            const std::optional<std::pair<QString, QString>> step = DSPStep(Settings, *text, Error);
            if (!step)
                return false;
            const auto& [name, settings] = *step;
            // Counts up before use: two "--dsp" options give items 1 and 2, with a blank between
            // them.
            Profile.DSPSettings += (Profile.DSPSettings.isEmpty() ? QString() : QStringLiteral(" ")) +
                                   FormatDSPItem(++Given.DSPSteps, name, settings);
        } else if (option == QLatin1String("--no-dsp")) {
            if (Given.DSPSteps > 0) {
                Error = QStringLiteral("--dsp and --no-dsp cannot be used together");
                return false;
            }
            // An empty chain means no DSP; DSPChainText shows it as "(none)".
            Profile.DSPSettings.clear();
            Given.NoDSP = true;
        } else if (option == QLatin1String("--safe-names") || option == QLatin1String("--no-safe-names")) {
            Profile.UseSafeFileNames = option == QLatin1String("--safe-names");
        } else if (option == QLatin1String("--no-filters")) {
            // Only the switches go off; lists, ranges and dates stay stored. Options work in
            // order, so "--no-filters --extensions flac" ends with the source file filter on,
            // while the reverse order ends with it off.
            Profile.UseSourceFileFilter = Profile.UseModificationDateFilter = false;
            Profile.UseFolderFilter = Profile.UseIDTagFilter = false;
        } else if (option == QLatin1String("--create")) {
            Given.Create = true;
        } else {
            // A stray word ends up here too, for instance the second half of a folder name given
            // without quotes.
            Error = QStringLiteral("Unknown option '%1'").arg(option);
            return false;
        }
    }
    return true;
}

// Settings that fit the encoder: an encoder chosen without --settings starts from its own default settings (also
// when it is the profile's encoder already but its settings do not suit it), and settings it cannot take are
// refused.
bool SettleEncoderSettings(const TApplicationSettings& Settings, const TProfileData& Before, TProfileData& Profile,
                           const TOptionsGiven& Given, QString& Error)
{
    // With neither option the stored settings are not looked at, so changing a folder, say, is not
    // refused because of the encoder.
    if (!Given.Encoder && !Given.Settings)
        return true;
    // Compared with the profile as it was before the options, since Profile already holds the new
    // encoder.
    const bool encoderChanged = Profile.ConversionType.compare(Before.ConversionType, Qt::CaseInsensitive) != 0;
    // Naming the encoder the profile already has keeps its settings as long as the encoder accepts
    // them. Naming another one takes that encoder's defaults, as the old settings were written for
    // a different one. Settings given on the command line are never replaced.
    if (!Given.Settings &&
        (encoderChanged ||
         !Settings.CheckEncoderSettings(Profile.ConversionType, Profile.ConversionSettings).isEmpty()))
        Profile.ConversionSettings = Settings.DefaultEncoderSettings(Profile.ConversionType);
    // Checked again because the settings may just have been replaced; given settings meet their
    // check here. An empty text means accepted.
    const QString problem = Settings.CheckEncoderSettings(Profile.ConversionType, Profile.ConversionSettings);
    if (problem.isEmpty())
        return true;
    Error = problem;
    return false;
}

// The profile editor's checks on "OK", with the folders it would save. The command line cannot ask, so a missing
// folder is created only with "--create"; there is no second "OK" either, so a created source is followed by the
// destination's check.
bool Validate(const TProfileData& Profile, bool Create, QString& Error)
{
    // The callback stands in for the editor's question about a missing folder and gives the same
    // answer each time. With Create set, this call can make folders on disk, so callers run it
    // after their other checks.
    const TFolderValidation result = ValidateProfileFolders(
        Profile.SourceFolder, Profile.DestinationFolder, [Create](TFolderProblem, const QString&) { return Create; },
        true);
    if (result.Valid)
        return true;
    // A problem without a message of its own is worded from its kind and the folder concerned.
    Error = result.Message.isEmpty() ? FolderMissingText(result.Problem, result.Folder) : result.Message;
    return false;
}

// The chain as "--dsp" takes it: "NAME:SETTINGS" per step, in order, separated by " -> ".
QString DSPChainText(const QString& DSPSettings)
{
    // Names and settings come back as two lists in the same order; value(i) gives an empty text if
    // a step has no settings.
    QStringList names, settings, steps;
    ParseDSPSettings(DSPSettings, names, settings);
    for (qsizetype i = 0; i < names.size(); ++i)
        steps.append(names[i] + QLatin1Char(':') + settings.value(i));
    return steps.isEmpty() ? QStringLiteral("(none)") : steps.join(QStringLiteral(" -> "));
}

// Shows what is stored, also for filters that are switched off: the yes or no on a filter's line
// tells whether the values with it count.
void ShowProfile(const TProfileData& p, std::FILE* Out)
{
    // Where a line takes several texts they go in with one arg() call. Chained calls would search
    // texts already filled in, and a folder name with "%2" in it would be garbled.
    const QStringList lines = {
        QStringLiteral("ID: %1").arg(p.ID),
        QStringLiteral("Name: %1").arg(p.Name),
        QStringLiteral("Source folder: %1").arg(p.SourceFolder),
        QStringLiteral("Destination folder: %1").arg(p.DestinationFolder),
        QStringLiteral("Encoder: %1").arg(p.ConversionType),
        QStringLiteral("Encoder settings: %1").arg(p.ConversionSettings),
        QStringLiteral("Target extension: %1").arg(p.TargetExt),
        QStringLiteral("DSP settings: %1").arg(p.DSPSettings),
        QStringLiteral("DSP chain: %1").arg(DSPChainText(p.DSPSettings)),
        QStringLiteral("Write through tags: %1").arg(YesNo(p.WriteThroughTags)),
        QStringLiteral("Copy ancillary files: %1 (%2)").arg(YesNo(p.CopyAncilliaryFiles), p.AncilliaryExtensions),
        QStringLiteral("Copy if same format: %1").arg(YesNo(p.CopyIfSourceFormatCorrect)),
        QStringLiteral("Maximum bit rate for copy: %1")
            .arg(p.ApplyMaximumBitrateForCopy ? QString::number(p.MaximumBitrateForCopy) + " kbps"
                                              : QStringLiteral("any")),
        QStringLiteral("Maximum sample rate and bit depth for copy: %1, %2")
            .arg(p.MaximumSampleRateForCopy > 0 ? QString::number(p.MaximumSampleRateForCopy) + " Hz"
                                                : QStringLiteral("any"),
                 p.MaximumBitDepthForCopy > 0 ? QString::number(p.MaximumBitDepthForCopy) + " bits"
                                              : QStringLiteral("any")),
        QStringLiteral("Source file filter: %1").arg(YesNo(p.UseSourceFileFilter)),
        QStringLiteral("  Extensions: %1").arg(p.FilterExtensions),
        QStringLiteral("  Sample rate: %1-%2").arg(p.FilterMinSampleRate).arg(p.FilterMaxSampleRate),
        QStringLiteral("  Bit depth: %1-%2").arg(p.FilterMinBitDepth).arg(p.FilterMaxBitDepth),
        QStringLiteral("  Channels: %1-%2").arg(p.FilterMinChannels).arg(p.FilterMaxChannels),
        QStringLiteral("  Modification date filter: %1 (%2 .. %3)")
            .arg(YesNo(p.UseModificationDateFilter), DateText(p.FilterMinModificationDate),
                 DateText(p.FilterMaxModificationDate)),
        QStringLiteral("Folder filter: %1 (%2: %3)")
            .arg(YesNo(p.UseFolderFilter), p.FolderFilterAllow ? QStringLiteral("allow") : QStringLiteral("block"),
                 p.FolderFilterList),
        QStringLiteral("Tag filter: %1 (%2)")
            .arg(YesNo(p.UseIDTagFilter), p.IDTagFilterAllow ? QStringLiteral("allow") : QStringLiteral("block")),
    };
    for (const QString& line : lines)
        PrintLine(Out, line);
    // The entries follow the tag filter's line, one per line; empty pieces of the list are passed
    // over.
    for (const QString& entry : SplitList(p.IDTagFilterList))
        if (!entry.isEmpty())
            PrintLine(Out, QStringLiteral("  ") + TagFilterDisplayText(EscapeSemicolons(entry, true)));
    // The switch decides, not the text: a pattern that is stored but not in use is not shown.
    PrintLine(Out, QStringLiteral("Folder pattern: %1")
                       .arg(p.UseCustomFolderNameFormat ? p.CustomFolderNameFormat : QStringLiteral("(mirrored)")));
    PrintLine(Out, QStringLiteral("File pattern: %1")
                       .arg(p.UseCustomFileNameFormat ? p.CustomFileNameFormat : QStringLiteral("(source name)")));
    PrintLine(Out, QStringLiteral("Names safe for FAT, exFAT and NTFS: %1")
                       .arg(p.UseSafeFileNames ? QStringLiteral("always")
                                               : QStringLiteral("when the destination is on one")));
}

// Reads the word after the command. A missing word reads as an empty text and fails like one that
// is no number. Whether a profile has the ID is left to the caller.
std::optional<int32_t> ProfileID(const QStringList& Arguments, QString& Error)
{
    bool ok = false;
    const int32_t id = Arguments.value(1).toInt(&ok);
    if (!ok) {
        Error = QStringLiteral("'%1' needs a profile ID (see 'murelo profile list')").arg(Arguments.value(0));
        return std::nullopt;
    }
    return id;
}

// Profile ID as "set ID OPTIONS..." (Arguments) changes it, with the profile editor's checks on "OK"; nothing, with
// the reason in Error, when there is no such profile or the checks refuse the change.
std::optional<TProfileData> ChangedProfile(const TApplicationSettings& Settings, int32_t ID,
                                           const QStringList& Arguments, QString& Error)
{
    // The profile is looked up in the settings passed in, which for "set" are those of the running
    // change.
    const TProfileData* profile = Settings.ProfileByID(ID);
    if (!profile) {
        Error = QStringLiteral("There is no profile with ID %1").arg(Arguments.value(1));
        return std::nullopt;
    }
    // Options go into a copy because a refused one leaves the profile half changed; the stored one
    // stays whole until the caller assigns the result.
    TProfileData changed = *profile;
    TOptionsGiven given;
    // The order matters: encoder settings are judged after every option is applied, and folders
    // come last because Validate may create them. A mistyped option therefore leaves no new folder
    // behind. The first two arguments, the command and the ID, are skipped.
    if (!ApplyOptions(Settings, changed, Arguments.mid(2), given, Error) ||
        !SettleEncoderSettings(Settings, *profile, changed, given, Error) || !Validate(changed, given.Create, Error))
        return std::nullopt;
    // Worked out anew from the source folder, so the name follows a new "--source".
    changed.Name = Settings.ProfileDisplayName(changed.SourceFolder);
    changed.Active = true; // as the editor's "OK" does
    changed.Changed = true;
    return changed;
}

// For requests that cannot be met as asked, which end with 1; failures of the configuration return
// 2 at their own places.
int Refused(std::FILE* Err, const QString& Reason)
{
    PrintLine(Err, Reason);
    return 1;
}

} // namespace

QString NoProfilesText()
{
    return QStringLiteral("No profiles. Add one with 'murelo profile add --source DIR --destination DIR'.");
}

// Tells why nothing could be replicated, and is empty when there is nothing to report. RunOnce
// ends on a gap, while RunHeadless prints it and goes on waiting for a change.
QStringList SetUpGaps(const TApplicationSettings& Settings, bool ForWindows)
{
    if (Settings.Profiles().empty())
        return {ForWindows ? QStringLiteral("No music library is set up yet. Open the settings window and click "
                                            "[ Add folder ] to add one.")
                           : NoProfilesText()};
    QStringList gaps;
    // Disabled profiles are passed over, so a configuration with disabled profiles alone reports
    // no gap.
    for (const auto& profile : Settings.Profiles()) {
        if (!profile->ProfileEnabled)
            continue;
        // One enabled profile with a destination is enough to run, so the gaps gathered before it
        // are dropped: with profile 1 lacking a destination and profile 2 having one, the result
        // is empty.
        if (!profile->DestinationFolder.isEmpty())
            return {};
        // The two texts name the profile by what their reader can use: its name in the window, its
        // ID on the command line.
        gaps.append(ForWindows ? QStringLiteral("The library %1 has no destination folder yet. Double-click it in the "
                                                "settings window to choose one.")
                                     .arg(profile->Name)
                               : QStringLiteral("Profile %1 (%2) has no destination folder yet. Set one with 'murelo "
                                                "profile set %1 --destination DIR'.")
                                     .arg(profile->ID)
                                     .arg(profile->SourceFolder));
    }
    return gaps;
}

// Arguments holds the command first, then the ID where one is needed, then the options. Results go
// to Out, refusals and failures to Err.
int RunProfileCommand(const QString& SettingsProfileName, const QStringList& Arguments, std::FILE* Out, std::FILE* Err)
{
    TApplicationSettings settings(SettingsProfileName);
    if (!settings.ReadConfiguration()) {
        PrintLine(Err, QStringLiteral("The configuration cannot be read: %1").arg(settings.LastError()));
        return 2;
    }
    // Without arguments this is an empty text, which matches no command and ends in the message
    // that lists them.
    const QString command = Arguments.value(0);
    QString refusal;
    try {
        // A change runs over the store as it is when the change is made, not as it was read above, so that
        // commands run at the same time (and the windows) each keep their own change. A change that finds the
        // profile refused or gone calls itself off: nothing is saved, not even a first start's defaults.
        auto change = [&](const std::function<bool(TApplicationSettings&)>& Change, bool& Declined) {
            // A true result does not yet mean that something was changed: a change that called
            // itself off is told by Declined. Callers therefore look at the result first and at
            // Declined second.
            if (settings.ChangeConfiguration(Change, Declined))
                return true;
            PrintLine(Err, QStringLiteral("The configuration could not be saved: %1").arg(settings.LastError()));
            return false;
        };
        if (command == QLatin1String("list")) {
            // An empty list is an answer and not an error: the hint goes to Out, the loop below
            // has nothing to do, and the exit code is 0.
            if (settings.Profiles().empty())
                PrintLine(Out, NoProfilesText());
            for (const auto& p : settings.Profiles())
                PrintLine(Out, QStringLiteral("%1  %2 -> %3  [%4]")
                                   .arg(p->ID)
                                   .arg(p->SourceFolder,
                                        p->DestinationFolder.isEmpty() ? QStringLiteral("(no destination)")
                                                                       : p->DestinationFolder,
                                        p->ConversionType));
            return 0;
        }
        if (command == QLatin1String("show")) {
            const std::optional<int32_t> id = ProfileID(Arguments, refusal);
            if (!id)
                return Refused(Err, refusal);
            // Showing changes nothing, so the settings read at the start are enough.
            const TProfileData* profile = settings.ProfileByID(*id);
            if (!profile)
                return Refused(Err, QStringLiteral("There is no profile with ID %1").arg(Arguments.value(1)));
            ShowProfile(*profile, Out);
            return 0;
        }
        if (command == QLatin1String("add")) {
            // Kept unchanged beside the copy, because SettleEncoderSettings compares the encoder
            // with the one before the options.
            const TProfileData defaults = settings.DefaultProfile();
            TProfileData added = defaults;
            // The default source must not slip in when "--source" was not given; Validate gets the
            // empty folder to judge instead.
            added.SourceFolder.clear();
            added.TempFolder = GetTempFolder();
            TOptionsGiven given;
            // Checked before the store is touched, so a refusal needs no change to be called off.
            // Only the command word is skipped, since "add" takes no ID.
            if (!ApplyOptions(settings, added, Arguments.mid(1), given, refusal) ||
                !SettleEncoderSettings(settings, defaults, added, given, refusal) ||
                !Validate(added, given.Create, refusal))
                return Refused(Err, refusal);
            added.Active = true;
            added.Name = settings.ProfileDisplayName(added.SourceFolder);
            // Filled inside the change, where the ID is settled, and printed after it was saved.
            int32_t id = 0;
            bool declined = false;
            const bool saved = change(
                [&](TApplicationSettings& current) {
                    // A first start leaves the default profile without a destination, for the editor's user to
                    // complete. Added from here, the first profile takes its place and its ID instead of leaving it
                    // half made.
                    auto& profiles = current.Profiles();
                    // Both conditions are needed. A profile that went through "add" or "set" is
                    // active, so it is not taken for the unfinished default one.
                    const auto unfinished = std::find_if(profiles.begin(), profiles.end(), [](const auto& p) {
                        return p->DestinationFolder.isEmpty() && !p->Active;
                    });
                    auto profile = std::make_unique<TProfileData>(added);
                    // A new ID is drawn only if there is no unfinished profile to replace.
                    profile->ID = unfinished != profiles.end() ? (*unfinished)->ID : current.GetNewID();
                    // Read before the pointer is moved into the list, after which it is null.
                    id = profile->ID;
                    if (unfinished != profiles.end())
                        *unfinished = std::move(profile);
                    else
                        profiles.push_back(std::move(profile));
                    // This change does not call itself off, so declined is not looked at
                    // afterwards.
                    return true;
                },
                declined);
            if (!saved)
                return 2;
            PrintLine(Out, QStringLiteral("Added profile %1").arg(id));
            return 0;
        }
        if (command == QLatin1String("set")) {
            const std::optional<int32_t> id = ProfileID(Arguments, refusal);
            if (!id)
                return Refused(Err, refusal);
            bool refused = false;
            const bool saved = change(
                [&](TApplicationSettings& current) {
                    // The options are applied to the stored profile as it is now. If another
                    // command changed a different field since the read above, that change is kept.
                    const std::optional<TProfileData> changed = ChangedProfile(current, *id, Arguments, refusal);
                    // Calls the change off; the reason waits in refusal until the store call has
                    // returned.
                    if (!changed)
                        return false;
                    *current.ProfileByID(*id) = *changed;
                    return true;
                },
                refused);
            if (!saved)
                return 2;
            // Comes before the file systems are forgotten below, so a refused command leaves those
            // records alone.
            if (refused)
                return Refused(Err, refusal);
            // A folder given again, even as it was, is taken where it is now: what the worker remembers of its file
            // system is forgotten, so that a drive replaced on purpose is used from the next cycle on.
            for (const bool destination : {true, false}) {
                QString error;
                if (Arguments.contains(destination ? QStringLiteral("--destination") : QStringLiteral("--source")) &&
                    !TFileSystemGuard::Forget(SettingsProfileName, *id, destination, error)) {
                    // The profile is saved by this point; the exit code 2 reports the forgetting
                    // alone and does not undo the change.
                    PrintLine(Err,
                              QStringLiteral("The file system of the %1 folder could not be forgotten: %2")
                                  .arg(destination ? QStringLiteral("destination") : QStringLiteral("source"), error));
                    return 2;
                }
            }
            PrintLine(Out, QStringLiteral("Changed profile %1").arg(*id));
            return 0;
        }
        if (command == QLatin1String("remove")) {
            const std::optional<int32_t> id = ProfileID(Arguments, refusal);
            if (!id)
                return Refused(Err, refusal);
            bool missing = false;
            const bool saved = change(
                [&](TApplicationSettings& current) {
                    auto& profiles = current.Profiles();
                    const auto found =
                        std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p->ID == *id; });
                    // Looked up in the current store: a profile that another command removed in
                    // the meantime counts as missing, and nothing is saved.
                    if (found == profiles.end())
                        return false;
                    profiles.erase(found);
                    return true;
                },
                missing);
            if (!saved)
                return 2;
            // Exit code 1, as for an ID that "show" or "set" does not find.
            if (missing)
                return Refused(Err, QStringLiteral("There is no profile with ID %1").arg(*id));
            // What the worker remembers of the folders goes with the profile: a later one given its ID starts afresh.
            for (const bool destination : {true, false}) {
                // The profile is gone from the store already, so a failure here does not turn the
                // removal into an error.
                QString ignored;
                TFileSystemGuard::Forget(SettingsProfileName, *id, destination, ignored);
            }
            PrintLine(Out, QStringLiteral("Removed profile %1").arg(*id));
            return 0;
        }
        return Refused(
            Err,
            QStringLiteral("Unknown profile command '%1'. Use list, show ID, add, set ID or remove ID.").arg(command));
    } catch (const std::exception& error) {
        // Exceptions thrown while a command runs end as a message and exit code 2 instead of
        // ending the process.
        PrintLine(Err, QString::fromStdString(error.what()));
        return 2;
    }
}

int RunDSPCommand(const QString& SettingsProfileName, const QStringList& Arguments, std::FILE* Out, std::FILE* Err)
{
    // The whole list is compared, so no argument at all and extra words after "list" are both
    // refused.
    if (Arguments != QStringList{QStringLiteral("list")}) {
        PrintLine(Err, QStringLiteral("Unknown DSP command '%1'. Use list.").arg(Arguments.join(QLatin1Char(' '))));
        return 1;
    }
    TApplicationSettings settings(SettingsProfileName);
    if (!settings.ReadConfiguration()) {
        PrintLine(Err, QStringLiteral("The configuration cannot be read: %1").arg(settings.LastError()));
        return 2;
    }
    // A converter without DSPs is a valid answer, hence exit code 0; the path tells which
    // converter was asked.
    if (settings.DSPs().isEmpty()) {
        PrintLine(Out, QStringLiteral("The converter in use (%1) has no DSPs.").arg(settings.TessaroDLLPath()));
        return 0;
    }
    // Each line as "--dsp" takes it.
    for (const QString& name : settings.DSPs()) {
        // A DSP whose defaults cannot be read is listed with the reason, and the others still
        // follow. It can be used with settings given by hand, as DSPStep's message says.
        const TDSPDefaults defaults = settings.DefaultDSPSettings(name);
        PrintLine(Out, defaults.Known
                           ? name + QLatin1Char(':') + defaults.Settings
                           : QStringLiteral("%1 (default settings cannot be read: %2)").arg(name, defaults.Error));
    }
    return 0;
}
