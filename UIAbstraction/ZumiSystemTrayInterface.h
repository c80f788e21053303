#pragma once
// The tray operations the core and the UI use. The tray registers its object here while it
// runs; without one, callers skip the tray. The main window's close button hides the window
// only while the tray's icon is shown and can bring it back, and otherwise minimises it, so
// the window can always be found again. Any thread may call, unless noted.
#include <atomic>
#include <memory>
#include <string>

// Icon resources of the tray.
constexpr int kTrayIconOnline = 101;
constexpr int kTrayIconBusy = 413;  // also "in a call"
constexpr int kTrayIconOffline = 414;
constexpr int kTrayIconUpdate = 455;  // online, an update waits

// Local presence values.
constexpr int kStatusOnline = 1;
constexpr int kStatusInCall = 4;
constexpr int kStatusInvisible = 5;
constexpr int kStatusBusy = 7;

class ZumiSystemTrayInterface {
public:
    virtual ~ZumiSystemTrayInterface() = default;
    // The tray shows "Zumi: " before the text; a text too long for the desktop is shortened.
    virtual bool SetTooltipText(const std::string& text) = 0;
    // A notification titled "Zumi message" without a click target.
    virtual void ShowBalloon(const std::string& text) = 0;
    // False for an icon resource the tray does not have.
    virtual bool SetIcon(int iconResource) = 0;
    // Publishes the user's presence to the network and shows it.
    virtual void SetStatus(int localStatus) = 0;
    // Qt thread: the desktop shows the icon (it has a notification area).
    virtual bool IconShown() const { return true; }
};

// The running tray, or null.
std::shared_ptr<ZumiSystemTrayInterface> SystemTray();
void SetSystemTray(std::shared_ptr<ZumiSystemTrayInterface> tray);

// The presence the tray last set (online at start); read by the background worker.
extern std::atomic<int> gTrayLocalStatus;
// An installer for a newer version is ready; the tray's icon, tooltip and menu show it.
extern std::atomic<bool> gUpdateDownloaded;
