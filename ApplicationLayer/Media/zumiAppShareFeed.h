#pragma once
// The send feed of one shared window (or the desktop): its capture input feeds the pipe while
// the feed runs, and the window stands in the shared-window registry for the feed's life.
#include <functional>
#include <memory>

#include "Tools/DesignPatterns/RegisteredHooks.h"

#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "MediaService/Inputs/zumiAppshareInput.h"

// The UI's side of a share's life: told from the feed's construction and destruction, on the
// media manager's thread. Empty entries are skipped.
struct AppShareFeedNotices : RegisteredHooks<AppShareFeedNotices> {
    std::function<void(unsigned long window, unsigned char feedId)> opened;
    std::function<void(unsigned long window, unsigned char feedId)> closed;

    ZUMI_SLOTS(AppShareFeedNotices, opened, closed)
};

class AppShareFeed : public ZumiVideoSendFeed {
public:
    AppShareFeed(int feedId, unsigned long window);
    ~AppShareFeed() override;

    void Start() override;
    void Stop() override;
    // The capture rate follows the fastest channel.
    void SetTargetFPS(int channel, double fps) override;

    unsigned long Window() const { return window_; }
    const std::shared_ptr<ZumiAppshareInput>& Input() const { return input_; }

private:
    unsigned long window_;
    std::shared_ptr<ZumiAppshareInput> input_;
};

// Capture inputs show in the variables window ("-vars") from here on; the window's service
// ignores them while it is off.
void ZumiInstallCaptureDebugVars();
