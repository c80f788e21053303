/*
 * Passes each video window call on to the one registered UI object. A forwarder takes its own
 * shared_ptr to that object under a mutex and makes the call after the mutex is released, so a
 * creation that blocks does not hold up calls from other threads. An object that is replaced
 * meanwhile stays alive until the running call is over.
 */
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"

#include <mutex>

namespace zumiVideoUI {

namespace {

// Made on first use, so it exists even for a registration during another file's static
// initialisation.
std::mutex& VideoUILock() {
    static std::mutex lock;
    return lock;
}

// Hands out the slot itself, unlocked: the caller must hold VideoUILock for as long as it uses the
// reference.
std::shared_ptr<IZumiVideoWindowUI>& VideoUISlot() {
    static std::shared_ptr<IZumiVideoWindowUI> ui;
    return ui;
}

}  // namespace

void SetVideoWindowUI(std::shared_ptr<IZumiVideoWindowUI> ui) {
    std::lock_guard<std::mutex> g(VideoUILock());
    VideoUISlot() = std::move(ui);
}

std::shared_ptr<IZumiVideoWindowUI> GetVideoWindowUI() {
    std::lock_guard<std::mutex> g(VideoUILock());
    return VideoUISlot();
}

int CreateVideoWindow(const UID& uid, unsigned char feedId, int width, int height, FeedType_t feedType, bool pinned) {
    auto ui = GetVideoWindowUI();
    return ui ? ui->CreateVideoWindow(uid, feedId, width, height, feedType, pinned) : -1;
}

void SetWindowTitle(int handle, const std::string& title) {
    if (auto ui = GetVideoWindowUI()) ui->SetWindowTitle(handle, title);
}

void CloseWindow(int handle) {
    if (auto ui = GetVideoWindowUI()) ui->CloseWindow(handle);
}

void ShowVideoWindow(int handle, bool forceForeground) {
    if (auto ui = GetVideoWindowUI()) ui->ShowVideoWindow(handle, forceForeground);
}

void SizeWindowFromVideo(int handle, FeedType_t feedType, int width, int height) {
    if (auto ui = GetVideoWindowUI()) ui->SizeWindowFromVideo(handle, feedType, width, height);
}

void DrawVideoSample(int handle, const ZumiVideoSample& sample, bool mirror) {
    if (auto ui = GetVideoWindowUI()) ui->DrawVideoSample(handle, sample, mirror);
}

void SetPTZCameraConnected(int handle, const UID& uid, bool ptz) {
    if (auto ui = GetVideoWindowUI()) ui->SetPTZCameraConnected(handle, uid, ptz);
}

void SetWindowHostStatus(int handle, bool host) {
    if (auto ui = GetVideoWindowUI()) ui->SetWindowHostStatus(handle, host);
}

void OnVideoFeedMuteChanged(int handle, bool muted) {
    if (auto ui = GetVideoWindowUI()) ui->OnVideoFeedMuteChanged(handle, muted);
}

}  // namespace zumiVideoUI
