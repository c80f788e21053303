#include "Windows/QtGUI/ZumiQtVideoBuffer.h"

#include <libyuv.h>

#include <cmath>
#include <cstring>
#include <map>
#include <typeindex>

#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/QtGUI/QtGUI.h"

// --- image buffer -----------------------------------------------------------------------

void QtSoftwareBuffer::Lock() {
    m_lock.lock();
    m_locked = true;
}

void QtSoftwareBuffer::Unlock() {
    m_locked = false;
    m_lock.unlock();
}

namespace {
// Planes each format reads and, per plane, the divisor of width and height.
bool PlanesValid(const std::vector<const uint8_t*>& planes, const std::vector<int>& strides, int width, int format) {
    const size_t needed = format == kFrameI420 || format == kFrameI444 ? 3 : 1;
    if (planes.size() < needed || strides.size() < needed) return false;
    for (size_t i = 0; i < needed; ++i) {
        if (!planes[i]) return false;
        // In 64 bits: a wide enough frame's row length would wrap to a negative int.
        int64_t minimum = width;
        if (format == kFrameARGB) minimum = int64_t(width) * 4;
        else if (format == kFrameRGB24) minimum = int64_t(width) * 3;
        else if (format == kFrameI420 && i > 0) minimum = (int64_t(width) + 1) / 2;
        if (strides[i] < minimum) return false;
    }
    return true;
}

// The calling thread's conversion picture and mirror row (see ConversionBytesOfThisThread).
struct ConversionScratch {
    std::vector<uint8_t> converted;  // ARGB of the frame's size
    std::vector<uint8_t> scaled;     // I420 of the drawn size
    std::vector<uint8_t> row;
};
ConversionScratch& ThreadConversionScratch() {
    thread_local ConversionScratch scratch;
    return scratch;
}
}  // namespace

size_t QtSoftwareBuffer::ConversionBytesOfThisThread() {
    const ConversionScratch& scratch = ThreadConversionScratch();
    return scratch.converted.size() + scratch.scaled.size();
}

bool QtSoftwareBuffer::SetFrame(std::vector<const uint8_t*> planes, std::vector<int> strides, int width, int height,
                                int format, int flags) {
    return SetFrameScaled(std::move(planes), std::move(strides), width, height, format, flags, QSize());
}

bool QtSoftwareBuffer::SetFrameScaled(std::vector<const uint8_t*> planes, std::vector<int> strides, int width,
                                      int height, int format, int flags, QSize pictureSize) {
    if (format < kFrameARGB || format > kFrameI444) return false;
    // Frames come from decoders and capture; a frame that does not describe its own planes
    // would make the converters read outside them.
    if (width <= 0 || height <= 0 || !PlanesValid(planes, strides, width, format)) return false;

    const QSize out = pictureSize.isEmpty() ? QSize(width, height) : pictureSize;
    if (m_image.size() != out) m_image = QImage(out, QImage::Format_RGB32);
    uint8_t* dst = m_image.bits();
    if (!dst) return false;
    m_sourceSize = QSize(width, height);
    const int dstStride = static_cast<int>(m_image.bytesPerLine());
    const bool flip = flags & kFrameFlipVertical;
    const bool mirror = flags & kFrameMirror;
    const bool scaled = out != QSize(width, height);

    auto convert = [&](uint8_t* to, int toStride) {
        switch (format) {
            case kFrameRGB24:
                libyuv::RGB24ToARGB(planes[0], strides[0], to, toStride, width, height);
                break;
            case kFrameI420:
                libyuv::I420ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], to, toStride,
                                   width, height);
                break;
            case kFrameI444:
                libyuv::I444ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], to, toStride,
                                   width, height);
                break;
        }
    };
    if (format != kFrameARGB && !mirror && !scaled) {
        // Flipped by writing the rows upwards from the last one.
        if (flip)
            convert(dst + static_cast<ptrdiff_t>(dstStride) * (out.height() - 1), -dstStride);
        else
            convert(dst, dstStride);
        return true;
    }
    // libyuv's I420 scaler takes a row filter of its own for exactly three quarters each way,
    // at a quarter of the time of its general filter.
    const bool threeQuarters = 4 * out.width() == 3 * width && 4 * out.height() == 3 * height;
    const int64_t drawnArea = static_cast<int64_t>(out.width()) * out.height();
    const int64_t frameArea = static_cast<int64_t>(width) * height;
    if (format == kFrameI420 && scaled && drawnArea < frameArea &&
        (mirror ? 2 * out.width() <= width : 100 * drawnArea <= 28 * frameArea || threeQuarters)) {
        // Made smaller while still I420, then converted at the drawn size: the scaler reads
        // a byte and a half a pixel instead of four, and only the drawn pixels are converted.
        // A mirrored picture (the self view) drawn at half the frame's width or less is
        // mirrored at the drawn size too, into a second picture of that size: a third to a
        // half of the time of the road through ARGB of the frame's size. The I420 scaler's
        // general filter costs more with the drawn area: from about 0.28 of the frame's area
        // (0.53 of its width and height) it costs more than converting the whole frame and
        // scaling it as ARGB (1.1 times at 0.6 of the width, 1.5 at 0.9), so a picture drawn
        // larger than that takes the ARGB road.
        const int ow = out.width(), oh = out.height(), ocw = (ow + 1) / 2, och = (oh + 1) / 2;
        const size_t bytes = static_cast<size_t>(ow) * oh + 2 * static_cast<size_t>(ocw) * och;
        ConversionScratch& scratch = ThreadConversionScratch();
        if (scratch.scaled.size() < (mirror ? 2 : 1) * bytes) scratch.scaled.resize((mirror ? 2 : 1) * bytes);
        uint8_t* sy = scratch.scaled.data();
        uint8_t* su = sy + static_cast<size_t>(ow) * oh;
        uint8_t* sv = su + static_cast<size_t>(ocw) * och;
        if (libyuv::I420Scale(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], width, height, sy,
                              ow, su, ocw, sv, ocw, ow, oh, libyuv::kFilterBilinear) != 0)
            return false;
        if (mirror) {
            uint8_t* my = sy + bytes;
            uint8_t* mu = my + static_cast<size_t>(ow) * oh;
            uint8_t* mv = mu + static_cast<size_t>(ocw) * och;
            if (libyuv::I420Mirror(sy, ow, su, ocw, sv, ocw, my, ow, mu, ocw, mv, ocw, ow, oh) != 0) return false;
            sy = my;
            su = mu;
            sv = mv;
        }
        if (flip)
            libyuv::I420ToARGB(sy, ow, su, ocw, sv, ocw, dst + static_cast<ptrdiff_t>(dstStride) * (oh - 1), -dstStride,
                               ow, oh);
        else
            libyuv::I420ToARGB(sy, ow, su, ocw, sv, ocw, dst, dstStride, ow, oh);
        return true;
    }
    // The scaler flips through a negative source height and mirrors through a negative
    // source width, in the same pass; its enlarging filters ignore a mirrored width, so a
    // frame that grows is mirrored while it is converted.
    const bool mirrorFirst = mirror && out.width() > width;
    const uint8_t* argb = planes[0];
    int argbStride = strides[0];
    if (format != kFrameARGB || mirrorFirst) {
        ConversionScratch& scratch = ThreadConversionScratch();
        // The largest frame's size stays: a thread's feeds of two sizes would otherwise
        // reallocate it on every frame.
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        if (scratch.converted.size() < bytes) scratch.converted.resize(bytes);
        uint8_t* converted = scratch.converted.data();
        const int convertedStride = width * 4;
        if (format == kFrameARGB) {
            libyuv::ARGBMirror(planes[0], strides[0], converted, convertedStride, width, height);
        } else {
            convert(converted, convertedStride);
            if (mirrorFirst) {
                // Row by row through one row of memory, while the row is still in the cache.
                scratch.row.resize(static_cast<size_t>(convertedStride));
                for (int y = 0; y < height; ++y) {
                    uint8_t* row = converted + static_cast<ptrdiff_t>(convertedStride) * y;
                    std::memcpy(scratch.row.data(), row, scratch.row.size());
                    libyuv::ARGBMirror(scratch.row.data(), convertedStride, row, convertedStride, width, 1);
                }
            }
        }
        argb = converted;
        argbStride = convertedStride;
    }
    const int sourceWidth = mirror && !mirrorFirst ? -width : width;
    libyuv::ARGBScale(argb, argbStride, sourceWidth, flip ? -height : height, dst, dstStride, out.width(), out.height(),
                      scaled ? libyuv::kFilterBilinear : libyuv::kFilterNone);
    return true;
}

VideoFit FitVideoToWidget(QSize widget, qreal devicePixelRatio, QSize picture) {
    VideoFit fit;
    const int W = widget.width(), H = widget.height();
    if (W <= 0 || H <= 0 || picture.isEmpty()) return fit;
    const float a = static_cast<float>(picture.width()) / static_cast<float>(picture.height());
    const float A = static_cast<float>(W) / static_cast<float>(H);
    if (std::fabs(A - a) < 0.01f) {
        fit.target = QRect(0, 0, W, H);
    } else if (A > a) {
        const int dw = static_cast<int>(static_cast<float>(H) * a);
        fit.target = QRect((W - dw) / 2, 0, dw, H);
    } else {
        const int dh = static_cast<int>(static_cast<float>(W) / a);
        fit.target = QRect(0, (H - dh) / 2, W, dh);
    }
    fit.deviceSize = QSize(static_cast<int>(fit.target.width() * devicePixelRatio),
                           static_cast<int>(fit.target.height() * devicePixelRatio));
    return fit;
}

// --- double buffer ----------------------------------------------------------------------

ZumiQtVideoBuffer::ZumiQtVideoBuffer(IUIVideoPlayer* player)
    : m_front(std::make_unique<QtSoftwareBuffer>()), m_back(std::make_unique<QtSoftwareBuffer>()), m_player(player) {}

ZumiQtImageBufferInterface* ZumiQtVideoBuffer::GetFrontBuffer() {
    ZumiQtImageBufferInterface* buffer;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        buffer = m_front.get();
    }
    buffer->Lock();
    return buffer;
}

ZumiQtImageBufferInterface* ZumiQtVideoBuffer::GetBackBuffer() {
    ZumiQtImageBufferInterface* buffer;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        buffer = m_back.get();
    }
    buffer->Lock();
    return buffer;
}

void ZumiQtVideoBuffer::ReleaseBuffer(ZumiQtImageBufferInterface* buffer) { buffer->Unlock(); }

void ZumiQtVideoBuffer::SwapBuffer(ZumiQtImageBufferInterface* buffer) {
    // The closure keeps the buffer alive until it has run, even if the player is gone.
    std::shared_ptr<ZumiQtVideoBuffer> self = shared_from_this();
    QtGUIThread::PostEvent([self, buffer] { self->p_Swap(buffer); });
}

void ZumiQtVideoBuffer::p_Swap(ZumiQtImageBufferInterface* requested) {
    ZumiQtImageBufferInterface* front = GetFrontBuffer();
    ZumiQtImageBufferInterface* back = GetBackBuffer();
    // A request overtaken by a later swap changes nothing.
    if (back == requested) {
        std::lock_guard<std::mutex> g(m_mutex);
        std::swap(m_front, m_back);
    }
    ReleaseBuffer(front);
    ReleaseBuffer(back);
    if (m_player) m_player->Refresh();
}

void ZumiQtVideoBuffer::SetDisplaySize(QSize widget, qreal devicePixelRatio) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_displaySize = widget;
    m_displayRatio = devicePixelRatio;
}

QSize ZumiQtVideoBuffer::PictureSizeFor(QSize frame) {
    QSize widget;
    qreal ratio;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        widget = m_displaySize;
        ratio = m_displayRatio;
    }
    return FitVideoToWidget(widget, ratio, frame).deviceSize;
}

void ZumiQtVideoBuffer::Clear() {
    ZumiQtImageBufferInterface* front = GetFrontBuffer();
    ZumiQtImageBufferInterface* back = GetBackBuffer();
    front->Clear();
    back->Clear();
    ReleaseBuffer(front);
    ReleaseBuffer(back);
}

// --- registry of players ----------------------------------------------------------------

namespace {
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
std::map<IUIVideoPlayer*, std::shared_ptr<ZumiQtVideoBuffer>>& Registry() {
    static auto* registry = new std::map<IUIVideoPlayer*, std::shared_ptr<ZumiQtVideoBuffer>>();
    return *registry;
}
}  // namespace

std::shared_ptr<ZumiQtVideoBuffer> GetOrCreateVideoBuffer(IUIVideoPlayer* player) {
    std::lock_guard<std::mutex> g(RegistryLock());
    auto& slot = Registry()[player];
    if (!slot) slot = std::make_shared<ZumiQtVideoBuffer>(player);
    return slot;
}

void RemoveVideoBuffer(IUIVideoPlayer* player) {
    std::lock_guard<std::mutex> g(RegistryLock());
    Registry().erase(player);
}

IUIVideoPlayer* GetWindowVideoPlayer(int windowId) {
    auto service = QtGUI::Instance();
    if (!service) return nullptr;
    auto* window = dynamic_cast<IUIQueryInterface*>(service->GetWindow(windowId));
    return window ? window->Query<IUIVideoPlayer>() : nullptr;
}

std::shared_ptr<ZumiQtVideoBuffer> GetWindowVideoBuffer(int windowId) {
    IUIVideoPlayer* player = GetWindowVideoPlayer(windowId);
    if (!player) return nullptr;
    std::lock_guard<std::mutex> g(RegistryLock());
    const auto it = Registry().find(player);
    return it == Registry().end() ? nullptr : it->second;
}

QtVideoPlayer::QtVideoPlayer() : m_buffer(GetOrCreateVideoBuffer(this)) {}

QtVideoPlayer::~QtVideoPlayer() {
    m_buffer->SetPlayer(nullptr);
    RemoveVideoBuffer(this);
    m_buffer.reset();
}
