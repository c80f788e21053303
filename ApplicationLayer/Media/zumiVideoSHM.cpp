/*
 * Copies video frames into a shared-memory output as tightly packed 24-bit rows. The output
 * belongs to a username, which must be set before one is taken, and SHMId is -1 while none is
 * held. OnSample takes the output when needed, replaces it when the frame size changes and
 * converts or repacks the rows where they do not fit. Uninitialize gives it back, and a later
 * sample would take a new one.
 */
#include "ApplicationLayer/Media/zumiVideoSHM.h"

#include <libyuv/convert_argb.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/zumiSharedMemoryService.h"
#include "MediaService/zumiVideoSample.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiVideoSHM::ZumiVideoSHM(bool isLocal) : IsLocal(isLocal) {
    ZUMI_ASSERT(ZumiRuntimeSettings::Instance().videoToShm);
    // The media users' feeds own the sinks: they stop before the mapping goes, so no sink
    // writes into a view that is gone.
    auto manager = ZumiMediaConnectionManager::Instance();
    auto service = ZumiSharedMemoryService::Instance();
    if (manager && service) manager->AddDependentService(service);
}

void ZumiVideoSHM::SetUsername(std::string name) {
    ZUMI_ASSERT(SHMId == -1);
    Username = std::move(name);
}

bool ZumiVideoSHM::Allocate(int width, int height) {
    auto service = ZumiSharedMemoryService::Instance();
    if (!service || Username.empty()) return false;
    if (!service->InitializeVideoOutput(Username.c_str(), &SHMId, width, height, IsLocal)) {
        // The service writes through the pointer to SHMId, so a failure puts back -1, the mark
        // that makes the next sample try again.
        SHMId = -1;
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

bool ZumiVideoSHM::Initialize(const ZumiMediaFormat* format) {
    const auto* video = dynamic_cast<const ZumiVideoFormat*>(format);
    if (!video) {
        ZUMI_ASSERT_MSG(false, "This receiver only works in pipes using a video format");
        return false;
    }
    if (video->ColorSpace != RGB24) {
        zumiLog("ZumiVideoReceiverSHM only works with 24 bpp RGB color format", 0);
        return false;
    }
    ZUMI_ASSERT(!Username.empty());
    // A failure here is not reported: OnSample allocates again while SHMId is -1.
    Allocate(video->Width, video->Height);
    return true;
}

void ZumiVideoSHM::Uninitialize() {
    if (SHMId == -1) return;
    if (auto service = ZumiSharedMemoryService::Instance()) service->FreeVideoOutput(SHMId);
    SHMId = -1;
}

void ZumiVideoSHM::OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& sample) {
    const ZumiVideoFormat* format = sample.VideoFormat();
    if (!format || sample.Planes.empty() || !sample.Planes[0].Data) return;
    const int width = format->Width, height = format->Height;
    // Formats that cannot be converted are dropped before an output is taken for them.
    if (format->ColorSpace != RGB24 && format->ColorSpace != IYUV) return;
    if (width <= 0 || height <= 0) return;
    // Both limits count: 1280x720 passes, while 720x1280 is dropped for its height. The message is
    // logged once per object, not once per frame.
    if (width > 1280 || height > 720) {
        if (!oversizeLogged_)
            zumiLog((ZumiFormat("ZumiVideoSHM: frames of %1%x%2% are larger than an output") % width % height).str(), 1);
        oversizeLogged_ = true;
        return;
    }
    if (SHMId != -1 && (width != width_ || height != height_)) Uninitialize();
    if (SHMId == -1 && !Allocate(width, height)) return;
    auto service = ZumiSharedMemoryService::Instance();
    if (!service) return;
    if (format->ColorSpace == RGB24) {
        // Rows of our own RGB24 samples are padded to 4 bytes; the output's are not.
        const int32_t stride = sample.Planes[0].Stride;
        // At width 640 a row has 1920 bytes, a multiple of 4, and is copied directly. At 638 it
        // has 1914 bytes, padded to 1916, so the rows are packed first.
        if (stride == width * 3) {
            service->CopyVideoFrameToOutput(SHMId, width, height, sample.Planes[0].Data, sample.BottomUp);
            return;
        }
        bgr_.resize(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            std::copy_n(sample.Planes[0].Data + static_cast<ptrdiff_t>(stride) * y, width * 3,
                        bgr_.data() + static_cast<size_t>(width) * 3 * y);
        service->CopyVideoFrameToOutput(SHMId, width, height, bgr_.data(), sample.BottomUp);
        return;
    }
    // Planar frames need all three planes; row order is not changed here but passed on as
    // BottomUp.
    if (sample.Planes.size() < 3) return;
    bgr_.resize(static_cast<size_t>(width) * height * 3);
    // libyuv's RGB24 is blue, green, red in memory: the output's byte order.
    libyuv::I420ToRGB24(sample.Planes[0].Data, sample.Planes[0].Stride, sample.Planes[1].Data, sample.Planes[1].Stride,
                        sample.Planes[2].Data, sample.Planes[2].Stride, bgr_.data(), width * 3, width, height);
    service->CopyVideoFrameToOutput(SHMId, width, height, bgr_.data(), sample.BottomUp);
}
