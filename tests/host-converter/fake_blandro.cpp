// A stand-in for blandro in the runner's tests: started as blandro is ("-sxcmd=<command file>"), it opens the two
// events named in the command file and then follows the file "script" beside itself, one command a line:
//
//   out TEXT      TEXT and CR LF in UTF-16LE on standard output, in one write
//   err TEXT      the same on standard error
//   part TEXT     TEXT without a line end on standard output
//   signal        sets the watchdog event
//   wait-cancel   blocks until the host sets the cancel event, and takes it (the host's "go on")
//   exit N        ends with exit code N
//
// At the end of the script it exits with 0. Plain C++, so the host's tests see only what is written here.

#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadCommandFile(const std::string& Path)
{
    std::ifstream file(Path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string data = bytes.str();
    std::string text; // the ASCII part of the UTF-16LE text is all the fake needs
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        text += data[i + 1] == 0 ? data[i] : '?';
    return text;
}

std::string QuotedValue(const std::string& Text, const std::string& Name)
{
    const std::string key = " -" + Name + "=\"";
    const size_t begin = Text.find(key);
    if (begin == std::string::npos)
        return {};
    const size_t start = begin + key.size();
    return Text.substr(start, Text.find('"', start) - start);
}

sem_t* OpenEvent(const std::string& Name)
{
    return Name.empty() ? SEM_FAILED : sem_open(("/" + Name).c_str(), 0);
}

void Write(int Fd, const std::string& Text, bool LineEnd)
{
    std::string bytes;
    for (char c : Text + (LineEnd ? "\r\n" : "")) {
        bytes += c;
        bytes += '\0';
    }
    if (write(Fd, bytes.data(), bytes.size()) < 0)
        _exit(9);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string prefix = "-sxcmd=";
    if (argc != 2 || std::string(argv[1]).rfind(prefix, 0) != 0)
        return 3;
    const std::string command = ReadCommandFile(std::string(argv[1]).substr(prefix.size()));
    sem_t* cancel = OpenEvent(QuotedValue(command, "evtquit"));
    sem_t* watchdog = OpenEvent(QuotedValue(command, "evtwatchdog"));

    std::string program = argv[0];
    std::ifstream script(program.substr(0, program.rfind('/') + 1) + "script");
    std::string line;
    while (std::getline(script, line)) {
        const size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (verb == "out")
            Write(1, text, true);
        else if (verb == "err")
            Write(2, text, true);
        else if (verb == "part")
            Write(1, text, false);
        else if (verb == "signal" && watchdog != SEM_FAILED)
            sem_post(watchdog);
        else if (verb == "wait-cancel" && cancel != SEM_FAILED)
            while (sem_wait(cancel) != 0 && errno == EINTR) {
            }
        else if (verb == "exit")
            return std::stoi(text);
    }
    return 0;
}
