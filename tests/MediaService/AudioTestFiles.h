/*
 * Builds PCM and WAV bytes in memory and writes them where a test can open them. Samples become
 * little-endian bytes, Wav puts a header in front of them, and WriteBytes stores the result under
 * a path from ScratchFolder. Header values are written as given, even when they contradict each
 * other or the data. The folder object has to live as long as its files are needed, because its
 * destructor deletes them.
 */
#pragma once
// Sound files written by the tests themselves: raw 16-bit PCM and WAV files with the header
// fields under the test's control, in a private temporary folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio_test {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string t = (std::filesystem::temp_directory_path() / "zumi-audio.XXXXXX").string();
        // mkdtemp replaces the six X in place and creates the folder, so it needs the writable
        // buffer.
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline void PutLe16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& b, uint32_t v) {
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}

inline std::vector<uint8_t> Samples16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b;
    for (int16_t s : samples) PutLe16(b, static_cast<uint16_t>(s));
    return b;
}

struct WavHeader {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t sampleRate = 16000;
    uint32_t byteRate = 32000;
    uint16_t blockAlign = 2;
    uint16_t bits = 16;
    uint32_t fmtSize = 16;
};

inline std::vector<uint8_t> Wav(const WavHeader& h, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the 8 bytes before "WAVE": a 16-byte fmt body and 4 data bytes give
    // 4 + 8 + 16 + 8 + 4 = 40.
    PutLe32(b, static_cast<uint32_t>(4 + 8 + h.fmtSize + 8 + data.size()));
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    PutLe32(b, h.fmtSize);
    std::vector<uint8_t> fmt;
    PutLe16(fmt, h.formatTag);
    PutLe16(fmt, h.channels);
    PutLe32(fmt, h.sampleRate);
    PutLe32(fmt, h.byteRate);
    PutLe16(fmt, h.blockAlign);
    PutLe16(fmt, h.bits);
    // The six fields take 16 bytes; fmtSize 18 appends two zeros, 14 cuts off the bits field.
    fmt.resize(h.fmtSize, 0);
    b.insert(b.end(), fmt.begin(), fmt.end());
    for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    PutLe32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A ramp of 16-bit samples: each sample tells its own position in the file.
inline std::vector<int16_t> Ramp(size_t count, int16_t first = 1) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(first + static_cast<int>(i));
    return s;
}

}  // namespace audio_test
