#pragma once
// A recorder of one user's received audio into a 16-bit PCM WAV file. The first block sets the
// file's rate and channel count; later blocks of another count are mixed to it. The header's
// sizes are written at Close (and by the destructor), so a file that was never closed still
// plays up to where the header last said.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "MediaService/Audio/zumiWebrtcAudio.h"

class ZumiWavFileRecorder : public ZumiAVRecorder {
public:
    // Null when the file cannot be made.
    static std::shared_ptr<ZumiWavFileRecorder> Create(const std::string& path);
    ~ZumiWavFileRecorder() override;

    int AudioSampleRate() const override;
    void SetAudioSampleRate(int rate) override;
    void MarkVoiceActivity() override;
    // `channels` interleaved samples per frame.
    void WriteAudio(const int16_t* samples, size_t frames, int channels) override;
    // Completes the header and closes the file; later blocks are dropped.
    void Close() override;

    const std::string& Path() const { return path_; }
    size_t FramesWritten() const;
    bool HeardVoice() const;

private:
    ZumiWavFileRecorder(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
    void WriteHeader();

    const std::string path_;
    mutable std::mutex lock_;
    std::FILE* file_ = nullptr;
    int rate_ = 48000;
    int channels_ = 0;  // 0 until the first block
    size_t frames_ = 0;
    bool voice_ = false;
};
