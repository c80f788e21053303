#pragma once
// What the call-window tests through the real program share: reading the call-request
// stanzas, pressing a control a watcher line names, a user's camera pattern and sound server,
// and stopping the programs cleanly.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"

namespace zumiproc {

inline constexpr const char* kCallRequestNs = "zumi:call-request:2";

// The text of `parent`'s child `name`, "<missing>" without it.
inline std::string CallChild(const gloox::Tag& parent, const std::string& name) {
    const gloox::Tag* c = parent.findChild(name);
    return c ? c->cdata() : std::string("<missing>");
}

// The entry of a "Video windows:" line that starts with `who` (" remote bob feed 0").
inline std::string CallWindowEntry(const std::string& line, const std::string& who) {
    const size_t at = line.find(who);
    if (at == std::string::npos) return {};
    const size_t end = line.find(';', at);
    return line.substr(at, end == std::string::npos ? end : end - at);
}

// Moves the pointer to the point after `marker` in `line` and clicks there.
inline bool ClickWhere(const std::string& display, const std::string& line, const std::string& marker) {
    int x = 0, y = 0;
    return PointAfter(line, marker, x, y) && MovePointerTo(display, x, y) && ClickPointer(display);
}

// A user's zumi on the desktop: a test-pattern camera, his call windows in a row of their own
// from `windowsAt`, and with `sound` his own sound server's speaker and microphone.
inline std::vector<std::string> CallWindowsEnvironment(SignedInDesktop& desktop, XmppSignInService& service, int slot,
                                                       const Home& home, const std::string& pattern,
                                                       const std::string& windowsAt,
                                                       const zumi_test::PulseRig* sound = nullptr,
                                                       std::vector<std::string> extra = {}) {
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")" + pattern +
                   R"("}}})");
    extra.push_back("ZUMI_TEST_VIDEO_WINDOWS=" + windowsAt);
    if (sound)
        extra.insert(extra.end(), {"PULSE_SERVER=" + sound->Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    return desktop.Environment(service, slot, extra);
}

// A user's own sound server with a speaker and a microphone playing `tone`.
inline bool CallWindowsSound(zumi_test::PulseRig& rig, int tone) {
    return rig.Start(false) && rig.AddNullSink("speaker") >= 0 && rig.AddSineSource("mic", tone) >= 0 &&
           rig.SetDefaultSink("speaker") && rig.SetDefaultSource("mic");
}

// The level of the last tenth of a second a speaker played.
inline double CallWindowsLevel(zumi_test::PulseRig::Recorder& speaker) {
    const auto last = speaker.Last(4800);
    return last.size() == 4800 ? zumi_test::RmsDbfs(last.data(), last.size()) : -120;
}

// Stops each program as the desktop session would and expects a clean exit.
inline void StopCallWindowsZumis(std::initializer_list<Child*> zumis) {
    for (Child* zumi : zumis) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(std::chrono::seconds(60));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
}

}  // namespace zumiproc
