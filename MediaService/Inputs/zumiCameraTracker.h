#pragma once
// Keeps a pan-tilt-zoom camera pointed at a region the user marked on the local picture: a
// CSRT tracker follows the region frame by frame, and its position and size become pan,
// tilt and zoom speeds. Speeds go to the camera only when a direction starts, stops or turns.
// Regions are fractions of the picture, so the tracker may work on a smaller copy of a large
// one.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "MediaService/Inputs/zumiCameraControl.h"
#include "UIAbstraction/IUIQueryInterface.h"

class ZumiVideoSample;
struct ZumiTrackerImplObj;

class ZumiCameraTracker {
public:
    using Command = std::map<EPTZMotion, float>;
    // The widest picture the tracker works on: CSRT's time grows with the pixels and it runs
    // on the capture thread; on 640-wide pictures it took about 47 ms a frame, more than a
    // 30 fps frame interval.
    static constexpr int kMaxTrackingWidth = 320;

    ZumiCameraTracker(std::function<void(const Command&)> move, std::function<bool(const Command&)> canMove,
                      std::function<float()> zoom);
    ~ZumiCameraTracker();

    // False for a picture it cannot read or a region under one pixel either way.
    bool Initialize(const ZumiVideoSample& sample, const tagRectF& region);
    // False when the object is lost; `region` is the one found otherwise.
    bool Update(const ZumiVideoSample& sample, tagRectF& region);
    void Stop();

    // The speeds for an object found at `region` with the camera's zoom at `zoom` (0..1).
    static Command CommandFor(const tagRectF& region, float zoom);
    // Whether `next` turns, starts or stops an axis against `last`.
    static bool Changed(const Command& last, const Command& next);

    tagRectF Region;

private:
    std::shared_ptr<ZumiTrackerImplObj> Impl;
    std::function<void(const Command&)> move_;
    std::function<bool(const Command&)> canMove_;
    std::function<float()> zoom_;
    Command LastCommand;
    std::mutex MoveLock;
    bool Stopped = false;
};
