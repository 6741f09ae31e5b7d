#pragma once
// Text helpers shared by the engine and the windows: replacing, escaping, padding, lists and quoted options. Free
// functions without state, safe from any thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>

QString StringReplaceAll(const QString& Source, const QString& Find, const QString& Replacement);
QString EscapeQuotes(const QString& Input, bool Decode);
QString EscapeSemicolons(const QString& Input, bool Decode);
QString RemoveIllegalFileNameChars(const QString& Input);
// Why FAT, exFAT and NTFS as Windows writes it would refuse one level of a name, in the user's words ("the
// destination's file system does not allow ':' in names"): the characters " * : < > ? \ | and control characters,
// or a full stop or space at its end. Empty for a name those file systems take.
QString RefusedNameReason(const QString& Name);
// A text as people read it in the log, on a terminal or in a summary: control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators become escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so that a file
// name can neither start a line of its own nor steer the terminal. Everything else stays as it is, a backslash too:
// names stay readable, and escaping an escaped text changes nothing.
QString EscapeControlCharacters(const QString& Text);
// One whole line for people to a stream, in one call, flushed: control characters escaped (a file name may hold line
// breaks and terminal sequences, which are shown, never acted on), the text in the locale's encoding. Every line the
// command-line modes print goes out here.
void PrintLine(std::FILE* Stream, const QString& Text);
QString ZeroPad(int32_t Number, int32_t Digits);
int32_t LeadingNumber(const QString& Input);
QString YesNoText(bool Value);
QString ShellExecuteErrorText(int32_t ErrorCode);
// Splits a ";"-separated list strictly: only ";" separates, blanks belong to the items, an empty text is no item.
QStringList SplitList(const QString& Text);
// The value of -Key="..." in a settings text; empty when the option is missing or its quote is not closed.
QString GetQuotedOption(const QString& Input, const QString& Key);
