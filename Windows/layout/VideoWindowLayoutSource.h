#pragma once
// The layout manager's view of the toolkit's video windows, and the wiring that lets the
// windows and the core's video window calls reach the manager: a shown or undocked window
// is placed, a known video size sizes its window, and the windows' layout shortcuts retile
// or bring back the saved arrangement.
#include <map>
#include <mutex>

#include "Windows/layout/ZumiLayoutWindows.h"

// Every registered window of the Qt thread service that answers as a video window.
// Qt thread only, except where noted.
class QtVideoWindowLayoutSource : public ZumiLayoutWindowSource {
public:
    std::vector<LayoutWindowEntry> VideoWindows() override;
    std::optional<QSize> VideoSize(int id) override;
    void SetMerged(int id, bool merged) override;
    bool IsSizeInitialised(int id) override;
    void MarkSizeInitialised(int id, int width, int height) override;
    std::optional<QSize> VideoAreaSize(int id) override;
    // Any thread: the video size the core gives for a window, until its frames tell.
    void NoteVideoSize(int id, int width, int height);

private:
    std::mutex lock_;
    std::map<int, QSize> initialised_;  // window id -> the size given from the real video
    std::map<int, QSize> videoSizes_;   // window id -> the video's size as the core gave it
};

// Hands the manager the windows' side and fills the video windows' and the core calls'
// hooks with it. Called once the layout manager runs; the hooks look the manager up on
// each call, so a stopped manager makes them do nothing.
void RegisterVideoWindowLayout();
