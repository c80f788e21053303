#pragma once
// The video windows as the core sees them: the UI registers its window factory and drawing
// here; until it does, creating a window answers -1 and everything else does nothing.
// Window creation blocks until the UI has made the window; the other calls are posted by
// the implementation and do not wait.
#include <memory>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"

class ZumiVideoSample;

class IZumiVideoWindowUI {
public:
    virtual ~IZumiVideoWindowUI() = default;
    // The new window's id (0 and up), or -1.
    virtual int CreateVideoWindow(const UID& uid, unsigned char feedId, int width, int height, FeedType_t feedType,
                                  bool pinned) = 0;
    virtual void SetWindowTitle(int handle, const std::string& title) = 0;
    virtual void CloseWindow(int handle) = 0;
    virtual void ShowVideoWindow(int handle, bool forceForeground) = 0;
    virtual void SizeWindowFromVideo(int handle, FeedType_t feedType, int width, int height) = 0;
    // The sample lives only during the call: the UI copies what it draws.
    virtual void DrawVideoSample(int handle, const ZumiVideoSample& sample, bool mirror) = 0;
    virtual void SetPTZCameraConnected(int handle, const UID& uid, bool ptz) {}
    virtual void SetWindowHostStatus(int handle, bool host) {}
    virtual void ShowCameraStatus(int handle, const std::string& text, bool problem) {}
    virtual void OnVideoFeedMuteChanged(int handle, bool muted) {}
};

namespace zumiVideoUI {

// Empty unregisters.
void SetVideoWindowUI(std::shared_ptr<IZumiVideoWindowUI> ui);
std::shared_ptr<IZumiVideoWindowUI> GetVideoWindowUI();

int CreateVideoWindow(const UID& uid, unsigned char feedId, int width, int height, FeedType_t feedType, bool pinned);
void SetWindowTitle(int handle, const std::string& title);
void CloseWindow(int handle);
void ShowVideoWindow(int handle, bool forceForeground);
void SizeWindowFromVideo(int handle, FeedType_t feedType, int width, int height);
void DrawVideoSample(int handle, const ZumiVideoSample& sample, bool mirror);
void SetPTZCameraConnected(int handle, const UID& uid, bool ptz);
void SetWindowHostStatus(int handle, bool host);
void OnVideoFeedMuteChanged(int handle, bool muted);

}  // namespace zumiVideoUI
