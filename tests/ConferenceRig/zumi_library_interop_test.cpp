// Meetings with an independent client: the open-source conference client library
// (lib-jitsi-meet's prebuilt build from npm) on Debian's Chromium, headless, with its fake
// camera (a green picture with a turning pie) and a 660 Hz microphone, signs in through the
// rig's Prosody WebSocket, asks the stand-in's focus for the conference and meets zumi on its
// bridge; zumi runs on the test's X server with a blue test camera and 440 Hz on its
// microphone. Each side is read from its own end: zumi's windows and speaker, the library's
// own events and its page's readings of each remote participant's picture and tone.
//
// Two library participants meet through the stand-in alone first (the rig's relaying of their
// sources and SSRC groups), then zumi and the library, in both join orders: each lists the
// other; each sees and hears the other; mutes go both ways as the other side reads them (the
// library's as zumi's window marks them, zumi's as the library lists it); the dominant speaker
// follows who speaks, at each side; zumi's direct call, when the nicks make it the caller, is
// declined by the library (its direct mode off) and not offered again for a minute, each run
// with each side the caller (the library's room nick drawn low or high); the library leaves and
// zumi closes its window. Then chat both ways with zumi's in-call chat; the user's own program
// meeting the library; the library's direct mode, whose call carries the media both ways
// whichever side places it; the library joining muted, with its camera off or without one; its
// screen share in zumi's share viewer; its video forwarded under its endpoint in zumi's last N;
// its mute of zumi refused unless it moderates; and a meeting entered by answering a call, left,
// in Recent Calls with its length and without a "Missed call" pop-up. zumi's Mic box clicks are
// timed from the click to the library's own reading. Logs, the stand-in's record and screenshots go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include "ConferenceRig/RecentCallsView.h"
#include "conference-rig/ConferenceRig.h"
#include "process/BrowserPeer.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"

namespace conference_bridge_test {
bool QuietMicrophone(zumi_test::PulseRig& sound);
std::vector<std::string> SoundEnvironment(const zumi_test::PulseRig& sound);
}  // namespace conference_bridge_test
namespace in_call_chat_test {
bool StrikeText(const std::string& display, const std::string& text);
}  // namespace in_call_chat_test

namespace library_interop_test {

using namespace std::chrono_literals;
using namespace zumiproc;

constexpr int kZumiTone = 440;
constexpr int kLibraryTone = 660;

// A library participant in the rig's room: its page, its readings.
class Library {
public:
    struct Options {
        std::string user;
        std::string displayName;
        int tone = kLibraryTone;
        int listensFor = kZumiTone;
        bool p2p = false;
        bool startAudioMuted = false;
        bool startVideoMuted = false;
        bool camera = true;  // false: the page has a microphone alone
        std::string room;  // the room's local part; empty: joins on the "join" command
        std::string nick;  // "low" or "high": its room nick sorts before or after any other
        std::string preferredCodec;  // "vp9": the library's direct connection prefers VP9
    };
    Library(const Options& o, uint16_t httpPort) : user(o.user) {
        QJsonObject page{{"jid", QString::fromStdString(o.user + "@localhost")},
                         {"password", QString::fromStdString(o.user + "pw")},
                         {"domain", "localhost"},
                         {"muc", "conference.localhost"},
                         {"focus", "focus.localhost"},
                         {"websocket", QString::fromStdString("ws://127.0.0.1:" + std::to_string(httpPort) + "/xmpp-websocket")},
                         {"room", QString::fromStdString(o.room)},
                         {"displayName", QString::fromStdString(o.displayName)},
                         {"p2p", o.p2p},
                         {"startAudioMuted", o.startAudioMuted},
                         {"startVideoMuted", o.startVideoMuted},
                         {"camera", o.camera},
                         {"nick", QString::fromStdString(o.nick)},
                         {"preferredCodec", QString::fromStdString(o.preferredCodec)},
                         {"remoteTone", o.listensFor}};
        peer = std::make_unique<BrowserPeer>(page, o.tone, 600,
                                             std::vector<std::string>{"node_modules/jquery/dist/jquery.min.js", "conference-shim.js",
                                                                      "node_modules/@lyno/lib-jitsi-meet/lib-jitsi-meet.min.js",
                                                                      "conference.js"});
    }
    // Whatever the walk, the page never threw in its track handlers: a bridge offer whose
    // media sections lose every source (no placeholder of the bridge's own) makes the library
    // hand an undefined stream to them once the others' sources go.
    ~Library() {
        InteropKeepText("library-interop-" + user + "-browser.log", peer->Output());
        for (const BrowserEvent& e : peer->Events())
            if ((e.kind == "page-error" || e.kind == "console") && e.data.toString().contains("Cannot destructure"))
                ADD_FAILURE() << user << "'s page: " << e.data.toString().left(400).toStdString();
    }

    const std::string user;
    std::unique_ptr<BrowserPeer> peer;

    std::string MyId() const {
        auto joined = peer->Last("joined");
        return joined ? joined->data.toObject()["id"].toString().toStdString() : std::string();
    }
    // The id of the participant the library lists under display name `name`, or of the only
    // other participant when `name` is empty; empty before it joined and after it left.
    std::string IdOf(const std::string& name = {}) const {
        std::vector<std::string> in;
        for (const auto& e : peer->Events()) {
            const QJsonObject o = e.data.toObject();
            const std::string id = o["id"].toString().toStdString();
            if (e.kind == "user-joined" && (name.empty() || o["name"].toString().toStdString() == name)) in.push_back(id);
            if (e.kind == "display-name" && !name.empty() && o["name"].toString().toStdString() == name) in.push_back(id);
            if (e.kind == "user-left") std::erase(in, id);
        }
        return in.size() == 1 || (!name.empty() && !in.empty()) ? in.back() : std::string();
    }
    QJsonObject Remote(const std::string& id) const { return peer->LastStats()["remotes"].toObject()[QString::fromStdString(id)].toObject(); }
    // The library's active connection's reading: its direct call's while one carries the
    // media, else the newest.
    QJsonObject Active() const {
        const QJsonArray all = peer->LastStats()["connections"].toArray();
        for (const auto& c : all)
            if (c.toObject()["direct"].toBool()) return c.toObject();
        return all.isEmpty() ? QJsonObject() : all.last().toObject();
    }
    // Until the library shows `id`'s picture with frames coming (by `looks`) and hears its tone.
    bool SeesAndHears(const std::string& id, const std::function<bool(const QJsonObject&)>& looks,
                      std::chrono::milliseconds limit, std::string* why) const {
        int first = -1;
        const bool ok = callrig::WaitUntil(
            [&] {
                const QJsonObject r = Remote(id);
                if (r["videoWidth"].toInt() <= 0) return false;
                if (first < 0) first = r["frames"].toInt();
                return r["frames"].toInt() > first + 10 && looks(r) && r["toneDbfs"].toDouble(-120) > -50;
            },
            limit);
        if (!ok && why) *why = QJsonDocument(Remote(id)).toJson(QJsonDocument::Compact).toStdString();
        return ok;
    }
    std::string Diagnostics() const { return peer->Diagnostics(); }
    // Waits for an event of `kind`; the page's end or a failed start ends the wait at once.
    bool WaitFor(const std::string& kind, std::chrono::milliseconds limit) const {
        callrig::WaitUntil([&] { return peer->Has(kind) || peer->Has("driver-end") || peer->Has("conference-failed"); }, limit);
        return peer->Has(kind);
    }
};

// A colour [r, g, b] of the page's reading that is plainly blue (zumi's test camera).
bool PlainlyBlue(const QJsonObject& remote) {
    const QJsonArray c = remote["centre"].toArray();
    return c.size() == 3 && c[2].toInt() > 150 && c[0].toInt() < 90 && c[1].toInt() < 90;
}
// A colour of the page's reading that is plainly red (the user's program's test camera).
bool PlainlyRed(const QJsonObject& remote) {
    const QJsonArray c = remote["centre"].toArray();
    return c.size() == 3 && c[0].toInt() > 150 && c[1].toInt() < 90 && c[2].toInt() < 90;
}
// Chromium's fake camera, read by the page: mostly green.
bool FakeCameraGreen(const QJsonObject& remote) {
    const QJsonArray c = remote["centre"].toArray();
    return c.size() == 3 && c[1].toInt() > 60 && c[1].toInt() > c[0].toInt() * 1.5 && c[1].toInt() > c[2].toInt() * 1.5;
}

// The network the first meeting of a case started in, given back when the last one of it
// ends: each meeting takes the thread into a private network of its own, and a later case of
// the same process (a whole-program run) would otherwise find that one instead of the suite's,
// where the bridge has its address. A meeting made while another lives (one replacing a
// case's default) leaves the thread in the newest one's network.
struct NetworkReturn {
    NetworkReturn() {
        if (Live()++ == 0) Home() = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }
    NetworkReturn(const NetworkReturn&) = delete;
    NetworkReturn& operator=(const NetworkReturn&) = delete;
    ~NetworkReturn() {
        if (--Live() != 0 || Home() < 0) return;
        if (setns(Home(), CLONE_NEWNET) != 0) std::perror("the case's network is not given back");
        close(Home());
        Home() = -1;
    }
    static int& Live() {
        static int live = 0;
        return live;
    }
    static int& Home() {
        static int fd = -1;
        return fd;
    }
};

// The rig with the library's WebSocket on its Prosody.
struct Meeting {
    // `rosters`: the VirtualHost's test_rosters line, for accounts that are each other's contacts.
    // `standInArgs`: the stand-in's options (a bridge that offers retransmission, say).
    explicit Meeting(std::vector<std::string> accounts, const std::string& rosters = {},
                     std::vector<std::string> standInArgs = {})
        : isolated(EnterPrivateNetwork()),
          httpPort(xmpprig::ProsodyServer::FreePort()),
          rig({.accounts = std::move(accounts),
               .standInArgs = std::move(standInArgs),
               .prosodyModules = rosters.empty() ? std::vector<std::string>{"private", "websocket"}
                                                 : std::vector<std::string>{"private", "websocket", "test_rosters"},
               .hostConfig = rosters.empty() ? std::vector<std::string>{} : std::vector<std::string>{rosters},
               // The WebSocket on plain HTTP, on loopback: the connection counts as secure,
               // and the page's origin is not the server's.
               .globalConfig = {"http_ports = { " + std::to_string(httpPort) + " }", "http_interfaces = { \"127.0.0.1\" }",
                                "consider_websocket_secure = true", "cross_domain_websocket = true"}}) {}
    ~Meeting() { InteropKeepText("library-interop-standin.jsonl", zumi_test::ReadFile(rig.folder() + "/standin.jsonl")); }
    // First: given back last, once the rig and everything it started are gone.
    NetworkReturn home;
    // Chromium gathers no candidates on lo: the private network's veth gives it an address.
    std::string isolated;
    uint16_t httpPort;
    confrig::ConferenceRig rig;

    std::unique_ptr<Library> Join(Library::Options o) { return std::make_unique<Library>(o, httpPort); }
};

// zumi in the meeting: on the test's X server (its windows listed in its log), with its own
// sound server whose microphone plays kZumiTone, a blue test camera.
struct Zumi {
    // loopbackOnly: ICE on lo alone (the test build's hook); off, the program gathers on the
    // namespace's own link, as the program users run does.
    Zumi(Meeting& m, SignedInDesktop& desktop, std::vector<std::string> extraArgs, std::vector<std::string> extraEnv,
         bool loopbackOnly = true)
        : service(m.rig.prosody()) {
        ok = conference_bridge_test::QuietMicrophone(sound) &&
             (voice = sound.Load("module-sine", "sink=voice frequency=" + std::to_string(kZumiTone))) >= 0;
        if (!ok) return;
        speaker = std::make_unique<zumi_test::PulseRig::Recorder>(sound, "speaker.monitor");
        home.Write("config/zumi/registry.json",
                   R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue"}}})");
        std::vector<std::string> args = service.Arguments("alice", "alicepw");
        // The resource a user's program makes for itself: the test build's fixed one describes
        // an older client.
        std::erase(args, std::string("-fixed_resource"));
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (loopbackOnly) extraEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
        extraEnv.push_back("ZUMI_TEST_VIDEO_WINDOWS=0,0");
        for (const std::string& v : conference_bridge_test::SoundEnvironment(sound)) extraEnv.push_back(v);
        std::vector<std::string> env = desktop.Environment(service, 44, extraEnv);
        display = desktop.x.display();
        zumi = std::make_unique<Child>(home, args, env);
    }
    ~Zumi() { InteropKeepText("library-interop-zumi.log", Log()); }

    XmppSignInService service;
    zumi_test::PulseRig sound;
    std::unique_ptr<zumi_test::PulseRig::Recorder> speaker;
    Home home;
    std::string display;
    std::unique_ptr<Child> zumi;
    int voice = -1;  // the sine module that speaks into zumi's microphone
    bool ok = false;

    std::string Log() const { return ReadLog(home.Log()); }
    std::string Windows() const { return NewestLineWith(Log(), "Video windows:"); }
    std::string MeetingWindow() const { return NewestLineWith(Log(), "Meeting window:"); }
    std::string Chat() const { return NewestLineWith(Log(), "In-call chat:"); }
    std::string MainWindow() const { return NewestLineWith(Log(), "Main window: page"); }
    std::string Menus() const { return NewestLineWith(Log(), "Menus:"); }
    // Clicks the control after `marker` in the newest `line`, zumi's windows raised first,
    // until `done` holds; three tries at most.
    bool Press(const std::function<std::string()>& line, const std::string& marker, const std::function<bool()>& done) const {
        if (!callrig::WaitUntil([&] { return line().find(marker) != std::string::npos; }, 60s)) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(display, zumi->Pid());
            if (!ClickWhere(display, line(), marker)) return false;
            if (callrig::WaitUntil(done, 10s)) return true;
        }
        return false;
    }
    // Types `text` into the in-call chat's input (focused first) and sends it with Return.
    bool Say(const std::string& text) const {
        return Press([&] { return Chat(); }, "; input at ", [&] { return Chat().find(" focused") != std::string::npos; }) &&
               in_call_chat_test::StrikeText(display, text) && StrikeKey(display, "Return");
    }
    // The window entry of the one remote participant (" remote <who> feed 0"), empty before.
    std::string RemoteWindow() const {
        std::smatch found;
        const std::string line = Windows();
        return std::regex_search(line, found, std::regex(" remote \\S+ feed 0")) ? found[0].str() : std::string();
    }
    // Until zumi's window of the library shows its fake camera's moving green.
    bool ShowsLibrary(std::chrono::milliseconds limit, std::string* why) const {
        double changed = 0;
        QImage last;
        FakeCameraPicture green;
        const bool ok = callrig::WaitUntil(
            [&] {
                int x = 0, y = 0, w = 0, h = 0;
                const std::string window = RemoteWindow();
                if (window.empty() || !CallWindowPicture(CallWindowEntry(Windows(), window), x, y, w, h) || w < 40 || h < 40)
                    return false;
                RaiseWindowsOf(display, zumi->Pid(), x, y, w, h);
                const QImage now = GrabScreen(display, x, y, w, h);
                green = ReadFakeCamera(now);
                changed = std::max(changed, ChangedShare(last, now));
                last = now;
                return green.Matches() && changed > 0.002;
            },
            limit);
        if (!ok && why) *why = green.Text() + ", changed " + std::to_string(changed * 100) + " %\n" + Windows();
        return ok;
    }
    bool Hears(int hz, std::chrono::seconds limit, double* level) const {
        return zumi_test::PulseEventually([&] {
            *level = zumi_test::RecentToneDbfs(*speaker, hz);
            return *level > -50;
        }, limit);
    }
};

// Two library participants meet through the stand-in: each decodes the other's picture and
// hears its tone. The second takes the first's sources in its session-initiate and the first
// the second's by source-add, each video with its retransmission stream: without their FID
// groups the library refuses both ("Duplicate a=msid lines").
TEST(LibraryInterop, TwoLibraryParticipantsMeetThroughTheStandIn) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Meeting m({"ann", "ben"});
    ASSERT_TRUE(m.isolated.empty()) << m.isolated;
    auto ann = m.Join({.user = "ann", .displayName = "Ann", .tone = 660, .listensFor = 550, .room = "libraries"});
    ASSERT_TRUE(ann->WaitFor("joined", 120s)) << ann->Diagnostics() << m.rig.Logs();
    auto ben = m.Join({.user = "ben", .displayName = "Ben", .tone = 550, .listensFor = 660, .room = "libraries"});
    ASSERT_TRUE(ben->WaitFor("joined", 120s)) << ben->Diagnostics();
    std::string annId, benId;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(annId = ben->IdOf("Ann")).empty() && !(benId = ann->IdOf("Ben")).empty(); }, 60s))
        << ann->Diagnostics() << ben->Diagnostics();
    std::string why;
    EXPECT_TRUE(ann->SeesAndHears(benId, FakeCameraGreen, 120s, &why)) << why << "\n" << ann->Diagnostics();
    EXPECT_TRUE(ben->SeesAndHears(annId, FakeCameraGreen, 60s, &why)) << why << "\n" << ben->Diagnostics();
    for (const Library* l : {ann.get(), ben.get()}) {
        EXPECT_FALSE(l->peer->Has("error")) << l->Diagnostics();
        EXPECT_FALSE(l->peer->Has("conference-failed")) << l->Diagnostics();
    }
}

// zumi and the library in one meeting, in both join orders: each lists the other, shows its
// picture and plays its tone; zumi names the library's window as the library names itself.
// Who joins first, and whose room nick comes first (the one that places the direct call).
struct MeetsOrder {
    bool zumiFirst, zumiCalls;
};
class LibraryMeetsZumi : public ::testing::TestWithParam<MeetsOrder> {};

TEST_P(LibraryMeetsZumi, EachSeesAndHearsTheOther) {
    const bool zumiFirst = GetParam().zumiFirst;
    const bool zumiCalls = GetParam().zumiCalls;
    const std::string nick = zumiCalls ? "high" : "low";
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Meeting m({"alice", "lib"});
    ASSERT_TRUE(m.isolated.empty()) << m.isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    std::unique_ptr<Library> lib;
    std::unique_ptr<Zumi> zumi;
    std::string room;
    if (zumiFirst) {
        zumi = std::make_unique<Zumi>(m, desktop, std::vector<std::string>{"-use_media_server", "always"},
                                      std::vector<std::string>{"ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState"});
        ASSERT_TRUE(zumi->ok) << zumi->sound.Error();
        room = m.rig.WaitForConferenceRoom("alice", 240s);
        ASSERT_FALSE(room.empty()) << LastLinesOf(zumi->Log(), 80) << m.rig.Logs();
        lib = m.Join({.user = "lib", .displayName = "Libby", .room = room.substr(0, room.find('@')), .nick = nick});
        ASSERT_TRUE(lib->WaitFor("joined", 120s)) << lib->Diagnostics();
    } else {
        // A room of the name zumi gives its meetings (their link is what a user shares), the
        // library first in it.
        const std::string name = "1798845090551_6c7a2d0e-33b1-4f5e-9a41-0c2b9d4e8f10_jitsi";
        room = name + "@conference.localhost";
        lib = m.Join({.user = "lib", .displayName = "Libby", .room = name, .nick = nick});
        ASSERT_TRUE(lib->WaitFor("joined", 120s)) << lib->Diagnostics() << m.rig.Logs();
        zumi = std::make_unique<Zumi>(m, desktop, std::vector<std::string>{"-use_media_server", "always"},
                                      std::vector<std::string>{"ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                                                               "ZUMI_TEST_MEETING=https://meet.localhost/" + name});
        ASSERT_TRUE(zumi->ok) << zumi->sound.Error();
    }
    // Each lists the other.
    std::string zumiId;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(zumiId = lib->IdOf()).empty(); }, 240s))
        << lib->Diagnostics() << LastLinesOf(zumi->Log(), 80);
    EXPECT_TRUE(callrig::WaitUntil([&] { return zumi->Log().find("[Jitsi Meet] participant") != std::string::npos; }, 120s))
        << LastLinesOf(zumi->Log(), 80);
    // The library shows zumi's blue and hears its tone; zumi shows the library's green and
    // plays its tone.
    // The rest of the walk needs the media: it stops at the first side that lacks them.
    const auto zumiSide = [&] {
        return InteropLinesWith(zumi->Log(), {"[Jitsi Meet]", "Zumi Mesh", "callstate", "Joined meeting"}).substr(0, 60000);
    };
    std::string why;
    ASSERT_TRUE(lib->SeesAndHears(zumiId, PlainlyBlue, 120s, &why)) << why << "\n" << lib->Diagnostics() << zumiSide();
    ASSERT_TRUE(zumi->ShowsLibrary(120s, &why)) << why << zumiSide();
    // The library's is zumi's one remote window: the bridge's own placeholder source in each
    // section of its offer is nobody's picture.
    const std::string windows = zumi->Windows();
    const std::regex remote("(Video windows: |; )remote ");
    const auto remotes = std::distance(std::sregex_iterator(windows.begin(), windows.end(), remote), std::sregex_iterator());
    EXPECT_EQ(remotes, 1) << windows;
    KeepScreenshot(zumi->display, std::string("library-interop-") + (zumiFirst ? "zumi-first" : "library-first") + ".png");
    double level = -120;
    ASSERT_TRUE(zumi->Hears(kLibraryTone, 60s, &level)) << kLibraryTone << " Hz at " << level << " dBFS\n" << zumiSide();

    // Mutes, each read by the other side: the library's microphone and camera as zumi's
    // window of it marks them, zumi's microphone as the library lists it.
    const auto entry = [&] { return CallWindowEntry(zumi->Windows(), zumi->RemoteWindow()); };
    // zumi's window of the library carries the name the library gave the meeting, then the
    // one it renames itself to.
    const auto titled = [&](const std::string& name) {
        return callrig::WaitUntil([&] { return entry().find(" title \"" + name + "\"") != std::string::npos; }, 60s);
    };
    EXPECT_TRUE(titled("Libby")) << entry();
    ASSERT_TRUE(lib->peer->Send("name Liberty"));
    EXPECT_TRUE(titled("Liberty")) << entry();
    const auto marked = [&](const std::string& mark, bool on) {
        return callrig::WaitUntil([&] { return (entry().find(mark) != std::string::npos) == on && !entry().empty(); }, 60s);
    };
    ASSERT_TRUE(lib->peer->Send("mute audio on"));
    EXPECT_TRUE(marked(" mic off mark", true)) << entry();
    ASSERT_TRUE(lib->peer->Send("mute audio off"));
    EXPECT_TRUE(marked(" mic off mark", false)) << entry();
    ASSERT_TRUE(lib->peer->Send("mute video on"));
    EXPECT_TRUE(marked(" camera off", true)) << entry();
    ASSERT_TRUE(lib->peer->Send("mute video off"));
    EXPECT_TRUE(marked(" camera off", false)) << entry();
    const auto libraryReads = [&](const char* what, bool muted) {
        return callrig::WaitUntil([&] { return lib->Remote(zumiId)[what] == QJsonValue(muted); }, 60s);
    };
    EXPECT_TRUE(libraryReads("audioMuted", false)) << lib->Diagnostics();
    // zumi's Mic box, clicked with real input, timed from the click to the library's own event
    // that zumi's microphone track is muted (or no longer).
    for (const bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "muted by the Mic box" : "unmuted by the Mic box");
        const std::string box = mute ? "mic unchecked at " : "mic checked at ";
        ASSERT_TRUE(callrig::WaitUntil([&] { return zumi->Windows().find(box) != std::string::npos; }, 30s)) << zumi->Windows();
        const size_t before = lib->peer->Events("remote-mute").size();
        const auto clickedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(ClickWhere(zumi->display, zumi->Windows(), box)) << zumi->Windows();
        std::chrono::milliseconds took{-1};
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::vector<BrowserEvent> events = lib->peer->Events("remote-mute");
                for (size_t i = before; i < events.size(); ++i) {
                    const QJsonObject o = events[i].data.toObject();
                    if (o["id"].toString().toStdString() == zumiId && o["type"] == "audio" && o["muted"].toBool() == mute) {
                        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clickedAt);
                        return true;
                    }
                }
                return false;
            },
            20s))
            << lib->Diagnostics();
        // Well within a second on a quiet machine; the bound leaves room for two busy cores.
        EXPECT_LE(took, 3s) << "the library read it " << took.count() << " ms after the click";
        // The time read off the run's output, for the bound above.
        std::printf("%s click to the library's event %lld ms\n", mute ? "mute" : "unmute", static_cast<long long>(took.count()));
        EXPECT_TRUE(libraryReads("audioMuted", mute)) << lib->Diagnostics();
    }

    // The dominant speaker: with the library's microphone muted, zumi speaks alone and the
    // library names it; then the library speaks alone and zumi outlines its window.
    ASSERT_TRUE(lib->peer->Send("mute audio on"));
    EXPECT_TRUE(lib->peer->WaitFor("dominant-speaker", [&](const BrowserEvent& e) { return e.data.toString().toStdString() == zumiId; }, 60s))
        << lib->Diagnostics();
    ASSERT_TRUE(lib->peer->Send("mute audio off"));
    ASSERT_TRUE(zumi->sound.Unload(zumi->voice));
    EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(zumi->Log(), std::regex("\\[Jitsi Meet\\] window [0-9]+ of UID\\([0-9a-f]+\\):lib/\\S+ outlined (1|true)")); }, 60s))
        << InteropLinesWith(zumi->Log(), {" outlined "});

    // Alone with the library in the room, zumi offers it a direct call when the nicks make it
    // the caller (asked for once, whatever the presences of the two meanwhile), and none when
    // they make the library the caller; the library, its own direct mode off, declines, and
    // zumi, its media on the bridge all along, offers no other for a minute (presences of the
    // two keep coming meanwhile).
    const auto offers = [&] {
        const std::string call = InteropLinesWith(zumi->Log(), {"sending session initiate to user"});
        return std::count(call.begin(), call.end(), '\n');
    };
    const auto callLines = [&] { return InteropLinesWith(zumi->Log(), {"direct call", "callstate", "session initiate"}); };
    if (zumiCalls)
        EXPECT_TRUE(callrig::WaitUntil([&] { return offers() >= 1; }, 60s)) << callLines();
    EXPECT_FALSE(callrig::WaitUntil([&] { return offers() > (zumiCalls ? 1 : 0); }, 60s)) << callLines();
    const std::string asked = InteropLinesWith(zumi->Log(), {"[Jitsi Meet] direct call to "});
    EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), offers()) << asked << callLines();
    if (zumiCalls)
        EXPECT_NE(zumi->Log().find("END_CAUSE_REMOTE_REJECTED"), std::string::npos)
            << InteropLinesWith(zumi->Log(), {"direct call", "callstate", "Contact Security"});

    // The library leaves: zumi closes its window.
    ASSERT_TRUE(lib->peer->Send("leave"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return zumi->RemoteWindow().empty(); }, 60s)) << zumi->Windows();
    KeepScreenshot(zumi->display, std::string("library-interop-") + (zumiFirst ? "zumi-first" : "library-first") +
                                      (zumiCalls ? "-zumi-calls" : "-library-calls") + "-left.png");
    if (HasFailure())
        std::fprintf(stderr, "===== zumi =====\n%s\n===== library =====\n%s\n", LastLinesOf(zumi->Log(), 150).c_str(),
                     lib->Diagnostics().c_str());
    callrig::Quit(*zumi->zumi);
}

// zumi starts a meeting on the bridge ("-use_media_server" with `mediaServer`, `env` beside)
// and the library joins its room: how the walks below begin.
struct HostedMeeting {
    std::unique_ptr<Meeting> m = std::make_unique<Meeting>(std::vector<std::string>{"alice", "lib"});
    SignedInDesktop desktop;
    std::unique_ptr<Zumi> zumi;
    std::unique_ptr<Library> lib;
    std::string zumiId;  // zumi as the library lists it

    // Empty once both are in and the library lists zumi; else what failed.
    // `page`: the library's options beside its account, name, direct mode and room.
    std::string Open(std::vector<std::string> env, bool p2p, const std::string& mediaServer = "always", Library::Options page = {}) {
        if (!m->isolated.empty()) return m->isolated;
        if (!desktop.Ready()) return "the desktop did not come up";
        env.insert(env.begin(), "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState");
        zumi = std::make_unique<Zumi>(*m, desktop, std::vector<std::string>{"-use_media_server", mediaServer}, env);
        if (!zumi->ok) return zumi->sound.Error();
        const std::string room = m->rig.WaitForConferenceRoom("alice", 240s);
        if (room.empty()) return LastLinesOf(zumi->Log(), 80) + m->rig.Logs();
        // The meeting's conference room: its id and "_jitsi", whether the server is forced or on.
        if (room.find("_jitsi@") == std::string::npos) return "not a meeting's conference room: " + room;
        page.user = "lib";
        page.displayName = "Libby";
        page.p2p = p2p;
        page.room = room.substr(0, room.find('@'));
        lib = m->Join(page);
        if (!lib->WaitFor("joined", 120s)) return lib->Diagnostics();
        if (!callrig::WaitUntil([&] { return !(zumiId = lib->IdOf()).empty(); }, 240s)) return lib->Diagnostics();
        return {};
    }
    // After the walk: both sides' logs when it failed, then zumi quits.
    void Close(bool failed) {
        if (failed)
            std::fprintf(stderr, "===== zumi =====\n%s\n===== library =====\n%s\n", LastLinesOf(zumi->Log(), 150).c_str(),
                         lib->Diagnostics().c_str());
        callrig::Quit(*zumi->zumi);
    }
};

// Chat both ways, zumi in its meeting window (where its in-call chat is): the library's line in
// zumi's in-call chat, the line typed there with real keys among the library's received
// messages, as zumi's (control: neither side shows the other's line before it was sent). The
// media server is on, not forced: a meeting on it has its conference room all the same.
TEST(LibraryInterop, ChatGoesBothWaysBetweenZumisInCallChatAndTheLibrary) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting meeting;
    const std::string failed =
        meeting.Open({"ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_IN_CALL_CONTENT=1", "ZUMI_TEST_MENUS=1"}, false, "on");
    ASSERT_TRUE(failed.empty()) << failed;
    Zumi& zumi = *meeting.zumi;
    Library* lib = meeting.lib.get();
    const std::string& zumiId = meeting.zumiId;
    // The library is the meeting's only other participant: the meeting window's chat button
    // opens zumi's chat with it, and the meeting's chat opens from the main window's menu.
    ASSERT_TRUE(callrig::WaitUntil([&] { return MeetingOthers(zumi.MeetingWindow()) == 1; }, 60s)) << zumi.MeetingWindow();
    ASSERT_TRUE(zumi.Press([&] { return zumi.MeetingWindow(); }, "; chat at ",
                            [&] { return zumi.MainWindow().find("; open chat lib") != std::string::npos; }))
        << zumi.MeetingWindow() << "\n" << zumi.MainWindow();
    ASSERT_TRUE(OpenInCallChatFromMoreOptions(zumi.display, zumi.zumi->Pid(), [&] { return zumi.MainWindow(); },
                                              [&] { return zumi.Menus(); },
                                              [&] { return zumi.Chat().find("In-call chat: shown") != std::string::npos; }))
        << zumi.MainWindow() << "\n" << zumi.Menus() << "\n" << zumi.Chat();
    const auto zumiShows = [&](const std::string& line) { return zumi.Chat().find("text \"" + line + "\"]") != std::string::npos; };
    const auto libraryGot = [&](const std::string& line) {
        for (const BrowserEvent& e : lib->peer->Events("message"))
            if (e.data.toObject()["text"].toString().toStdString() == line && e.data.toObject()["id"].toString().toStdString() == zumiId)
                return true;
        return false;
    };
    EXPECT_FALSE(zumiShows("hello from libby")) << zumi.Chat();
    ASSERT_TRUE(lib->peer->Send("say hello from libby"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return zumiShows("hello from libby"); }, 60s)) << zumi.Chat();
    EXPECT_FALSE(libraryGot("hello from zumi")) << lib->Diagnostics();
    ASSERT_TRUE(zumi.Say("hello from zumi")) << zumi.Chat();
    EXPECT_TRUE(callrig::WaitUntil([&] { return libraryGot("hello from zumi"); }, 60s)) << lib->Diagnostics() << zumi.Chat();
    // zumi's own line stays in its chat, as alice's.
    EXPECT_TRUE(callrig::WaitUntil([&] { return zumi.Chat().find("[alice: ") != std::string::npos; }, 30s)) << zumi.Chat();
    KeepScreenshot(zumi.display, "library-interop-chat.png");
    meeting.Close(HasFailure());
}

// The user's own program in a meeting with the library: bob runs the program users run
// (its picture a red test camera, a 550 Hz tone at its microphone), alice's zumi calls him
// into her meeting on the bridge, and the library joins the room. The library shows bob's
// red and hears his tone (its own readings); bob's speaker plays the library's tone, which it
// did not before the library came (the control, with alice's tone playing all along).
TEST(LibraryInterop, TheUsersOwnProgramMeetsTheLibrary) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Meeting m({"alice", "bob", "lib"}, "test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }");
    ASSERT_TRUE(m.isolated.empty()) << m.isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string domain = m.rig.prosody().domain();
    // alice's zumi, through which bob comes into the meeting.
    // alice calls bob directly too. On loopback alone she would have no pair with him over UDP
    // (his answers to a loopback address leave by his link's interface, to which libnice ties
    // them), and neither offers its TCP candidates on private addresses: she gathers on the
    // namespace's link, as he does.
    Zumi alice(m, desktop, {"-use_media_server", "always"},
               {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"},
               false);
    ASSERT_TRUE(alice.ok) << alice.sound.Error();
    // bob: the user's program, its own sound server, a red test camera; he has signed in
    // before (an account's first sign-in opens the audio and video set-up first). It gathers
    // no candidates on loopback: the bridge offers the namespace's own address beside it.
    constexpr int kBobTone = 550;
    zumi_test::PulseRig bobSound;
    ASSERT_TRUE(bobSound.StartWithSpeakerAndTone(kBobTone))
        << bobSound.Error();
    zumi_test::PulseRig::Recorder bobSpeaker(bobSound, "speaker.monitor");
    ASSERT_TRUE(bobSpeaker.Ok());
    Home bobHome;
    ASSERT_TRUE(bobHome.Write("data/Zumi/config.json", R"({"showFirstTimeUX": false})"));
    ASSERT_TRUE(bobHome.Write("config/zumi/registry.json",
                              R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})"));
    std::vector<std::string> bobArgs = alice.service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    std::vector<std::string> bobEnv = desktop.Environment(alice.service, 43, {});
    bobEnv.insert(bobEnv.end(), {"PULSE_SERVER=" + bobSound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    Child bob(bobHome, bobArgs, bobEnv, {}, Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << LastLinesOf(bobLog(), 80);

    const std::string room = m.rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(alice.Log(), 80) << m.rig.Logs();
    // bob is in the room (the stand-in lists his presence) and hears alice; not the library yet.
    ASSERT_TRUE(m.rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("bob@" + domain) != std::string::npos;
        },
        240s))
        << LastLinesOf(bobLog(), 80) << m.rig.Logs();
    double level = -120;
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return (level = zumi_test::RecentToneDbfs(bobSpeaker, kZumiTone)) > -50; }, 120s))
        << kZumiTone << " Hz at " << level << " dBFS\n" << LastLinesOf(bobLog(), 80);
    // The two have a call of their own and are alone in the conference: with the media server
    // forced, each still sends to the bridge, as each one's own decision says (a control
    // without the forcing, where such a call takes the two off the bridge: the direct-call
    // walk of the conference bridge's tests).
    const auto keepsBroadcasting = [](const std::string& log, const std::string& peer) {
        const std::string calls = InteropLinesWith(log, {"):" + peer + "/"});
        return std::regex_search(calls, std::regex("change callstate from \\S+ to CALL_STATE_ESTABLISHED")) &&
               NewestLineWith(log, "StartWebrtcMediaBroadcast ").find(" 1 (2 in the conference)") != std::string::npos;
    };
    EXPECT_TRUE(callrig::WaitUntil([&] { return keepsBroadcasting(alice.Log(), "bob"); }, 60s))
        << InteropLinesWith(alice.Log(), {"StartWebrtcMediaBroadcast", "change callstate", "direct call"});
    EXPECT_TRUE(callrig::WaitUntil([&] { return keepsBroadcasting(bobLog(), "alice"); }, 60s))
        << InteropLinesWith(bobLog(), {"StartWebrtcMediaBroadcast", "change callstate", "direct call"});
    // Not the library's tone before it came: a window can hold a playout gap's click, which spreads
    // over every frequency, so it is looked at until it holds; a tone really playing never lets it.
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = zumi_test::RecentToneDbfs(bobSpeaker, kLibraryTone)) < -50; }, 10s))
        << "the library's tone before it came: " << level << " dBFS";

    auto lib = m.Join({.user = "lib", .displayName = "Libby", .listensFor = kBobTone, .room = room.substr(0, room.find('@'))});
    ASSERT_TRUE(lib->WaitFor("joined", 120s)) << lib->Diagnostics();
    std::string bobId;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(bobId = lib->IdOf("bob")).empty(); }, 120s))
        << lib->Diagnostics() << "\n===== bob =====\n" << LastLinesOf(bobLog(), 150);
    std::string why;
    EXPECT_TRUE(lib->SeesAndHears(bobId, PlainlyRed, 120s, &why)) << why << "\n" << lib->Diagnostics() << LastLinesOf(bobLog(), 80);
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = zumi_test::RecentToneDbfs(bobSpeaker, kLibraryTone)) > -50; }, 120s))
        << kLibraryTone << " Hz at " << level << " dBFS\n" << LastLinesOf(bobLog(), 120);
    KeepScreenshot(alice.display, "library-interop-users-program.png");
    if (HasFailure())
        std::fprintf(stderr, "===== bob =====\n%s\n===== library =====\n%s\n", LastLinesOf(bobLog(), 150).c_str(),
                     lib->Diagnostics().c_str());
    callrig::Quit(bob);
    callrig::Quit(*alice.zumi);
}

// The library with its direct mode on, alone in the room with zumi: whichever the nicks make
// the caller (each run both), the other takes the direct call up and the media go both ways on
// it, each side's read at the other's end (the library's readings of the direct connection,
// zumi's window and speaker, with the bridge off for both once the call is up). LibraryMeetsZumi
// above is the control with the library's direct mode off: the call is declined there. A
// library whose direct connection prefers VP9, called by zumi, answers VP9 first and sends
// VP9, which zumi decodes and shows, while zumi's VP8 (first in its offer) still reaches it.
// (Calling, the library offers VP8 first and fails its own switch to VP9 mid-call: "cannot
// create an offer" in its direct session, whoever the callee.)
struct DirectCall {
    bool zumiCalls;
    bool vp9;
};
class LibraryDirectMode : public ::testing::TestWithParam<DirectCall> {};

TEST_P(LibraryDirectMode, ADirectCallCarriesMediaBothWays) {
    const bool zumiCalls = GetParam().zumiCalls;
    const bool vp9 = GetParam().vp9;
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting meeting;
    const std::string failed =
        meeting.Open({}, true, "always", {.nick = zumiCalls ? "high" : "low", .preferredCodec = vp9 ? "vp9" : ""});
    ASSERT_TRUE(failed.empty()) << failed;
    Zumi& zumi = *meeting.zumi;
    Library* lib = meeting.lib.get();
    const std::string& zumiId = meeting.zumiId;
    const auto zumiSide = [&] {
        return InteropLinesWith(zumi.Log(), {"[Jitsi Meet]", "Zumi Mesh", "callstate", "direct call", "Jingle"}).substr(0, 60000);
    };
    // zumi's blue and tone at the library.
    std::string why;
    EXPECT_TRUE(lib->SeesAndHears(zumiId, PlainlyBlue, 120s, &why)) << why << "\n" << lib->Diagnostics() << zumiSide();
    // Who called: zumi when its nick comes first, else the library.
    const bool zumiCalled = zumi.Log().find("[Jitsi Meet] direct call to ") != std::string::npos;
    EXPECT_EQ(zumiCalled, zumiCalls) << zumiSide();
    // zumi's asks for its call until that call first ended (a retry after an end is a new call).
    const auto asked = [&] {
        std::string log = zumi.Log();
        std::smatch end;
        if (std::regex_search(log, end, std::regex("\\):lib/\\S+ change callstate from \\S+ to CALL_STATE_ENDED")))
            log.resize(size_t(end.position(0)));
        const std::string lines = InteropLinesWith(log, {"[Jitsi Meet] direct call to "});
        return std::count(lines.begin(), lines.end(), '\n');
    };
    // The call is taken up, and zumi's packets of both kinds keep coming on it.
    ASSERT_TRUE(lib->peer->WaitFor("p2p", [](const BrowserEvent& e) { return e.data.toBool(); }, 120s))
        << lib->Diagnostics() << zumiSide();
    const auto direct = [&](const char* what) { const QJsonObject c = lib->Active(); return c["direct"].toBool() ? c[what].toInt() : -1; };
    const int audioBefore = direct("audioIn"), videoBefore = direct("videoIn");
    EXPECT_TRUE(callrig::WaitUntil([&] { return direct("audioIn") > audioBefore + 50 && direct("videoIn") > videoBefore + 10; }, 60s))
        << QJsonDocument(lib->Active()).toJson(QJsonDocument::Compact).toStdString() << "\n" << zumiSide();
    // Still zumi's blue on the direct connection, with the bridge off.
    EXPECT_TRUE(lib->SeesAndHears(zumiId, PlainlyBlue, 120s, &why)) << why << "\n" << lib->Diagnostics() << zumiSide();
    // The library's green and tone at zumi.
    EXPECT_TRUE(zumi.ShowsLibrary(120s, &why)) << why << zumiSide();
    double level = -120;
    EXPECT_TRUE(zumi.Hears(kLibraryTone, 60s, &level)) << kLibraryTone << " Hz at " << level << " dBFS\n" << zumiSide();
    KeepScreenshot(zumi.display, vp9 ? "library-interop-direct-call-vp9.png" : "library-interop-direct-call.png");
    EXPECT_FALSE(lib->peer->Has("conference-failed")) << lib->Diagnostics();
    if (vp9) {
        // The codecs on the direct connection, as the library reads its own statistics.
        const QJsonObject c = lib->Active();
        const std::string compact = QJsonDocument(c).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(c["videoOutCodec"].toString().toStdString(), "video/VP9") << compact;
        std::string decoded;
        for (const auto& in : c["inbound"].toArray()) {
            const QJsonObject o = in.toObject();
            if (o["kind"] == "video" && o["frames"].toInt() > 0) decoded = o["codec"].toString().toStdString();
        }
        EXPECT_EQ(decoded, "video/VP8") << compact;
        meeting.Close(HasFailure());
        return;
    }
    // zumi asked for its call once, though presences of the two kept coming while it came up,
    // and for none while the library's was up.
    EXPECT_EQ(asked(), zumiCalled ? 1 : 0) << zumiSide();
    // And it places no other for a minute while the call is up.
    const auto placed = [&] {
        const std::string lines = InteropLinesWith(zumi.Log(), {"sending session initiate to user"});
        return std::count(lines.begin(), lines.end(), '\n');
    };
    EXPECT_FALSE(callrig::WaitUntil([&] { return placed() > (zumiCalled ? 1 : 0); }, 60s)) << zumiSide();
    EXPECT_TRUE(lib->Active()["direct"].toBool()) << QJsonDocument(lib->Active()).toJson(QJsonDocument::Compact).toStdString();
    meeting.Close(HasFailure());
}

INSTANTIATE_TEST_SUITE_P(Caller, LibraryDirectMode,
                         ::testing::Values(DirectCall{true, false}, DirectCall{false, false}, DirectCall{true, true}),
                         [](const ::testing::TestParamInfo<DirectCall>& info) {
                             return std::string(info.param.zumiCalls ? "ZumiCalls" : "LibraryCalls") +
                                    (info.param.vp9 ? "PreferringVp9" : "");
                         });

// The library's microphone and camera as zumi's window of it marks them, the library in the
// meeting from its start muted and with its camera off, or with no camera at all: its presence
// then carries no mute elements (absent means muted to the library). zumi shows the mic-off
// mark and the camera off at once, and not "Lost video feed", for as long as it stays so
// (control: the library joining with both on and muting both mid-call gets both marks).
struct MutedStart {
    const char* name;
    bool audioMuted, videoMuted, camera;
    bool muteMidCall;
};
class LibraryMutedStart : public ::testing::TestWithParam<MutedStart> {};

TEST_P(LibraryMutedStart, ZumiMarksTheMicrophoneAndCameraOffAtOnce) {
    const MutedStart c = GetParam();
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting meeting;
    const std::string failed =
        meeting.Open({}, false, "always", {.startAudioMuted = c.audioMuted, .startVideoMuted = c.videoMuted, .camera = c.camera});
    ASSERT_TRUE(failed.empty()) << failed;
    Zumi& zumi = *meeting.zumi;
    Library* lib = meeting.lib.get();
    const auto entry = [&] { return CallWindowEntry(zumi.Windows(), zumi.RemoteWindow()); };
    const auto bothOff = [&](const std::string& e) {
        return e.find(" mic off mark") != std::string::npos && e.find(" camera off") != std::string::npos &&
               e.find("Lost video feed") == std::string::npos && e.find("No camera") == std::string::npos;
    };
    if (c.muteMidCall) {
        // Both on first: zumi shows the library's picture, with neither mark.
        std::string why;
        ASSERT_TRUE(zumi.ShowsLibrary(120s, &why)) << why;
        EXPECT_EQ(entry().find(" mic off mark"), std::string::npos) << entry();
        ASSERT_TRUE(lib->peer->Send("mute audio on"));
        ASSERT_TRUE(lib->peer->Send("mute video on"));
    }
    EXPECT_TRUE(callrig::WaitUntil([&] { return bothOff(entry()); }, 90s)) << entry() << "\n" << lib->Diagnostics();
    // And it stays so past the time a feed without pictures counts as lost.
    std::string seen;
    EXPECT_FALSE(callrig::WaitUntil([&] { return !bothOff(seen = entry()); }, 15s)) << seen;
    KeepScreenshot(zumi.display, std::string("library-interop-muted-start-") + c.name + ".png");
    // The library itself reads zumi as it is (its own mutes do not bleed across).
    EXPECT_TRUE(callrig::WaitUntil([&] { return lib->Remote(meeting.zumiId)["audioMuted"] == QJsonValue(false); }, 60s))
        << lib->Diagnostics();
    meeting.Close(HasFailure());
}

INSTANTIATE_TEST_SUITE_P(Start, LibraryMutedStart,
                         ::testing::Values(MutedStart{"MutedCameraOff", true, true, true, false},
                                           MutedStart{"MutedNoCamera", true, false, false, false},
                                           MutedStart{"MutesMidCall", false, false, true, true}),
                         [](const ::testing::TestParamInfo<MutedStart>& info) { return std::string(info.param.name); });

// The library shares its screen (Chromium's fake display media in its camera's place, the
// older video type element without a namespace in its presence): zumi shows it in its share
// viewer, the moving picture in it; before the share, no share window (the control), and after
// the share ends the library's camera is back in its window.
TEST(LibraryInterop, TheLibrarysScreenShareOpensZumisShareViewer) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting meeting;
    const std::string failed = meeting.Open({"ZUMI_TEST_SHARES=1"}, false);
    ASSERT_TRUE(failed.empty()) << failed;
    Zumi& zumi = *meeting.zumi;
    Library* lib = meeting.lib.get();
    const auto shares = [&] { return NewestLineWith(zumi.Log(), "Share windows:"); };
    std::string why;
    ASSERT_TRUE(zumi.ShowsLibrary(120s, &why)) << why;
    EXPECT_EQ(shares().find(" window lib "), std::string::npos) << shares();
    ASSERT_TRUE(lib->peer->Send("share on"));
    ASSERT_TRUE(lib->WaitFor("local-share", 60s)) << lib->Diagnostics();
    const std::regex shown(" window lib feed 100 title \"[^\"]*\" video [1-9][0-9]*x[1-9][0-9]*");
    EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(shares(), shown); }, 90s))
        << shares() << "\n" << InteropLinesWith(zumi.Log(), {"video type", "video track", "Share"}).substr(0, 20000);
    KeepScreenshot(zumi.display, "library-interop-screen-share.png");
    ASSERT_TRUE(lib->peer->Send("share off"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return shares().find(" window lib ") == std::string::npos; }, 90s)) << shares();
    EXPECT_TRUE(zumi.ShowsLibrary(120s, &why)) << why;
    meeting.Close(HasFailure());
}

// The bridge forwards the library's video to zumi under its endpoint (the library names no
// sources): zumi counts it among the forwarded, as the library counts zumi among its own last
// N; the stand-in's last N of 0 takes each out of the other's set at both ends, and -1 brings
// both back. zumi asks the bridge for the library's video by its endpoint alone, never by a
// source name the library does not have.
TEST(LibraryInterop, TheLibraryForwardedByItsEndpointCountsInZumisLastN) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting meeting;
    const std::string failed = meeting.Open({}, false);
    ASSERT_TRUE(failed.empty()) << failed;
    Zumi& zumi = *meeting.zumi;
    Library* lib = meeting.lib.get();
    confrig::ConferenceRig& rig = meeting.m->rig;
    std::string why;
    ASSERT_TRUE(zumi.ShowsLibrary(120s, &why)) << why;
    const std::string libId = lib->MyId();
    ASSERT_FALSE(libId.empty());
    // zumi's newest reading of the library: its window status line's last-N flag.
    const std::regex status("window status of UID\\([0-9a-f]+\\):lib/\\S+: connected (\\w+) dominant \\w+ last-n (\\w+)");
    const auto zumiCounts = [&]() -> std::string {
        const std::string log = zumi.Log();
        std::string flag;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), status); it != std::sregex_iterator(); ++it)
            flag = (*it)[1].str() + " " + (*it)[2].str();
        return flag;
    };
    const auto truthy = [](const std::string& t) { return t == "1" || t == "true"; };
    const auto zumiHas = [&](bool in) {
        const std::string f = zumiCounts();
        const size_t space = f.find(' ');
        return space != std::string::npos && truthy(f.substr(0, space)) && truthy(f.substr(space + 1)) == in;
    };
    // The library's own last N: the endpoints its newest report lists as entering minus leaving.
    const auto libraryHasZumi = [&] {
        bool in = false;
        for (const BrowserEvent& e : lib->peer->Events("last-n")) {
            for (const auto& v : e.data.toObject()["entering"].toArray())
                if (v.toString().toStdString() == meeting.zumiId) in = true;
            for (const auto& v : e.data.toObject()["leaving"].toArray())
                if (v.toString().toStdString() == meeting.zumiId) in = false;
        }
        return in;
    };
    const auto forwardedToZumi = [&](const Json::Value& e) {
        return e["kind"] == "bridge-out" && e["message"]["colibriClass"] == "ForwardedSources" &&
               e["to"].asString() == meeting.zumiId;
    };
    // First the bridge's forwarding as both ends read it.
    ASSERT_TRUE(rig.WaitForStandIn(forwardedToZumi, 60s)) << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return zumiHas(true) && libraryHasZumi(); }, 60s))
        << zumiCounts() << "\n" << InteropLinesWith(zumi.Log(), {"ForwardedSources", "window status", "LastNEndpoints"})
        << lib->Diagnostics();
    for (const auto& step : {std::pair{0, false}, std::pair{-1, true}}) {
        const int n = step.first;
        const bool in = step.second;
        SCOPED_TRACE("last N " + std::to_string(n));
        ASSERT_NE(rig.Control("{\"cmd\":\"last-n\",\"n\":" + std::to_string(n) + "}"), "");
        EXPECT_TRUE(callrig::WaitUntil([&] { return zumiHas(in) && libraryHasZumi() == in; }, 60s))
            << zumiCounts() << "\n" << InteropLinesWith(zumi.Log(), {"ForwardedSources", "window status", "LastNEndpoints"})
            << lib->Diagnostics();
    }
    // What zumi asked of the bridge: the library's video by its endpoint, no made-up source name.
    bool byEndpoint = false;
    for (const Json::Value& e : rig.StandInEvents()) {
        if (e["kind"] != "bridge-in" || e["message"]["colibriClass"] != "ReceiverVideoConstraints" ||
            e["sender"].asString() != meeting.zumiId)
            continue;
        const std::string text = e["message"].toStyledString();
        EXPECT_EQ(text.find("\"" + libId + "-v"), std::string::npos) << text;
        if (e["message"]["constraints"].isMember(libId)) byEndpoint = true;
    }
    EXPECT_TRUE(byEndpoint) << "no constraints of zumi's named the library's endpoint";
    meeting.Close(HasFailure());
}

// The library asks the focus to mute zumi's microphone. Not a moderator (zumi's meeting, the
// library second in it), it is refused as the conference's focus refuses it: zumi's microphone
// stays on, as zumi's own window shows it and the library hears it. As the moderator (its own
// room, zumi joining it) the request goes through: zumi's window shows its microphone off and
// the library reads zumi muted.
class LibraryMutesZumi : public ::testing::TestWithParam<bool> {};

TEST_P(LibraryMutesZumi, OnlyAModeratorsRequestMutesZumi) {
    const bool libraryModerates = GetParam();
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Meeting m({"alice", "lib"});
    ASSERT_TRUE(m.isolated.empty()) << m.isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    std::unique_ptr<Library> lib;
    std::unique_ptr<Zumi> zumi;
    if (!libraryModerates) {
        zumi = std::make_unique<Zumi>(m, desktop, std::vector<std::string>{"-use_media_server", "always"},
                                      std::vector<std::string>{"ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState"});
        ASSERT_TRUE(zumi->ok) << zumi->sound.Error();
        const std::string room = m.rig.WaitForConferenceRoom("alice", 240s);
        ASSERT_FALSE(room.empty()) << LastLinesOf(zumi->Log(), 80) << m.rig.Logs();
        lib = m.Join({.user = "lib", .displayName = "Libby", .room = room.substr(0, room.find('@'))});
        ASSERT_TRUE(lib->WaitFor("joined", 120s)) << lib->Diagnostics();
    } else {
        const std::string name = "1798845090551_0d6b2f4e-7c1a-4e8b-9f3d-2a5c6e7f8091_jitsi";
        lib = m.Join({.user = "lib", .displayName = "Libby", .room = name});
        ASSERT_TRUE(lib->WaitFor("joined", 120s)) << lib->Diagnostics() << m.rig.Logs();
        zumi = std::make_unique<Zumi>(m, desktop, std::vector<std::string>{"-use_media_server", "always"},
                                      std::vector<std::string>{"ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                                                               "ZUMI_TEST_MEETING=https://meet.localhost/" + name});
        ASSERT_TRUE(zumi->ok) << zumi->sound.Error();
    }
    std::string zumiId;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(zumiId = lib->IdOf()).empty(); }, 240s))
        << lib->Diagnostics() << LastLinesOf(zumi->Log(), 80);
    // The library's role as it reads it, and zumi heard by it with its microphone on.
    const std::string role = lib->peer->Last("joined") ? lib->peer->Last("joined")->data.toObject()["role"].toString().toStdString() : "";
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            std::string now = role;
            for (const BrowserEvent& e : lib->peer->Events("role"))
                if (e.data.toObject()["id"].toString().toStdString() == lib->MyId()) now = e.data.toObject()["role"].toString().toStdString();
            return (now == "moderator") == libraryModerates;
        },
        60s))
        << lib->Diagnostics();
    const auto zumiMicOff = [&] { return zumi->Windows().find("mic checked at ") != std::string::npos; };
    ASSERT_TRUE(callrig::WaitUntil([&] { return zumi->Windows().find("mic unchecked at ") != std::string::npos; }, 120s))
        << zumi->Windows();
    EXPECT_TRUE(callrig::WaitUntil([&] { return lib->Remote(zumiId)["audioMuted"] == QJsonValue(false); }, 120s))
        << lib->Diagnostics();
    const size_t from = m.rig.StandInEvents().size();
    ASSERT_TRUE(lib->peer->Send("muteOther " + zumiId));
    const auto refused = [&](const Json::Value& e) { return e["kind"] == "mute-refused"; };
    if (libraryModerates) {
        EXPECT_TRUE(callrig::WaitUntil(zumiMicOff, 60s)) << zumi->Windows();
        EXPECT_TRUE(callrig::WaitUntil([&] { return lib->Remote(zumiId)["audioMuted"] == QJsonValue(true); }, 60s))
            << lib->Diagnostics();
        EXPECT_FALSE(m.rig.WaitForStandIn(refused, 1s, nullptr, from));
    } else {
        // The request reached the focus.
        ASSERT_TRUE(m.rig.WaitForStandIn([](const Json::Value& e) { return e["kind"] == "mute"; }, 60s, nullptr, from))
            << m.rig.Logs();
        // zumi's side: its microphone stays on, for longer than a mute takes to reach it.
        EXPECT_FALSE(callrig::WaitUntil(zumiMicOff, 10s)) << zumi->Windows();
        EXPECT_TRUE(m.rig.WaitForStandIn(refused, 1s, nullptr, from)) << m.rig.Logs();
        EXPECT_EQ(zumi->Log().find("has muted your audio"), std::string::npos);
        EXPECT_EQ(lib->Remote(zumiId)["audioMuted"], QJsonValue(false)) << lib->Diagnostics();
    }
    KeepScreenshot(zumi->display, std::string("library-interop-mute-") + (libraryModerates ? "moderator" : "participant") + ".png");
    if (HasFailure())
        std::fprintf(stderr, "===== zumi =====\n%s\n===== library =====\n%s\n", LastLinesOf(zumi->Log(), 150).c_str(),
                     lib->Diagnostics().c_str());
    callrig::Quit(*zumi->zumi);
}

INSTANTIATE_TEST_SUITE_P(Role, LibraryMutesZumi, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moderator" : "Participant"; });

// zumi's boxes about the library's participant call it by the name it gave the meeting, as its
// window does, not by its account ("lib"): asked to share its desktop, which it cannot be,
// the box says to ask Libby to update.
TEST(LibraryInterop, ZumisBoxesNameTheLibraryByItsDisplayName) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting meeting;
    const std::string failed = meeting.Open({"ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_MENUS=1"}, false);
    ASSERT_TRUE(failed.empty()) << failed;
    Zumi& zumi = *meeting.zumi;
    const auto meetingWindow = [&] { return NewestLineWith(zumi.Log(), "Meeting window:"); };
    const auto docked = [&] {
        const std::string line = meetingWindow();
        const size_t at = line.find("; feed remote lib at ");
        if (at == std::string::npos) return std::string();
        return line.substr(at, line.find(';', at + 1) - at);
    };
    const auto menus = [&] { return NewestLineWith(zumi.Log(), "Menus:"); };
    const auto boxes = [&] { return NewestLineWith(zumi.Log(), "Boxes:"); };
    ASSERT_TRUE(zumi.Press(docked, " more at ", [&] { return menus().find("\"Request Desktop Sharing\" at ") != std::string::npos; }))
        << meetingWindow() << "\n" << menus();
    // The entry's middle, the menu raised with zumi's windows.
    std::smatch entry;
    const std::string shownMenus = menus();
    ASSERT_TRUE(std::regex_search(shownMenus, entry, std::regex(R"re("Request Desktop Sharing" at (-?\d+),(-?\d+),(\d+),(\d+))re")))
        << shownMenus;
    ASSERT_TRUE(MovePointerTo(zumi.display, std::stoi(entry[1]) + std::stoi(entry[3]) / 3, std::stoi(entry[2]) + std::stoi(entry[4]) / 2) &&
                ClickPointer(zumi.display));
    EXPECT_TRUE(callrig::WaitUntil([&] { return boxes().find("for desktop sharing") != std::string::npos; }, 30s)) << boxes();
    EXPECT_NE(boxes().find("Unable to request Libby for desktop sharing"), std::string::npos) << boxes();
    EXPECT_NE(boxes().find("ask Libby to update"), std::string::npos) << boxes();
    EXPECT_EQ(boxes().find("ask lib to"), std::string::npos) << boxes();
    KeepScreenshot(zumi.display, "library-interop-desktop-request-box.png");
    meeting.Close(HasFailure());
}

// A meeting entered by answering a call: alice's zumi calls bob's into her meeting on the
// bridge, bob's answers by itself, the library joins the room; bob leaves from his meeting
// window. bob's Recent Calls row is the call he took, not a missed one, and the meeting's
// length is the time he was in it by the test's clock (the stand-in's record of his presence
// in the room and of his leave).
TEST(LibraryInterop, AMeetingEnteredByAnsweringIsNoMissedCallAndShowsItsLength) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Meeting m({"alice", "bob", "lib"}, "test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }");
    ASSERT_TRUE(m.isolated.empty()) << m.isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string domain = m.rig.prosody().domain();
    Zumi alice(m, desktop, {"-use_media_server", "always"},
               {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    ASSERT_TRUE(alice.ok) << alice.sound.Error();
    Home bobHome;
    ASSERT_TRUE(bobHome.Write("data/Zumi/config.json", R"({"showFirstTimeUX": false})"));
    ASSERT_TRUE(bobHome.Write("config/zumi/registry.json",
                              R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})"));
    std::vector<std::string> bobArgs = alice.service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    Child bob(bobHome, bobArgs,
              desktop.Environment(alice.service, 43,
                                  {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_RECENT_CALLS=1",
                                   "PULSE_SERVER=" + alice.sound.Server()}));
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    // bob's log is kept however the walk ends, an assertion's early return too.
    struct KeepBobsLog {
        const Home& home;
        ~KeepBobsLog() { InteropKeepText("library-interop-bob.log", ReadLog(home.Log())); }
    } keepBobsLog{bobHome};
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << LastLinesOf(bobLog(), 80);
    const std::string room = m.rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(alice.Log(), 80) << m.rig.Logs();
    // bob in the room: the meeting's time starts.
    const auto bobInRoom = [&](const Json::Value& e) {
        return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
               e["xml"].asString().find("bob@" + domain) != std::string::npos;
    };
    ASSERT_TRUE(m.rig.WaitForStandIn([&](const Json::Value& e) { return bobInRoom(e) && e["type"] != "unavailable"; }, 240s))
        << LastLinesOf(bobLog(), 80) << m.rig.Logs();
    const auto joined = std::chrono::steady_clock::now();
    auto lib = m.Join({.user = "lib", .displayName = "Libby", .room = room.substr(0, room.find('@'))});
    ASSERT_TRUE(lib->WaitFor("joined", 120s)) << lib->Diagnostics();
    std::string bobId;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(bobId = lib->IdOf("bob")).empty(); }, 120s)) << lib->Diagnostics();
    // The library shows his red picture, its frames coming.
    EXPECT_TRUE(callrig::WaitUntil([&] { return lib->Remote(bobId)["frames"].toInt() > 30 && PlainlyRed(lib->Remote(bobId)); }, 120s))
        << lib->Diagnostics();
    // bob leaves from his meeting window.
    const auto meetingWindow = [&] { return NewestLineWith(bobLog(), "Meeting window:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return meetingWindow().find("; leave at ") != std::string::npos; }, 120s))
        << meetingWindow();
    const size_t mark = m.rig.StandInEvents().size();
    ASSERT_TRUE(ClickWhere(desktop.x.display(), meetingWindow(), "; leave at ")) << meetingWindow();
    ASSERT_TRUE(m.rig.WaitForStandIn([&](const Json::Value& e) { return bobInRoom(e) && e["type"] == "unavailable"; }, 60s,
                                     nullptr, mark))
        << LastLinesOf(bobLog(), 80);
    const double inIt = std::chrono::duration<double>(std::chrono::steady_clock::now() - joined).count();
    // The library saw him go.
    EXPECT_TRUE(callrig::WaitUntil([&] { return lib->IdOf("bob").empty(); }, 60s)) << lib->Diagnostics();

    // bob's Recent Calls: the newest row is alice's call, taken, not a missed one, and its
    // details give the meeting's length.
    const recent_calls_view::RecentCallsView recent = recent_calls_view::OpenNewestRecentCall(
        desktop.x.display(), bob.Pid(), [&] { return NewestLineWith(bobLog(), "Recent calls:"); });
    EXPECT_TRUE(recent.failure.empty()) << recent.failure;
    EXPECT_EQ(recent.firstRow.find("MISSED"), std::string::npos) << recent.line;
    EXPECT_EQ(recent.firstRow.find("|red|"), std::string::npos) << recent.line;
    const std::string rows = recent.line.substr(0, recent.line.find("; header"));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '['), 1) << "one meeting, one row\n" << recent.line;
    EXPECT_NEAR(recent.seconds, inIt, 5 + inIt * 0.1) << recent.line;
    // No "Missed call" pop-up came for it (the desktop's notification server is bob's and
    // alice's). By now the leave has been recorded: the row and its length show it.
    for (const zumi_test::NotifyCall& call : desktop.notifications->Calls())
        EXPECT_FALSE(call.body.contains("Missed call")) << call.summary.toStdString() << ": " << call.body.toStdString();
    recent_calls_view::RaiseRecentCalls(desktop.x.display(), bob.Pid(), recent.line);
    KeepScreenshot(desktop.x.display(), "library-interop-answered-recent-calls.png");
    if (HasFailure()) std::fprintf(stderr, "===== bob =====\n%s\n", LastLinesOf(bobLog(), 200).c_str());
    callrig::Quit(bob);
    callrig::Quit(*alice.zumi);
}

// The video description of a Jingle stanza as the stand-in recorded it (quotes made double),
// from its <description media="video"> to its end; empty without one.
std::string VideoDescriptionOf(std::string xml) {
    std::replace(xml.begin(), xml.end(), '\'', '"');
    const size_t at = xml.find("media=\"video\"");
    if (at == std::string::npos) return {};
    const size_t open = xml.rfind('<', at);
    const size_t end = xml.find("description>", at);
    return xml.substr(open, end == std::string::npos ? std::string::npos : end - open);
}
// What a video description offers or answers: its payload types in order (id, name, the
// payload type's own text), and whether it pairs a source with a retransmission source.
struct VideoCodecs {
    struct Payload {
        std::string id, name, body;
    };
    std::vector<Payload> payloads;
    bool fidGroup = false;
    explicit VideoCodecs(const std::string& description) {
        const std::regex element("<(\\w+:)?payload-type\\b([^>]*?)(/>|>)");
        for (auto it = std::sregex_iterator(description.begin(), description.end(), element); it != std::sregex_iterator(); ++it) {
            const std::string attributes = (*it)[2].str();
            std::smatch id, name;
            std::regex_search(attributes, id, std::regex(" id=\"(\\d+)\""));
            std::regex_search(attributes, name, std::regex(" name=\"([^\"]*)\""));
            std::string body;
            if ((*it)[3].str() == ">") {
                const size_t from = static_cast<size_t>(it->position() + it->length());
                body = description.substr(from, description.find("payload-type>", from) - from);
            }
            payloads.push_back({id.size() > 1 ? id[1].str() : "", name.size() > 1 ? name[1].str() : "", body});
        }
        fidGroup = description.find("semantics=\"FID\"") != std::string::npos;
    }
    const Payload* Find(const std::string& name) const {
        for (const auto& p : payloads)
            if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
        return nullptr;
    }
    // The retransmission codec tied to payload type `id`.
    const Payload* RtxFor(const std::string& id) const {
        for (const auto& p : payloads)
            if (strcasecmp(p.name.c_str(), "rtx") == 0 && p.body.find("name=\"apt\"") != std::string::npos &&
                p.body.find("value=\"" + id + "\"") != std::string::npos)
                return &p;
        return nullptr;
    }
    // Whether payload type `p` asks for lost packets (a plain NACK, not a picture loss one).
    // (Its attributes come in either order.)
    static bool Nacks(const Payload& p) {
        const std::regex feedback("<(\\w+:)?rtcp-fb\\b[^>]*>");
        for (auto it = std::sregex_iterator(p.body.begin(), p.body.end(), feedback); it != std::sregex_iterator(); ++it) {
            const std::string element = it->str();
            if (element.find(" type=\"nack\"") != std::string::npos && element.find("subtype=") == std::string::npos)
                return true;
        }
        return false;
    }
};

// A bridge whose video offer is a real bridge's (NACK and a retransmission codec for VP8, VP9
// with its own after it), and beside it the stand-in's plain offer (VP8 alone, no NACK): zumi
// and the library each answer VP8, the meeting's codec, with its retransmission codec, the
// NACK feedback and their sources' FID pairs exactly where the bridge offers them; each shows
// the other's picture and hears its tone, and the library decodes and sends VP8.
class LibraryOverABridge : public ::testing::TestWithParam<bool> {};

TEST_P(LibraryOverABridge, BothAnswerVp8WithTheRetransmissionTheBridgeOffersAndSeeEachOther) {
    const bool retransmission = GetParam();
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    HostedMeeting h;
    h.m = std::make_unique<Meeting>(std::vector<std::string>{"alice", "lib"}, std::string(),
                                    retransmission ? std::vector<std::string>{"--retransmission"} : std::vector<std::string>{});
    const std::string failed = h.Open({}, false);
    ASSERT_EQ(failed, "");
    std::string why;
    const auto zumiSide = [&] {
        return InteropLinesWith(h.zumi->Log(), {"[Jitsi Meet]", "Zumi Mesh", "callstate", "Joined meeting"}).substr(0, 60000);
    };
    EXPECT_TRUE(h.lib->SeesAndHears(h.zumiId, PlainlyBlue, 120s, &why)) << why << "\n" << h.lib->Diagnostics() << zumiSide();
    EXPECT_TRUE(h.zumi->ShowsLibrary(120s, &why)) << why << zumiSide();
    double level = -120;
    EXPECT_TRUE(h.zumi->Hears(kLibraryTone, 60s, &level)) << kLibraryTone << " Hz at " << level << " dBFS";

    // What the bridge offered each and what each answered, from the stand-in's record.
    std::map<std::string, std::string> offers, answers;  // by occupant
    for (const Json::Value& e : h.m->rig.StandInEvents()) {
        if (e["kind"] == "jingle-out" && e["action"] == "session-initiate") offers[e["to"].asString()] = e["xml"].asString();
        if (e["kind"] == "jingle" && e["action"] == "session-accept") answers[e["sender"].asString()] = e["xml"].asString();
    }
    ASSERT_EQ(answers.size(), 2u) << "session-accepts from " << answers.size() << " participants";
    for (const auto& [who, offer] : offers) {
        const VideoCodecs offered(VideoDescriptionOf(offer));
        ASSERT_FALSE(offered.payloads.empty()) << who << ": " << offer;
        EXPECT_EQ(offered.payloads.front().name, "VP8") << who << ": " << VideoDescriptionOf(offer);
        const bool rtx = offered.Find("VP8") && offered.RtxFor(offered.Find("VP8")->id);
        EXPECT_EQ(rtx, retransmission) << who << ": " << VideoDescriptionOf(offer);
        EXPECT_EQ(offered.Find("VP9") != nullptr, retransmission) << who << ": " << VideoDescriptionOf(offer);
    }
    for (const auto& [who, answer] : answers) {
        const std::string description = VideoDescriptionOf(answer);
        const VideoCodecs answered(description);
        ASSERT_FALSE(answered.payloads.empty()) << who << ": " << answer;
        // VP8 is the meeting's codec: first in every answer, though zumi and the library both
        // take VP9 too.
        EXPECT_EQ(answered.payloads.front().name, "VP8") << who << ": " << description;
        const auto* vp8 = answered.Find("VP8");
        ASSERT_TRUE(vp8) << who << ": " << description;
        EXPECT_EQ(answered.RtxFor(vp8->id) != nullptr, retransmission) << who << ": " << description;
        EXPECT_EQ(VideoCodecs::Nacks(*vp8), retransmission) << who << ": " << description;
        // A source paired with its retransmission source goes with a retransmission codec.
        if (retransmission) EXPECT_TRUE(answered.fidGroup) << who << ": " << description;
    }
    // The library decodes zumi's video as VP8 and sends its own as VP8.
    const QJsonObject active = h.lib->Active();
    bool decodedVp8 = false;
    for (const auto& in : active["inbound"].toArray()) {
        const QJsonObject o = in.toObject();
        if (o["kind"] == "video" && o["frames"].toInt() > 0) {
            EXPECT_EQ(o["codec"].toString().toStdString(), "video/VP8") << h.lib->Diagnostics();
            decodedVp8 = decodedVp8 || o["codec"] == "video/VP8";
        }
    }
    EXPECT_TRUE(decodedVp8) << QJsonDocument(active).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(active["videoOutCodec"].toString().toStdString(), "video/VP8")
        << QJsonDocument(active).toJson(QJsonDocument::Compact).toStdString();
    KeepScreenshot(h.zumi->display, std::string("library-interop-bridge-") + (retransmission ? "rtx" : "plain") + ".png");
    h.Close(HasFailure());
}

INSTANTIATE_TEST_SUITE_P(Bridge, LibraryOverABridge, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OffersRetransmission" : "OffersNone");
                         });

INSTANTIATE_TEST_SUITE_P(Order, LibraryMeetsZumi,
                         ::testing::Values(MeetsOrder{true, true}, MeetsOrder{true, false}, MeetsOrder{false, true},
                                           MeetsOrder{false, false}),
                         [](const ::testing::TestParamInfo<MeetsOrder>& info) {
                             return std::string(info.param.zumiFirst ? "ZumiFirst" : "LibraryFirst") +
                                    (info.param.zumiCalls ? "ZumiCalls" : "LibraryCalls");
                         });

}  // namespace library_interop_test
