#pragma once
// Which video window shows which feed. A feed (user, feed id) gets at most one window even
// when several threads ask at once: the first asks the UI, the others wait on its future.
// The table is a vector sorted by user, read under a shared lock, since the renderers look
// their window up for every frame they draw.
#include "ApplicationLayer/Media/MeetingVideoArranger.h"
#include <functional>
#include <future>
#include <mutex>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"

class VideoWindowServiceJitsiMeetObserver;
class VideoWindowServiceTransportWebRTCEchoObserver;

// The connected local program hears when a user's main video window is there ("window ready").
struct ZumiVideoWindowNotices : RegisteredHooks<ZumiVideoWindowNotices> {
    std::function<void(const std::string& account)> windowReady;
    ZUMI_SLOTS(ZumiVideoWindowNotices, windowReady)
};

class ZumiVideoWindowService : public ZumiService<ZumiVideoWindowService> {
public:
    struct WindowEntry {
        int handle = -1;
        FeedType_t feedType = kFeedTypeMainCamera;
        bool operator==(const WindowEntry&) const = default;
    };
    struct UserWindows {
        std::map<int, WindowEntry> Windows;
        std::map<unsigned char, std::shared_future<void>> Pending;
    };

    int CreateVideoWindow(UID uid, const std::string& accountName, unsigned char feedId, FeedType_t feedType,
                          int width, int height);
    int FindVideoWindow(const UID& uid, unsigned char feedId);
    int FindVideoWindow(const UID& uid) { return FindVideoWindow(uid, 0); }
    int FindMainWindowByAccount(const std::string& accountName);
    std::vector<int> GetUserWindowHandles(const UID& uid);
    // Every window of every user of that account on the default user domain.
    std::vector<int> GetAccountWindowHandles(const std::string& accountName);
    std::map<int, WindowEntry> GetUserWindows(const UID& uid);
    UID GetUserOfWindow(int handle);
    bool FindFeedOfWindow(int handle, UID* uid, unsigned char* feedId);
    bool RemoveWindow(int handle);
    // A remote window's video area took this height (Qt thread): the bridge is asked for the
    // feed at 1.2 times it.
    void OnVideoWindowResized(int handle, int height);

    // Opens and shows the signed-in user's main camera window and a window for each other
    // camera that runs; nothing before sign-in.
    void RestoreLocalVideoWindows();

    void CloseVideoWindow(const UID& uid, unsigned char feedId);
    void CloseVideoWindowByHandle(int handle);
    void CloseLocalAuxWindows();
    void CloseUserWindows(const UID& uid);
    void CloseWindowsOfAccount(const std::string& accountName);

    // A local camera's label changed: its window takes the new title.
    bool OnCameraFeedLabelChanged(unsigned char feedId);

    void InitObservers();
    std::shared_ptr<VideoWindowServiceJitsiMeetObserver> JitsiObserver() const { return JitsiObserver_; }
    static std::shared_ptr<VideoWindowServiceTransportWebRTCEchoObserver> EchoObserver();

    // The meeting window's gallery was laid out (Qt thread): the view's size, its tiles with
    // their rectangles, and how far it is scrolled. The tiles are marked visible against the
    // part on screen and the bridge is asked for each visible feed at its tile's height.
    void UpdateVideoLayout(int width, int height, std::vector<VideoWindowLayoutRecord> tiles, int scrollOffset);
    // The gallery scrolled: the tiles are marked and the constraints asked again.
    void SetVideoLayoutScroll(int scrollOffset);
    std::vector<VideoWindowLayoutRecord> GetVideoLayoutTiles();

    // The meeting window's layout: its videos arranged in the visible size of its video area
    // (which may grow so that the area scrolls). Returns the main video's height.
    int ArrangeMeetingVideos(int& width, int& height, std::vector<MeetingVideoItem>& items, bool pictureInPicture);

private:
    friend class ZumiService<ZumiVideoWindowService>;
    ZumiVideoWindowService() = default;
    using Table = std::vector<std::pair<UID, UserWindows>>;
    Table::iterator FindUser(const UID& uid);
    UserWindows& GetOrAddUser(const UID& uid);

    std::shared_mutex WindowTableLock;
    Table WindowTable;
    // Heights reported while a window was still being made (its handle not yet in the table);
    // taken when it is registered.
    std::mutex EarlyHeightsLock;
    std::map<int, int> EarlyHeights;
    std::shared_ptr<VideoWindowServiceJitsiMeetObserver> JitsiObserver_;
    // The local cameras' labels: their windows' titles follow.
    EventConnection FeedLabelConnection_;

    std::mutex layoutLock_;
    int layoutWidth_ = 0, layoutHeight_ = 0, layoutScroll_ = 0;
    std::vector<VideoWindowLayoutRecord> layoutTiles_;
    void p_ApplyVideoLayout(std::unique_lock<std::mutex>& lock);

    std::mutex arrangeLock_;
    // Ordered by the conference's speakers: the recent dominant ones and the current one.
    MeetingVideoArranger arranger_{ConferenceSpeakers};
    static MeetingVideoArranger::Speakers ConferenceSpeakers();
    int arrangedMainHeight_ = 0;
};
