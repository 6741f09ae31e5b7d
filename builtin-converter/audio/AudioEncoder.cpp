// Encoders: a WAVE file written directly, or a command-line encoder started with posix_spawnp (never through a
// shell) that reads a WAVE stream from a pipe on its standard input.

#include "AudioEncoder.h"

#include "AudioObjects.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns 16-bit samples into a WAVE file or into a stream piped to an encoder program. EncoderStart
// builds the encoder from a channel's rate, channel count and speaker mask, sends the WAVE header
// ahead of any sample, then registers a handle and attaches the encoder to the channel. Samples go
// through Write to whichever descriptor is open, and Finish settles the outcome in FResult once,
// however often it is called. FLock serialises writing, finishing and reading the result, while
// FProcessLock covers signalling and reaping, so a pause need not wait for a blocked write.
extern char** environ;

namespace qmaudio {

namespace {

// The tail of the encoder's standard error kept for the result.
constexpr size_t kErrorOutputKept = 4096;
// A bigger pipe lets the decoder run ahead of the encoder instead of taking turns every 64 KiB.
constexpr int kPipeSize = 1 << 20;

// Stores the low byte first and drops everything above 16 bits: 0x1234 becomes 0x34, 0x12.
void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    // Byte by byte: g++ 12 takes a range insert into the empty header for an overflow.
    for (int index = 0; index < 4; ++index)
        out.push_back(uint8_t(tag[index]));
}

// Keeps the child's descriptors 0-2 free for dup2: with a closed standard input, pipe2 would hand out 0 itself.
int MoveAboveStandardStreams(int file)
{
    if (file < 0 || file > 2)
        return file;
    // Returns -1 if the duplicate cannot be made. The original is closed either way, so the caller
    // has nothing left to release. A low number would also clash inside the child: an error log
    // sitting on 0 would be replaced by the pipe before it could be copied to 2.
    const int moved = fcntl(file, F_DUPFD_CLOEXEC, 3);
    close(file);
    return moved;
}

// Writes everything. SIGPIPE is blocked on this thread meanwhile, and one raised by this write is taken back, so
// an encoder that died gives EPIPE here instead of ending the whole program; the process's disposition is
// untouched.
bool WriteAll(int file, const void* data, size_t bytes)
{
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    // A SIGPIPE already pending before the write is not ours, so it must stay pending and is not
    // consumed below.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    const auto* cursor = static_cast<const uint8_t*>(data);
    bool ok = true;
    while (bytes > 0) {
        // A write may accept only part of the data, so the loop advances by what was taken and
        // repeats. An interrupted call is simply tried again.
        const ssize_t written = write(file, cursor, bytes);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        cursor += written;
        bytes -= size_t(written);
    }
    // The calls below can change errno, and callers read it to fill writeError, so it is saved
    // here and restored at the end.
    const int error = errno;
    if (!ok && error == EPIPE && !alreadyPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    // The old mask may let SIGPIPE through, so it returns only after our own signal has been
    // consumed; the other order would deliver it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return ok;
}

} // namespace

// The length depends only on the channel count: 44 bytes up to two channels, 68 above. FinishFile
// relies on this when it overwrites the first header in place.
std::vector<uint8_t> WaveHeader(uint32_t rate, uint32_t channels, uint64_t channelMask, uint64_t dataBytes,
                                bool unknownSize)
{
    const bool extensible = channels > 2;
    const uint32_t formatSize = extensible ? 40 : 16;
    const uint32_t blockAlign = channels * 2;
    // Counts everything after the first 8 bytes: "WAVE", the format chunk, the data chunk's own 8
    // bytes and the samples. Stereo without data gives 4 + 24 + 8 + 0 = 36. The sum is 64 bits
    // wide so that it can pass 0xFFFFFFFF and be limited, not wrap: 0xFFFFFFF0 data bytes give
    // 0x100000014, written as 0xFFFFFFFF.
    const uint64_t riffSize = 4 + (8 + formatSize) + 8 + dataBytes;
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    Put32(out, unknownSize ? 0xFFFFFFFFu : uint32_t(std::min<uint64_t>(riffSize, 0xFFFFFFFFu)));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, formatSize);
    Put16(out, extensible ? 0xFFFE : 1);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * blockAlign);
    Put16(out, blockAlign);
    Put16(out, 16);
    if (extensible) {
        // The 22 bytes that follow are the valid bits (2), the speaker mask (4) and the subtype
        // (16). With the 16 basic bytes and this length field they make the format size of 40.
        Put16(out, 22);
        Put16(out, 16);
        Put32(out, uint32_t(channelMask));
        // KSDATAFORMAT_SUBTYPE_PCM
        static const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), pcm, pcm + 16);
    }
    PutTag(out, "data");
    Put32(out, unknownSize ? 0xFFFFFFFFu : uint32_t(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu)));
    return out;
}

// Blocks until the encoder program has exited if nobody finished it before. For an object whose
// Start failed there is no descriptor or process, so nothing happens.
TAudioEncoder::~TAudioEncoder()
{
    Finish();
}

std::shared_ptr<TAudioEncoder> TAudioEncoder::Start(const std::string& target, uint32_t flags, uint32_t rate,
                                                    uint32_t channels, uint64_t channelMask)
{
    auto encoder = std::make_shared<TAudioEncoder>();
    encoder->FFlags = flags;
    encoder->FRate = rate;
    encoder->FChannels = channels;
    encoder->FChannelMask = channelMask;
    // Stands until a real exit code is collected, so a program whose outcome stays unknown is not
    // taken for a success.
    encoder->FResult.exitCode = -1;

    if (flags & AUDIO_ENCODE_PCM) {
        if (target.empty())
            return Fail(AUDIO_ERROR_FILEOPEN, nullptr);
        const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (file < 0)
            return Fail(AUDIO_ERROR_FILEOPEN, nullptr);
        // Both sizes are provisional; FinishFile writes the header again once the number of bytes
        // is known.
        const std::vector<uint8_t> header = WaveHeader(rate, channels, channelMask, 0, false);
        if (!WriteAll(file, header.data(), header.size())) {
            // FFile is not set yet, so the destructor would not close this descriptor.
            close(file);
            return Fail(AUDIO_ERROR_FILEOPEN, nullptr);
        }
        encoder->FFile = file;
        return encoder;
    }

    std::vector<std::string> arguments = PrepareEncoderArguments(SplitCommandLine(target));
    if (arguments.empty() || arguments.front().empty())
        return Fail(AUDIO_ERROR_CREATE, nullptr);
    if (!encoder->Spawn(arguments))
        return Fail(AUDIO_ERROR_CREATE, nullptr);
    // Moved only after Spawn, which passes pointers into these strings to the new process.
    encoder->FResult.arguments = std::move(arguments);
    // The stream's length is not known up front; flac refuses a data size of 0 but reads on past 0xFFFFFFFF.
    const std::vector<uint8_t> header = WaveHeader(rate, channels, channelMask, 0, true);
    // A program that starts but dies at once still yields an encoder. The error is recorded, Write
    // then ignores samples, and Finish collects the exit code and the error output that explain
    // it.
    if (!WriteAll(encoder->FInput, header.data(), header.size())) {
        encoder->FResult.writeError = errno;
        close(encoder->FInput);
        encoder->FInput = -1;
    }
    return encoder;
}

bool TAudioEncoder::Spawn(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    const int readEnd = MoveAboveStandardStreams(pipeEnds[0]);
    const int writeEnd = MoveAboveStandardStreams(pipeEnds[1]);
    const int errorLog = MoveAboveStandardStreams(memfd_create("qm-encoder-stderr", MFD_CLOEXEC));
    if (readEnd < 0 || writeEnd < 0) {
        for (int file : {readEnd, writeEnd, errorLog})
            if (file >= 0)
                close(file);
        return false;
    }
    // The result is ignored because a refused size leaves a smaller pipe that works just as well,
    // only with more switching.
    fcntl(writeEnd, F_SETPIPE_SZ, kPipeSize);

    // The actions run in the child in the order they are added, so closing everything from 3 up
    // has to come last, after the copies onto 0 and 2. The error log is optional: without it the
    // program's messages go to /dev/null.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errorLog >= 0)
        posix_spawn_file_actions_adddup2(&actions, errorLog, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors some other part of the program opened without close-on-exec stay out of the encoder.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The encoder gets a clean signal state whatever this thread blocks or the program ignores, and a process group
    // of its own: a Ctrl+C at the terminal reaches the program, which then ends its encoders in order.
    sigset_t noSignals, defaults;
    sigemptyset(&noSignals);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t process = 0;
    // Returns an error number directly and does not report through errno. A program that cannot be
    // found ends up in the failure branch below.
    const int result = posix_spawnp(&process, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must not keep the read end. With it open, a write after the encoder's death would
    // fill the pipe and block forever instead of failing with EPIPE.
    close(readEnd);
    if (result != 0) {
        close(writeEnd);
        if (errorLog >= 0)
            close(errorLog);
        return false;
    }
    FInput = writeEnd;
    FErrorLog = errorLog;
    FResult.processId = process;
    return true;
}

// The count is in single samples, not frames: 1024 stereo frames are 2048 samples and 4096 bytes.
// After the first error or after Finish the call does nothing, so writeError keeps the first
// cause.
void TAudioEncoder::Write(const int16_t* samples, size_t count)
{
    if (FResult.finished || FResult.writeError != 0 || count == 0)
        return;
    const int file = FFile >= 0 ? FFile : FInput;
    if (file < 0)
        return;
    // WAVE is little-endian, as is every machine this runs on.
    const size_t bytes = count * sizeof(int16_t);
    if (!WriteAll(file, samples, bytes)) {
        FResult.writeError = errno != 0 ? errno : EIO;
        if (FInput >= 0) {
            // Closing the pipe lets a program that is still running see the end of its input. A
            // WAVE file stays open here, because FinishFile closes it.
            close(FInput);
            FInput = -1;
        }
        return;
    }
    // Counts whole successful calls only; FinishFile uses the total as the data size.
    FResult.bytesWritten += bytes;
}

void TAudioEncoder::Finish()
{
    if (FResult.finished)
        return;
    // Set before the work, so that a later call, including the one from the destructor, returns at
    // once and does not close or wait again.
    FResult.finished = true;
    if (FFile >= 0)
        FinishFile();
    else
        FinishProcess();
}

void TAudioEncoder::FinishFile()
{
    if (FResult.writeError == 0) {
        const std::vector<uint8_t> header = WaveHeader(FRate, FChannels, FChannelMask, FResult.bytesWritten, false);
        // Writes at offset 0 with the same length as the first header, so the samples behind it
        // stay untouched.
        if (pwrite(FFile, header.data(), header.size(), 0) != ssize_t(header.size()))
            FResult.writeError = errno != 0 ? errno : EIO;
    }
    // Closing can report a write error that was delayed until now, so it counts too, unless an
    // earlier error is already recorded.
    if (close(FFile) != 0 && FResult.writeError == 0)
        FResult.writeError = errno;
    FFile = -1;
    FResult.failed = FResult.writeError != 0;
}

void TAudioEncoder::FinishProcess()
{
    // End of input is the encoder's signal to finish its file.
    if (FInput >= 0) {
        // Must come before the wait: a program that reads to the end of its input would never exit
        // while this end is open, and waitpid would never return.
        close(FInput);
        FInput = -1;
    }
    {
        // Held across the whole wait. SetPaused on another thread therefore cannot stop the
        // program between the SIGCONT and its exit, which would leave waitpid hanging, nor signal
        // a process number that has been released.
        std::lock_guard lock(FProcessLock);
        if (FResult.processId > 0 && !FReaped) {
            if (FPaused)
                kill(FResult.processId, SIGCONT);
            FPaused = false;
            int status = 0;
            pid_t reaped;
            do {
                reaped = waitpid(FResult.processId, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            FReaped = true;
            if (reaped == FResult.processId) {
                if (WIFEXITED(status))
                    FResult.exitCode = WEXITSTATUS(status);
                else if (WIFSIGNALED(status))
                    FResult.signal = WTERMSIG(status);
            }
            // Otherwise someone else reaped it (SIGCHLD ignored): the outcome is unknown and counts as failed.
        }
    }
    if (FErrorLog >= 0) {
        const off_t size = lseek(FErrorLog, 0, SEEK_END);
        if (size > 0) {
            // Keeps the tail, where the final message usually stands: a log of 10000 bytes is read
            // from 5904, one of 300 bytes from 0.
            const off_t start = std::max<off_t>(0, size - off_t(kErrorOutputKept));
            std::string text(size_t(size - start), '\0');
            const ssize_t got = pread(FErrorLog, text.data(), text.size(), start);
            text.resize(got > 0 ? size_t(got) : 0);
            FResult.errorOutput = std::move(text);
        }
        close(FErrorLog);
        FErrorLog = -1;
    }
    // An exit code of 0 is not enough. A program that stopped reading early leaves EPIPE in
    // writeError and counts as failed, and one killed by a signal keeps the exit code -1.
    FResult.failed = FResult.exitCode != 0 || FResult.signal != 0 || FResult.writeError != 0;
}

// Takes FProcessLock and not FLock, because the thread that writes may hold FLock while blocked on
// the full pipe of a paused program. processId is set before the handle exists, and until FReaped
// is set the number cannot pass to another process.
bool TAudioEncoder::SetPaused(bool paused)
{
    std::lock_guard lock(FProcessLock);
    if (FResult.processId <= 0)
        return true; // a WAVE file has nothing to suspend
    if (FReaped)
        return Fail(AUDIO_ERROR_ENDED, false);
    if (kill(FResult.processId, paused ? SIGSTOP : SIGCONT) != 0)
        return Fail(AUDIO_ERROR_UNKNOWN, false);
    FPaused = paused;
    return true;
}

TEncodeResult TAudioEncoder::Result()
{
    return FResult;
}

} // namespace qmaudio

using namespace qmaudio;

HENCODE EncoderStart(uint32_t channel, const void* cmdline, uint32_t flags, TEncoderProc* proc, void*)
{
    try {
        if (proc)
            return Fail(AUDIO_ERROR_ILLPARAM, 0u);
        auto source = Find<TAudioChannel>(channel);
        if (!source)
            return Fail(AUDIO_ERROR_HANDLE, 0u);
        std::string target;
        if (!TextArgument(cmdline, flags, target))
            return Fail(AUDIO_ERROR_ILLPARAM, 0u);
        std::shared_ptr<TAudioEncoder> encoder =
            TAudioEncoder::Start(target, flags, source->FRate, source->FChannels, source->FChannelMask);
        if (!encoder)
            return 0; // error code set by Start
        // The channel's list owns the encoder, so the link back is weak; two strong links would
        // keep both alive forever.
        encoder->FChannel = source;
        const HENCODE handle = AddHandle(encoder);
        {
            std::lock_guard lock(source->FLock);
            // Attached last, so a start that failed leaves the channel as it was.
            source->FEncoders.push_back(std::move(encoder));
        }
        SetError(AUDIO_OK);
        return handle;
    }
    QM_AUDIO_GUARD(0u)
}

bool EncoderSetPaused(HENCODE handle, bool paused)
{
    auto encoder = Find<TAudioEncoder>(handle);
    if (!encoder)
        return Fail(AUDIO_ERROR_HANDLE, false);
    if (!encoder->SetPaused(paused))
        return false;
    SetError(AUDIO_OK);
    return true;
}

// The encoder stays in the channel's list, where Write ignores further samples. A second call
// returns the same outcome without waiting again.
bool EncoderFinish(HENCODE handle)
{
    auto encoder = Find<TAudioEncoder>(handle);
    if (!encoder)
        return Fail(AUDIO_ERROR_HANDLE, false);
    std::lock_guard lock(encoder->FLock);
    encoder->Finish();
    SetError(AUDIO_OK);
    return !encoder->Result().failed;
}

bool EncoderGetResult(HENCODE handle, TEncodeResult* result)
{
    try {
        auto encoder = Find<TAudioEncoder>(handle);
        if (!encoder)
            return Fail(AUDIO_ERROR_HANDLE, false);
        if (!result)
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        // Keeps the copy consistent while another thread writes or finishes. Before the end,
        // failed is still false and exitCode still -1, so finished has to be checked first.
        std::lock_guard lock(encoder->FLock);
        *result = encoder->Result();
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}

bool EncoderFree(HENCODE handle)
{
    try {
        // The type is checked before the handle is removed, so a stream or mixer handle passed by
        // mistake stays valid. This pointer also keeps the encoder alive to the end of the
        // function.
        auto encoder = std::dynamic_pointer_cast<TAudioEncoder>(FindHandle(handle));
        if (!encoder || !RemoveHandle(handle))
            return Fail(AUDIO_ERROR_HANDLE, false);
        std::shared_ptr<TAudioChannel> channel;
        {
            // Released before the channel's lock is taken, so the two are not held together here
            // and no lock order between them is needed.
            std::lock_guard lock(encoder->FLock);
            channel = encoder->FChannel.lock();
        }
        if (channel) {
            std::lock_guard lock(channel->FLock);
            auto& encoders = channel->FEncoders;
            // Detached before finishing, so later reads of the channel no longer reach this
            // encoder. The channel may already be gone, in which case there is no list to clean.
            encoders.erase(std::remove(encoders.begin(), encoders.end(), encoder), encoders.end());
        }
        std::lock_guard lock(encoder->FLock);
        encoder->Finish();
        encoder->FChannel.reset();
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}

// Uses the same two steps as Start, so the list matches what would be started. A text that cannot
// be converted gives an empty list.
std::vector<std::string> EncoderArguments(const void* cmdline, uint32_t flags)
{
    std::string text;
    if (!TextArgument(cmdline, flags, text))
        return {};
    return PrepareEncoderArguments(SplitCommandLine(text));
}
