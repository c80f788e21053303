/*
 * Keeps one open stream, its codec and the playback state under a single mutex, and leaves parsing
 * and block reading to a MediaFileUtility. The recording methods are stubs: they ignore their
 * arguments and answer 0 or false, so a 0 from them does not mean that anything was stored. The
 * callback pointer has a mutex of its own, separate from the playback state.
 */
#pragma once
// The playback-only media file: one file at a time, read in 10 ms blocks by the mixer's
// audio thread, started and stopped from other threads.
#include <memory>
#include <mutex>
#include <string>

#include "Platform/WebRTC/src/media_file/media_file.h"
#include "Platform/WebRTC/src/media_file/media_file_utility.h"

namespace zrtc {

class MediaFileImpl : public MediaFile {
public:
    explicit MediaFileImpl(int32_t id);
    ~MediaFileImpl() override;

    int32_t ReadMonoBlock(int8_t* buffer, size_t& length) override;
    int32_t ReadStereoBlock(int8_t* left, int8_t* right, size_t& length) override;
    int32_t StartFilePlayback(const char* fileName, uint32_t notificationTimeMs, bool loop, FileFormat format,
                              const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs) override;
    int32_t StartStreamPlayback(std::FILE* stream, uint32_t notificationTimeMs, bool loop, FileFormat format,
                                const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs) override;
    int32_t StopPlayback() override;
    bool IsPlaybackActive() override;
    int32_t PlaybackPositionMs(uint32_t& positionMs) const override;
    int32_t TakeRecordedData(const int8_t*, size_t) override { return 0; }
    int32_t StartRecordingAudioFile(const char*, FileFormat, const CodecInst&, uint32_t, uint32_t) override {
        return 0;
    }
    int32_t StartRecordingAudioStream(std::FILE*, FileFormat, const CodecInst&, uint32_t) override { return 0; }
    int32_t StopRecording() override { return 0; }
    bool IsRecording() override { return false; }
    int32_t RecordDurationMs(uint32_t&) override { return 0; }
    bool IsStereoPlayback() override;
    int32_t SetFileCallback(FileCallback* callback) override;
    int32_t GetFileDurationMs(const char* fileName, uint32_t& durationMs, FileFormat format,
                              uint32_t frequencyInHz) override;
    int32_t GetCodecInfo(CodecInst& codec) const override;

private:
    static bool ValidFileFormat(FileFormat format, const CodecInst* codec);
    static bool ValidFilePositions(uint32_t startPointMs, uint32_t stopPointMs);
    // `taken`: the reader owns the stream now (and closes it, on failure too).
    int32_t StartStreamLocked(std::FILE* stream, uint32_t notificationTimeMs, bool loop, FileFormat format,
                              const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs, bool& taken);
    // The Locked suffix means the caller already holds lock_. std::mutex is not recursive, so code
    // holding it must call this and not a public method that takes the lock again.
    void StopPlaybackLocked();
    // One block read and handed out; the callbacks follow once the playback lock is released.
    int32_t ReadBlock(int8_t* left, int8_t* right, size_t& length, bool stereo);

    const int32_t id_;
    // Mutable so that const queries such as PlaybackPositionMs and GetCodecInfo can lock it too.
    mutable std::mutex lock_;
    std::unique_ptr<MediaFileUtility> utility_;
    CodecInst codec_;
    std::FILE* stream_ = nullptr;
    FileFormat format_ = kFileFormatPcm16kHzFile;
    uint32_t positionMs_ = 0;
    uint32_t notificationMs_ = 0;
    bool playing_ = false;
    bool stereo_ = false;
    bool loop_ = false;
    std::string fileName_;

    // Guards callback_ alone, so a callback can be looked up without holding lock_.
    std::mutex callbackLock_;
    // A plain pointer: nothing in this class keeps the callback object alive, so whoever registers
    // it must see to its lifetime.
    FileCallback* callback_ = nullptr;
};

}  // namespace zrtc
