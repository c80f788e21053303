#pragma once
// How the network reaches the WebRTC engine, which is built elsewhere (the media stack is
// not linked into the network library). The program registers both steps at start.
#include <functional>

struct ZumiWebrtcEngineHooks {
    std::function<void()> init;     // from the first network object's constructor
    std::function<void()> cleanup;  // from the network manager's shutdown step

    static ZumiWebrtcEngineHooks Get();
    static void Set(ZumiWebrtcEngineHooks hooks);
};
