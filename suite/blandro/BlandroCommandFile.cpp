/*
 * Turns the bytes of a command file into a filled job. ReadCommandFile loads the file up to a size
 * limit, DecodeCommandFile makes text of it, and ParseCommandLine cuts that text with
 * SplitCommandLine and matches the arguments against the known switches until one does not fit.
 * Each argument carries its start in the line, so the encoder's settings can be taken from the raw
 * text with quotes and backslashes untouched. The first error ends the work, with its reason in
 * Error.
 */
#include "BlandroCommandFile.h"

#include "SuiteCommon.h"

#include <QFile>

#include <algorithm>
#include <map>

namespace {

// Line breaks count too, so one that ends the file does not become part of the last argument.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// "-name=value" or "-name": the name in lower case and whether a value followed.
struct TSwitch {
    QString Name;
    QString Value;
    bool HasValue = false;
};

// Only the first "=" divides, so "-tag=ARTIST=Abc" gives the name "tag" and the value
// "ARTIST=Abc". The name is lowered for matching while the value keeps its case. A lone "-" is no
// switch.
bool SplitSwitch(const QString& Argument, TSwitch& Switch)
{
    if (Argument.size() < 2 || Argument[0] != u'-')
        return false;
    const qsizetype equals = Argument.indexOf(u'=');
    Switch.HasValue = equals >= 0;
    Switch.Name = (Switch.HasValue ? Argument.mid(1, equals - 1) : Argument.mid(1)).toLower();
    Switch.Value = Switch.HasValue ? Argument.mid(equals + 1) : QString();
    return true;
}

// Takes "dspeffect12" as effect 12. "dspeffect", "dspeffect0" and "dspeffectx" are refused, which
// makes them unknown switches. Leading zeros do not matter: "dspeffect01" is effect 1 again.
bool IsEffectName(const QString& Name, int& Number)
{
    static const QString prefix = QStringLiteral("dspeffect");
    if (!Name.startsWith(prefix) || Name.size() == prefix.size())
        return false;
    bool ok = false;
    Number = Name.mid(prefix.size()).toInt(&ok);
    return ok && Number > 0;
}

// The form counts as well as the name: "-noidtag" must have no value and the others must have a
// "=", though the value after it may be empty. "-noidtag=1" or a bare "-priority" is therefore
// unknown and starts the encoder's settings instead of raising an error.
bool IsKnownSwitch(const TSwitch& Switch)
{
    static const QStringList names = {
        QStringLiteral("infile"),   QStringLiteral("outfile"),     QStringLiteral("convert_to"),
        QStringLiteral("evtquit"),  QStringLiteral("evtwatchdog"), QStringLiteral("processor"),
        QStringLiteral("priority"), QStringLiteral("noidtag"),     QStringLiteral("tag")};
    int number = 0;
    if (Switch.Name == QStringLiteral("noidtag"))
        return !Switch.HasValue;
    return Switch.HasValue && (names.contains(Switch.Name) || IsEffectName(Switch.Name, number));
}

} // namespace

std::vector<TCommandArgument> SplitCommandLine(const QString& Line)
{
    std::vector<TCommandArgument> arguments;
    const qsizetype length = Line.size();
    qsizetype i = 0;
    while (true) {
        while (i < length && IsBlank(Line[i]))
            ++i;
        if (i >= length)
            break;
        // Begin is taken before any quote is processed, so an opening quote belongs to the raw
        // text that starts there.
        TCommandArgument argument{QString(), i};
        bool quoted = false;
        // A quote that is never closed makes the argument run to the end of the line, blanks
        // included.
        while (i < length && (quoted || !IsBlank(Line[i]))) {
            const QChar c = Line[i];
            if (c == u'\\') {
                // The whole run must be counted first, because its meaning depends on what follows
                // it. Three backslashes and a quote give one backslash and a literal quote; two
                // backslashes before a letter stay two.
                qsizetype backslashes = 0;
                while (i < length && Line[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < length && Line[i] == u'"') {
                    argument.Text += QString(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        argument.Text += u'"';
                        ++i;
                    }
                    // An even count leaves the quote to toggle quoting below.
                } else {
                    argument.Text += QString(backslashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Both quotes are consumed and quoting stays on, so blanks after the pair still
                // belong to the argument.
                if (quoted && i + 1 < length && Line[i + 1] == u'"') {
                    argument.Text += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument.Text += c;
            ++i;
        }
        // Pushed even when the text is empty: a bare pair of quotes is an empty argument, not
        // nothing.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

QString UnescapeQuotes(QString Text)
{
    return Text.replace(QStringLiteral("{qt}"), QStringLiteral("\""));
}

// Puts each code unit together from two bytes, low byte first, so the result depends neither on
// the machine's byte order nor on the buffer's alignment: 41 00 becomes U+0041, "A". Text is set
// only on success. An empty file decodes to an empty text, which ParseCommandLine then refuses for
// lacking "-infile".
bool DecodeCommandFile(const QByteArray& Bytes, QString& Text, QString& Error)
{
    if (Bytes.size() % 2 != 0) {
        Error = QStringLiteral("The command file is not UTF-16 text (odd length)");
        return false;
    }
    QString text(Bytes.size() / 2, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const unsigned char*>(Bytes.constData());
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // A host that wrote a terminator after all is not worth failing the job for.
    while (text.endsWith(QChar(u'\0')))
        text.chop(1);
    // A NUL further inside would cut a name short wherever it is passed on as a terminated string.
    if (text.contains(QChar(u'\0'))) {
        Error = QStringLiteral("The command file is not UTF-16 text (holds a NUL character)");
        return false;
    }
    Text = text;
    return true;
}

// Starts from a fresh Job, so nothing of an earlier one remains; after a failure it may be partly
// filled. A repeated plain switch overrides the earlier one, repeated tags add up, and a repeated
// effect number is an error.
bool ParseCommandLine(const QString& Line, TBlandroJob& Job, QString& Error)
{
    Job = TBlandroJob();
    // Sorted by number, so "-dspeffect10" given before "-dspeffect2" still runs after it. Gaps in
    // the numbering do not matter.
    std::map<int, TBlandroEffect> effects;
    bool haveIn = false, haveOut = false, haveEncoder = false;
    const std::vector<TCommandArgument> arguments = SplitCommandLine(Line);
    for (const TCommandArgument& argument : arguments) {
        TSwitch sw;
        if (!SplitSwitch(argument.Text, sw) || !IsKnownSwitch(sw)) {
            // Taken from the line itself, not from the split arguments, which have lost their
            // quoting. Nothing after this point is matched any more: a "-tag=..." that follows
            // goes to the encoder as text.
            Job.EncoderSettings = Line.mid(argument.Begin).trimmed();
            break;
        }
        int number = 0;
        if (sw.Name == QStringLiteral("infile")) {
            Job.InFile = sw.Value;
            haveIn = true;
        } else if (sw.Name == QStringLiteral("outfile")) {
            Job.OutFile = sw.Value;
            haveOut = true;
        } else if (sw.Name == QStringLiteral("convert_to")) {
            Job.ConvertTo = sw.Value;
            haveEncoder = true;
        } else if (sw.Name == QStringLiteral("evtquit")) {
            Job.CancelEvent = sw.Value;
        } else if (sw.Name == QStringLiteral("evtwatchdog")) {
            Job.WatchdogEvent = sw.Value;
        } else if (sw.Name == QStringLiteral("processor")) {
            bool ok = false;
            Job.Processor = sw.Value.toInt(&ok);
            if (!ok || Job.Processor < 0) {
                Error = QStringLiteral("Invalid -processor value '%1'").arg(SxExcerpt(sw.Value));
                return false;
            }
        } else if (sw.Name == QStringLiteral("priority")) {
            const QString word = sw.Value.toLower();
            if (word == QStringLiteral("low"))
                Job.Priority = TBlandroPriority::Low;
            else if (word == QStringLiteral("idle"))
                Job.Priority = TBlandroPriority::Idle;
            else if (word == QStringLiteral("high"))
                Job.Priority = TBlandroPriority::High;
            else if (word.isEmpty() || word == QStringLiteral("normal"))
                Job.Priority = TBlandroPriority::Normal;
            else {
                Error = QStringLiteral("Invalid -priority value '%1'").arg(SxExcerpt(sw.Value));
                return false;
            }
        } else if (sw.Name == QStringLiteral("noidtag")) {
            Job.CopyTags = false;
        } else if (sw.Name == QStringLiteral("tag")) {
            const qsizetype equals = sw.Value.indexOf(u'=');
            // Refuses both a missing "=" and an empty element name. "ARTIST=" passes and gives an
            // empty value.
            if (equals <= 0) {
                Error = QStringLiteral("Invalid -tag value '%1' (expected element=value)").arg(SxExcerpt(sw.Value));
                return false;
            }
            Job.Tags.push_back({sw.Value.left(equals), UnescapeQuotes(sw.Value.mid(equals + 1))});
        } else if (IsEffectName(sw.Name, number)) {
            // The effect's name cannot hold "=", its settings may: the first "=" divides them.
            const qsizetype equals = sw.Value.indexOf(u'=');
            TBlandroEffect effect{equals < 0 ? sw.Value : sw.Value.left(equals),
                                  equals < 0 ? QString() : UnescapeQuotes(sw.Value.mid(equals + 1))};
            if (effect.Name.isEmpty()) {
                Error = QStringLiteral("Invalid -dspeffect%1 value '%2' (no effect name)")
                            .arg(number)
                            .arg(SxExcerpt(sw.Value));
                return false;
            }
            if (effects.count(number)) {
                Error = QStringLiteral("-dspeffect%1 is given twice").arg(number);
                return false;
            }
            effects[number] = effect;
        }
    }
    // The map's order becomes the order of the chain; the numbers themselves are not kept.
    for (auto& [number, effect] : effects)
        Job.Effects.push_back(effect);
    const auto missing = [&Error](const char* name) {
        Error = QStringLiteral("The command file lacks %1").arg(QLatin1String(name));
        return false;
    };
    if (!haveIn || Job.InFile.isEmpty())
        return missing("-infile");
    if (!haveOut || Job.OutFile.isEmpty())
        return missing("-outfile");
    if (!haveEncoder || Job.ConvertTo.isEmpty())
        return missing("-convert_to");
    return true;
}

// Job is left alone when the file cannot be read or decoded, since only ParseCommandLine resets
// it.
bool ReadCommandFile(const QString& Path, TBlandroJob& Job, QString& Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        Error = QStringLiteral("Cannot read the command file '%1': %2").arg(Path, file.errorString());
        return false;
    }
    // A real command file holds one job's names and settings: a few KiB. Anything near this is not one, and is not
    // read whole (nor quoted back) to find that out.
    const QByteArray bytes = file.read(MaximumCommandFileBytes + 1);
    // The read asks for one byte more than the limit, so a file of exactly 1048576 bytes passes
    // and a longer one shows itself here.
    if (bytes.size() > MaximumCommandFileBytes) {
        Error = QStringLiteral("The command file '%1' is too large to be one (more than %2 bytes)")
                    .arg(Path)
                    .arg(MaximumCommandFileBytes);
        return false;
    }
    QString line;
    if (!DecodeCommandFile(bytes, line, Error))
        return false;
    return ParseCommandLine(line, Job, Error);
}
