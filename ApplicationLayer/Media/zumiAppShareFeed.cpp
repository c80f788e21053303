/*
 * Ties one screen share to its capture input: construction creates the input, points it at the
 * window and registers the window under the feed id, and destruction undoes this. In between,
 * Start and Stop attach and detach the inherited pipe as the input's sink, after the base feed's
 * own start or stop. If the factory yields no ZumiAppshareInput, input_ stays null and the feed
 * registers and notifies but captures nothing.
 */
#include "ApplicationLayer/Media/zumiAppShareFeed.h"

#include <algorithm>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"

AppShareFeed::AppShareFeed(int feedId, unsigned long window) : ZumiVideoSendFeed(feedId, kFeedTypeScreenShare), window_(window) {
    input_ = std::dynamic_pointer_cast<ZumiAppshareInput>(ZumiAppshareInputFactory::Instance()->Create());
    if (input_) input_->SetSharedWnd(window);
    RegisterSharedWindow(static_cast<int>(window), static_cast<unsigned char>(feedId));
    if (const auto opened = AppShareFeedNotices::Get().opened) opened(window, static_cast<unsigned char>(feedId));
}

AppShareFeed::~AppShareFeed() {
    if (input_) {
        // The input was given a raw pointer to the pipe, which belongs to the base class and goes
        // after this body, so it is detached here even if Stop was never called.
        input_->RemoveSink(pipe_.get());
        input_->Stop();
    }
    UnregisterSharedWindow(static_cast<int>(window_));
    input_.reset();
    if (const auto closed = AppShareFeedNotices::Get().closed) closed(window_, static_cast<unsigned char>(FeedId()));
}

void AppShareFeed::Start() {
    ZumiVideoSendFeed::Start();
    if (!input_) return;
    input_->AddSink(pipe_.get());
    input_->Start();
}

void AppShareFeed::Stop() {
    ZumiVideoSendFeed::Stop();
    if (!input_) return;
    input_->Stop();
    input_->RemoveSink(pipe_.get());
}

void AppShareFeed::SetTargetFPS(int channel, double fps) {
    ZumiVideoSendFeed::SetTargetFPS(channel, fps);
    if (!input_) return;
    // One input serves all channels, so the highest request wins and the default is the floor:
    // with a default of 10, requests of 5 and 15 give 15.
    double rate = DefaultTargetFPS();
    for (const auto& [number, control] : fpsControls_)
        if (control) rate = std::max(rate, control->TargetFPS());
    input_->SetFps(static_cast<float>(rate));
}

void ZumiInstallCaptureDebugVars() {
    ZumiCaptureDebugVars vars;
    vars.registerObject = [](const void* object, const std::string& className, const std::string& category) {
        ZumiVarsService::Instance()->RegisterObject(object, className, category);
    };
    vars.unregisterObject = [](const void* object) { ZumiVarsService::Instance()->UnregisterObject(object); };
    ZumiCaptureDebugVars::Set(std::move(vars));
}
