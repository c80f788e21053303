/*
 * Writes one stream of 16-bit samples behind a 44-byte header that goes out twice: once at
 * creation to reserve its place, and again at close, when the frame count is known. WriteAudio
 * takes the channel count from the first block and drops blocks once the file is closed or full.
 * One mutex guards the handle, the format and the counters, so audio and control calls may come
 * from different threads.
 */
#include "MediaService/Audio/zumiWavFileRecorder.h"

#include <cstring>
#include <limits>
#include <vector>

#include "Tools/Debug/zumiLog.h"

namespace {

// Lowest byte first: 48000 is 0xBB80, so four bytes of it are 80 BB 00 00.
void PutLe(std::vector<unsigned char>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A WAV file's data chunk holds at most 4 GiB; what would go beyond is not written.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 64;

}  // namespace

std::shared_ptr<ZumiWavFileRecorder> ZumiWavFileRecorder::Create(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        zumiLog("ZumiWavFileRecorder: cannot write " + path, 1);
        return nullptr;
    }
    std::shared_ptr<ZumiWavFileRecorder> made(new ZumiWavFileRecorder(path, file));
    // WriteHeader expects lock_ to be held; it leaves the position at byte 44, where the samples
    // start.
    std::lock_guard g(made->lock_);
    made->WriteHeader();
    return made;
}

ZumiWavFileRecorder::~ZumiWavFileRecorder() { Close(); }

int ZumiWavFileRecorder::AudioSampleRate() const {
    std::lock_guard g(lock_);
    return rate_;
}

void ZumiWavFileRecorder::SetAudioSampleRate(int rate) {
    std::lock_guard g(lock_);
    // The header holds one rate: it is the first block's. A later change is only logged.
    if (rate <= 0) return;
    if (frames_ == 0)
        rate_ = rate;
    else if (rate != rate_)
        zumiLog("ZumiWavFileRecorder: the rate changed to " + std::to_string(rate) + " in " + path_ + "; kept " +
                    std::to_string(rate_),
                2);
}

void ZumiWavFileRecorder::MarkVoiceActivity() {
    std::lock_guard g(lock_);
    voice_ = true;
}

void ZumiWavFileRecorder::WriteAudio(const int16_t* samples, size_t frames, int channels) {
    if (!samples || frames == 0 || channels <= 0) return;
    std::lock_guard g(lock_);
    if (!file_) return;
    if (channels_ == 0) channels_ = channels;
    std::vector<int16_t> block;
    const int16_t* data = samples;
    if (channels != channels_) {
        // Mixed down (the mean of the block's channels) or spread to the file's count.
        block.resize(frames * size_t(channels_));
        // Stereo 100 and 201 give 150 in a mono file; a mono 100 goes to both channels of a stereo
        // one.
        for (size_t f = 0; f < frames; ++f) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += samples[f * size_t(channels) + size_t(c)];
            const int16_t mixed = static_cast<int16_t>(sum / channels);
            for (int c = 0; c < channels_; ++c) block[f * size_t(channels_) + size_t(c)] = mixed;
        }
        data = block.data();
    }
    const uint64_t bytes = uint64_t(frames) * uint64_t(channels_) * 2;
    // A block that would cross the limit is dropped whole, which keeps the header's 32-bit sizes
    // from overflowing.
    if (uint64_t(frames_) * uint64_t(channels_) * 2 + bytes > kMaxDataBytes) return;
    // The samples go out little-endian, as WAV keeps them; this machine's order is that.
    if (std::fwrite(data, 2, frames * size_t(channels_), file_) != frames * size_t(channels_)) {
        zumiLog("ZumiWavFileRecorder: writing " + path_ + " failed", 1);
        return;
    }
    frames_ += frames;
}

void ZumiWavFileRecorder::Close() {
    std::lock_guard g(lock_);
    // A null file_ marks a closed recorder, so the destructor may follow an explicit Close.
    if (!file_) return;
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
    zumiLog("ZumiWavFileRecorder: closed " + path_ + " with " + std::to_string(frames_) + " frames", 2);
}

size_t ZumiWavFileRecorder::FramesWritten() const {
    std::lock_guard g(lock_);
    return frames_;
}

bool ZumiWavFileRecorder::HeardVoice() const {
    std::lock_guard g(lock_);
    return voice_;
}

void ZumiWavFileRecorder::WriteHeader() {
    const uint32_t channels = channels_ > 0 ? uint32_t(channels_) : 1;
    const uint32_t dataBytes = uint32_t(uint64_t(frames_) * channels * 2);
    std::vector<unsigned char> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 100 stereo frames are 400 data bytes and
    // give 436.
    PutLe(h, 36 + dataBytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);  // PCM
    PutLe(h, channels, 2);
    PutLe(h, uint32_t(rate_), 4);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
    PutLe(h, uint32_t(rate_) * channels * 2, 4);
    PutLe(h, channels * 2, 2);
    PutLe(h, 16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    PutLe(h, dataBytes, 4);
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), file_);
    // At creation end is 0 and the position must stay behind the header; at close it returns to
    // the end of the samples.
    if (end > long(h.size())) std::fseek(file_, end, SEEK_SET);
    std::fflush(file_);
}
