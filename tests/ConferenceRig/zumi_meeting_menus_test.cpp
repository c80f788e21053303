// The main meeting window's More menu and phone panels through the real program on the rig's
// server: alice starts a meeting alone on the bridge, with the meeting-window setting on, and
// moderates its room. Her More menu offers "Dial a Phone", "Dial Keypad" greyed out and "Join
// via Phone"; once a participant with the account name "phonebridge" joins, "Dial Keypad"
// can be chosen. Seventeen keys pressed show "..." and the last sixteen, each handed on as one
// tone that the stand-in bridge hears as its telephone event; "Dial a Phone" takes a US number only and hands it to the conference's dial-out; with
// the computer audio disconnected from "Join via Phone" the keypad warns and sends nothing.
// "Start Transcribing" writes the room's wish and, as the focus says it can, asks the focus
// to dial the transcriber in; once the transcriber joins, the window shows the mark and the
// entry stops the transcription; asked again with the transcriber in, no second call.
// The camera menu hides her own picture from the gallery and brings it back, carol's staying;
// the share menu's settings keep the frame rate and bandwidth scale she chooses.
// Pictures of each state go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"

namespace meeting_menus_test {

using namespace std::chrono_literals;
using namespace zumiproc;

std::string RoomOf(const std::string& xml) {
    const size_t at = xml.find("room=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + 5];
    return xml.substr(at + 6, xml.find(quote, at + 6) - at - 6);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(ZumiMeetingMenus, TheModeratorsMoreMenuDialsAPhoneAndSendsKeypadTonesOnceThePhoneBridgeJoined) {
    confrig::ConferenceRig rig({.accounts = {"alice", "carol", "phonebridge"},
                                // The focus says it can dial the transcriber in.
                                .standInArgs = {"--sip-dial-transcriber"},
                                .prosodyModules = {"private", "test_identities"},
                                // The server lists its room-metadata component, as a deployment's does.
                                .hostConfig = {"test_identities = { { \"component\", \"room_metadata\", "
                                               "\"metadata.localhost\" } }"}});
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    service.NameHiddenDomain("hidden.localhost");
    Home aliceHome;
    // Her microphone: the keypad's tones go out in place of her voice's packets.
    zumi_test::PulseRig aliceSound;
    ASSERT_TRUE(CallWindowsSound(aliceSound, 440)) << aliceSound.Error();
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    // A moderator may have the meeting transcribed.
    // and sees the screen share's settings.
    args.insert(args.end(), {"-use_media_server", "always", "-allow-local-transcribing", "-show-screenshare-settings"});
    zumiproc::Child alice(aliceHome, args,
                          // Her test camera's window docks into the meeting window.
                          CallWindowsEnvironment(desktop, service, 66, aliceHome, "smpte", "0,0", &aliceSound,
                                                 {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1",
                                                  "ZUMI_TEST_MENUS=1",
                                                  "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState"}));
    const auto log = [&] { return ReadLog(aliceHome.Log()); };
    // A failed walk keeps alice's whole log beside its pictures: the tones' way runs through
    // lines no failure message quotes.
    struct KeepLogOnFailure {
        const Home& home;
        ~KeepLogOnFailure() {
            const char* dir = std::getenv("TEST_ARTEFACT_DIR");
            if (dir && *dir && ::testing::Test::HasFailure())
                std::ofstream(std::string(dir) + "/meeting-menus-alice.log") << ReadLog(home.Log());
        }
    } keepLog{aliceHome};
    const auto meeting = [&] { return NewestLineWith(log(), "Meeting window:"); };
    const auto menus = [&] { return NewestLineWith(log(), "Menus:"); };
    const auto states = [&] { return NewestLineWith(log(), "Menu states:"); };

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << LastLinesOf(log(), 80) << rig.Logs();
    const std::string room = RoomOf(request["xml"].asString());
    ASSERT_FALSE(room.empty()) << request;
    // A second participant whose picture docks into the meeting window.
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .silent = true, .room = room});
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; bar more at ") != std::string::npos; }, 180s))
        << meeting() << "\n"
        << NewestLineWith(log(), "Video windows:") << "\n"
        << NewestLineWith(log(), "Chats page") << "\n"
        << NewestLineWith(log(), "Test action:") << "\n"
        << LastLinesOf(log(), 80);
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(log(), std::regex("\\[Jitsi Meet\\] participant carol@" + domain + "/\\S+"));
        },
        120s))
        << LastLinesOf(log(), 80);

    // Opens a menu of the bar with a press on its button (`button`: the meeting line's words
    // before the button's place; the menu opens on the press); true once the menu lists `entry`.
    const auto openFrom = [&](const std::string& button, const std::string& entry) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The meeting window goes over the program's main window where its button is.
            int x = 0, y = 0;
            if (!PointAfter(meeting(), button, x, y)) return false;
            RaiseWindowsOf(display, alice.Pid(), x - 1, y - 1, 2, 2);
            if (!MovePointerTo(display, x, y) || !ClickPointer(display)) return false;
            if (callrig::WaitUntil([&] { return menus().find("\"" + entry + "\" at ") != std::string::npos; }, 10s))
                return true;
        }
        return false;
    };
    const auto openMore = [&](const std::string& entry) { return openFrom("; bar more at ", entry); };
    const auto closeMenu = [&] {
        StrikeKey(display, "Escape");
        return WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s);
    };
    // Opens the menu, clicks the entry and waits for the menu to close. Right after a dialog of
    // the meeting has closed, a busy machine can close the new menu again at once (the
    // activation still moving): the entry is then gone before the pointer reaches it, and the
    // menu is opened again.
    // `ready` is checked while the menu is open, before the click.
    const auto chooseFrom = [&](const std::string& button, const std::string& entry,
                                const std::function<bool()>& ready = [] { return true; }) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!openFrom(button, entry)) return false;
            if (!ready()) return false;
            if (ClickMenuEntry(display, menus, entry))
                return WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s);
            if (menus().find("\"" + entry + "\" at ") != std::string::npos) closeMenu();
        }
        return false;
    };
    const auto chooseMore = [&](const std::string& entry, const std::function<bool()>& ready = [] { return true; }) {
        return chooseFrom("; bar more at ", entry, ready);
    };

    // Before the phone bridge is in the meeting: dial out and join by phone, the keypad greyed.
    ASSERT_TRUE(openMore("Dial Keypad")) << menus() << "\n" << LastLinesOf(log(), 60);
    EXPECT_TRUE(callrig::WaitUntil([&] { return MenuSays(states(), "Dial Keypad", false); }, 10s)) << states();
    EXPECT_TRUE(MenuSays(states(), "Dial a Phone", true)) << states();
    EXPECT_TRUE(MenuSays(states(), "Join via Phone", true)) << states();
    EXPECT_TRUE(MenuSays(states(), "Network Statistics...", true)) << states();
    KeepScreenshot(display, "meeting-more-menu-keypad-greyed.png");
    ASSERT_TRUE(closeMenu()) << menus();

    // The phone bridge joins the room: the keypad can be chosen.
    rig.AddBot({.user = "phonebridge", .colour = "ffffff", .tone = 500, .silent = true, .room = room});
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(log(), std::regex("\\[Jitsi Meet\\] participant phonebridge@" + domain + "/\\S+"));
        },
        120s))
        << LastLinesOf(log(), 80);
    bool enabled = false;
    for (int round = 0; round < 20 && !enabled; ++round) {
        ASSERT_TRUE(openMore("Dial Keypad")) << menus();
        enabled = callrig::WaitUntil([&] { return MenuSays(states(), "Dial Keypad", true); }, 3s);
        if (!enabled) {
            ASSERT_TRUE(closeMenu()) << menus();
        }
    }
    ASSERT_TRUE(enabled) << states() << "\n" << LastLinesOf(log(), 80);
    KeepScreenshot(display, "meeting-more-menu-keypad.png");
    ASSERT_TRUE(closeMenu()) << menus();
    // The phone bridge's own window offers the keypad too (its bar shows while the pointer is
    // over the picture): a click opens the meeting's keypad, which closes again.
    const auto bridgeFeed = [&] {
        const std::string line = meeting();
        const size_t at = line.find("; feed remote phonebridge at ");
        return at == std::string::npos ? std::string() : line.substr(at, line.find(';', at + 1) - at);
    };
    // The menu's keypad comes with the phone bridge's presence; its window, with its media a
    // moment later.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !bridgeFeed().empty(); }, 60s)) << meeting();
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        int x = 0, y = 0, w = 0, h = 0;
        const std::string feed = bridgeFeed();
        ASSERT_EQ(std::sscanf(feed.c_str(), "; feed remote phonebridge at %d,%d,%d,%d", &x, &y, &w, &h), 4) << meeting();
        RaiseWindowsOf(display, alice.Pid(), x + w / 2, y + h / 2, 2, 2);
        ASSERT_TRUE(MovePointerTo(display, x + w / 2, y + h / 2));
        if (!callrig::WaitUntil([&] { return bridgeFeed().find(" dial keypad at ") != std::string::npos; }, 10s))
            continue;
        ASSERT_TRUE(ClickWhere(display, bridgeFeed(), " dial keypad at ")) << meeting();
        opened = callrig::WaitUntil([&] { return meeting().find("; keypad \"\"") != std::string::npos; }, 10s);
    }
    ASSERT_TRUE(opened) << meeting() << "\n" << LastLinesOf(log(), 40);
    EXPECT_TRUE(std::regex_search(log(), std::regex("Remote video window UID\\(\\w+\\):phonebridge\\S*: dial keypad")))
        << LastLinesOf(log(), 40);
    KeepScreenshot(display, "meeting-phone-bridge-window-keypad.png");
    ASSERT_TRUE(ClickWhere(display, meeting(), " close keypad at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; keypad ") == std::string::npos; }, 20s))
        << meeting();
    // The keypad has just closed: chosen as after any of the meeting's dialogs.
    ASSERT_TRUE(chooseMore("Dial Keypad",
                           [&] { return callrig::WaitUntil([&] { return MenuSays(states(), "Dial Keypad", true); }, 10s); }))
        << menus() << "\n" << states();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; keypad \"\"") != std::string::npos; }, 20s))
        << meeting();
    KeepScreenshot(display, "meeting-dial-keypad.png");

    // The tones ride on her voice's packets. Her session with the bridge starts only as the
    // second participant joins, and on a busy machine its set-up outlasted every step from
    // there to the keypad: keys pressed before her voice went out found no sender that could
    // take them (dropped, as the program logs) and the bridge heard none of the seventeen, or
    // only the last fifteen. The keys wait until the bridge counts her voice's packets.
    Json::Value alicePresence;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@" + domain) != std::string::npos;
        },
        60s, &alicePresence))
        << rig.Logs();
    const std::string aliceNick = alicePresence["sender"].asString().substr(room.size() + 1);
    Json::Value aliceActive;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return e["kind"] == "session-active" && e["participant"] == aliceNick; }, 60s,
        &aliceActive))
        << LastLinesOf(log(), 60) << rig.Logs();
    const Json::Value voices = aliceActive["sources"]["audio"];
    ASSERT_FALSE(voices.empty()) << aliceActive;
    const auto voiceWaitFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            if (e["kind"] != "rtp") return false;
            for (const Json::Value& ssrc : voices)
                if (e["counts"][std::to_string(ssrc.asUInt64())].asInt64() > 0) return true;
            return false;
        },
        60s))
        << aliceActive << "\n" << LastLinesOf(log(), 60);
    std::cout << "the keys waited "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - voiceWaitFrom).count()
              << " ms for alice's voice at the bridge\n";

    // Seventeen keys: the display keeps "..." and the last sixteen; each went out as its tone.
    const std::string keys = "1234567890*#98765";
    for (const char key : keys) {
        const size_t before = Count(log(), "Dial keypad: tones ");
        ASSERT_TRUE(ClickWhere(display, meeting(), std::string(" key ") + key + " at ")) << meeting();
        ASSERT_TRUE(callrig::WaitUntil([&] { return Count(log(), "Dial keypad: tones ") > before; }, 20s))
            << key << "\n"
            << meeting();
    }
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return meeting().find("; keypad \"...234567890*#98765\"") != std::string::npos; }, 20s))
        << meeting();
    std::string sent;
    static const std::regex tone("Dial keypad: tones (\\S) ");
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), tone), end; it != end; ++it) sent += (*it)[1].str();
    EXPECT_EQ(sent, keys);
    // The bridge heard each key as its RFC 4733 event under the telephone event's payload
    // type, lasting the 200 ms asked at least (1600 at 8 kHz).
    const auto heard = [&] {
        std::string out;
        for (const auto& e : rig.StandInEvents()) {
            if (e["kind"] != "tone") continue;
            const int event = e["event"].asInt();
            out += event < 10 ? static_cast<char>('0' + event) : event == 10 ? '*' : event == 11 ? '#' : '?';
        }
        return out;
    };
    // On a miss, every line of the tones' way (the sender's own lines say when a tone found no
    // voice packets to ride on).
    const auto toneLines = [&] {
        std::istringstream in(log());
        std::string line, out;
        while (std::getline(in, line))
            if (line.find("tone") != std::string::npos || line.find("Dial keypad") != std::string::npos ||
                line.find("DTMF") != std::string::npos ||
                line.find("microphone") != std::string::npos || line.find("mute") != std::string::npos)
                out += line + "\n";
        return out;
    };
    // And the bridge's side: where each tone began, and the gaps in each stream's sequence.
    const auto entryEvents = [&] {
        std::string out;
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        for (const auto& e : rig.StandInEvents())
            if (e["kind"] == "tone-start" || e["kind"] == "rtp-gap" || e["kind"] == "rtp-first")
                out += Json::writeString(compact, e) + "\n";
        return out;
    };
    EXPECT_TRUE(callrig::WaitUntil([&] { return heard() == keys; }, 60s))
        << heard() << "\n" << toneLines() << "--- at the bridge\n" << entryEvents();
    for (const auto& e : rig.StandInEvents())
        if (e["kind"] == "tone") {
            EXPECT_EQ(e["pt"].asInt(), 126) << e;
            EXPECT_GE(e["duration"].asInt(), 1600) << e;
        }
    KeepScreenshot(display, "meeting-dial-keypad-seventeen-keys.png");
    ASSERT_TRUE(ClickWhere(display, meeting(), " close keypad at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; keypad ") == std::string::npos; }, 20s))
        << meeting();

    // Dial a Phone: a US number enables Call Now, Return hands it to the conference.
    ASSERT_TRUE(chooseMore("Dial a Phone")) << menus();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find(" call now off") != std::string::npos; }, 20s))
        << meeting();
    // Six digits so far: Call Now stays off and Return does nothing.
    ASSERT_TRUE(TypeKeysTo(display, "Dial a Phone", "(555) 555"));
    EXPECT_FALSE(callrig::WaitUntil([&] { return meeting().find(" call now on") != std::string::npos; }, 2s))
        << meeting();
    ASSERT_TRUE(TypeKeysTo(display, "Dial a Phone", "\n"));
    EXPECT_EQ(log().find("Dial a Phone: "), std::string::npos) << "Return on an incomplete number dialled";
    EXPECT_NE(meeting().find("; dial phone entry at "), std::string::npos) << meeting();
    ASSERT_TRUE(TypeKeysTo(display, "Dial a Phone", "-0100"));
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find(" call now on") != std::string::npos; }, 20s))
        << meeting();
    KeepScreenshot(display, "meeting-dial-a-phone.png");
    ASSERT_TRUE(TypeKeysTo(display, "Dial a Phone", "\n"));
    // The conference service takes the number without its separators.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return std::regex_search(log(), std::regex("ZumiJitsiMeetService::SendDialOut \\S+ 5555550100")); }, 60s))
        << LastLinesOf(log(), 60);
    EXPECT_NE(log().find("Dial a Phone: dialled out"), std::string::npos) << LastLinesOf(log(), 60);
    EXPECT_EQ(Count(log(), "Dial a Phone: "), 1u) << "only the complete number went out";
    EXPECT_TRUE(callrig::WaitUntil([&] { return meeting().find("; dial phone entry at ") == std::string::npos; }, 20s))
        << meeting();

    // Join via Phone: the computer audio disconnected, the keypad shows its warning in place
    // of the display and sends nothing.
    ASSERT_TRUE(chooseMore("Join via Phone")) << menus();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find(" disconnect at ") != std::string::npos; }, 20s))
        << meeting();
    // The number and the room's PIN, from the web service's lookups.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return meeting().find("; join by phone \"Phone Number: +1 555 0100\\nPIN: 12345678\"") != std::string::npos; },
        30s))
        << meeting();
    // The panel fits its height to the details once shown: a click on a place logged before
    // that may miss, and is made again where the button is now.
    bool disconnected = false;
    for (int attempt = 0; attempt < 3 && !disconnected; ++attempt) {
        ASSERT_TRUE(ClickWhere(display, meeting(), " disconnect at ")) << meeting();
        disconnected =
            callrig::WaitUntil([&] { return meeting().find(" join audio at ") != std::string::npos; }, 10s);
    }
    ASSERT_TRUE(disconnected) << meeting();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return log().find("ZumiAudioService::SetSuppressAudio:1") != std::string::npos; }, 20s))
        << LastLinesOf(log(), 40);
    // The bar marks the computer audio off with its own round picture, not a bare white box.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            int white = -1;
            const std::string line = meeting();
            const size_t at = line.find("; audio off mark checked white ");
            return at != std::string::npos && std::sscanf(line.c_str() + at + 31, "%d", &white) == 1 && white < 10;
        },
        20s))
        << meeting();
    KeepScreenshot(display, "meeting-join-via-phone-disconnected.png");
    ASSERT_TRUE(ClickWhere(display, meeting(), " done at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; join by phone ") == std::string::npos; }, 20s))
        << meeting();
    ASSERT_TRUE(chooseMore("Dial Keypad")) << menus();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return meeting().find(" warning \"Please rejoin computer audio for dial key to work.\"") !=
                   std::string::npos;
        },
        20s))
        << meeting();
    const size_t tonesBefore = Count(log(), "Dial keypad: tones ");
    ASSERT_TRUE(ClickWhere(display, meeting(), " key 7 at ")) << meeting();
    ASSERT_TRUE(ClickWhere(display, meeting(), " close keypad at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; keypad ") == std::string::npos; }, 20s))
        << meeting();
    EXPECT_EQ(Count(log(), "Dial keypad: tones "), tonesBefore) << "a tone went out with the computer audio off";
    EXPECT_EQ(heard(), keys) << "the bridge heard a tone with the computer audio off";

    // Start Transcribing: the room's metadata asks for it and, as the focus can, the focus is
    // asked to dial the transcriber in. The transcriber's arrival, with the room's wish, puts
    // the mark on the meeting window and turns the entry into Stop Transcribing.
    const auto transcriberDials = [&] {
        size_t n = 0;
        for (const auto& e : rig.StandInEvents())
            if (e["kind"] == "dial" && e["xml"].asString().find("jitsi_meet_transcribe") != std::string::npos) ++n;
        return n;
    };
    // The room's wish as the metadata component told it to its occupants (the focus is one).
    const auto wishes = [&](const std::string& value) {
        size_t n = 0;
        for (const auto& e : rig.StandInEvents()) {
            const std::string xml = e["xml"].asString();
            if (e["kind"] == "message" && xml.find("room_metadata") != std::string::npos &&
                xml.find("isTranscribingEnabled\":" + value) != std::string::npos)
                ++n;
        }
        return n;
    };
    ASSERT_EQ(transcriberDials(), 0u);
    ASSERT_TRUE(chooseMore("Start Transcribing")) << menus() << "\n" << LastLinesOf(log(), 40);
    Json::Value dial;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "dial" && e["xml"].asString().find("jitsi_meet_transcribe") != std::string::npos;
        },
        60s, &dial))
        << LastLinesOf(log(), 60);
    {
        const std::string xml = dial["xml"].asString();
        EXPECT_NE(xml.find("urn:xmpp:rayo:1"), std::string::npos) << xml;
        EXPECT_NE(xml.find("to=\"jitsi_meet_transcribe\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("JvbRoomName"), std::string::npos) << xml;
        EXPECT_NE(xml.find(room), std::string::npos) << xml;
        EXPECT_EQ(dial["sender"].asString().rfind(room + "/", 0), 0u) << dial["sender"].asString();
    }
    EXPECT_TRUE(callrig::WaitUntil([&] { return wishes("true") == 1; }, 60s)) << LastLinesOf(log(), 40);
    // Until the transcriber is in, nothing is transcribed.
    EXPECT_EQ(meeting().find("; transcription mark"), std::string::npos) << meeting();
    // The focus's call reaches the transcriber, who joins the room.
    rig.AddBot({.user = "transcriber", .room = room, .extraArgs = {"--domain", "hidden.localhost", "--transcriber"}});
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; transcription mark") != std::string::npos; }, 120s))
        << meeting() << "\n"
        << LastLinesOf(log(), 60);
    EXPECT_NE(log().find("zumiUI::UpdateTranscriptionStatus: 1"), std::string::npos);
    ASSERT_TRUE(chooseMore("Stop Transcribing", [&] {
        KeepScreenshot(display, "meeting-more-menu-stop-transcribing.png");
        return true;
    })) << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return wishes("false") == 1; }, 60s)) << LastLinesOf(log(), 40);
    EXPECT_TRUE(callrig::WaitUntil([&] { return meeting().find("; transcription mark") == std::string::npos; }, 60s))
        << meeting();
    // Again, with the transcriber still in the room: the wish only, no second call.
    ASSERT_TRUE(chooseMore("Start Transcribing")) << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return wishes("true") == 2; }, 60s)) << LastLinesOf(log(), 40);
    EXPECT_TRUE(callrig::WaitUntil([&] { return meeting().find("; transcription mark") != std::string::npos; }, 60s))
        << meeting();
    KeepScreenshot(display, "meeting-transcribed.png");
    EXPECT_EQ(transcriberDials(), 1u) << "the transcriber in the room was called again";

    // Hide Self View takes her own picture off the gallery and leaves carol's; Unhide brings it back.
    const auto selfShown = [&] { return meeting().find("; feed local alice at ") != std::string::npos; };
    const auto carolShown = [&] { return meeting().find("; feed remote carol at ") != std::string::npos; };
    ASSERT_TRUE(selfShown()) << meeting();
    ASSERT_TRUE(openFrom("; bar camera menu at ", "Hide Self View")) << menus() << "\n" << meeting();
    // Her own camera's settings are there too.
    EXPECT_NE(menus().find("\"Video Settings\" at "), std::string::npos) << menus();
    EXPECT_EQ(menus().find("\"Unhide Self View\" at "), std::string::npos) << menus();
    ASSERT_TRUE(closeMenu()) << menus();
    ASSERT_TRUE(chooseFrom("; bar camera menu at ", "Hide Self View")) << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return !selfShown(); }, 20s)) << meeting();
    EXPECT_TRUE(carolShown()) << meeting();
    KeepScreenshot(display, "meeting-self-view-hidden.png");
    ASSERT_TRUE(openFrom("; bar camera menu at ", "Unhide Self View")) << menus();
    EXPECT_EQ(menus().find("\"Hide Self View\" at "), std::string::npos) << menus();
    ASSERT_TRUE(closeMenu()) << menus();
    ASSERT_TRUE(chooseFrom("; bar camera menu at ", "Unhide Self View")) << menus();
    EXPECT_TRUE(callrig::WaitUntil(selfShown, 20s)) << meeting();
    EXPECT_TRUE(carolShown()) << meeting();

    // Screen Share Settings: nothing stored checks 30 and 1x; choosing 15 and 2x keeps both in
    // her configuration, and the menu checks them next time.
    const std::string share = meeting().find("; bar share at ") != std::string::npos ? "; bar share at " : "";
    const auto openShareSettings = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool opened = false;
            if (!share.empty()) {
                opened = openFrom(share, "Screen Share Settings");
            } else {
                // The window is too narrow for the Share button: the More menu carries its menu.
                opened = openMore("Screen Share") && ClickMenuEntry(display, menus, "Screen Share") &&
                         callrig::WaitUntil([&] { return menus().find("\"Screen Share Settings\" at ") != std::string::npos; },
                                            10s);
            }
            if (opened && ClickMenuEntry(display, menus, "Screen Share Settings") &&
                callrig::WaitUntil([&] { return menus().find("\"2x\" at ") != std::string::npos; }, 10s))
                return true;
            if (menus().find(" none") == std::string::npos) {
                StrikeKey(display, "Escape");
                StrikeKey(display, "Escape");
                StrikeKey(display, "Escape");
                WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s);
            }
        }
        return false;
    };
    const auto checks = [&] { return NewestLineWith(log(), "Menu checks:"); };
    const auto stored = [&] { return ReadFile(aliceHome.Data("config.json")); };
    ASSERT_TRUE(openShareSettings()) << menus() << "\n" << meeting();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return checks().find("\"30\";") != std::string::npos && checks().find("\"1x\";") != std::string::npos; },
        10s))
        << checks();
    KeepScreenshot(display, "meeting-screen-share-settings.png");
    ASSERT_TRUE(ClickMenuEntry(display, menus, "15")) << menus();
    ASSERT_TRUE(WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s)) << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(stored(), std::regex(R"("DefaultAppShareFPS"\s*:\s*15\b)")); }, 20s))
        << stored();
    ASSERT_TRUE(openShareSettings()) << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return checks().find("\"15\";") != std::string::npos; }, 10s)) << checks();
    EXPECT_EQ(checks().find("\"30\";"), std::string::npos) << checks();
    ASSERT_TRUE(ClickMenuEntry(display, menus, "2x")) << menus();
    ASSERT_TRUE(WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s)) << menus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return std::regex_search(stored(), std::regex(R"("DefaultAppShareBandwidthScale"\s*:\s*2\b)")); }, 20s))
        << stored();
    ASSERT_TRUE(openShareSettings()) << menus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return checks().find("\"2x\";") != std::string::npos && checks().find("\"15\";") != std::string::npos; },
        10s))
        << checks();
    EXPECT_EQ(checks().find("\"1x\";"), std::string::npos) << checks();
    KeepScreenshot(display, "meeting-screen-share-settings-chosen.png");
    StrikeKey(display, "Escape");
    StrikeKey(display, "Escape");
    callrig::Quit(alice);
}

}  // namespace meeting_menus_test
