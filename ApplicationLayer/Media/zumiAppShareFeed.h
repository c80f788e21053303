#pragma once
// The send feed of one shared window (or the desktop): its capture input feeds the pipe while
// the feed runs, and the window stands in the shared-window registry for the feed's life.
#include <memory>

#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "MediaService/Inputs/zumiAppshareInput.h"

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
