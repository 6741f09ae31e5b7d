// Makes a synthetic tagged library for the scale benchmarks: N small MP3 files, ten per album folder, each with
// its own artist, album, title and track number, and a cover picture in every album folder.
//
//     bench_make_library FOLDER N [SECONDS]
//     bench_make_library --tone FILE SECONDS      (a stereo 44.1 kHz WAVE file of music-like sound, for
//                                                 bench/throughput)
//
// One short MP3 is encoded once with Debian's lame (from a tone this program writes as WAVE) and copied N times;
// the tags of every copy are written through TagLib. A folder that already holds the library is left alone, so a
// benchmark may call this every run.

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void PutLE(std::string& Out, uint32_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        Out.push_back(char((Value >> (8 * i)) & 0xFF));
}

// A mono 16-bit WAVE file holding a quiet tone.
bool WriteTone(const fs::path& Path, int Seconds)
{
    const uint32_t rate = 22050;
    const uint32_t samples = rate * uint32_t(Seconds);
    std::string data;
    data.reserve(samples * 2 + 44);
    data += "RIFF";
    PutLE(data, 36 + samples * 2, 4);
    data += "WAVEfmt ";
    PutLE(data, 16, 4);
    PutLE(data, 1, 2);
    PutLE(data, 1, 2);
    PutLE(data, rate, 4);
    PutLE(data, rate * 2, 4);
    PutLE(data, 2, 2);
    PutLE(data, 16, 2);
    data += "data";
    PutLE(data, samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i)
        PutLE(data, uint32_t(int16_t(3000 * std::sin(2 * M_PI * 440.0 * i / rate))) & 0xFFFF, 2);
    std::ofstream out(Path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
    return bool(out);
}

// A stereo 16-bit 44.1 kHz WAVE file: a slow sweep under a little noise, so that the encoders work as on music,
// not as on a pure tone.
bool WriteMusic(const fs::path& Path, int Seconds)
{
    const uint32_t rate = 44100;
    const uint32_t frames = rate * uint32_t(Seconds);
    std::ofstream out(Path, std::ios::binary);
    std::string header;
    header += "RIFF";
    PutLE(header, 36 + frames * 4, 4);
    header += "WAVEfmt ";
    PutLE(header, 16, 4);
    PutLE(header, 1, 2);
    PutLE(header, 2, 2);
    PutLE(header, rate, 4);
    PutLE(header, rate * 4, 4);
    PutLE(header, 4, 2);
    PutLE(header, 16, 2);
    header += "data";
    PutLE(header, frames * 4, 4);
    out.write(header.data(), std::streamsize(header.size()));
    uint32_t noise = 12345;
    double phase = 0;
    std::string block;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        phase += 2 * M_PI * (220.0 + 200.0 * std::sin(t * 0.3)) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (double(noise >> 16) / 65536.0 - 0.5) * 2000;
        const int16_t left = int16_t(8000 * std::sin(phase) + n);
        const int16_t right = int16_t(8000 * std::sin(phase * 1.5) - n);
        PutLE(block, uint16_t(left), 2);
        PutLE(block, uint16_t(right), 2);
        if (block.size() >= 65536) {
            out.write(block.data(), std::streamsize(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), std::streamsize(block.size()));
    return bool(out);
}

bool Run(const std::vector<std::string>& Arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Number(int Value, int Width)
{
    std::string text = std::to_string(Value);
    while (int(text.size()) < Width)
        text.insert(text.begin(), '0');
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--tone")
        return WriteMusic(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER N [SECONDS] | --tone FILE SECONDS\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const int count = std::atoi(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 1;
    const fs::path done = root / ".complete";
    if (fs::exists(done)) {
        std::printf("%s already holds the library\n", root.c_str());
        return 0;
    }
    fs::create_directories(root);
    const fs::path wave = root / ".tone.wav";
    const fs::path mp3 = root / ".tone.mp3";
    if (!WriteTone(wave, seconds) || !Run({"lame", "--quiet", "-b", "32", wave.string(), mp3.string()})) {
        std::fprintf(stderr, "cannot make the template MP3 with lame\n");
        return 1;
    }
    fs::remove(wave);
    // A few hundred bytes that start like a JPEG: the covers are copied, never decoded.
    std::string cover = "\xFF\xD8\xFF\xE0";
    cover.append(400, char(0x55));
    cover += "\xFF\xD9";

    for (int index = 0; index < count; ++index) {
        const int album = index / 10;
        const int artist = album / 5;
        const int track = index % 10 + 1;
        const fs::path folder = root / ("Artist " + Number(artist, 4)) / ("Album " + Number(album, 5));
        if (track == 1) {
            fs::create_directories(folder);
            std::ofstream(folder / "cover.jpg", std::ios::binary) << cover;
        }
        const fs::path file = folder / ("track" + Number(track, 2) + ".mp3");
        fs::copy_file(mp3, file, fs::copy_options::overwrite_existing);
        TagLib::MPEG::File tagged(file.c_str());
        TagLib::Tag* tag = tagged.ID3v2Tag(true);
        tag->setArtist("Artist " + Number(artist, 4));
        tag->setAlbum("Album " + Number(album, 5));
        tag->setTitle("Song " + Number(index, 6));
        tag->setTrack(unsigned(track));
        tag->setYear(1970 + unsigned(album % 50));
        if (!tagged.save(TagLib::MPEG::File::ID3v2)) {
            std::fprintf(stderr, "cannot tag %s\n", file.c_str());
            return 1;
        }
    }
    fs::remove(mp3);
    std::ofstream(done) << count << "\n";
    std::printf("made %d files in %s\n", count, root.c_str());
    return 0;
}
