#pragma once
// Double-buffered video images: producers convert frames into the back buffer on their own
// threads; the swap and every read of the front buffer happen on the Qt GUI thread.
#include <QImage>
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

class ZumiQtImageBufferInterface {
public:
    virtual ~ZumiQtImageBufferInterface() = default;
    virtual bool SetFrame(std::vector<const uint8_t*> planes, std::vector<int> strides, int width, int height,
                          int format, int flags) = 0;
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
    void Clear() override { m_image = QImage(); }
    QSize GetSize() override { return m_image.size(); }
    void Lock() override;
    void Unlock() override;
    bool IsLocked() override { return m_locked; }
    const QImage& GetImage() override { return m_image; }

private:
    QImage m_image;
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

private:
    void p_Swap(ZumiQtImageBufferInterface* requested);

    std::unique_ptr<ZumiQtImageBufferInterface> m_front;
    std::unique_ptr<ZumiQtImageBufferInterface> m_back;
    IUIVideoPlayer* m_player;
    std::mutex m_mutex;  // guards the two pointers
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
