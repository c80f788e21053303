#include "Platform/WebRTC/src/media_file/media_file_impl.h"

#include <cstring>

#include "Platform/WebRTC/Logging.h"

namespace zrtc {

namespace {
constexpr size_t kMfiMaxFileNameChars = 511;
}

MediaFileImpl::MediaFileImpl(int32_t id) : id_(id) {}

MediaFileImpl::~MediaFileImpl() {
    std::lock_guard g(lock_);
    StopPlaybackLocked();
}

bool MediaFileImpl::ValidFileFormat(FileFormat format, const CodecInst* codec) {
    if (codec) return true;
    switch (format) {
        case kFileFormatPreencodedFile:
        case kFileFormatPcm16kHzFile:
        case kFileFormatPcm8kHzFile:
        case kFileFormatPcm32kHzFile:
        case kFileFormatPcm48kHzFile: return false;
        default: return true;
    }
}

bool MediaFileImpl::ValidFilePositions(uint32_t startPointMs, uint32_t stopPointMs) {
    if (startPointMs == 0 && stopPointMs == 0) return true;
    if (stopPointMs) {
        if (startPointMs >= stopPointMs) return false;
        if (stopPointMs - startPointMs < 20) return false;
    }
    return true;
}

int32_t MediaFileImpl::StartFilePlayback(const char* fileName, uint32_t notificationTimeMs, bool loop,
                                         FileFormat format, const CodecInst* codec, uint32_t startPointMs,
                                         uint32_t stopPointMs) {
    if (!fileName || !*fileName) return -1;
    if (!ValidFileFormat(format, codec) || !ValidFilePositions(startPointMs, stopPointMs)) return -1;
    if (startPointMs && stopPointMs && !loop && stopPointMs - startPointMs < notificationTimeMs) {
        zrtc::Log(zrtc::LS_ERROR, "specified notification time is longer than amount of ms that will be played");
        return -1;
    }
    std::FILE* stream = std::fopen(fileName, "rb");
    if (!stream) {
        zrtc::Log(zrtc::LS_ERROR, std::string("Could not open input file ") + fileName);
        return -1;
    }
    std::lock_guard g(lock_);
    bool taken = false;
    if (StartStreamLocked(stream, notificationTimeMs, loop, format, codec, startPointMs, stopPointMs, taken) != 0) {
        // Refused before the reader took the stream (already playing): still ours to close.
        if (!taken) std::fclose(stream);
        return -1;
    }
    fileName_.assign(fileName, std::min(std::strlen(fileName), kMfiMaxFileNameChars));
    return 0;
}

int32_t MediaFileImpl::StartStreamPlayback(std::FILE* stream, uint32_t notificationTimeMs, bool loop,
                                           FileFormat format, const CodecInst* codec, uint32_t startPointMs,
                                           uint32_t stopPointMs) {
    if (!stream) return -1;
    if (!ValidFileFormat(format, codec) || !ValidFilePositions(startPointMs, stopPointMs)) return -1;
    std::lock_guard g(lock_);
    bool taken = false;
    return StartStreamLocked(stream, notificationTimeMs, loop, format, codec, startPointMs, stopPointMs, taken);
}

int32_t MediaFileImpl::StartStreamLocked(std::FILE* stream, uint32_t notificationTimeMs, bool loop,
                                         FileFormat format, const CodecInst* codec, uint32_t startPointMs,
                                         uint32_t stopPointMs, bool& taken) {
    taken = false;
    if (playing_) return -1;
    if (utility_) {
        StopPlaybackLocked();
        return -1;
    }
    utility_ = std::make_unique<MediaFileUtility>();
    stream_ = stream;
    taken = true;
    int32_t init = -1;
    switch (format) {
        case kFileFormatWavFile: init = utility_->InitWavReading(stream, startPointMs, stopPointMs); break;
        case kFileFormatCompressedFile:
            init = utility_->InitCompressedReading(stream, startPointMs, stopPointMs);
            break;
        case kFileFormatPreencodedFile: init = utility_->InitPreEncodedReading(stream, *codec); break;
        case kFileFormatPcm16kHzFile:
        case kFileFormatPcm8kHzFile:
        case kFileFormatPcm32kHzFile:
        case kFileFormatPcm48kHzFile:
            // The codec's clock rate sets the rate, whichever of these four numbers came.
            init = utility_->InitPCMReading(stream, startPointMs, stopPointMs, static_cast<uint32_t>(codec->plfreq));
            break;
        default: init = -1; break;
    }
    CodecInst found;
    if (init != 0 || !utility_->reading() || utility_->codec_info(found) != 0 ||
        (found.channels == 2 && format != kFileFormatWavFile)) {
        StopPlaybackLocked();
        return -1;
    }
    codec_ = found;
    stereo_ = found.channels == 2;
    loop_ = loop;
    format_ = format;
    playing_ = true;
    positionMs_ = utility_->PlayoutPositionMs();
    notificationMs_ = notificationTimeMs;
    return 0;
}

void MediaFileImpl::StopPlaybackLocked() {
    utility_.reset();
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    stereo_ = false;
    playing_ = false;
}

int32_t MediaFileImpl::StopPlayback() {
    std::lock_guard g(lock_);
    const bool was = playing_;
    StopPlaybackLocked();
    return was ? 0 : -1;
}

bool MediaFileImpl::IsPlaybackActive() {
    std::lock_guard g(lock_);
    return playing_;
}

bool MediaFileImpl::IsStereoPlayback() {
    std::lock_guard g(lock_);
    return stereo_;
}

int32_t MediaFileImpl::PlaybackPositionMs(uint32_t& positionMs) const {
    std::lock_guard g(lock_);
    positionMs = playing_ ? positionMs_ : 0;
    return playing_ ? 0 : -1;
}

int32_t MediaFileImpl::SetFileCallback(FileCallback* callback) {
    std::lock_guard g(callbackLock_);
    callback_ = callback;
    return 0;
}

int32_t MediaFileImpl::GetCodecInfo(CodecInst& codec) const {
    std::lock_guard g(lock_);
    if (!playing_ || codec_.plname[0] == '\0') return -1;
    codec = codec_;
    return 0;
}

int32_t MediaFileImpl::GetFileDurationMs(const char* fileName, uint32_t& durationMs, FileFormat format,
                                         uint32_t frequencyInHz) {
    durationMs = 0;
    MediaFileUtility utility;
    const int32_t d = utility.FileDurationMs(fileName, format, frequencyInHz);
    if (d < 0) return -1;
    durationMs = static_cast<uint32_t>(d);
    return 0;
}

int32_t MediaFileImpl::ReadBlock(int8_t* left, int8_t* right, size_t& length, bool stereo) {
    bool ended = false;
    bool notify = false;
    uint32_t notifyAt = 0;
    {
        std::lock_guard g(lock_);
        const size_t capacity = length;
        length = 0;
        if (!playing_ || !utility_) return -1;  // stopped since the caller looked
        const uint32_t before = utility_->PlayoutPositionMs();
        const uint32_t restartsBefore = utility_->Restarts();
        int32_t got = -1;
        if (stereo) {
            got = utility_->ReadWavDataAsStereo(stream_, left, right, capacity);
        } else {
            switch (format_) {
                case kFileFormatWavFile: got = utility_->ReadWavDataAsMono(stream_, left, capacity); break;
                case kFileFormatCompressedFile: got = -1; break;
                case kFileFormatPreencodedFile: got = utility_->ReadPreEncodedData(stream_, left, capacity); break;
                default: got = utility_->ReadPCMData(stream_, left, capacity); break;
            }
        }
        // Not looping, a reader that started over has passed the end of the file.
        if (got > 0 && !loop_ &&
            (utility_->PlayoutPositionMs() < before || utility_->Restarts() != restartsBefore))
            got = 0;
        if (got <= 0) {
            StopPlaybackLocked();
            ended = true;
        } else {
            length = static_cast<size_t>(got);
            positionMs_ = utility_->PlayoutPositionMs();
            if (notificationMs_ && positionMs_ >= notificationMs_) {
                notificationMs_ = 0;
                notify = true;
                notifyAt = positionMs_;
            }
        }
    }
    std::lock_guard g(callbackLock_);
    if (callback_) {
        if (notify) callback_->PlayPositionReached(id_, notifyAt);
        if (ended) callback_->PlayFileEnded(id_);
    }
    return 0;
}

int32_t MediaFileImpl::ReadMonoBlock(int8_t* buffer, size_t& length) {
    if (!buffer || length == 0) return -1;
    {
        std::lock_guard g(lock_);
        if (!playing_) {
            length = 0;
            return -1;
        }
        if (!utility_) {
            StopPlaybackLocked();
            length = 0;
            return -1;
        }
    }
    return ReadBlock(buffer, nullptr, length, false);
}

int32_t MediaFileImpl::ReadStereoBlock(int8_t* left, int8_t* right, size_t& length) {
    if (!left || !right || length == 0) {
        zrtc::Log(zrtc::LS_ERROR, "A buffer pointer or the length is NULL!");
        return -1;
    }
    {
        std::lock_guard g(lock_);
        if (!playing_ || !stereo_) {
            zrtc::Log(zrtc::LS_WARNING, "Not currently playing stereo!");
            return -1;
        }
        if (!utility_) {
            zrtc::Log(zrtc::LS_ERROR, "Playing stereo, but the FileUtility objects is NULL!");
            StopPlaybackLocked();
            return -1;
        }
        if (format_ != kFileFormatWavFile) {
            zrtc::Log(zrtc::LS_ERROR, "Trying to read non-WAV as stereo audio (not supported)");
            StopPlaybackLocked();
            length = 0;
            return 0;
        }
    }
    return ReadBlock(left, right, length, true);
}

}  // namespace zrtc
