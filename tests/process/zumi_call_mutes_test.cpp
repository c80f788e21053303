// What a person in a call changes with his call windows, and what the other side then sees
// and hears, between two real zumi on one desktop of the test's own (alice calls, bob answers
// with a click): alice's camera box shows the camera-off look in her own window and in bob's
// window of her, and unmuted her picture moves again;
// her microphone box leaves bob's speaker and his meter of her flat while her tone plays on, and
// his window of her shows her microphone-off mark; a mute and an unmute made through the local
// API show in her own window's Mic box and mark;
// bob's volume slider for alice, dragged with the pointer, lowers what his speaker carries of
// her by the slider's gain. Pictures of each state go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "process/CallWindowsRig.h"
#include "support/ApiStream.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// bob's ring (440 and 480 Hz) still plays on his speaker as he answers, well before any of her
// audio reaches him: alice's microphone has a tone no alert sound has, and bob hears her only
// when her tone is all his speaker plays.
constexpr int kMutesAliceTone = 590;
constexpr int kMutesBobTone = 660;

// The share of a window picture's pixels that are the SMPTE bars' yellow: alice's live
// picture has a whole bar of it, the camera-off look none.
double CallMutesYellowShare(const std::string& display, const std::string& entry) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!CallWindowPicture(entry, x, y, w, h) || w < 20 || h < 20) return -1;
    const QImage picture = GrabScreen(display, x, y, w, h);
    if (picture.isNull()) return -1;
    long yellow = 0, all = 0;
    for (int py = 0; py < picture.height(); py += 2)
        for (int px = 0; px < picture.width(); px += 2, ++all) {
            const QColor c = picture.pixelColor(px, py);
            if (c.red() > 150 && c.green() > 150 && c.blue() < 90) ++yellow;
        }
    return all ? double(yellow) / double(all) : -1;
}

// Successive grabs of alice's SMPTE picture in one of bob's windows: its snow patch (bottom
// right of the bars, seen the right way round) changes with every frame while her camera
// sends, and stays the same once it stops. A grab without the bars' yellow is another
// program's window on top, and counts as nothing.
struct CallMutesPictures {
    std::string display;
    long pid;

    std::optional<QImage> Snow(const std::string& entry) const {
        int x = 0, y = 0, w = 0, h = 0;
        if (!CallWindowPicture(entry, x, y, w, h) || w < 40 || h < 40) return std::nullopt;
        // The window holding the picture goes on top of the program's others too.
        RaiseWindowsOf(display, pid, x, y, w, h);
        if (CallMutesYellowShare(display, entry) < 0.05) return std::nullopt;
        return GrabScreen(display, x + w * 78 / 100, y + h * 77 / 100, w * 18 / 100, h * 12 / 100);
    }
    // True once two grabs one after the other differ.
    bool Moving(const std::function<std::string()>& entry, std::chrono::milliseconds limit) const {
        std::optional<QImage> last;
        return zumi_test::WaitUntil([&] {
            auto now = Snow(entry());
            const bool moved = now && last && *now != *last;
            last = now;
            return moved;
        }, limit);
    }
    // True once the entry shows the camera-off look and the picture has none of the bars left.
    bool CameraOff(const std::function<std::string()>& entry, std::chrono::milliseconds limit) const {
        return zumi_test::WaitUntil([&] {
            const std::string now = entry();
            if (now.find(" camera off") == std::string::npos) return false;
            int x = 0, y = 0, w = 0, h = 0;
            if (CallWindowPicture(now, x, y, w, h))
                RaiseWindowsOf(display, pid, x, y, w, h);
            else
                RaiseWindowsOf(display, pid);
            const double yellow = CallMutesYellowShare(display, entry());
            return yellow >= 0 && yellow < 0.01;
        }, limit);
    }
};

// The number after `marker` in `entry` (" meter 0.512"), -1 without it.
double CallMutesNumber(const std::string& entry, const std::string& marker) {
    const size_t at = entry.find(marker);
    double value = -1;
    if (at == std::string::npos || std::sscanf(entry.c_str() + at + marker.size(), "%lf", &value) != 1) return -1;
    return value;
}

// The playout gain of a participant's volume (0 to 60) as the audio engine applies it.
double CallMutesGain(int volume) {
    if (volume < 30) return volume / 30.0;
    return 0.106128 - (1 - std::exp(volume * 0.07474573)) * 0.11285584;
}

// The level of a tone over the last half second a speaker played.
double CallMutesSteadyTone(zumi_test::PulseRig::Recorder& speaker, int frequency) {
    const auto last = speaker.Last(24000);
    return last.size() == 24000 ? zumi_test::GoertzelDbfs(last, frequency) : -120;
}


// The loudest a tone is in any of the last `blocks` 100 ms blocks a speaker played; -120
// before that much was played.
double CallMutesLoudestBlock(zumi_test::PulseRig::Recorder& speaker, int frequency, size_t blocks) {
    const auto last = speaker.Last(4800 * blocks);
    if (last.size() != 4800 * blocks) return -120;
    double loudest = -120;
    for (size_t block = 0; block < blocks; ++block)
        loudest = std::max(loudest, zumi_test::GoertzelDbfs(last.data() + 4800 * block, 4800, frequency, 48000));
    return loudest;
}

// The lines of `log` with `fragment`.
std::string CallMutesLines(const std::string& log, const std::string& fragment) {
    std::string out;
    for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) {
        const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const size_t end = log.find('\n', at);
        out += log.substr(begin, end - begin) + "\n";
        at = end == std::string::npos ? log.size() : end;
        if (at >= log.size()) break;
    }
    return out;
}

TEST(ZumiCallMutes, AlicesCameraBoxShowsTheCameraOffLookInHerWindowAndInBobsWindowOfHer) {
    AnsweredCallWindows call(43, kMutesAliceTone, kMutesBobTone);
    call.Answered();
    if (HasFatalFailure()) return;
    const auto bobSeesAlice = [&] { return CallWindowEntry(call.BobWindows(), call.bobSeesAlice); };
    const auto aliceSelf = [&] { return CallWindowEntry(call.AliceWindows(), " local alice feed 0"); };
    CallMutesPictures bob{call.display, call.bobZumi->Pid()};
    ASSERT_TRUE(bob.Moving(bobSeesAlice, 60s)) << bobSeesAlice();
    KeepScreenshot(call.display, "call-mutes-camera-on.png");

    // alice mutes her camera with the box of her own window: her window shows the camera-off
    // look, and her client tells bob's, whose window of her shows it as well.
    const auto aliceWindows = [&] { return call.AliceWindows(); };
    ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, aliceWindows, " local alice feed 0", " cam unchecked at ", [&] {
        return ReadLog(call.aliceHome.Log()).find("Local video window: camera muted") != std::string::npos;
    })) << call.AliceWindows();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return aliceSelf().find(" camera off") != std::string::npos; }, 30s))
        << aliceSelf();
    // bob's window of her learns it from her client's feed-state message and shows the
    // camera-off look too.
    const auto bobHeard = [&](const std::string& state) {
        return zumi_test::WaitUntil([&] {
            std::string line = NewestLineWith(ReadLog(call.bobHome.Log()), "video feed state of feed 0 from ");
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            return line.find(":alice/") != std::string::npos && line.ends_with(": " + state);
        }, 30s);
    };
    EXPECT_TRUE(bobHeard("muted")) << CallMutesLines(ReadLog(call.bobHome.Log()), "video feed state");
    EXPECT_TRUE(bob.CameraOff(bobSeesAlice, 30s)) << bobSeesAlice();
    KeepScreenshot(call.display, "call-mutes-camera-off.png");

    // Unmuted, her picture moves again in bob's window and her own look goes.
    ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, aliceWindows, " local alice feed 0", " cam checked at ", [&] {
        return ReadLog(call.aliceHome.Log()).find("Local video window: camera on") != std::string::npos;
    })) << call.AliceWindows();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return aliceSelf().find(" camera off") == std::string::npos; }, 30s))
        << aliceSelf();
    EXPECT_TRUE(bobHeard("on")) << CallMutesLines(ReadLog(call.bobHome.Log()), "video feed state");
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobSeesAlice().find(" camera off") == std::string::npos; }, 30s))
        << bobSeesAlice();
    EXPECT_TRUE(bob.Moving(bobSeesAlice, 30s)) << bobSeesAlice();
    KeepScreenshot(call.display, "call-mutes-camera-on-again.png");
    call.Quit();
}

TEST(ZumiCallMutes, AlicesMutedMicrophoneLeavesBobsSpeakerAndMeterFlatWhileHerTonePlays) {
    AnsweredCallWindows call(45, kMutesAliceTone, kMutesBobTone);
    call.Answered();
    if (HasFatalFailure()) return;
    zumi_test::PulseRig::Recorder aliceMic(call.aliceSound, "mic");
    ASSERT_TRUE(aliceMic.Ok());
    const auto bobSeesAlice = [&] { return CallWindowEntry(call.BobWindows(), call.bobSeesAlice); };
    // Only his speaker is waited for: his meter shows her level against the quietest it has
    // seen of her, so a tone that reaches it steady from its first look shows next to nothing
    // (a voice has quiet moments, a test tone none). Muted, both must be flat.
    double hears = -120, whole = -120, meter = -1;
    ASSERT_TRUE(zumi_test::PulseEventually([&] {
        hears = zumi_test::RecentToneDbfs(*call.bobSpeaker, kMutesAliceTone);
        whole = zumi_test::RecentLevelDbfs(*call.bobSpeaker);
        return hears > -45 && hears > whole - 3;
    }, 60s)) << "bob hears " << hears << " dBFS of " << whole << " dBFS\n" << bobSeesAlice();
    EXPECT_EQ(bobSeesAlice().find(" mic off mark"), std::string::npos) << bobSeesAlice();
    KeepScreenshot(call.display, "call-mutes-mic-on.png");

    ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, [&] { return call.AliceWindows(); }, " local alice feed 0",
                               " mic unchecked at ", [&] {
                                   return ReadLog(call.aliceHome.Log()).find("Local video window: microphone muted") !=
                                          std::string::npos;
                               }))
        << call.AliceWindows();
    // Her own window marks her microphone off.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(call.AliceWindows(), " local alice feed 0").find(" mic off mark") != std::string::npos; },
        30s))
        << call.AliceWindows();
    // Her client tells bob's: his window of her shows her microphone-off mark.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobSeesAlice().find(" mic off mark") != std::string::npos; }, 30s))
        << bobSeesAlice();
    // His speaker goes flat, and stays flat for two whole seconds more while her microphone
    // plays its tone on. Flat means half a second without her tone: on a busy machine his
    // speaker can run dry for a moment while her audio from before the press is still on its
    // way, and then plays it.
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        hears = CallMutesLoudestBlock(*call.bobSpeaker, kMutesAliceTone, 5);
        return hears < -60;
    }, 30s)) << "bob hears " << hears << " dBFS\n" << bobSeesAlice();
    const size_t from = call.bobSpeaker->Count();
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return call.bobSpeaker->Count() >= from + 48000; }, 30s));
    // His meter draws her level over its last 13 ticks (1.3 s) against the quietest it has seen
    // of her: it is flat once the ticks from before her mute have left it (the codec's fading
    // tail, the quietest yet, can lift those on their way out), and from then on it stays flat.
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        meter = CallMutesNumber(bobSeesAlice(), " meter ");
        return meter >= 0 && meter < 0.02;
    }, 30s)) << meter << "\n" << bobSeesAlice();
    const size_t watched = call.bobSpeaker->Count();
    std::string lifted;
    ASSERT_TRUE(zumi_test::PulseEventually([&] {
        const std::string entry = bobSeesAlice();
        meter = CallMutesNumber(entry, " meter ");
        if (!(meter >= 0 && meter < 0.02) && lifted.empty()) lifted = entry;
        return call.bobSpeaker->Count() >= std::max(watched, from + 48000) + 48000;
    }, 30s));
    EXPECT_EQ(lifted, "");
    const auto played = call.bobSpeaker->All();
    for (size_t block = from; block + 4800 <= played.size(); block += 4800)
        EXPECT_LT(zumi_test::GoertzelDbfs(played.data() + block, 4800, kMutesAliceTone, 48000), -60) << block - from;
    EXPECT_GT(zumi_test::RecentToneDbfs(aliceMic, kMutesAliceTone), -30);
    KeepScreenshot(call.display, "call-mutes-mic-off.png");
    call.Quit();
}

// A mute made away from her window, by a local program through the local API: her own
// window's Mic box and microphone-off mark follow it, and its unmute clears them; her click on
// the box then mutes (the box shows what the microphone does, so a click never sends the
// opposite of what she sees).
TEST(ZumiCallMutes, AMuteThroughTheLocalApiShowsInHerOwnWindowsMicBoxAndItsUnmuteClearsIt) {
    AnsweredCallWindows call(81, kMutesAliceTone, kMutesBobTone);
    call.aliceArguments = {"-tcp_api"};
    call.Answered();
    if (HasFatalFailure()) return;
    const auto own = [&] { return CallWindowEntry(call.AliceWindows(), " local alice feed 0"); };
    // The control: as the call starts her box is unchecked and no mark shows.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return own().find(" mic unchecked at ") != std::string::npos; }, 30s))
        << call.AliceWindows();
    EXPECT_EQ(own().find(" mic off mark"), std::string::npos) << own();
    const int apiPort = std::atoi(ReadFile(call.aliceHome.Data(".app_port")).c_str());
    std::unique_ptr<zumi_test::ApiStream> api;
    const auto command = [&](bool mute) {
        return zumi_test::ApiCommandOnPort(api, apiPort, std::string(R"({"type":"command","command":"set audio","mute":)") +
                                                             (mute ? "true" : "false") + "}");
    };
    for (const bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "muted through the local API" : "unmuted through the local API");
        ASSERT_TRUE(command(mute));
        EXPECT_TRUE(zumi_test::WaitUntil([&] {
            const std::string entry = own();
            return entry.find(mute ? " mic checked at " : " mic unchecked at ") != std::string::npos &&
                   (entry.find(" mic off mark") != std::string::npos) == mute;
        }, 30s)) << own();
        KeepScreenshot(call.display, mute ? "call-mutes-api-muted.png" : "call-mutes-api-unmuted.png");
    }
    ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, [&] { return call.AliceWindows(); }, " local alice feed 0",
                                 " mic unchecked at ", [&] {
                                     return ReadLog(call.aliceHome.Log()).find("Local video window: microphone muted") !=
                                            std::string::npos;
                                 }))
        << call.AliceWindows();
    call.Quit();
}

TEST(ZumiCallMutes, BobsVolumeSliderForAliceLowersWhatHisSpeakerCarriesOfHerByItsGain) {
    AnsweredCallWindows call(47, kMutesAliceTone, kMutesBobTone);
    call.Answered();
    if (HasFatalFailure()) return;
    const auto bobSeesAlice = [&] { return CallWindowEntry(call.BobWindows(), call.bobSeesAlice); };
    std::string levels;
    ASSERT_TRUE(call.BothHearEachOther(60s, levels)) << levels;
    // The level before, once it holds steady: two half seconds one after the other within 1 dB
    // (the sender's gain control settles first).
    double before = -120, previous = -200;
    ASSERT_TRUE(zumi_test::PulseEventually([&] {
        const size_t from = call.bobSpeaker->Count();
        if (!zumi_test::PulseEventually([&] { return call.bobSpeaker->Count() >= from + 24000; }, 10s)) return false;
        previous = before;
        before = CallMutesSteadyTone(*call.bobSpeaker, kMutesAliceTone);
        return before > -45 && std::fabs(before - previous) < 1;
    }, 60s)) << previous << " then " << before;
    const int volumeBefore = int(CallMutesNumber(bobSeesAlice(), " volume "));
    ASSERT_GT(volumeBefore, 20) << bobSeesAlice();

    // bob drags the slider's handle a sixth of the way up from its lowest end.
    int hx = 0, hy = 0, lx = 0, ly = 0, tx = 0, ty = 0;
    ASSERT_TRUE(PointAfter(bobSeesAlice(), " handle at ", hx, hy) && PointAfter(bobSeesAlice(), " lowest at ", lx, ly) &&
                PointAfter(bobSeesAlice(), " highest at ", tx, ty))
        << bobSeesAlice();
    // A press that lands while the other program's window is still on top moves nothing:
    // the drag is tried again, a few times at most.
    int volume = -1;
    for (int attempt = 0; attempt < 3 && !(volume >= 0 && volume < volumeBefore); ++attempt) {
        RaiseWindowsOf(call.display, call.bobZumi->Pid());
        ASSERT_TRUE(DragPointer(call.display, hx, hy, lx + (tx - lx) / 6, ly));
        zumi_test::WaitUntil(
            [&] {
                volume = int(CallMutesNumber(bobSeesAlice(), " volume "));
                return volume >= 0 && volume < volumeBefore;
            },
            10s);
    }
    ASSERT_TRUE(volume >= 0 && volume < volumeBefore) << bobSeesAlice();
    ASSERT_TRUE(WaitForText(call.bobHome.Log(), "setVolume: " + std::to_string(volume), 30s)) << bobSeesAlice();

    // His speaker carries her tone lower by the gain the slider now gives, within a few dB.
    const double expected = volume == 0 ? -200 : before + 20 * std::log10(CallMutesGain(volume) / CallMutesGain(volumeBefore));
    double after = before;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        after = CallMutesSteadyTone(*call.bobSpeaker, kMutesAliceTone);
        return volume == 0 ? after < -60 : std::fabs(after - expected) < 3;
    }, 30s)) << "volume " << volumeBefore << " -> " << volume << ": " << before << " dBFS -> " << after
             << " dBFS, expected " << expected << "\n" << CallMutesLines(call.BobLog(), "olume");
    KeepScreenshot(call.display, "call-mutes-volume-lowered.png");
    call.Quit();
}

}  // namespace
