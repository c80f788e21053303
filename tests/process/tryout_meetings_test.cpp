// The try-out's meetings ("try-local.sh --meeting") walked as its README says, with the stand-in
// and the conference stand-in started as the script starts them. demo signs in through the
// stand-in's link, as the script does, and calls demo2 from the video button of its chat: a
// meeting on the bridge that the bots join. The link's commands turned the meeting window on, so
// its More menu offers Participants: a breakout room is made there, demo joins it and leaves it
// again with the room's Leave Room, back beside demo2, whose windows lose demo's picture and get
// it back; demo, on a sound server of its own, records one microphone stream throughout, none
// left over from the room (demo2, signed in without the link, never gets the meeting window). And the clinic's visit is inside a
// meeting: demo, in the meeting, presses the visit's Call on the Clinic page, and the waiting
// patient's client (started as ZUMI_TRY_PATIENT=1 starts it) is moved into demo's meeting, not
// rung. (Without --meeting the same Call rings the patient: LocalTryOut's clinic walk.) In the
// meeting's in-call chat demo sends a file, which the try-out's own asset store keeps.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ClinicPageClicks.h"
#include "process/LocalService.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "support/TestFolders.h"
#include "support/ThreadNames.h"
#include "support/WaitUntil.h"
// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace tryout_meetings_test {

using namespace std::chrono_literals;
using namespace zumiproc;

// The first line of the conference stand-in's record for which `is` holds; empty when none.
std::string RecordLine(const std::string& record, const std::function<bool(const std::string&)>& is) {
    std::istringstream in(ReadFile(record));
    for (std::string line; std::getline(in, line);)
        if (is(line)) return line;
    return {};
}

// The room a record line's conference request asks for ("room='...'" in its XML).
std::string RequestedRoom(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(R"re(room=\\?['"]([^'"\\]+))re")) ? m[1].str() : std::string();
}

bool IsRequestOf(const std::string& line, const std::string& user) {
    return line.find("\"conference-request\"") != std::string::npos &&
           line.find("\"sender\": \"" + user + "@") != std::string::npos;
}

// Raises the largest shown window of process `pid` (a program's main window) above its others,
// as a user clicking into it would: the meeting window opens over the main window, and without
// a window manager nothing else moves it.
bool RaiseLargestWindowOf(const std::string& display, long pid) {
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, best = 0;
    unsigned count = 0;
    long bestArea = 0;
    if (pidAtom != 0 && XQueryTree(dpy, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                                   &data) == Success &&
                data && items == 1 && format == 32 && long(*reinterpret_cast<unsigned long*>(data)) == pid &&
                long(a.width) * a.height > bestArea) {
                best = children[i];
                bestArea = long(a.width) * a.height;
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    if (best) XRaiseWindow(dpy, best);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return best != 0;
}

// The stand-in with --meeting, the conference stand-in with its bots, and demo on the test's
// desktop signed in through the stand-in's link (the install value the script writes beside
// it), with demo2's client (signed in as the script signs it in, taking calls by itself as a
// user answering at once would).
class MeetingTryOut {
public:
    MeetingTryOut() {
        if (!service.Ready()) {
            why = "the stand-in did not start: " + ReadFile(folder.path() + "/service.err");
            return;
        }
        std::smatch meeting;
        const std::string meetingLine = service.Line("meeting");
        if (!std::regex_match(meetingLine, meeting, std::regex(R"((\S+) (\S+) (\S+))"))) {
            why = "no meeting line: " + meetingLine;
            return;
        }
        std::string bots = service.Line("bots");
        std::replace(bots.begin(), bots.end(), ' ', ',');
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        // demo's microphone (a tone) and speaker on a sound server of its own, where only demo
        // records: its record streams are demo's.
        if (!CallWindowsSound(demoSound, 520)) why = "demo's sound server: " + demoSound.Error();
        standIn = SpawnInOwnGroup({"/usr/bin/python3", ZUMI_SCRIPTS_DIR "/../tests/conference-rig/conference_standin.py",
                                   "--port", meeting[1].str(), "--secret", meeting[2].str(), "--bots", bots,
                                   "--c2s-port", xmpp().substr(xmpp().rfind(':') + 1), "--ca", meeting[3].str(),
                                   "--record", record()},
                                  env, folder.path() + "/conference.out");
        if (standIn <= 0) why = "the conference stand-in did not start";
        if (!desktop.Ready()) why = "no desktop";
    }
    ~MeetingTryOut() {
        for (auto* zumi : {demo.get(), demo2.get(), patient.get()})
            if (zumi) {
                zumi->Signal(SIGTERM);
                zumi->Wait(30s);
            }
        if (standIn > 0) StopGroup(standIn);
    }
    std::string xmpp() const { return service.Line("xmpp"); }
    std::string record() const { return folder.path() + "/conference.jsonl"; }
    std::vector<std::string> Base() const {
        return {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", xmpp(), "-use_media_server", "always"};
    }
    // demo through the link (else with its password, as the script does when the arguments
    // sign in), with `extra` in its environment; demo2 signed in beside it.
    void StartDemoAndDemo2(const std::vector<std::string>& extra, bool throughLink = true) {
        demoHome.Write("config/zumi/registry.json",
                       R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" +
                           service.Line("web-service-key") + R"("}, "ClinicPresenceHost": {"type": "string", "data": ")" +
                           service.Line("clinic-presence") +
                           R"("}, "TestCameraPattern": {"type": "string", "data": "blue"}}})");
        std::vector<std::string> args = Base();
        const std::string account = service.Line("account");
        if (throughLink)
            args.insert(args.end(), {"-uri", service.Line("link")});
        else
            args.insert(args.end(), {"-login", "demo", account.substr(account.find(' ') + 1)});
        std::vector<std::string> env = {PortEnv(PortBase(60)), "ZUMI_CA_BUNDLE=" + service.bundle(),
                                        // The clinic page's embedded browser frees one of its objects
                                        // through a base of another size.
                                        "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0", "QT_QPA_PLATFORM=xcb",
                                        "DISPLAY=" + desktop.x.display(), "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                                        "ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MENUS=1",
                                        "ZUMI_TEST_MEETING_WINDOW=watch", "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                                        "ZUMI_TEST_CALL_WINDOWS=demo2", "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                                        "PULSE_SERVER=" + demoSound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"};
        env.insert(env.end(), extra.begin(), extra.end());
        demo = std::make_unique<Child>(demoHome, args, env);
        std::smatch second;
        const std::string secondLine = service.Line("account2");
        ASSERT_TRUE(std::regex_match(secondLine, second, std::regex(R"((\S+) (\S+))"))) << secondLine;
        args = Base();
        args.insert(args.end(), {"-auto_accept", "-login", second[1].str(), second[2].str()});
        demo2 = std::make_unique<Child>(demo2Home, args,
                                        std::vector<std::string>{PortEnv(PortBase(65)), "ZUMI_CA_BUNDLE=" + service.bundle(),
                                                                 kNoLeakCheck, "ZUMI_TEST_LOOPBACK_ICE=1",
                                                                 "ZUMI_TEST_MEETING_WINDOW=watch",
                                                                 "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                                                                 "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    }
    // demo presses the video button of demo2's chat; demo2's client takes the call and both
    // ask the focus for the same conference. The room's address, empty when that never came.
    std::string CallDemo2() {
        const auto callWindows = [&] { return NewestLineWith(DemoLog(), "Call windows:"); };
        if (!zumi_test::WaitUntil([&] { return callWindows().find(" call button at ") != std::string::npos; }, 180s))
            return {};
        RaiseWindowsOf(desktop.x.display(), demo->Pid());
        if (!ClickWhere(desktop.x.display(), callWindows(), " call button at ")) return {};
        std::string room;
        zumi_test::WaitUntil(
            [&] {
                room = RequestedRoom(RecordLine(record(), [](const std::string& l) { return IsRequestOf(l, "demo"); }));
                return !room.empty() && !RecordLine(record(), [&](const std::string& l) {
                                             return IsRequestOf(l, "demo2") && RequestedRoom(l) == room;
                                         }).empty();
            },
            120s);
        return room;
    }
    std::string DemoLog() const { return ReadLog(demoHome.Log()); }
    std::string Failure() const {
        return "\n--- demo\n" + LastLinesOf(DemoLog(), 80) + "\n--- demo2\n" + LastLinesOf(ReadLog(demo2Home.Log()), 30) +
               "\n--- the conference stand-in\n" + LastLinesOf(ReadFile(folder.path() + "/conference.out"), 30);
    }

    zumi_test::TempFolder folder{"zumi-tryout"};
    LocalService service{folder.path(), {}, true};
    zumi_test::PulseRig demoSound;
    SignedInDesktop desktop;
    pid_t standIn = -1;
    std::string why;
    Home demoHome, demo2Home, patientHome;
    std::unique_ptr<Child> demo, demo2, patient;
};

TEST(LocalTryOut, WithMeetingsTheLinksMeetingWindowOffersParticipantsWhereABreakoutRoomIsMadeJoinedAndLeft) {
    MeetingTryOut tryOut;
    ASSERT_TRUE(tryOut.why.empty()) << tryOut.why;
    tryOut.StartDemoAndDemo2({"ZUMI_TEST_PARTICIPANTS=watch"});
    const std::string room = tryOut.CallDemo2();
    ASSERT_FALSE(room.empty()) << tryOut.Failure();
    const std::string display = tryOut.desktop.x.display();
    const auto log = [&] { return tryOut.DemoLog(); };
    const auto meeting = [&] { return NewestLineWith(log(), "Meeting window:"); };
    const auto panel = [&] { return NewestLineWith(log(), "Participants panel:"); };
    const auto menus = [&] { return NewestLineWith(log(), "Menus:"); };
    // Within the case's bound: without the link's command no meeting window ever comes.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return meeting().find("; bar more at ") != std::string::npos; }, 120s))
        << meeting() << tryOut.Failure();
    // More, Participants: the panel opens beside the meeting window (the entry comes once the
    // breakout-rooms component has told the meeting about itself).
    const auto openPanel = [&] {
        if (panel().find(" shown at ") != std::string::npos) return true;
        int x = 0, y = 0;
        if (!PointAfter(meeting(), "; bar more at ", x, y)) return false;
        RaiseWindowsOf(display, tryOut.demo->Pid(), x - 1, y - 1, 2, 2);
        if (!MovePointerTo(display, x, y) || !ClickPointer(display)) return false;
        if (!zumi_test::WaitUntil([&] { return menus().find("\"Participants\" at ") != std::string::npos; }, 5s)) {
            StrikeKey(display, "Escape");
            return false;
        }
        ClickMenuEntry(display, menus, "Participants");
        return zumi_test::WaitUntil([&] { return panel().find(" shown at ") != std::string::npos; }, 5s);
    };
    ASSERT_TRUE(zumi_test::WaitUntil(openPanel, 180s)) << panel() << "\n" << menus() << tryOut.Failure();
    // The panel closes while demo is no moderator yet (a room just joined): opened again.
    const auto shown = [&] { return panel().find(" shown at ") != std::string::npos || openPanel(); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return shown() && panel().find("; add at ") != std::string::npos &&
                                                  panel().find("; add at -") == std::string::npos &&
                                                  std::regex_search(panel(), std::regex("; add at \\d+,\\d+ on")); },
                                     120s))
        << panel() << tryOut.Failure();
    ASSERT_TRUE(ClickWhere(display, panel(), "; add at ")) << panel();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return shown() && panel().find("room \"Breakout room #1\"") != std::string::npos; },
                                     60s))
        << panel() << tryOut.Failure();
    KeepScreenshot(display, "tryout-breakout-room-made.png");

    // Join Room on the room's row: demo's meeting switches to the room's conference.
    const size_t suffixAt = room.find("_jitsi@");
    ASSERT_NE(suffixAt, std::string::npos) << room;
    const std::string room1 = room.substr(0, suffixAt) + "-breakout1" + room.substr(suffixAt);
    const auto joined = [&] {
        return !RecordLine(tryOut.record(), [&](const std::string& l) {
                    return IsRequestOf(l, "demo") && RequestedRoom(l) == room1;
                }).empty();
    };
    const auto pressJoin = [&] {
        if (joined()) return true;
        if (!shown()) return false;
        std::smatch m;
        const std::string line = panel();
        if (!std::regex_search(line, m, std::regex(R"(room "Breakout room #1" \S+ at (-?\d+),(-?\d+),(\d+),(\d+))")))
            return false;
        const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str()), w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
        RaiseWindowsOf(display, tryOut.demo->Pid(), x + w / 2, y + h / 2, 1, 1);
        if (!MovePointerTo(display, x + w / 2, y + h / 2)) return false;
        const std::regex live("; live room \"Breakout room #1\"[^;]* join at -?\\d+,-?\\d+ on");
        std::string now;
        if (!zumi_test::WaitUntil([&] { return std::regex_search(now = panel(), live); }, 10s)) return false;
        if (!ClickWhere(display, now.substr(now.find("; live room \"Breakout room #1\"")), " join at ")) return false;
        return zumi_test::WaitUntil(joined, 20s);
    };
    ASSERT_TRUE(zumi_test::WaitUntil(pressJoin, 120s)) << panel() << tryOut.Failure();
    // The panel shows demo in the room (the tree lists a room's people after its row).
    const auto inRoom1 = [&] {
        if (!shown()) return false;
        const std::string line = panel();
        const size_t at = line.find("; room \"Breakout room #1\"");
        if (at == std::string::npos) return false;
        const std::string rest = line.substr(at + 1, line.find("; room \"", at + 1) - at - 1);
        return rest.find(" expanded") != std::string::npos && rest.find("; participant \"demo") != std::string::npos &&
               rest.find("; participant \"demo2") == std::string::npos;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(inRoom1, 120s)) << panel() << tryOut.Failure();
    KeepScreenshot(display, "tryout-breakout-room-joined.png");
    // demo2, left in the main room, no longer has demo's picture; demo records one microphone
    // stream and its camera captures, for the room's conference. (The windows of each side are
    // read from its own watcher: demo's meeting window, demo2's separate video windows.)
    const auto demo2Windows = [&] { return NewestLineWith(ReadLog(tryOut.demo2Home.Log()), "Video windows:"); };
    const auto demo2SeesDemo = [&] { return demo2Windows().find(" remote demo feed ") != std::string::npos; };
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !demo2SeesDemo(); }, 60s)) << demo2Windows();
    // demo's meeting window shows the room's people, demo2 not among them.
    const auto demoSeesDemo2 = [&] { return meeting().find("; feed remote demo2 at ") != std::string::npos; };
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !demoSeesDemo2(); }, 60s)) << meeting();
    const auto captures = [&] { return tryOut.demoSound.StreamClients(false).size(); };
    const auto demoSources = [&] { return tryOut.demoSound.Pactl({"list", "source-outputs"}).value_or(""); };
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return captures() == 1; }, 60s)) << demoSources();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return zumi_test::CameraCapturesRunning(tryOut.demo->Pid()) == 1; }, 60s));

    // Leave Room on the same row (shown under the pointer): demo asks for the main room's
    // conference again and is back beside demo2.
    const auto requestsOfDemo = [&] {
        std::vector<std::string> rooms;
        std::istringstream in(ReadFile(tryOut.record()));
        for (std::string l; std::getline(in, l);)
            if (IsRequestOf(l, "demo")) rooms.push_back(RequestedRoom(l));
        return rooms;
    };
    const size_t requestsInRoom1 = requestsOfDemo().size();
    const auto back = [&] {
        const auto rooms = requestsOfDemo();
        return rooms.size() > requestsInRoom1 && rooms.back() == room;
    };
    const auto pressLeave = [&] {
        if (back()) return true;
        if (!shown()) return false;
        std::smatch m;
        const std::string line = panel();
        if (!std::regex_search(line, m, std::regex(R"(room "Breakout room #1" \S+ at (-?\d+),(-?\d+),(\d+),(\d+))")))
            return false;
        const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str()), w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
        RaiseWindowsOf(display, tryOut.demo->Pid(), x + w / 2, y + h / 2, 1, 1);
        if (!MovePointerTo(display, x + w / 2, y + h / 2)) return false;
        const std::regex live("; live room \"Breakout room #1\"[^;]* leave at -?\\d+,-?\\d+ on");
        std::string now;
        if (!zumi_test::WaitUntil([&] { return std::regex_search(now = panel(), live); }, 10s)) return false;
        if (!ClickWhere(display, now.substr(now.find("; live room \"Breakout room #1\"")), " leave at ")) return false;
        return zumi_test::WaitUntil(back, 20s);
    };
    ASSERT_TRUE(zumi_test::WaitUntil(pressLeave, 120s)) << panel() << tryOut.Failure();
    // demo's side: the room's row offers Join Room again and lists demo no more.
    const auto outOfRoom1 = [&] {
        if (!shown()) return false;
        const std::string line = panel();
        const size_t at = line.find("; room \"Breakout room #1\"");
        if (at == std::string::npos) return false;
        const std::string rest = line.substr(at + 1, line.find("; room \"", at + 1) - at - 1);
        return rest.find(" join on") != std::string::npos && rest.find(" member") == std::string::npos &&
               rest.find("; participant \"demo") == std::string::npos;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(outOfRoom1, 120s)) << panel() << tryOut.Failure();
    // Both sides: demo's picture is back in demo2's windows, demo2's in demo's.
    EXPECT_TRUE(zumi_test::WaitUntil(demo2SeesDemo, 120s)) << demo2Windows() << tryOut.Failure();
    EXPECT_TRUE(zumi_test::WaitUntil(demoSeesDemo2, 120s)) << meeting() << tryOut.Failure();
    KeepScreenshot(display, "tryout-breakout-room-left.png");
    // What runs for demo now is the main room's media only: one microphone stream and one camera
    // capture (the room's released, none left over beside the main room's).
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return captures() == 1; }, 60s)) << demoSources();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return zumi_test::CameraCapturesRunning(tryOut.demo->Pid()) == 1; }, 60s));
    EXPECT_EQ(captures(), 1u) << demoSources();

    // The control: demo2, signed in without the link, is in the same meeting without the
    // meeting window, so without the way into breakout rooms.
    const std::string demo2Log = ReadLog(tryOut.demo2Home.Log());
    EXPECT_NE(demo2Log.find("Meeting window: none"), std::string::npos) << LastLinesOf(demo2Log, 40);
    EXPECT_EQ(demo2Log.find("Meeting window: shown"), std::string::npos) << LastLinesOf(demo2Log, 40);
}

// The body of a GET of `url` over the stand-in's trust bundle; empty when it failed.
std::string FetchFromTryOut(const std::string& url, const std::string& bundle) {
    std::string body;
    CURL* h = curl_easy_init();
    if (!h) return body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK) body.clear();
    curl_easy_cleanup(h);
    return body;
}

// The in-call chat of the try-out's meeting, on the try-out's own service: demo opens the chat
// from the meeting window and sends a file picked in the chat's dialog. The service keeps an
// asset store of its own, so the file goes: demo's row carries its address there, which gives
// back the file's bytes. A row marked failed would have to say why on its card (the in-call
// chat walk on a service without an asset store); here none is.
TEST(LocalTryOut, WithMeetingsAFileSentInTheInCallChatIsKeptByTheTryOutsAssetStore) {
    MeetingTryOut tryOut;
    ASSERT_TRUE(tryOut.why.empty()) << tryOut.why;
    zumi_test::TempFolder files("zumi-tryout-files");
    const std::string notes = "notes of the try-out meeting\n";
    const std::string notesPath = files.path() + "/notes.txt";
    std::ofstream(notesPath, std::ios::binary) << notes;
    tryOut.StartDemoAndDemo2({"ZUMI_TEST_IN_CALL_CONTENT=1"});
    const std::string room = tryOut.CallDemo2();
    ASSERT_FALSE(room.empty()) << tryOut.Failure();
    const std::string display = tryOut.desktop.x.display();
    const auto log = [&] { return tryOut.DemoLog(); };
    const auto meeting = [&] { return NewestLineWith(log(), "Meeting window:"); };
    const auto chat = [&] { return NewestLineWith(log(), "In-call chat:"); };
    const auto menus = [&] { return NewestLineWith(log(), "Menus:"); };
    // Clicks the control after `marker` in the newest `line`, demo's windows raised, until
    // `done` holds; three tries at most.
    const auto press = [&](const std::function<std::string()>& line, const std::string& marker,
                           const std::function<bool()>& done) {
        if (!zumi_test::WaitUntil([&] { return line().find(marker) != std::string::npos; }, 120s)) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(display, tryOut.demo->Pid());
            if (!ClickWhere(display, line(), marker)) return false;
            if (zumi_test::WaitUntil(done, 10s)) return true;
        }
        return false;
    };
    // The meeting's chat is the button's for two others or more: demo2 and the try-out's bots,
    // once demo's meeting counts them (with demo2 alone it would open her chat with demo2).
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return MeetingOthers(meeting()) >= 2; }, 120s)) << meeting() << tryOut.Failure();
    ASSERT_TRUE(press(meeting, "; chat at ", [&] { return chat().find("In-call chat: shown") != std::string::npos; }))
        << meeting() << "\n" << chat() << tryOut.Failure();
    // Send Files in the chat's options, the file typed into its dialog, then Return in the
    // input sends it.
    ASSERT_TRUE(press(chat, " options at ", [&] { return menus().find("\"Send Files\" at ") != std::string::npos; }))
        << chat() << "\n" << menus();
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Send Files")) << menus();
    const std::string title = "Select File(s) to send";
    ASSERT_TRUE(WaitForKeyboardFocus(display, title, 30000));
    // The chat's line is written a quarter second apart at most: nothing is typed before it says
    // the input lost the keys to the dialog, or the focused line of before the dialog would
    // still stand once it closed, and the Return below would go before the keys came back.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return chat().find(" focused") == std::string::npos; }, 30s)) << chat();
    ASSERT_TRUE(TypeKeysTo(display, title, notesPath + "\n"));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::vector<std::string> titles = ViewableWindowTitles(display);
            return std::find(titles.begin(), titles.end(), title) == titles.end();
        },
        30s));
    ASSERT_TRUE(press(chat, "; input at ", [&] {
        return chat().find(" focused") != std::string::npos && WaitForKeyboardFocusOf(display, tryOut.demo->Pid(), 0);
    })) << chat();
    ASSERT_TRUE(StrikeKey(display, "Return"));
    // The row's outcome: its address, or marked failed with its card's reason.
    const std::regex row(R"re(\[\S+: \S+ file notes\.txt (\S+)( failed)?( card "([^"]*)")?\])re");
    std::smatch outcome;
    std::string line;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = chat();
            return std::regex_search(line, outcome, row) && (outcome[1] != "-" || outcome[2].matched);
        },
        60s))
        << chat() << tryOut.Failure();
    EXPECT_FALSE(outcome[2].matched) << "not sent on the try-out's service: " << line;
    // Never marked failed without the reason on its card.
    EXPECT_TRUE(!outcome[2].matched || !outcome[4].str().empty()) << line;
    const std::string url = outcome[1].str();
    EXPECT_EQ(url.rfind(tryOut.service.Line("ready").substr(0, tryOut.service.Line("ready").find('/', 8)), 0), 0u)
        << url << " is not on the stand-in " << tryOut.service.Line("ready");
    EXPECT_EQ(FetchFromTryOut(url, tryOut.service.bundle()), notes) << url;
    // Her main window, where the in-call chat is, over the meeting window for the picture.
    int x = 0, y = 0;
    const std::string shown = chat();
    if (const size_t at = shown.find("; input at "); at != std::string::npos && std::sscanf(shown.c_str() + at + 11, "%d,%d", &x, &y) == 2)
        RaiseWindowsOf(display, tryOut.demo->Pid(), x - 1, y - 1, 2, 2);
    KeepScreenshot(display, "tryout-in-call-chat-file.png");
}

TEST(LocalTryOut, WithMeetingsAClinicianInAMeetingCallsTheWaitingPatientIntoIt) {
    MeetingTryOut tryOut;
    ASSERT_TRUE(tryOut.why.empty()) << tryOut.why;
    std::smatch patient;
    const std::string patientLine = tryOut.service.Line("clinic-patient");
    ASSERT_TRUE(std::regex_match(patientLine, patient, std::regex(R"((\S+) (\S+))"))) << patientLine;
    tryOut.StartDemoAndDemo2({"ZUMI_TEST_CLINIC=1", "ZUMI_TEST_REAL_BOXES=1"});
    // The patient's client as the script starts it with --meeting: it takes calls by itself.
    std::vector<std::string> args = tryOut.Base();
    args.insert(args.end(), {"-auto_accept", "-login", patient[1].str(), patient[2].str()});
    tryOut.patient = std::make_unique<Child>(
        tryOut.patientHome, args,
        std::vector<std::string>{PortEnv(PortBase(67)), "ZUMI_CA_BUNDLE=" + tryOut.service.bundle(), kNoLeakCheck,
                                 "ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    const auto patientLog = [&] { return ReadLog(tryOut.patientHome.Log()); };
    const std::string room = tryOut.CallDemo2();
    ASSERT_FALSE(room.empty()) << tryOut.Failure();
    ASSERT_TRUE(WaitForText(tryOut.demoHome.Log(), "ClinicAPI: 1 visits of clinic, 1 patients watched", 120s))
        << tryOut.Failure();
    ASSERT_TRUE(WaitForText(tryOut.patientHome.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 120s))
        << LastLinesOf(patientLog(), 60);

    // The Clinic page, the patient's visit, its Call.
    const ClinicPageClicks page(tryOut.desktop.x.display(), *tryOut.demo, tryOut.demoHome.Log());
    // The meeting window lies over the main window: demo brings the main window up first.
    const auto opened = [&] {
        return RaiseLargestWindowOf(tryOut.desktop.x.display(), tryOut.demo->Pid()) && page.Open();
    };
    ASSERT_TRUE(zumi_test::WaitUntil(opened, 120s)) << page.Page() << tryOut.Failure();
    ASSERT_TRUE(zumi_test::WaitUntil(page.Shows("[Waiting Patient|"), 120s)) << page.Page();
    // Each press with the main window brought up first: the meeting window comes back over it
    // as the meeting changes.
    const auto press = [&](const std::string& marker, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5 && !done(); ++attempt) {
            const std::string line = page.Page();
            const size_t at = line.find(marker);
            if (at == std::string::npos) return zumi_test::WaitUntil(done, 30s);
            // A row's place follows its texts: "[name|...|at x,y]".
            const bool row = marker.back() == '|';
            const size_t place = row ? line.find("|at ", at) : at + marker.size() - 4;
            if (place == std::string::npos) return false;
            if (!RaiseLargestWindowOf(tryOut.desktop.x.display(), tryOut.demo->Pid()) ||
                !ClickWhere(tryOut.desktop.x.display(), line, line.substr(at, place + 4 - at)))
                return false;
            zumi_test::WaitUntil(done, 10s);
        }
        return done();
    };
    const bool visitShown = press("[Waiting Patient|", page.Shows(" shown [Waiting Patient] call "));
    KeepScreenshot(tryOut.desktop.x.display(), "tryout-clinic-visit.png");
    ASSERT_TRUE(visitShown) << page.Page() << "\n" << NewestLineWith(tryOut.DemoLog(), "Boxes:") << tryOut.Failure();
    const auto patientAsked = [&] {
        return !RecordLine(tryOut.record(), [&](const std::string& l) { return IsRequestOf(l, "clinic+pat1"); }).empty();
    };
    ASSERT_TRUE(press(" call \"\" on at ", [&] {
        return patientLog().find("Received move-to-room msg for room: ") != std::string::npos || patientAsked();
    })) << page.Page() << tryOut.Failure();
    KeepScreenshot(tryOut.desktop.x.display(), "tryout-clinic-call-pressed.png");

    // The patient's client follows the move into demo's room, the visit's own meeting stays
    // unvisited, and nobody rings the patient.
    EXPECT_TRUE(WaitForText(tryOut.patientHome.Log(), "Received move-to-room msg for room: ", 60s)) << LastLinesOf(patientLog(), 60);
    EXPECT_TRUE(zumi_test::WaitUntil(patientAsked, 120s)) << LastLinesOf(patientLog(), 60);
    const std::string asked =
        RecordLine(tryOut.record(), [&](const std::string& l) { return IsRequestOf(l, "clinic+pat1"); });
    EXPECT_EQ(RequestedRoom(asked), room) << asked;
    EXPECT_TRUE(WaitForText(tryOut.patientHome.Log(), "[ZumiMeeting] Joined meeting", 120s)) << LastLinesOf(patientLog(), 60);
    EXPECT_TRUE(RecordLine(tryOut.record(), [](const std::string& l) {
                    return l.find("localclinicvisit") != std::string::npos;
                }).empty());
    const std::string log = tryOut.DemoLog();
    // Call requests went to demo2 only, who made the meeting (repeated while his answer is on its
    // way, as every call request is): the patient is moved, not rung.
    std::vector<std::string> callees;
    std::string requested;
    const std::string kRequest = "Sending call request to ";
    for (size_t at = log.find(kRequest); at != std::string::npos; at = log.find(kRequest, at + 1)) {
        const size_t from = at + kRequest.size();
        callees.push_back(log.substr(from, log.find(' ', from) - from));
        requested += log.substr(at, log.find('\n', at) - at) + "\n";
    }
    ASSERT_FALSE(callees.empty()) << log;
    EXPECT_EQ(callees.front().rfind("demo2@", 0), 0u) << requested;
    for (const std::string& callee : callees) EXPECT_EQ(callee, callees.front()) << "the patient is moved, not rung:\n" << requested;
    EXPECT_EQ(log.find("can not accept your call"), std::string::npos) << log;
}

}  // namespace tryout_meetings_test
