#pragma once
// Double-buffered video images: producers convert frames into the back buffer on their own
// threads; the swap and every read of the front buffer happen on the Qt GUI thread.
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ZumiQtVideoBufferInterface;

// Frame format codes handed to SetFrame.
enum ZumiVideoFrameFormat { kFrameARGB = 0, kFrameRGB24 = 1, kFrameI420 = 2, kFrameI444 = 3 };
// SetFrame flag bits.
constexpr int kFrameFlipVertical = 0x1;
constexpr int kFrameMirror = 0x2;

class IUIVideoPlayer {
public:
    virtual ~IUIVideoPlayer() = default;
    virtual ZumiQtVideoBufferInterface* GetVideoBuffer() = 0;
    // A new front frame is ready.
    virtual void Refresh() = 0;
    // Whether rendering into this player is worth doing.
    virtual bool IsVisible() = 0;
};

// Where a picture lands in a widget that keeps its proportions with black bars: the target
// in widget coordinates and its size in device pixels.
struct VideoFit {
    QRect target;
    QSize deviceSize;
};
VideoFit FitVideoToWidget(QSize widget, qreal devicePixelRatio, QSize picture);

class ZumiQtImageBufferInterface {
public:
    virtual ~ZumiQtImageBufferInterface() = default;
    virtual bool SetFrame(std::vector<const uint8_t*> planes, std::vector<int> strides, int width, int height,
                          int format, int flags) = 0;
    // The same, scaled on the way to the picture size given (empty: the frame's own size).
    virtual bool SetFrameScaled(std::vector<const uint8_t*> planes, std::vector<int> strides, int width,
                                int height, int format, int flags, QSize pictureSize) {
        (void)pictureSize;
        return SetFrame(std::move(planes), std::move(strides), width, height, format, flags);
    }
    // The size of the frame the picture was made from (the picture may be scaled).
    virtual QSize GetSourceSize() { return GetSize(); }
    virtual void Clear() = 0;
    virtual QSize GetSize() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool IsLocked() = 0;
    // The stored picture; read only while the buffer is locked.
    virtual const QImage& GetImage() = 0;
};

class QtSoftwareBuffer : public ZumiQtImageBufferInterface {
public:
    bool SetFrame(std::vector<const uint8_t*> planes, std::vector<int> strides, int width, int height, int format,
                  int flags) override;
    bool SetFrameScaled(std::vector<const uint8_t*> planes, std::vector<int> strides, int width, int height,
                        int format, int flags, QSize pictureSize) override;
    void Clear() override {
        m_image = QImage();
        m_sourceSize = QSize();
    }
    QSize GetSize() override { return m_image.size(); }
    QSize GetSourceSize() override { return m_sourceSize; }
    void Lock() override;
    void Unlock() override;
    bool IsLocked() override { return m_locked; }
    const QImage& GetImage() override { return m_image; }
    // Bytes of the pictures the calling thread passes frames through on their way to a buffer
    // (the frame as ARGB before it is scaled up or mirrored, a smaller I420 copy before it is
    // converted). One set per thread, shared by every buffer the thread fills: a feed keeps
    // only its two pictures, however many feeds one thread draws.
    static size_t ConversionBytesOfThisThread();

private:
    QImage m_image;
    QSize m_sourceSize;
    bool m_locked = false;
    std::recursive_mutex m_lock;
};

class ZumiQtVideoBufferInterface {
public:
    virtual ~ZumiQtVideoBufferInterface() = default;
    // Both return the image buffer locked; hand it back with ReleaseBuffer.
    virtual ZumiQtImageBufferInterface* GetFrontBuffer() = 0;
    virtual ZumiQtImageBufferInterface* GetBackBuffer() = 0;
    virtual void ReleaseBuffer(ZumiQtImageBufferInterface* buffer) = 0;
    // Asks, from any thread, for the buffer to become the front buffer.
    virtual void SwapBuffer(ZumiQtImageBufferInterface* buffer) = 0;
    virtual void Clear() = 0;
};

class ZumiQtVideoBuffer : public ZumiQtVideoBufferInterface, public std::enable_shared_from_this<ZumiQtVideoBuffer> {
public:
    explicit ZumiQtVideoBuffer(IUIVideoPlayer* player);

    ZumiQtImageBufferInterface* GetFrontBuffer() override;
    ZumiQtImageBufferInterface* GetBackBuffer() override;
    void ReleaseBuffer(ZumiQtImageBufferInterface* buffer) override;
    void SwapBuffer(ZumiQtImageBufferInterface* buffer) override;
    void Clear() override;

    // Qt GUI thread only.
    void SetPlayer(IUIVideoPlayer* player) { m_player = player; }
    // The showing widget's size (Qt thread), so that producers scale each frame once, to
    // where it will be painted. An empty size leaves frames at their own size.
    void SetDisplaySize(QSize widget, qreal devicePixelRatio);
    // Producers: the picture size for a frame of this size, empty when not known.
    QSize PictureSizeFor(QSize frame);

private:
    void p_Swap(ZumiQtImageBufferInterface* requested);

    std::unique_ptr<ZumiQtImageBufferInterface> m_front;
    std::unique_ptr<ZumiQtImageBufferInterface> m_back;
    IUIVideoPlayer* m_player;
    QSize m_displaySize;
    qreal m_displayRatio = 1.0;
    std::mutex m_mutex;  // guards the two pointers and the display size
};

// Base of every widget that shows video.
class QtVideoPlayer : public IUIVideoPlayer {
public:
    QtVideoPlayer();
    ~QtVideoPlayer() override;
    ZumiQtVideoBufferInterface* GetVideoBuffer() override { return m_buffer.get(); }

private:
    std::shared_ptr<ZumiQtVideoBuffer> m_buffer;
};

std::shared_ptr<ZumiQtVideoBuffer> GetOrCreateVideoBuffer(IUIVideoPlayer* player);
void RemoveVideoBuffer(IUIVideoPlayer* player);
// The video player of a registered window, or null.
IUIVideoPlayer* GetWindowVideoPlayer(int windowId);
std::shared_ptr<ZumiQtVideoBuffer> GetWindowVideoBuffer(int windowId);
