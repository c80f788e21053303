#pragma once
// The UI's side of sharing. On the sharer's side one overlay (frame and toolbar) per window,
// or desktop, the core sends; on the viewer's side one window per remote share feed. The core
// tells it of its shares through NotifyAppShareOpened and NotifyAppShareClosed and asks it for
// viewer windows through CreateAppShareWindow. Every start and end of a share goes to the
// local API's notice hook.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

class AppShareFeedWindow;
class AppShareOverlay;

struct AppShare_CursorPosition_type {
    float x = 0, y = 0;
    int32_t valid = 0;
    uint8_t feedId = 0;
};

// The local API's notices "appshare started" and "appshare ended" (caller: the sharer's
// account, session: the feed id); run on a pool thread; empty: no notice.
struct AppShareNoticeHooks : RegisteredHooks<AppShareNoticeHooks> {
    std::function<void(const std::string& caller, int session)> started;
    std::function<void(const std::string& caller, int session)> ended;

    ZUMI_SLOTS(AppShareNoticeHooks, started, ended)
};

struct FeedOrder {
    bool operator()(const zmt::appshare::U_Feed_ID_type& a, const zmt::appshare::U_Feed_ID_type& b) const {
        return a.owner.id() != b.owner.id() ? a.owner.id() < b.owner.id() : a.index < b.index;
    }
};

class CAppShareService : public ZumiService<CAppShareService> {
    friend class ZumiService<CAppShareService>;

public:
    ~CAppShareService() override;

    // Any thread; posted to the Qt thread.
    void StartAppShareOverlay(uint64_t window, unsigned char feedId);
    void StopAppShareOverlay(uint64_t window, unsigned char feedId);
    // Any thread; waits for the Qt thread. The window id, -1 when none was made.
    int CreateAppShareWindow(const zmt::appshare::U_Feed_ID_type& feed, int width, int height);
    void CloseAppShareWindow(const zmt::appshare::U_Feed_ID_type& feed);
    void UpdateCursorInfo(const UID& uid, const AppShare_CursorPosition_type* positions, unsigned count);
    void SetHideAllToolbar(bool hide);
    bool AllToolbarsHidden() const { return allToolbarsHidden_; }
    std::vector<AppShareFeedWindow*> GetAppShareWindows();
    std::vector<AppShareOverlay*> GetAppShareOverlays();
    // Qt thread: whether a native window is one of the overlays' or a viewer window.
    bool IsShareUiWindow(uint64_t native);

protected:
    void OnStop() override;

private:
    CAppShareService();
    void p_StartAppShareOverlay(uint64_t window, unsigned char feedId);
    void p_StopAppShareOverlay(uint64_t window, unsigned char feedId);

    std::recursive_mutex overlayLock_;
    std::map<uint64_t, AppShareOverlay*> overlays_;
    std::recursive_mutex feedWindowLock_;
    std::map<zmt::appshare::U_Feed_ID_type, AppShareFeedWindow*, FeedOrder> feedWindows_;
    std::atomic<bool> allToolbarsHidden_{false};
    int meetingCallback_ = -1;
};

// Called by the core's share feed from its construction and destruction.
void NotifyAppShareOpened(const uint64_t& window, unsigned char feedId);
void NotifyAppShareClosed(const uint64_t& window, unsigned char feedId);
void UpdateAppShareCursorInfo(const UID& uid, const AppShare_CursorPosition_type& position);

// Binds the service to the start-up, the core's share feeds and viewer windows, and the main
// window's share entries.
void RegisterAppShareService();
