#pragma once
// A file read for playback in 10 ms blocks. The recording half exists for callers written
// against the full interface; it does nothing and succeeds.
#include <cstdio>

#include "Platform/WebRTC/src/media_file/media_file_defines.h"

namespace zrtc {

class MediaFile {
public:
    // `length` holds the buffer's capacity on entry and the bytes delivered on return.
    virtual int32_t ReadMonoBlock(int8_t* buffer, size_t& length) = 0;
    virtual int32_t ReadStereoBlock(int8_t* left, int8_t* right, size_t& length) = 0;
    virtual int32_t StartFilePlayback(const char* fileName, uint32_t notificationTimeMs, bool loop,
                                      FileFormat format, const CodecInst* codec, uint32_t startPointMs,
                                      uint32_t stopPointMs) = 0;
    // The same on a stream already open for reading; the reader takes it over.
    virtual int32_t StartStreamPlayback(std::FILE* stream, uint32_t notificationTimeMs, bool loop, FileFormat format,
                                        const CodecInst* codec, uint32_t startPointMs,
                                        uint32_t stopPointMs) = 0;
    virtual int32_t StopPlayback() = 0;
    virtual bool IsPlaybackActive() = 0;
    virtual int32_t PlaybackPositionMs(uint32_t& positionMs) const = 0;
    virtual int32_t TakeRecordedData(const int8_t* buffer, size_t length) = 0;
    virtual int32_t StartRecordingAudioFile(const char* fileName, FileFormat format, const CodecInst& codec,
                                            uint32_t notificationTimeMs, uint32_t maxSizeBytes) = 0;
    virtual int32_t StartRecordingAudioStream(std::FILE* stream, FileFormat format, const CodecInst& codec,
                                              uint32_t notificationTimeMs) = 0;
    virtual int32_t StopRecording() = 0;
    virtual bool IsRecording() = 0;
    virtual int32_t RecordDurationMs(uint32_t& durationMs) = 0;
    virtual bool IsStereoPlayback() = 0;
    virtual int32_t SetFileCallback(FileCallback* callback) = 0;
    virtual int32_t GetFileDurationMs(const char* fileName, uint32_t& durationMs, FileFormat format,
                                   uint32_t frequencyInHz) = 0;
    virtual int32_t GetCodecInfo(CodecInst& codec) const = 0;
    virtual ~MediaFile() = default;
};

}  // namespace zrtc
