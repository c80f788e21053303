// Drawing on a share in a bridge meeting, through two real programs each on an X server of its
// own: the viewer's drawing and the sharer's reach each other by the bridge alone, and the
// sharer learns when a participant's client cannot show the drawings. Pictures of both
// screens go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ConferenceRig/MeetingShareSupport.h"
#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"

namespace meeting_share_drawing_test {

using namespace std::chrono_literals;
using namespace zumiproc;
using namespace meeting_share;

// The lines of a log that hold the text.
std::string LinesWith(const std::string& log, const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(text) != std::string::npos) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// The count of drawing items a "Share windows:" or "Share frames:" line reports; -1 without one.
int DrawingItems(const std::string& line) {
    static const std::regex drawing(R"( drawing (\d+) mode)");
    std::smatch m;
    return std::regex_search(line, m, drawing) ? std::stoi(m[1]) : -1;
}

std::string DrawingPen(const std::string& line) {
    static const std::regex colour(R"( pen colour (#[0-9a-f]{6}))");
    std::smatch m;
    return std::regex_search(line, m, colour) ? m[1].str() : std::string();
}

// How many pixels of `box` on `display` are near the colour.
int PixelsNearIn(const std::string& display, const Box& box, const QColor& colour) {
    return PixelsNear(GrabScreen(display, box.x, box.y, box.w, box.h), colour);
}

// Two real zumi in a bridge meeting with no connection of their own: the bridge is the only
// road between them. bob shares a magenta window; alice's share window asks him over the
// bridge for what was drawn, and each one's strokes show on the other's screen in the
// drawer's colour, carried as endpoint messages. With only these two in the meeting bob's
// Pen warns of nothing; once a participant whose client shows no drawings has joined, bob's
// next share warns him at his first Pen that some cannot see what he draws, and a participant
// on an old client is told so by one of the two. Once the server's recorder has joined, bob's
// strokes go to it too.
class ZumiMeetingShareDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready());
        ASSERT_FALSE(bobX.display().empty()) << "Xvfb did not start";
    }
    // alice and bob each on a screen of their own; carol and dave bots of the bridge's.
    confrig::ConferenceRig rig{
        {.accounts = {"alice", "bob", "carol", "dave"}, .standInArgs = {}, .prosodyModules = {"private"}, .hostConfig = {}}};
    SignedInDesktop desktop;
    zumi_test::PrivateXServer bobX;
    XmppSignInService service{rig.prosody()};
    Home aliceHome, bobHome;
};

TEST_F(ZumiMeetingShareDrawing, BothDrawOnAShareCarriedByTheBridgeAndTheSharerIsWarnedOfAClientThatCannotShowIt) {
    // The server's recorder signs in on its hidden domain, which the clients are told.
    service.NameHiddenDomain("hidden.localhost");
    const std::string display = desktop.x.display();
    const std::string bobDisplay = bobX.display();
    const std::string leaveFile = aliceHome.dir + "/leave-meeting";
    const std::vector<std::string> aliceEnv = desktop.Environment(
        service, 71,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_SHARES=1",
         "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_LEAVE=" + leaveFile});
    // No direct call: the drawing's road under test is the bridge, which a direct call
    // between the two would take over while they are alone. The conference's own
    // peer-to-peer mode is switched off; and each runs with the resource its program makes
    // for itself, which says it takes media messages: two such clients in the meeting's chat
    // room leave their meeting to the conference while one runs. (The test build's fixed
    // resource says the opposite, and two clients of it call each other through that room.)
    const auto arguments = [&](const std::string& user) {
        std::vector<std::string> args = BridgeMeetingArguments(service, user);
        std::erase(args, std::string("-fixed_resource"));
        args.push_back("-disable_p2p_jitsi");
        return args;
    };
    Child alice(aliceHome, arguments("alice"), aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto meeting = [&] { return NewestLineWith(aliceLog(), "Meeting window:"); };
    const auto aliceShares = [&] { return NewestLineWith(aliceLog(), "Share windows:"); };
    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();

    // bob's menu lists the windows on his screen as it opens: the board is there before he looks.
    const auto boardShows = [&] {
        const std::vector<std::string> titles = ViewableWindowTitles(bobDisplay);
        return std::find(titles.begin(), titles.end(), "Magenta Board") != titles.end();
    };
    std::optional<MergedSolidWindow> magenta;
    // The board's program's state as the system tells it ("Z": ended).
    const auto boardState = [&] {
        std::ifstream stat("/proc/" + std::to_string(magenta ? magenta->pid : 0) + "/stat");
        std::string pid, program, state;
        stat >> pid >> program >> state;
        if (state == "Z" && magenta) {
            // How it ended, leaving it to be reaped as it is.
            siginfo_t info{};
            if (::waitid(P_PID, id_t(magenta->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid)
                state += info.si_code == CLD_EXITED ? " (exit status " + std::to_string(info.si_status) + ")"
                                                    : " (signal " + std::to_string(info.si_status) + ")";
        }
        return state.empty() ? std::string("gone") : state;
    };
    // For a board gone missing: that state, and whether bob's screen takes a connection at all
    // (the server's socket in the abstract namespace, and its file).
    const auto boardProgram = [&] {
        const std::string path = "/tmp/.X11-unix/X" + bobDisplay.substr(1), name = std::string(1, '\0') + path;
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        const bool answers = ::connect(socket, reinterpret_cast<const sockaddr*>(&address),
                                       socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
        ::close(socket);
        return boardState() + "; bob's screen " + (answers ? "answers" : "does not answer") + ", its socket file " +
               (std::filesystem::exists(path) ? "is there" : "is gone");
    };
    // On this crowded machine the board's program now and then finds no screen as it starts
    // ("Can't open display", and it ends) while the screen takes connections a moment later:
    // a board whose program ended before its window showed is started again, three times at most.
    for (int start = 0; start < 3 && !boardShows(); ++start) {
        magenta.emplace(bobDisplay, "#ff00ff", "Magenta Board", "420x300+780+600");
        ASSERT_GT(magenta->pid, 0);
        callrig::WaitUntil([&] { return boardShows() || boardState().rfind("Z", 0) == 0; }, 60s);
    }
    ASSERT_TRUE(boardShows()) << "no board on bob's screen; its program: " << boardProgram();
    Child bob(bobHome, arguments("bob"),
              JoiningEnvironment(service, 72, bobDisplay, room, {"ZUMI_TEST_REAL_BOXES=1"}));
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    const auto bobFrames = [&] { return NewestLineWith(bobLog(), "Share frames:"); };
    const auto bobBoxes = [&] { return NewestLineWith(bobLog(), "Boxes:"); };
    // A failure keeps both programs' logs and the bridge's record beside the pictures.
    const auto keepLogs = [&] {
        const char* dir = std::getenv("TEST_ARTEFACT_DIR");
        if (!dir) return;
        std::ofstream(std::string(dir) + "/meeting-drawing-alice.log") << aliceLog();
        std::ofstream(std::string(dir) + "/meeting-drawing-bob.log") << bobLog();
        std::ofstream(std::string(dir) + "/meeting-drawing-bridge.jsonl") << zumi_test::ReadFile(rig.folder() + "/standin.jsonl");
    };
    const auto failure = [&] {
        keepLogs();
        return "\n===== alice =====\n" + LastLinesOf(aliceLog(), 60) + "\n===== bob =====\n" + LastLinesOf(bobLog(), 60);
    };
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("remote bob") != std::string::npos; }, 240s))
        << meeting() << failure() << rig.Logs();

    const auto bobSharing = [&] { return bobFrames().find(" pen at ") != std::string::npos; };
    const auto bobShares = [&](const std::string& title) {
        return ShareFromMoreMenu(bobDisplay, bob.Pid(), bobLog, title, bobSharing);
    };
    ASSERT_TRUE(bobShares("Magenta Board")) << NewestLineWith(bobLog(), "Menus:") << "\n" << bobFrames()
                                            << "\nboard on bob's screen: " << boardShows() << ", its program: "
                                            << boardProgram() << failure();

    // alice's share window of bob's feed, docked in her meeting window or on its own: its
    // picture and its drawing tools.
    const auto aliceWindow = [&] {
        const std::string line = aliceShares();
        const size_t at = line.find(" window bob feed ");
        return at == std::string::npos ? std::string() : line.substr(at, line.find(';', at) - at);
    };
    Box picture;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return MergedRectAfter(aliceWindow(), " picture ", picture) &&
                   aliceWindow().find(" pen at ") != std::string::npos;
        },
        240s))
        << aliceShares() << failure();
    ASSERT_TRUE(callrig::WaitUntil([&] { return DrawingItems(aliceWindow()) == 0; }, 30s)) << aliceWindow();
    // Docked in her meeting window, the share's own window stays off her screen: its empty
    // frame would lie over the picture and take the strokes meant for it.
    if (aliceWindow().find(" docked in ") != std::string::npos) {
        const std::vector<std::string> shown = ViewableWindowTitles(display);
        EXPECT_EQ(std::find(shown.begin(), shown.end(), "Shared by bob"), shown.end()) << aliceWindow();
    }
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return aliceLog().find("[Appshare] requesting appshare annotation items") != std::string::npos; }, 60s))
        << LastLinesOf(aliceLog(), 40);

    // bob: Pen on his toolbar, a stroke across his window below the toolbar; no box: alice's
    // client shows drawings.
    ASSERT_TRUE(ClickWhere(bobDisplay, bobFrames(), " pen at ")) << bobFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobFrames().find(" mode 1") != std::string::npos; }, 30s)) << bobFrames();
    ASSERT_TRUE(DragPointer(bobDisplay, 780 + 60, 600 + 120, 780 + 360, 600 + 220));
    ASSERT_TRUE(callrig::WaitUntil([&] { return DrawingItems(aliceWindow()) == 1; }, 60s)) << aliceWindow() << failure();
    const QColor bobsRed(QString::fromStdString(DrawingPen(bobFrames())));
    int reds = 0;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            if (!MergedRectAfter(aliceWindow(), " picture ", picture)) return false;
            // The lower two thirds of the picture: below bob's toolbar, whose buttons show there too.
            reds = PixelsNearIn(display, {picture.x, picture.y + picture.h / 3, picture.w, picture.h * 2 / 3}, bobsRed);
            return reds > 20;
        },
        30s))
        << "bob's " << bobsRed.name().toStdString() << " in alice's picture: " << reds;
    EXPECT_NE(bobBoxes().find("Boxes: none"), std::string::npos) << bobBoxes();
    KeepScreenshot(display, "meeting-drawing-bobs-alice.png");
    KeepScreenshot(bobDisplay, "meeting-drawing-bobs-bob.png");

    // alice: Pen in her share window, a stroke across the lower half of her picture; bob's
    // screen shows it in her colour over his window.
    ASSERT_TRUE(ClickWhere(display, aliceWindow(), " pen at ")) << aliceWindow();
    ASSERT_TRUE(callrig::WaitUntil([&] { return aliceWindow().find(" mode 1") != std::string::npos; }, 30s))
        << aliceWindow();
    const std::string alicesColour = DrawingPen(aliceWindow());
    ASSERT_FALSE(alicesColour.empty()) << aliceWindow();
    ASSERT_TRUE(MergedRectAfter(aliceWindow(), " picture ", picture));
    ASSERT_TRUE(DragPointer(display, picture.x + picture.w / 5, picture.y + picture.h * 3 / 5,
                            picture.x + picture.w * 4 / 5, picture.y + picture.h * 9 / 10));
    ASSERT_TRUE(callrig::WaitUntil([&] { return DrawingItems(bobFrames()) == 2; }, 60s)) << bobFrames() << failure();
    int alices = 0;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            alices = PixelsNearIn(bobDisplay, {780, 600 + 150, 420, 150}, QColor(QString::fromStdString(alicesColour)));
            return alices > 20;
        },
        30s))
        << "alice's " << alicesColour << " on bob's screen: " << alices;
    EXPECT_TRUE(callrig::WaitUntil([&] { return DrawingItems(aliceWindow()) == 2; }, 30s)) << aliceWindow();
    KeepScreenshot(display, "meeting-drawing-both-alice.png");
    KeepScreenshot(bobDisplay, "meeting-drawing-both-bob.png");

    // The road: endpoint messages of the drawing from each of them through the bridge, and
    // neither program ever connected to the other.
    std::set<std::string> senders;
    for (const Json::Value& e : rig.StandInEvents())
        if (e["kind"] == "bridge-in" && e["message"]["colibriClass"] == "EndpointMessage" &&
            e["message"]["msgPayload"]["type"] == "zumi_protobuf")
            senders.insert(e["sender"].asString());
    EXPECT_EQ(senders.size(), 2u) << "senders of app-share messages through the bridge: " << senders.size();
    EXPECT_EQ(callrig::EstablishedWith(aliceLog(), "bob"), 0);
    EXPECT_EQ(callrig::EstablishedWith(bobLog(), "alice"), 0);
    if (HasFailure()) {
        keepLogs();
        return;
    }

    // carol joins from a client that shows no drawings. bob stops his share and shares the
    // window again: his first Pen there warns him.
    // dave's client announces the older form of drawings only, as an old desktop client does.
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 660, .room = room});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 880, .room = room,
                .extraArgs = {"--resource", "zumi-AAAABcADAAAAAAQAAAAAAAECAwQA"}});
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return meeting().find("remote carol") != std::string::npos &&
                   meeting().find("remote dave") != std::string::npos;
        },
        120s))
        << meeting() << failure();
    // Pen first: while it is on, a press on the toolbar only leaves it.
    ASSERT_TRUE(ClickWhere(bobDisplay, bobFrames(), " pen at ")) << bobFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobFrames().find(" mode 0") != std::string::npos; }, 30s)) << bobFrames();
    ASSERT_TRUE(ClickWhere(bobDisplay, bobFrames(), " stop at ")) << bobFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobFrames().find("Share frames: none") != std::string::npos; }, 60s))
        << bobFrames();
    ASSERT_TRUE(bobShares("Magenta Board")) << bobFrames() << failure();
    ASSERT_TRUE(ClickWhere(bobDisplay, bobFrames(), " pen at ")) << bobFrames();
    const std::string warning =
        "Some users in the call are using browser and are unable to view your screen share annotations.";
    EXPECT_TRUE(callrig::WaitUntil([&] { return bobBoxes().find(warning) != std::string::npos; }, 60s))
        << bobBoxes() << failure();
    KeepScreenshot(bobDisplay, "meeting-drawing-warning-bob.png");
    // dave is told once, by alice, the first of the two by address; bob leaves it to her.
    EXPECT_TRUE(rig.WaitForBot(
        "dave",
        [](const Json::Value& e) {
            const std::string xml = e["xml"].asString();
            return e["event"] == "message" && e["sender"].asString().rfind("alice@", 0) == 0 &&
                   xml.find("subject>systemmessage</") != std::string::npos &&
                   xml.find("You may not be able to see screen share annotations because you are using an old version "
                            "of Zumi.") != std::string::npos;
        },
        60s))
        << failure();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return bobLog().find("Annotation update needed messages sent by me: 0") != std::string::npos; }, 30s))
        << failure();
    EXPECT_EQ(bobLog().find("Annotation update needed messages sent by me: 1"), std::string::npos);
    // Its OK closes it; a click that comes before the box takes input is tried again.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt)
        closed = ClickWhere(bobDisplay, bobBoxes(), " button \"OK\" at ") &&
                 callrig::WaitUntil([&] { return bobBoxes().find("Boxes: none") != std::string::npos; }, 10s);
    EXPECT_TRUE(closed) << bobBoxes();

    // The server's recorder joins (on its hidden domain, no participant of anyone's): bob's
    // next stroke is sent to it too, through the bridge to its nick.
    rig.AddBot({.user = "recorder", .room = room, .extraArgs = {"--domain", "hidden.localhost", "--transcriber"}});
    ASSERT_TRUE(WaitForText(bobHome.Log(), "ZumiJitseMeetService: recorder user ", 120s))
        << LinesWith(bobLog(), "idden") << failure() << rig.Logs();
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobFrames().find(" mode 1") != std::string::npos; }, 30s)) << bobFrames();
    const auto toRecorder = [&] {
        int n = 0;
        for (const Json::Value& e : rig.StandInEvents())
            n += e["kind"] == "bridge-in" && e["message"]["colibriClass"] == "EndpointMessage" &&
                 e["message"]["msgPayload"]["type"] == "zumi_protobuf" && e["message"]["to"] == "recorder";
        return n;
    };
    EXPECT_EQ(toRecorder(), 0);
    ASSERT_TRUE(DragPointer(bobDisplay, 780 + 80, 600 + 140, 780 + 300, 600 + 260));
    EXPECT_TRUE(callrig::WaitUntil([&] { return toRecorder() > 0; }, 60s)) << failure();

    std::ofstream(leaveFile) << "leave";
    callrig::Quit(bob);
    callrig::Quit(alice);
    if (HasFailure()) keepLogs();
}

}  // namespace meeting_share_drawing_test
