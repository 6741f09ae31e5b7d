#pragma once
// The job of one blandro run: read from the command file named by "-sxcmd", a single line of arguments in UTF-16
// little-endian text. The line is split the way Windows splits a command line (it is written by a host that
// builds it that way) and never goes near a shell, so "$(...)", "*" and "'" in file names stay as they are.
//
// The known arguments may come in any order; the first item that is not one of them starts the encoder's
// settings, which run to the end of the line and reach the encoder exactly as written ("-V 6", "--abr 128").

#include <QByteArray>
#include <QString>

#include <vector>

struct TCommandArgument {
    QString Text;    // the argument after quote and backslash processing
    qsizetype Begin; // where it starts in the line, in code units
};

// Splits a command line with the Windows rules: blanks and tabs separate arguments outside double quotes; 2n
// backslashes before a quote give n backslashes and the quote toggles quoting, 2n+1 give n backslashes and a
// literal quote; "" inside quotes is a literal quote; other backslashes are literal. CR and LF count as blanks.
std::vector<TCommandArgument> SplitCommandLine(const QString& Line);

// Tag values and effect settings carry every double quote as "{qt}"; this gives the quotes back.
QString UnescapeQuotes(QString Text);

struct TBlandroEffect {
    QString Name;     // a DSP plug-in's name, its file name without ".so"
    QString Settings; // "key=value;..." as the plug-in reads them
};

struct TBlandroTag {
    QString Element; // a tag field name such as "ARTIST"
    QString Value;
};

enum class TBlandroPriority { Normal, Low, Idle, High };

struct TBlandroJob {
    QString InFile;
    QString OutFile;
    QString ConvertTo;     // an encoder plug-in's name
    QString CancelEvent;   // empty: the run cannot be cancelled from outside
    QString WatchdogEvent; // empty: nobody watches the run
    int Processor = 0;     // 0 = not given
    TBlandroPriority Priority = TBlandroPriority::Normal;
    std::vector<TBlandroEffect> Effects; // in the order of their numbers
    bool CopyTags = true;
    std::vector<TBlandroTag> Tags;
    QString EncoderSettings;
};

// Decodes the command file's bytes: UTF-16 little-endian without terminator; a byte-order mark is skipped. False
// with the reason in Error when the bytes cannot be such a text.
bool DecodeCommandFile(const QByteArray& Bytes, QString& Text, QString& Error);

// Fills Job from the argument line. False with the reason in Error when an argument is malformed or a required one
// ("-infile", "-outfile", "-convert_to") is missing.
bool ParseCommandLine(const QString& Line, TBlandroJob& Job, QString& Error);

// Reads, decodes and parses the command file; a file over MaximumCommandFileBytes is refused unread.
constexpr qint64 MaximumCommandFileBytes = 1024 * 1024;
bool ReadCommandFile(const QString& Path, TBlandroJob& Job, QString& Error);
