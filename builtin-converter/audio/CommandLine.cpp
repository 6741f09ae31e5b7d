// Command lines written for Windows encoders, turned into argument vectors for execvp.

#include "AudioEngine.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t size = line.size();
    while (i < size && IsBlank(line[i]))
        ++i;
    if (i == size)
        return arguments;

    // The program name knows no escapes: a quoted one ends at the next quote, a bare one at the next blank.
    std::string program;
    if (line[i] == '"') {
        ++i;
        while (i < size && line[i] != '"')
            program += line[i++];
        if (i < size)
            ++i;
    } else {
        while (i < size && !IsBlank(line[i]))
            program += line[i++];
    }
    arguments.push_back(std::move(program));
    while (i < size && IsBlank(line[i]))
        ++i;
    if (i == size)
        return arguments;

    // quoteCount is 0 outside quotes and 1 inside; a run of quotes counts up, and a third quote in a run is a
    // literal quote that leaves quoting, the rule of the Windows shell's own splitter.
    std::string current;
    size_t backslashes = 0;
    int quoteCount = 0;
    while (i < size) {
        const char c = line[i];
        if (IsBlank(c) && quoteCount == 0) {
            arguments.push_back(std::move(current));
            current.clear();
            backslashes = 0;
            while (i < size && IsBlank(line[i]))
                ++i;
            if (i == size)
                return arguments;
        } else if (c == '\\') {
            current += c;
            ++backslashes;
            ++i;
        } else if (c == '"') {
            if (backslashes % 2 == 0) {
                current.resize(current.size() - backslashes / 2);
                ++quoteCount;
            } else {
                current.resize(current.size() - backslashes / 2 - 1);
                current += '"';
            }
            ++i;
            backslashes = 0;
            while (i < size && line[i] == '"') {
                if (++quoteCount == 3) {
                    current += '"';
                    quoteCount = 0;
                }
                ++i;
            }
            if (quoteCount == 2)
                quoteCount = 0;
        } else {
            current += c;
            backslashes = 0;
            ++i;
        }
    }
    arguments.push_back(std::move(current));
    return arguments;
}

std::vector<std::string> PrepareEncoderArguments(std::vector<std::string> arguments)
{
    if (arguments.empty())
        return arguments;
    std::string& program = arguments.front();
    if (program.find('/') == std::string::npos) {
        const std::string name = Lower(program);
        if (name == "lame.exe")
            program = "lame";
        else if (name == "flac.exe")
            program = "flac";
        else if (name == "oggenc2.exe" || name == "oggenc2")
            program = "oggenc";
    }
    const size_t slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    if (base != "oggenc")
        return arguments;

    // oggenc takes "-q=0.4" as option q with the value "=0.4" and quietly does something else than asked.
    std::vector<std::string> rewritten;
    rewritten.reserve(arguments.size() + 4);
    rewritten.push_back(std::move(arguments.front()));
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string& argument = arguments[i];
        const size_t equals = argument.find('=');
        if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' && argument[1] != '=' &&
            equals != std::string::npos) {
            rewritten.push_back(argument.substr(0, equals));
            rewritten.push_back(argument.substr(equals + 1));
        } else {
            rewritten.push_back(std::move(argument));
        }
    }
    return rewritten;
}
