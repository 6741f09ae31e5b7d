// A decoder plug-in for the block codec's tests, steered by its file: the file holds the number of 16-bit stereo
// 44100 Hz frames to deliver (a counting pattern), after which the decoder keeps answering "success" with no data
// and without ever saying that the stream has ended, as a faulty decoder might. Files with the extension ".stub".
#define SX_DECLARE_DECODER_EXPORTS
#include "PluginAPI.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TStub {
    int64_t Frames = 0;
    int64_t Next = 0;
    std::vector<int16_t> Block;
};

std::atomic<int64_t> LastSeekFrame{-1};
std::atomic<int64_t> EmptyAnswers{0};

std::string Narrow(const SX_CHAR* Text)
{
    std::string Out;
    for (; Text && *Text; ++Text)
        Out += char(*Text);
    return Out;
}

} // namespace

extern "C" {

// What the test reads back: the frame of the last SetPosition, and how many empty answers were given.
SX_API int64_t StubLastSeekFrame()
{
    return LastSeekFrame.load();
}
SX_API int64_t StubEmptyAnswers()
{
    return EmptyAnswers.load();
}

SX_INSTANCE Create(const SX_MESSAGE_LOG*)
{
    return reinterpret_cast<SX_INSTANCE>(new TStub);
}

int32_t Destroy(SX_INSTANCE Instance)
{
    delete reinterpret_cast<TStub*>(Instance);
    return 1;
}

int32_t Get(SX_INSTANCE, const SX_CHAR* Name, SX_QUERY* Query)
{
    if (Narrow(Name) != "Decodes" || Query->Index != 0)
        return 0;
    Query->Extension = u".stub";
    Query->Description = u"Test decoder";
    return 1;
}

int32_t Set(SX_INSTANCE, const SX_CHAR*, SX_QUERY*)
{
    return 0;
}

int32_t Open(SX_INSTANCE Instance, SX_DECODER_REQUEST* Request)
{
    auto* Stub = reinterpret_cast<TStub*>(Instance);
    FILE* File = std::fopen(Narrow(Request->Path).c_str(), "r");
    if (!File)
        return 0;
    long long Frames = 0;
    const bool Read = std::fscanf(File, "%lld", &Frames) == 1;
    std::fclose(File);
    if (!Read)
        return 0;
    Stub->Frames = Frames;
    Stub->Next = 0;
    std::memset(&Request->Format, 0, sizeof Request->Format);
    Request->Format.Format.wFormatTag = SX_WAVE_FORMAT_PCM;
    Request->Format.Format.nChannels = 2;
    Request->Format.Format.nSamplesPerSec = 44100;
    Request->Format.Format.wBitsPerSample = 16;
    Request->Format.Format.nBlockAlign = 4;
    Request->Format.Format.nAvgBytesPerSec = 176400;
    Request->LengthMs = Frames * 1000 / 44100;
    Request->FileSize = 16;
    return 1;
}

int32_t Close(SX_INSTANCE, SX_ENCODER_JOB*)
{
    return 1;
}

int32_t DecodeBlock(SX_INSTANCE Instance, SX_DECODER_BLOCK* Block)
{
    auto* Stub = reinterpret_cast<TStub*>(Instance);
    const int64_t Count = std::min<int64_t>(4096, Stub->Frames - Stub->Next);
    if (Count <= 0) {
        ++EmptyAnswers;
        Block->Data = nullptr;
        Block->ByteCount = 0;
        Block->IsLast = 0;
        return 1;
    }
    Stub->Block.resize(size_t(Count) * 2);
    for (int64_t i = 0; i < Count; ++i) {
        Stub->Block[size_t(i) * 2] = int16_t((Stub->Next + i) & 0x7FFF);
        Stub->Block[size_t(i) * 2 + 1] = int16_t(-((Stub->Next + i) & 0x7FFF));
    }
    Stub->Next += Count;
    Block->Data = reinterpret_cast<const uint8_t*>(Stub->Block.data());
    Block->ByteCount = uint32_t(Count * 4);
    Block->IsLast = 0;
    return 1;
}

int32_t SetPosition(SX_INSTANCE Instance, int64_t Frame)
{
    LastSeekFrame = Frame;
    reinterpret_cast<TStub*>(Instance)->Next = Frame;
    return 1;
}

int32_t DeleteATag(SX_INSTANCE, const SX_CHAR*, const SX_CHAR*)
{
    return 0;
}
}
