// The main meeting window's menus and the phone panels: the More menu for each role, kind and
// account parameter, the keypad's display and tones, the dial-a-phone entry, the join-by-phone
// panel's details and the dark cover under the panels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>
#include <mutex>

#include "../../ApplicationLayer/Mesh/MeshRig.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "VideoWindowsTestSupport.h"
#include "support/RestoresXmppDomain.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/dial_phone_widget.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"
#include "Windows/meeting/MeetingJoinWidgets.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_master_window.h"

namespace {

// The menu's entries as the user reads them: text, "(off)" when greyed, "-" for a separator,
// "[text]" for a submenu.
std::vector<std::string> Entries(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* action : menu->actions()) {
        // Separators are sorted out first because they are actions too and would otherwise be
        // listed by their text. A submenu's entry is told apart by its attached menu, and its
        // enabled state is not reported, so a greyed submenu would read the same as a live one.
        if (action->isSeparator()) {
            out.push_back("-");
        } else if (action->menu()) {
            out.push_back("[" + action->text().toStdString() + "]");
        } else {
            out.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        }
    }
    return out;
}

// Every test here gets a registered main window class and services that report one running meeting
// with chat allowed. A test then installs its own menu, phone or participant services before it
// asks for the window, and TearDown resets all four service sets so that nothing installed by one
// test reaches the next.
class MeetingMenus : public VideoWindowFixture {
protected:
    void SetUp() override {
        VideoWindowFixture::SetUp();
        RegisterVideoMasterWindow();
        VideoMasterWindowServices services;
        services.isInMeeting = [] { return true; };
        services.meetingRunningCount = [] { return 1; };
        services.chatAllowed = [] { return true; };
        VideoMasterWindowServices::Set(services);
    }
    void TearDown() override {
        // The pointer is fetched before DestroyInstance and deleted after it, and deleting null
        // does nothing. Flushing the deferred deletes finishes objects handed to deleteLater. All
        // of this comes before the services are reset, so the closing window still reads the
        // services of the test, and whatever those capture must still be alive.
        OnQt([] {
            CVideoMasterWindow* window = CVideoMasterWindow::GetVideoMasterWindow();
            CVideoMasterWindow::DestroyInstance();
            delete window;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        VideoMasterWindowServices::Set({});
        MeetingMenuServices::Set({});
        PhonePanelServices::Set({});
        AddParticipantServices::Set({});
        VideoWindowFixture::TearDown();
    }
};

// An ordinary meeting, joined, three participants, the phone bridge enabled, statistics on.
MoreMenuState Base() {
    // Role, moderator, narrow, recording, caption and transcription fields are left at their
    // defaults. A row that needs one of them sets it itself, so a change to those defaults shows
    // up first in the plain participant row.
    MoreMenuState s;
    s.meetingKind = 0;
    s.conferenceJoined = true;
    s.conferenceParticipants = 3;
    s.meetingJidKnown = true;
    s.enablePhoneBridge = true;
    s.inMeeting = true;
    s.invitationControlsVisible = true;
    return s;
}

TEST_F(MeetingMenus, TheMoreMenuOffersWhatTheRoleKindAndAccountAllow) {
    // One case of the table: the change is applied to a fresh Base, and the whole menu is
    // compared, order and separators included. An entry that appears where it should not fails the
    // row just as a missing one does.
    struct Row {
        const char* name;
        std::function<void(MoreMenuState&)> change;
        std::vector<std::string> expected;
    };
    // Mute All and the recording entry sit between the last two separators. When neither applies
    // that section is empty and the two separators stand side by side, which is why many rows
    // expect "-", "-" before the statistics. QMenu by default draws such neighbours as one, but
    // actions() still lists both.
    const std::vector<Row> rows = {
        {"a participant", [](MoreMenuState&) {},
         {"Add Participant", "-", "Join via Phone", "-", "-", "Network Statistics..."}},
        {"a moderator without the bridge in the meeting",
         [](MoreMenuState& s) { s.moderator = true; },
         {"Add Participant", "-", "Dial a Phone", "Dial Keypad (off)", "Join via Phone", "-", "-",
          "Network Statistics..."}},
        {"a moderator once phonebridge joined",
         [](MoreMenuState& s) {
             // Being a moderator brings the two dial entries, but the keypad stays greyed until
             // phoneBridgeInMeeting is also set. Compare the row above, which differs only in that
             // flag and expects "Dial Keypad (off)".
             s.moderator = true;
             s.phoneBridgeInMeeting = true;
         },
         {"Add Participant", "-", "Dial a Phone", "Dial Keypad", "Join via Phone", "-", "-", "Network Statistics..."}},
        {"a moderator with disableDialOut",
         [](MoreMenuState& s) {
             s.moderator = true;
             // The account parameter outweighs the moderator flag: both dial entries disappear
             // instead of being greyed, and the menu is the same as an ordinary participant's.
             s.disableDialOut = true;
         },
         {"Add Participant", "-", "Join via Phone", "-", "-", "Network Statistics..."}},
        {"role 3 with allowLocalTranscribing",
         [](MoreMenuState& s) {
             s.ownRole = 3;
             s.allowLocalTranscribing = true;
         },
         {"Add Participant", "Start Transcribing", "-", "Join via Phone", "-", "Mute All", "-",
          "Network Statistics..."}},
        {"role 3 transcribing, without the account parameter",
         [](MoreMenuState& s) {
             // A running request does not bring the entry by itself. Without
             // allowLocalTranscribing there is neither Start nor Stop, while Mute All stays
             // because it follows from role 3 alone.
             s.ownRole = 3;
             s.requestingTranscribing = true;
         },
         {"Add Participant", "-", "Join via Phone", "-", "Mute All", "-", "Network Statistics..."}},
        {"role 3 while transcription runs",
         [](MoreMenuState& s) {
             s.ownRole = 3;
             s.allowLocalTranscribing = true;
             s.requestingTranscribing = true;
         },
         {"Add Participant", "Stop Transcribing", "-", "Join via Phone", "-", "Mute All", "-",
          "Network Statistics..."}},
        {"a moderator of kind 1 with role 3",
         [](MoreMenuState& s) {
             // Kind 1 wins over both the moderator flag and role 3: adding people, phone entries
             // and Mute All all drop out, and only the separator and the statistics remain.
             s.meetingKind = 1;
             s.moderator = true;
             s.ownRole = 3;
         },
         {"-", "Network Statistics..."}},
        {"recording available, then running",
         [](MoreMenuState& s) { s.cloudRecordingAvailable = true; },
         {"Add Participant", "-", "Join via Phone", "-", "Start Recording", "-", "Network Statistics..."}},
        {"recording running",
         [](MoreMenuState& s) {
             s.cloudRecordingAvailable = true;
             s.cloudRecordingRunning = true;
         },
         {"Add Participant", "-", "Join via Phone", "-", "Stop Recording", "-", "Network Statistics..."}},
        {"captions allowed by the room",
         [](MoreMenuState& s) { s.metadataAllowsSubtitle = true; },
         {"Add Participant", "Turn on Captions", "-", "Join via Phone", "-", "-", "Network Statistics..."}},
        {"captions requested, alone in the conference",
         [](MoreMenuState& s) {
             // requestingSubtitle is enough to offer the off switch, although
             // metadataAllowsSubtitle is not set here. A user who has captions on can therefore
             // still turn them off, even with a single participant left.
             s.requestingSubtitle = true;
             s.conferenceParticipants = 1;
         },
         {"Add Participant", "Turn off Captions", "-", "Join via Phone", "-", "-", "Network Statistics..."}},
        {"a moderator with the participants panel, statistics off, no bridge",
         [](MoreMenuState& s) {
             // Switching the bridge off removes Join via Phone but not the dial entries, which
             // depend on the moderator flag and disableDialOut. With the statistics disabled too,
             // the menu ends at the keypad with no trailing separators.
             s.moderator = true;
             s.breakoutRoomsHostKnown = true;
             s.enablePhoneBridge = false;
             s.statisticsDisabled = true;
         },
         {"Add Participant", "Participants", "-", "Dial a Phone", "Dial Keypad (off)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MoreMenuState state = Base();
        row.change(state);
        MeetingMenuServices menus;
        // The state is captured by value, so the installed service keeps answering with this row's
        // state and does not refer to a loop variable that has gone out of scope.
        menus.moreMenuState = [state] { return state; };
        MeetingMenuServices::Set(menus);
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::Instance();
            // At 900 pixels the window is wide enough that Chat and the share submenu stay out of
            // the menu. The test with a 300 pixel window covers the other side.
            w->resize(900, 500);
            std::unique_ptr<QMenu> menu(w->BuildMoreMenu());
            EXPECT_EQ(Entries(menu.get()), row.expected);
        });
    }
}

// Mute All and the recording boxes are answered later: confirmed after the user moved to another
// meeting (a breakout room, a link followed) or left, they do nothing; in the meeting they were
// asked in, they act.
TEST_F(MeetingMenus, AConfirmationActsOnlyInTheMeetingItWasAskedIn) {
    struct Row {
        const char* name;
        void (*open)(QWidget*);
        const char* confirm;
    } const rows[] = {
        {"mute all", ConfirmMuteEveryoneElse, "Mute"},
        {"start recording", ConfirmStartCloudRecording, "Start Recording"},
        {"stop recording", ConfirmStopCloudRecording, "Stop Recording"},
    };
    // Guards the meeting string, which the test body changes while the services may be reading it
    // for the window.
    std::mutex lock;
    std::string meeting;
    int acted = 0;
    MeetingMenuServices services;
    // Answers with whatever the string holds at the moment of the call. Changing the string
    // between opening a box and confirming it is how the test moves the user to another meeting.
    services.currentMeeting = [&] {
        std::lock_guard g(lock);
        return meeting;
    };
    services.muteEveryoneElse = [&] { ++acted; };
    services.startCloudRecording = [&] { ++acted; };
    services.stopCloudRecording = [&] { ++acted; };
    MeetingMenuServices::Set(services);
    QWidget* window = nullptr;
    OnQt([&] {
        window = new QWidget;
        window->resize(500, 400);
        window->show();
    });
    // Waits for a visible button with the given text and clicks it. The wait is checked with
    // EXPECT, which does not stop the lambda, so the click needs its own null check. The deferred
    // deletes are flushed afterwards so that a finished box is not found again by the next round,
    // which looks for the same text.
    auto confirmBox = [&](const char* text) {
        QPushButton* found = nullptr;
        EXPECT_TRUE(WaitOnQt([&] {
            for (QPushButton* b : window->findChildren<QPushButton*>())
                if (b->text() == text && b->isVisible()) found = b;
            return found != nullptr;
        }));
        OnQt([&] {
            if (found) found->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    };
    for (const Row& row : rows) {
        // The second meeting id stands for a move to another room and the empty one for having
        // left. Each box is opened in room1 every time, so of the three confirmations only the
        // first may raise acted to 1, and the other two must leave it at 0.
        for (const char* then : {"room1@conference.x", "breakout@conference.x", ""}) {
            SCOPED_TRACE(std::string(row.name) + " confirmed in \"" + then + "\"");
            {
                // The lock is held for the assignment only. currentMeeting takes the same
                // non-recursive mutex, so opening the box with it still held could block for good.
                std::lock_guard g(lock);
                meeting = "room1@conference.x";
            }
            acted = 0;
            OnQt([&] { row.open(window); });
            // The box is built on the next pass of the event loop: asked while still in room1.
            ASSERT_TRUE(WaitOnQt([&] {
                for (QPushButton* b : window->findChildren<QPushButton*>())
                    if (b->text() == row.confirm) return true;
                return false;
            }));
            {
                std::lock_guard g(lock);
                meeting = then;
            }
            confirmBox(row.confirm);
            OnQt([] {});
            EXPECT_EQ(acted, std::string(then) == "room1@conference.x" ? 1 : 0);
        }
    }
    OnQt([&] { delete window; });
}

TEST_F(MeetingMenus, ANarrowWindowStartsTheMoreMenuWithChatAndTheShareSubmenu) {
    MeetingMenuServices menus;
    menus.moreMenuState = [] {
        MoreMenuState s = Base();
        s.enablePhoneBridge = false;
        return s;
    };
    MeetingMenuServices::Set(menus);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        // The width is what matters here: Base does not set narrow, and the 900 pixel table has a
        // row without the bridge that shows no Chat. Made narrow, the window puts Chat and the
        // share submenu ahead of the usual entries.
        w->resize(300, 500);
        std::unique_ptr<QMenu> menu(w->BuildMoreMenu());
        EXPECT_EQ(Entries(menu.get()),
                  (std::vector<std::string>{"Chat", "[Screen Share]", "Add Participant", "-", "Network Statistics..."}));
    });
}

TEST(MeetingMenuChoices, FrameRatesScalesAndDevicesCheckTheRightItem) {
    // The result is the position of the item to check, and -1 means that no item is. A rate
    // between the offered ones still selects something: 12 gives position 2, which the share
    // settings menu shows as "15". No configured rate gives 4, the same as 20.5, whereas 60
    // matches nothing.
    EXPECT_EQ(FrameRateChoice(std::nullopt), 4);
    EXPECT_EQ(FrameRateChoice(12.0f), 2);
    EXPECT_EQ(FrameRateChoice(5.0f), 0);
    EXPECT_EQ(FrameRateChoice(20.5f), 4);
    EXPECT_EQ(FrameRateChoice(60.0f), -1);
    // Scales work the same way except that an unset value selects the first item. 1.5 gives
    // position 1, shown in the settings menu as "2x", and 3 gives -1.
    EXPECT_EQ(BandwidthScaleChoice(std::nullopt), 0);
    EXPECT_EQ(BandwidthScaleChoice(1.5f), 1);
    EXPECT_EQ(BandwidthScaleChoice(3.0f), -1);
    // Position 0 is the default entry and the devices follow from 1, so a device's position is its
    // list index plus one. With device 1 in use the answer is 2. With none in use (-1) and system
    // default 0 it falls back to 1. With no devices and nothing configured it is 0.
    EXPECT_EQ(DeviceSelectionIndex({{}, -1, -1, true}), 0);
    EXPECT_EQ(DeviceSelectionIndex({{"a", "b"}, 1, 0, false}), 2);
    EXPECT_EQ(DeviceSelectionIndex({{"a", "b"}, -1, 0, false}), 1);
}

TEST(MeetingMenuChoices, TheMergedWindowsMoreMenuCarriesTheShareMenuWhenNarrowThenMuteAllAndStatistics) {
    using I = MoreMenuItem;
    // The rows separate the conditions: a narrow window adds the share entry, Mute All needs role
    // 3 and is dropped for kind 1, and the separator comes and goes with the statistics. The last
    // row has no statistics and so no separator either.
    struct Row {
        bool narrow;
        int kind, role;
        bool statisticsDisabled;
        std::vector<I> items;
    };
    const Row rows[] = {
        {true, 2, 3, false, {I::ScreenShare, I::MuteAll, I::Separator, I::NetworkStatistics}},
        {false, 2, 3, false, {I::MuteAll, I::Separator, I::NetworkStatistics}},
        {false, 1, 3, false, {I::Separator, I::NetworkStatistics}},
        {false, 2, 1, false, {I::Separator, I::NetworkStatistics}},
        {true, 1, 0, true, {I::ScreenShare}},
    };
    for (const Row& row : rows) {
        MoreMenuState state;
        state.narrow = row.narrow;
        state.meetingKind = row.kind;
        state.ownRole = row.role;
        state.statisticsDisabled = row.statisticsDisabled;
        // The main window's own entries never show here.
        state.chatAllowed = state.cloudRecordingAvailable = state.moderator = true;
        std::vector<I> items;
        for (const MoreMenuEntry& e : MergedMoreMenuEntries(state)) items.push_back(e.item);
        EXPECT_EQ(items, row.items) << row.narrow << " " << row.kind << " " << row.role;
    }
}

TEST_F(MeetingMenus, TheAudioMenuListsBothDirectionsAndMicrophoneSettingsOpensTheSetUp) {
    int opened = 0;
    std::vector<std::pair<int, int>> chosen;
    MeetingMenuServices menus;
    // The two directions get different answers on purpose: kind 2 returns an empty list, which
    // must still give a default entry reading "(none)", and the other kind returns two microphones
    // of which the second is in use.
    menus.audioDevices = [](int kind) {
        DeviceList list;
        if (kind == 2) return list;  // no speakers at all
        list.names = {"Desk mic", "Headset"};
        list.inUse = 1;
        list.systemDefault = 0;
        list.configuredEmpty = false;
        return list;
    };
    menus.selectMicrophone = [&](int index) { chosen.emplace_back(1, index); };
    menus.openMicrophoneSettings = [&] { ++opened; };
    MeetingMenuServices::Set(menus);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        QTest::mousePress(w->AudioOptionsButton(), Qt::LeftButton);
        QMenu* menu = w->findChild<QMenu*>("audioOptionsMenu");
        // ASSERT returns from the lambda only, not from the test, so the checks after OnQt run
        // even when the menu was not found.
        ASSERT_TRUE(menu);
        std::vector<std::string> checked;
        for (QAction* a : menu->actions())
            if (a->isChecked()) checked.push_back(a->text().toStdString());
        EXPECT_EQ(Entries(menu), (std::vector<std::string>{"Select Speaker (off)", "Default Speaker: (none)", "-",
                                                            "Select Microphone (off)", "Default Microphone: [Desk mic]",
                                                            "Desk mic", "Headset", "-", "Microphone Settings"}));
        // One item is checked per direction. For the microphone it is the device in use, index 1,
        // and not the system default, index 0, whose name appears only in the default entry's
        // text.
        EXPECT_EQ(checked, (std::vector<std::string>{"Default Speaker: (none)", "Headset"}));
        // A second press while the menu is open opens nothing more.
        QTest::mousePress(w->AudioOptionsButton(), Qt::LeftButton);
        EXPECT_EQ(w->findChildren<QMenu*>("audioOptionsMenu").size(), 1);
        // Counting headings and separators, action 5 is "Desk mic". It reaches selectMicrophone as
        // 1 because 0 belongs to the default entry. The other 1 in the recorded pair is added by
        // the test's own lambda.
        menu->actions()[5]->trigger();
        menu->actions().back()->trigger();
        menu->hide();
    });
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(chosen, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(MeetingMenus, TheVideoAndShareMenusCheckTheCameraTheRateAndTheScale) {
    std::vector<std::string> selected;
    std::vector<float> rates;
    // Read again while the fixture closes the window, after this body.
    auto inMeeting = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::atomic<bool>>(false);
    // Starts from the services installed by SetUp and changes one of them, so that the meeting
    // count and the chat permission stay in force.
    VideoMasterWindowServices window = VideoMasterWindowServices::Get();
    window.isInMeeting = [inMeeting] { return inMeeting->load(); };
    VideoMasterWindowServices::Set(window);
    MeetingMenuServices menus;
    menus.cameras = [] {
        // The second id differs from the one feedCamera returns only in its letter case, so "Room"
        // is checked only if the comparison ignores case.
        return std::vector<std::pair<std::string, std::string>>{{"Desk", "/dev/video0"}, {"Room", "/DEV/VIDEO2"}};
    };
    menus.feedCamera = [] { return std::string("/dev/video2"); };
    menus.selectCamera = [&](const std::string& id) { selected.push_back(id); };
    menus.screenShareSettingsEnabled = [] { return true; };
    menus.screenShareFrameRate = [] { return std::optional<float>(12.0f); };
    menus.setScreenShareFrameRate = [&](float rate) { rates.push_back(rate); };
    menus.screenShareBandwidthScale = [] { return std::optional<float>(1.5f); };
    menus.desktopShared = [shared] { return shared->load(); };
    menus.buildShareDesktopMenu = [](QMenu* menu) { menu->addAction("Whole screen"); };
    MeetingMenuServices::Set(menus);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        QTest::mousePress(w->VideoOptionsButton(), Qt::LeftButton);
        QMenu* video = w->findChild<QMenu*>("videoOptionsMenu");
        ASSERT_TRUE(video);
        std::vector<std::string> checked;
        for (QAction* a : video->actions())
            if (a->isChecked()) checked.push_back(a->text().toStdString());
        EXPECT_EQ(checked, (std::vector<std::string>{"Room"})) << "the device id is compared ignoring case";
        EXPECT_EQ(Entries(video), (std::vector<std::string>{"Select Camera (off)", "Desk", "Room", "-",
                                                             "Select Background", "-"}));
        video->actions()[1]->trigger();
        video->hide();

        QTest::mouseClick(w->ScreenShareButton(), Qt::LeftButton);
        QMenu* share = w->findChild<QMenu*>("screenShareMenu");
        ASSERT_TRUE(share);
        EXPECT_EQ(Entries(share), (std::vector<std::string>{"Hide Screen Sharing Tools", "[Screen Share Settings]", "-",
                                                             "Share Desktop (off)"}))
            << "sharing the desktop waits for a meeting";
        QMenu* settings = share->actions()[1]->menu();
        std::vector<std::string> on;
        for (QAction* a : settings->actions())
            if (a->isChecked()) on.push_back(a->text().toStdString());
        EXPECT_EQ(on, (std::vector<std::string>{"15", "2x"}));
        // Action 1 of the settings is the first selectable rate, which arrives at
        // setScreenShareFrameRate as 5. The item in front of it is counted too, so adding an entry
        // at the top would shift this index.
        settings->actions()[1]->trigger();
        share->hide();
    });
    *inMeeting = true;
    *shared = true;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        // The menu from the first half was hidden and may be waiting for its deferred delete.
        // Flushing it first makes sure that findChild returns the menu opened by the next click,
        // not the old one with the same object name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::mouseClick(w->ScreenShareButton(), Qt::LeftButton);
        QMenu* share = w->findChild<QMenu*>("screenShareMenu");
        ASSERT_TRUE(share);
        const std::vector<std::string> entries = Entries(share);
        EXPECT_EQ(entries, (std::vector<std::string>{"Hide Screen Sharing Tools", "[Screen Share Settings]", "-",
                                                      "Unshare Desktop", "-", "Whole screen"}))
            << "in a meeting the shareable windows follow";
        share->hide();
    });
    EXPECT_EQ(selected, (std::vector<std::string>{"/dev/video0"}));
    EXPECT_EQ(rates, (std::vector<float>{5.0f}));
}

TEST_F(MeetingMenus, SeventeenKeysShowTheLastSixteenAndEachGoesOutAsOneTone) {
    std::mutex lock;
    std::vector<std::string> sent;
    std::atomic<bool> suppressed{false};
    PhonePanelServices phone;
    // Called once per key with a single character. Zero is passed for both the duration and the
    // gap, and the keys are recorded in order for the comparison at the end.
    phone.insertDTMF = [&](const std::string& tones, int duration, int gap) {
        EXPECT_EQ(duration, 0);
        EXPECT_EQ(gap, 0);
        std::lock_guard g(lock);
        sent.push_back(tones);
    };
    phone.audioSuppressed = [&] { return suppressed.load(); };
    PhonePanelServices::Set(phone);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->p_ActionDialKeypad();
        DialKeypadWidget* keypad = w->DialKeypadPanel();
        ASSERT_TRUE(keypad && keypad->isVisible());
        ASSERT_TRUE(w->DimOverlay() && w->DimOverlay()->isVisible()) << "the window is darkened under the panel";
        const QString keys = "1234567890*#98765";
        // Odd positions are typed and even ones clicked, so both ways of entry have to feed the
        // same line and the same tone order.
        for (int i = 0; i < keys.size(); ++i) {
            if (i % 2)
                QTest::keyClick(keypad, keys[i].toLatin1());
            else
                QTest::mouseClick(keypad->Key(keys[i]), Qt::LeftButton);
        }
        // Seventeen keys went in and sixteen are kept: the leading 1 is dropped and the three dots
        // mark that something was cut. Only the display is shortened, since the tones are compared
        // with all seventeen at the end.
        EXPECT_EQ(keypad->KeysPressed()->text().toStdString(), "...234567890*#98765");
        QTest::keyClick(keypad, 'a');
        EXPECT_EQ(keypad->KeysPressed()->text().toStdString(), "...234567890*#98765") << "a letter is no key";

        // With the computer audio disconnected the warning replaces the line and nothing goes out.
        suppressed = true;
        // The flag is flipped behind the keypad's back, so the test asks it to read
        // audioSuppressed again.
        keypad->UpdateAudioWarning();
        EXPECT_TRUE(keypad->ErrorLabel()->isVisible());
        EXPECT_EQ(keypad->ErrorLabel()->text().toStdString(), "Please rejoin computer audio for dial key to work.");
        EXPECT_FALSE(keypad->KeysPressed()->isVisible());
        // Its effect is checked only at the end: a tone sent for this click would be an eighteenth
        // entry in sent and fail the comparison.
        QTest::mouseClick(keypad->Key('5'), Qt::LeftButton);

        keypad->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(w->DimOverlay()) << "hiding the panel takes the cover away";
        suppressed = false;
        w->p_ActionDialKeypad();
        EXPECT_TRUE(keypad->KeysPressed()->text().isEmpty()) << "a reopened keypad starts empty";
        EXPECT_FALSE(keypad->ErrorLabel()->isVisible());
    });
    std::lock_guard g(lock);
    std::vector<std::string> expected;
    for (char c : std::string("1234567890*#98765")) expected.push_back(std::string(1, c));
    EXPECT_EQ(sent, expected);
}

TEST(DialKeypadTones, EachKeyPlaysItsOwnDialPadSound) {
    // The digits run on from 8 in order, so '5' is 8 + 5 = 13 and '9' is 17. The star and the hash
    // take the next two numbers, and a character that is not on the pad gives -1.
    const std::pair<char, int> rows[] = {{'0', 8}, {'1', 9}, {'5', 13}, {'9', 17}, {'*', 18}, {'#', 19}, {'a', -1}};
    for (const auto& [key, tone] : rows) EXPECT_EQ(DialKeypadWidget::ToneOf(QLatin1Char(key)), tone) << key;
}

TEST_F(MeetingMenus, DialAPhoneEnablesCallNowOnlyForAUSNumberAndReturnDialsIt) {
    std::mutex lock;
    std::vector<std::string> dialled;
    PhonePanelServices phone;
    phone.dialOut = [&](const std::string& number) {
        std::lock_guard g(lock);
        dialled.push_back(number);
    };
    PhonePanelServices::Set(phone);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->p_ActionDialPhone();
        DialPhoneWidget* panel = w->DialPhonePanel();
        ASSERT_TRUE(panel && panel->isVisible());
        EXPECT_FALSE(panel->CallNowButton()->isEnabled());
        // Punctuation and spaces do not count against a number, and a leading +1 is accepted.
        // Seven digits are too few, and a stray letter spoils an entry even though it holds ten
        // digits.
        const std::pair<const char*, bool> rows[] = {
            {"(555) 555-0100", true}, {"+1.555.555.0100", true}, {"5555550100", true},
            {"555-0100", false},      {"", false},               {"555 555 0100 x", false},
        };
        for (const auto& [text, valid] : rows) {
            panel->PhoneEntry()->setText(text);
            EXPECT_EQ(panel->CallNowButton()->isEnabled(), valid) << text;
            // Return is pressed for invalid entries as well. The panel must then stay open, and
            // the comparison with dialled at the end proves that nothing went out.
            QTest::keyClick(panel->PhoneEntry(), Qt::Key_Return);
            EXPECT_EQ(panel->isVisible(), !valid) << text << ": a valid number dials and closes the panel";
            // A valid number has closed the panel, so it is opened again for the next row. Without
            // this the remaining rows would work on a hidden panel.
            if (!panel->isVisible()) w->p_ActionDialPhone();
            EXPECT_TRUE(panel->PhoneEntry()->text().isEmpty() || !valid) << "a reopened panel starts empty";
        }
    });
    std::lock_guard g(lock);
    EXPECT_EQ(dialled, (std::vector<std::string>{"(555) 555-0100", "+1.555.555.0100", "5555550100"}));
}

TEST_F(MeetingMenus, JoinViaPhoneShowsTheNumberAndPinAsPlainTextAndSwapsTheAudioButtons) {
    std::function<void(std::string, std::string, std::string)> done;
    std::function<void(std::string)> failed;
    std::vector<bool> suppress;
    AddParticipantServices add;
    std::string room = "room@conference.example";
    add.meetingJid = [&] { return room; };
    // Keeps the two callbacks instead of answering, so the test decides when a reply arrives and
    // in which room the user is by then.
    add.getPhoneBridgeInfo = [&](auto ok, auto bad) {
        done = ok;
        failed = bad;
    };
    AddParticipantServices::Set(add);
    PhonePanelServices phone;
    phone.setSuppressAudio = [&](bool on) { suppress.push_back(on); };
    PhonePanelServices::Set(phone);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->p_ActionJoinViaPhone();
        MeetingJoinViaPhoneWidget* panel = w->JoinViaPhonePanel();
        ASSERT_TRUE(panel && panel->isVisible());
        EXPECT_EQ(panel->Details()->text().toStdString(), "\nLoading dial in number...");
        ASSERT_TRUE(done);
        done("other@conference.example", "+1 555 0199", "9");
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->Details()->text().toStdString(), "\nLoading dial in number...") << "another room's reply";
        done("room@conference.example", "<b>+1 555 0100</b>", "4321");
        QCoreApplication::processEvents();
        // The number comes from outside the panel and here carries markup. As plain text the tags
        // are shown literally, where a label that detects rich text would render them in bold.
        EXPECT_EQ(panel->Details()->textFormat(), Qt::PlainText);
        EXPECT_EQ(panel->Details()->text().toStdString(), "Phone Number: <b>+1 555 0100</b>\nPIN: 4321");
        failed("No Available PIN Number");
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->Details()->text().toStdString(),
                  "Failed to load phone number information. No Available PIN Number");
        // Asked again, then the meeting is left (or another joined) before the answer comes:
        // neither the number nor the failure of the old room is shown.
        panel->hide();
        panel->show();
        // Showing the panel again made a new request, so these are copies of that request's
        // callbacks. The test's own variables would be overwritten if the panel asked once more.
        const auto lateOk = done;
        const auto lateFailed = failed;
        // The failure is sent first and carries only a message, unlike the number, which names its
        // room. Both must be dropped, whether the user has left or is in another meeting, and the
        // loading text has to stay.
        for (const std::string next : {"", "next@conference.example"}) {
            room = next;
            lateFailed("No Available Meeting");
            lateOk("room@conference.example", "+1 555 0100", "4321");
            QCoreApplication::processEvents();
            EXPECT_EQ(panel->Details()->text().toStdString(), "\nLoading dial in number...") << "now in '" << next << "'";
        }
        room = "room@conference.example";

        QTest::mouseClick(panel->DisconnectButton(), Qt::LeftButton);
        EXPECT_FALSE(panel->DisconnectButton()->isVisible());
        EXPECT_TRUE(panel->JoinAudioButton()->isVisible());
        EXPECT_TRUE(panel->AudioDisconnected()->isVisible());
        QTest::mouseClick(panel->JoinAudioButton(), Qt::LeftButton);
        EXPECT_TRUE(panel->DisconnectButton()->isVisible());
        EXPECT_FALSE(panel->AudioDisconnected()->isVisible());
        int hides = 0;
        QObject::connect(panel, &MeetingJoinViaPhoneWidget::OnHide, [&] { ++hides; });
        QTest::mouseClick(panel->DoneButton(), Qt::LeftButton);
        EXPECT_FALSE(panel->isVisible());
        // Done emits OnHide twice, so a handler connected to it has to cope with being called
        // again for the same closing.
        EXPECT_EQ(hides, 2) << "Done, then the hide itself";
    });
    EXPECT_EQ(suppress, (std::vector<bool>{true, false}));
}

// The keypad's tones reach the phone only through the bridge's participant: when the bridge's
// window goes (no other line of it in a meeting) the keypad closes and the window is no longer
// darkened; another participant's window going leaves it open.
TEST_F(MeetingMenus, TheDialKeypadClosesWhenThePhoneBridgesWindowGoes) {
    const struct {
        const char* what;
        UID user;
        bool keypadStays;
    } cases[] = {
        {"bob's window", UID("bob", "zumi.example", "desk"), true},
        {"the phone bridge's window, no meeting running", UID("phonebridge", "zumi.example", "pstn"), false},
    };
    // Both cases open the keypad over one participant's window and close that window. Only the
    // account differs, which shows that it is the bridge's window and not just any closing window
    // that takes the keypad away.
    for (const auto& c : cases) {
        const int id = zumiUI::CreateVideoWindow(c.user, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0) << c.what;
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::Instance();
            w->ShowMeetingWindow(false);
            w->p_ActionDialKeypad();
            DialKeypadWidget* keypad = w->DialKeypadPanel();
            ASSERT_TRUE(keypad && keypad->isVisible()) << c.what;
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr) << c.what;
            window->CloseByOwner();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_EQ(Window(id), nullptr) << c.what << ": the window is gone";
            EXPECT_EQ(keypad->isVisible(), c.keypadStays) << c.what;
            // The cover may still be waiting for its deferred delete once the keypad has closed.
            // After the flush DimOverlay can be null, so the next check tests the pointer before
            // asking for visibility.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(w->DimOverlay() && w->DimOverlay()->isVisible(), c.keypadStays) << c.what;
            keypad->hide();
        });
    }
}

// The least a meeting needs to run here: a clock that stands still, the same equipment record for
// every peer, and leave messages that go nowhere.
struct BridgeMeetingEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

// In a meeting the bridge's participant is still one of its users as its window goes: the keypad
// closes all the same when no other participant of the bridge is in it.
TEST_F(MeetingMenus, InAMeetingTheDialKeypadClosesWithTheOnlyBridgesWindow) {
    using CT = ZumiMeshCallTypes;
    const UID line("phonebridge", "zumi.example", "pstn");
    meshrig::MeshRig rig;
    rig.env->contacts = {rig.bob, UIDBare("phonebridge", "zumi.example")};
    rig.env->allowed.insert(line);
    // Declared before the domain is changed, so its destructor runs when the test ends, also when
    // an ASSERT returns early.
    const zumi_test::RestoresXmppDomain domain;
    SetCurrentXmppDomain("zumi.example");
    ZumiMeetingEnvironment::Set(std::make_shared<BridgeMeetingEnv>());
    ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{rig.mesh});
    // Takes each peer through ringing to established, with the queue run after each step so that
    // the mesh and the meeting handle one state before the next arrives. Bob joins as well, which
    // keeps the meeting from consisting of the bridge alone.
    for (const UID& uid : {line, rig.bobDesk}) {
        auto peer = rig.mesh->CreateUser(uid);
        ZumiMeshUserTestAccess::Incoming(*peer, CT::CALL_STATE_RINGING);
        rig.queue->RunFor(10);
        ZumiMeshUserTestAccess::SetState(*peer, CT::CALL_STATE_ESTABLISHED);
        rig.queue->RunFor(10);
    }
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    ASSERT_TRUE(meeting && meeting->IsInMeeting());
    // Exactly one bridge participant is the precondition of the case. It is still counted in the
    // meeting when its window goes, so the keypad has to look for another one and not merely for
    // any.
    ASSERT_EQ(meeting->GetMeetingUsersOfAccount("phonebridge").size(), 1u);
    const int id = zumiUI::CreateVideoWindow(line, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->p_ActionDialKeypad();
        DialKeypadWidget* keypad = w->DialKeypadPanel();
        ASSERT_TRUE(keypad && keypad->isVisible());
        if (CVideoFeedWindow* window = Window(id)) window->CloseByOwner();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Window(id), nullptr);
        EXPECT_FALSE(keypad->isVisible());
    });
    // The service is stopped while its environment is still installed, and only then is the
    // environment removed.
    meeting->StopService();
    ZumiMeetingEnvironment::Set(nullptr);
}

TEST_F(MeetingMenus, TheJoinBoxHandsOnTheIdAsTyped) {
    OnQt([&] {
        MeetingJoinWidget box;
        std::vector<std::string> joined;
        int cancelled = 0;
        QObject::connect(&box, &MeetingJoinWidget::OnJoinMeeting, [&](std::string m) { joined.push_back(m); });
        QObject::connect(&box, &MeetingJoinWidget::OnCancel, [&] { ++cancelled; });
        box.show();
        QTest::mouseClick(box.JoinButton(), Qt::LeftButton);
        QTest::keyClicks(box.MeetingIdEntry(), " 123 456 ");
        QTest::mouseClick(box.JoinButton(), Qt::LeftButton);
        QTest::mouseClick(box.CancelButton(), Qt::LeftButton);
        // The box does not judge what was typed: an empty entry is handed on as an empty string
        // and the spaces around and inside the id are kept. Whoever handles OnJoinMeeting has to
        // deal with both.
        EXPECT_EQ(joined, (std::vector<std::string>{"", " 123 456 "}));
        EXPECT_EQ(cancelled, 1);
    });
}

}  // namespace
