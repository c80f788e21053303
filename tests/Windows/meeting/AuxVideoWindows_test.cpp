// The extra cameras' windows as the core opens them: the remote one's "Remove Camera" that
// follows the participant's camera list, the own one's settings menu and camera labels, and
// the snap-in and pop-out rules both share.
#include <QAction>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "VideoWindowsTestSupport.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_local_aux_window.h"
#include "Windows/meeting/video_remote_aux_window.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "Windows/meeting/VideoToolbarWidget.h"

using AuxVideoWindows = VideoWindowFixture;

namespace {
// Passing kAuxSelf to UID::SetMyself is what makes the windows opened for it count as the user's
// own. kAuxBob stands for another participant, so the same factory call gives a remote window for
// him.
const UID kAuxSelf("me", "example.com", "desk");
const UID kAuxBob("bob", "example.com", "desk");

// The menu's entries as the user reads them ("-" for a separator, "> title" for a submenu).
std::vector<std::string> AuxMenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) {
        // The separator test comes first, then the submenu test, and only a plain entry falls
        // through to its text. A separator, a "Switch Camera" submenu and a "Delete Camera" item
        // read as "-", "> Switch Camera", "Delete Camera".
        if (action->isSeparator())
            texts.push_back("-");
        else if (action->menu())
            texts.push_back("> " + action->menu()->title().toStdString());
        else
            texts.push_back(action->text().toStdString());
    }
    return texts;
}
}  // namespace

// Opens three windows through the same factory call and tells their classes apart by dynamic_cast.
// The user and the feed type pick the class; the second argument comes back as GetFeedId().
TEST_F(AuxVideoWindows, TheFactoryOpensEachExtraCameraInItsOwnKindOfWindow) {
    UID::SetMyself(kAuxSelf);
    const int remote = zumiUI::CreateVideoWindow(kAuxBob, 2, 0, 0, 426, 288, kFeedTypeAuxCamera, false);
    const int own = zumiUI::CreateVideoWindow(kAuxSelf, 3, 0, 0, 428, 313, kFeedTypeAuxCamera, false);
    const int main = zumiUI::CreateVideoWindow(kAuxBob, 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    // The factory's -1 means that no window was made, so the test stops here before it looks the
    // ids up with Window().
    ASSERT_NE(remote, -1);
    ASSERT_NE(own, -1);
    OnQt([&] {
        auto* remoteWindow = dynamic_cast<CVideoRemoteAuxWindow*>(Window(remote));
        auto* ownWindow = dynamic_cast<CVideoLocalAuxWindow*>(Window(own));
        ASSERT_TRUE(remoteWindow);
        ASSERT_TRUE(ownWindow);
        // The main camera's window must fail both casts. Otherwise a class shared by all windows
        // would satisfy the two assertions above.
        EXPECT_FALSE(dynamic_cast<CVideoRemoteAuxWindow*>(Window(main)));
        EXPECT_FALSE(dynamic_cast<CVideoLocalAuxWindow*>(Window(main)));
        EXPECT_EQ(remoteWindow->GetFeedId(), 2);
        EXPECT_EQ(ownWindow->GetFeedId(), 3);
        EXPECT_TRUE(ownWindow->IsLocal() && ownWindow->IsAux());
        EXPECT_TRUE(!remoteWindow->IsLocal() && remoteWindow->IsAux());
        EXPECT_TRUE(ownWindow->Query<IUILocalVideoWindow>()) << "the core shows the camera's status on it";
        // Both carry the snapshot and settings buttons, neither the participant's call controls.
        for (CVideoFeedWindow* window : {static_cast<CVideoFeedWindow*>(remoteWindow), static_cast<CVideoFeedWindow*>(ownWindow)}) {
            EXPECT_TRUE(window->SnapshotButton());
            EXPECT_TRUE(window->SettingsButton());
            EXPECT_FALSE(window->EndCallButton());
            EXPECT_FALSE(window->ChatButton());
            EXPECT_FALSE(window->MicMuteBox());
        }
        EXPECT_TRUE(ownWindow->CameraStatusPanel() && ownWindow->RestartCameraButton());
        EXPECT_FALSE(remoteWindow->CameraStatusPanel());
        // Qt widgets may only be used on the GUI thread, so the windows are deleted inside the
        // OnQt step and not after it.
        delete Window(remote);
        delete Window(own);
        delete Window(main);
    });
}

// Feeds camera lists straight into the window, watches the settings button come and go, then
// triggers the menu's one entry and reads the recorded request. An ASSERT that fails inside the
// lambda leaves just the lambda, so the hooks are still reset at the end.
TEST_F(AuxVideoWindows, RemoveCameraIsOfferedWhileTheParticipantAnnouncesTheFeedAndAsksForExactlyIt) {
    std::vector<std::tuple<std::string, int, bool>> requests;
    RemoteParticipantHooks hooks;
    // The hook keeps a reference to the local vector, so it must be taken out again before the
    // test returns. The uint8_t feed is stored as an int, which lets the expected tuple be written
    // with a plain 2.
    hooks.requestRemoteCamera = [&](const UID& user, uint8_t feed, bool on) {
        requests.emplace_back(user.ToString(), feed, on);
    };
    RemoteParticipantHooks::Set(hooks);
    const int id = zumiUI::CreateVideoWindow(kAuxBob, 2, 0, 0, 426, 288, kFeedTypeAuxCamera, false);
    OnQt([&] {
        auto* window = dynamic_cast<CVideoRemoteAuxWindow*>(Window(id));
        ASSERT_TRUE(window);
        // isHidden() reports the button's own state even though the window has not been shown yet.
        // isVisible() would be false here whatever the button's state, because it also needs
        // visible parents.
        EXPECT_TRUE(window->SettingsButton()->isHidden()) << "nothing announced yet";
        // The window shows feed 2, so the map's key decides and not the number of cameras: {1, 2}
        // offers the removal, {1} alone does not, nor does an empty list. The last row announces
        // feed 2 again, which leaves the button offered for the menu steps below.
        const struct {
            std::map<uint8_t, std::string> cameras;
            bool offered;
        } cases[] = {
            {{{1, "front"}, {2, "blue"}}, true},
            {{{1, "front"}}, false},
            {{}, false},
            {{{2, "blue"}}, true},
        };
        for (const auto& c : cases) {
            window->UpdateRemoteCameraUI(CameraState{c.cameras});
            EXPECT_EQ(!window->SettingsButton()->isHidden(), c.offered) << c.cameras.size();
        }
        window->show();
        window->p_OnBtnSettings();
        ASSERT_TRUE(window->SettingsMenu());
        EXPECT_EQ(AuxMenuTexts(window->SettingsMenu()), std::vector<std::string>{"Remove Camera"});
        window->SettingsMenu()->actions().front()->trigger();
        ASSERT_EQ(requests.size(), 1u);
        // The request must name the participant, this window's feed and "off". A request for feed
        // 1, which was announced at times too, would fail here.
        EXPECT_EQ(requests[0], std::make_tuple(kAuxBob.ToString(), 2, false));
        EXPECT_TRUE(Window(id)) << "the core closes the window when the feed ends";
        // The participant's list drops the camera while the menu is open: the menu goes.
        window->UpdateRemoteCameraUI(CameraState{{{1, "front"}}});
        EXPECT_TRUE(window->SettingsButton()->isHidden());
        // Warnings about the participant belong to his main window.
        window->ShowWarningString("Poor connection");
        EXPECT_TRUE(window->WarningLabel()->text().isEmpty());
        delete window;
    });
    // Drops the hook that refers to the local request list before that list goes out of scope.
    RemoteParticipantHooks::Set({});
}

TEST_F(AuxVideoWindows, SnapInAndPopOutFollowTheMeetingWindowModeAndNeverShowInMergedMeetings) {
    UID::SetMyself(kAuxSelf);
    // For kind 1 with the mode on, the docked state picks one button: free shows snap-in, docked
    // shows pop-out. With the mode off neither shows. The kind 2 rows repeat the first two with
    // just the kind changed, so the kind alone must hide both buttons.
    const struct {
        int kind;
        bool meetingWindow, docked;
        bool dockShown, undockShown;
    } cases[] = {
        {1, true, false, true, false},
        {1, true, true, false, true},
        {1, false, false, false, false},
        {2, true, false, false, false},
        {2, true, true, false, false},
    };
    for (const auto& c : cases) {
        VideoWindowBaseHooks hooks;
        // The values are copied into the lambdas because the hooks stay installed until the next
        // Set, beyond the life of this round's local objects.
        hooks.meetingWindowEnabled = [on = c.meetingWindow] { return on; };
        hooks.meetingKind = [kind = c.kind] { return kind; };
        // Empty handlers are enough: the test reads which button is offered and never clicks one.
        hooks.dock = [](CVideoWindowBase*, int) {};
        hooks.undock = [](CVideoWindowBase*, int) {};
        VideoWindowBaseHooks::Set(hooks);
        for (const UID& user : {kAuxBob, kAuxSelf}) {
            const int id = zumiUI::CreateVideoWindow(user, 2, 0, 0, 426, 288, kFeedTypeAuxCamera, false);
            OnQt([&] {
                CVideoFeedWindow* window = Window(id);
                ASSERT_TRUE(window && window->DockButton() && window->UndockButton());
                window->SetDocked(c.docked);
                const std::string what = std::to_string(c.kind) + (c.meetingWindow ? " mode" : " no mode") +
                                         (c.docked ? " docked " : " free ") + user.ToString();
                EXPECT_EQ(!window->DockButton()->isHidden(), c.dockShown) << what;
                EXPECT_EQ(!window->UndockButton()->isHidden(), c.undockShown) << what;
                // Checked for the own window only, since a remote window's settings button depends
                // on the announced cameras and none are announced here.
                if (window->IsLocal()) EXPECT_FALSE(window->SettingsButton()->isHidden()) << "settings stay when docked";
                delete window;
            });
        }
    }
    VideoWindowBaseHooks::Set({});
}

// SetToolbarsHidden(true) works as a lock and not as a single hide: mouse moves that would
// normally bring the bar up have no effect until it is set back to false. The move before the lock
// proves that the signal does show the bar.
TEST_F(AuxVideoWindows, MergedTilesHideBothExtraCameraWindowsBars) {
    UID::SetMyself(kAuxSelf);
    for (const UID& user : {kAuxBob, kAuxSelf}) {
        const int id = zumiUI::CreateVideoWindow(user, 2, 0, 0, 426, 288, kFeedTypeAuxCamera, false);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_TRUE(window);
            QWidget* bar = window->SettingsButton()->parentWidget();
            EXPECT_EQ(bar, window->BottomBar());
            EXPECT_TRUE(bar->isHidden()) << "the bar comes with the mouse";
            // The signal is emitted by hand, so the result does not depend on the real cursor. It
            // carries a null event, so whatever is connected to it must cope without one.
            emit window->Canvas()->OnMouseMove(nullptr);
            EXPECT_FALSE(bar->isHidden()) << "control: a move shows it";
            window->SetToolbarsHidden(true);
            EXPECT_TRUE(bar->isHidden()) << user.ToString();
            emit window->Canvas()->OnMouseMove(nullptr);
            EXPECT_TRUE(bar->isHidden()) << "kept away while the tile holds the video";
            window->SetToolbarsHidden(false);
            emit window->Canvas()->OnMouseMove(nullptr);
            EXPECT_FALSE(bar->isHidden()) << user.ToString();
            delete window;
        });
    }
}

TEST_F(AuxVideoWindows, TheOwnSettingsMenuHoldsTheFeedsItemsThenSwitchDisableAndDelete) {
    UID::SetMyself(kAuxSelf);
    const int id = zumiUI::CreateVideoWindow(kAuxSelf, 2, 0, 0, 428, 313, kFeedTypeAuxCamera, false);
    OnQt([&] {
        auto* window = dynamic_cast<CVideoLocalAuxWindow*>(Window(id));
        ASSERT_TRUE(window);
        window->show();
        window->p_OnBtnSettings();
        QMenu* menu = window->SettingsMenu();
        ASSERT_TRUE(menu);
        const std::vector<std::string> texts = AuxMenuTexts(menu);
        // Gives the entry's index, or texts.size() when it is absent. The loop below therefore
        // asserts that the index is less than the size before it compares positions.
        auto at = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
        const std::vector<std::string> order = {"Resolution", "Frame Rate", "Mirroring", "> Switch Camera",
                                                "Disable Camera", "Delete Camera"};
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_LT(at(order[i]), std::ptrdiff_t(texts.size())) << order[i];
            if (i) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
        }
        // Indexing one back stays in range because the loop has already shown that five other
        // entries come before "Delete Camera".
        EXPECT_EQ(texts[at("Delete Camera") - 1], "-") << "deleting stands apart";
        // A distance above 2 means at least two entries lie between the headers: with "Resolution"
        // at 0 and "Frame Rate" at 3 the difference is 3, with items at 1 and 2.
        EXPECT_GT(at("Frame Rate") - at("Resolution"), 2) << "the resolution items sit under their header";
        menu->close();
        delete window;
    });
}

TEST_F(AuxVideoWindows, SwitchCameraLabelsNameEachCamerasFeedAndMarkThisOne) {
    OnQt([&] {
        // The four rows cover the label's cases: feed 0 reads as the main camera, feed 2 without a
        // name gets its number, feed 3 named "Ear" shows the name instead of the number, and 255
        // gets no prefix at all.
        const std::vector<LocalAuxCameraEntry> cameras = {
            {"/dev/video0", "Integrated Camera", 0, ""},
            {"/dev/video2", "USB Cam", 2, ""},
            {"/dev/video4", "Otoscope", 3, "Ear"},
            {"/dev/video6", "Spare & Co", 255, ""},
        };
        const char* labels[] = {"[Main Cam] Integrated Camera", "[Aux Cam 2] USB Cam", "[Ear] Otoscope", "Spare & Co"};
        for (size_t i = 0; i < cameras.size(); ++i)
            EXPECT_EQ(LocalAuxSwitchCameraLabel(cameras[i]).toStdString(), labels[i]);

        QMenu parent;
        std::vector<std::string> chosen;
        // The 2 is the feed of the window that owns the menu, so the entry at index 1, whose
        // camera has feed 2, must be the checked one.
        QMenu* sub = AddLocalAuxSwitchCameraMenu(&parent, cameras, 2, [&](const std::string& d) { chosen.push_back(d); });
        ASSERT_EQ(sub->actions().size(), 4);
        EXPECT_EQ(parent.actions().front()->menu(), sub);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sub->actions()[i]->isChecked(), i == 1) << i;
        // The label function returns a single "&", as checked above; the doubling is added for the
        // menu, where Qt would otherwise take the character as a mnemonic mark.
        EXPECT_EQ(sub->actions()[3]->text().toStdString(), "Spare && Co") << "a device's '&' is no shortcut";
        sub->actions()[2]->trigger();
        // The callback gets the device path and not the visible label.
        EXPECT_EQ(chosen, std::vector<std::string>{"/dev/video4"});
    });
}

// The own main camera's close button: in a remote-observer meeting it asks what to do (an
// owner may also end the meeting for all, which asks for the end before leaving); in other
// meetings, and on a participant's window, it only hides the window.
TEST_F(AuxVideoWindows, OwnCameraCloseButtonOffersLeaveAndAnOwnersEndInRemoteObserverMeetings) {
    UID::SetMyself(kAuxSelf);
    const struct {
        int kind;
        bool owner;
        UID user;
        std::vector<std::string> menu;  // empty: no menu, the window hides
    } cases[] = {
        {2, true, kAuxSelf, {"Minimize", "Leave Meeting", "End Meeting For All"}},
        {2, false, kAuxSelf, {"Minimize", "Leave Meeting"}},
        {1, true, kAuxSelf, {}},
        {0, true, kAuxSelf, {}},
    };
    for (const auto& c : cases) {
        // The hooks write their calls here in order, so the comparison below checks the sequence
        // as well as the content. The list lives for one case; the next case's hooks, or the reset
        // after the loop, replace those that refer to it.
        std::vector<std::string> calls;
        VideoWindowBaseHooks base;
        base.meetingKind = [kind = c.kind] { return kind; };
        VideoWindowBaseHooks::Set(base);
        VideoClusterHooks cluster;
        cluster.isOwner = [owner = c.owner] { return owner; };
        cluster.leaveMeeting = [&calls] { calls.push_back("leave"); };
        cluster.endMeetingForAll = [&calls] { calls.push_back("end"); };
        VideoClusterHooks::Set(cluster);
        const int id = zumiUI::CreateVideoWindow(c.user, 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_TRUE(window && window->CloseButton());
            window->show();
            window->CloseButton()->click();
            // The menu is looked up after click() has returned, so opening it must not block. It
            // is found by object name among the window's children, and a null result is the
            // expected outcome where the window just hides.
            auto* menu = window->findChild<QMenu*>("localCloseMenu");
            const std::string what = "kind " + std::to_string(c.kind) + (c.owner ? " owner" : "");
            if (c.menu.empty()) {
                EXPECT_FALSE(menu) << what;
                EXPECT_TRUE(window->isHidden()) << what;
            } else {
                ASSERT_TRUE(menu) << what;
                EXPECT_EQ(AuxMenuTexts(menu), c.menu) << what;
                // The pointer from the first click is used again below, so a second click must
                // leave that menu alive and add no other.
                window->CloseButton()->click();
                EXPECT_EQ(window->findChildren<QMenu*>("localCloseMenu").size(), 1u) << "one menu at a time";
                // The last entry differs by role: an owner triggers "End Meeting For All" and gets
                // "end" then "leave", while anyone else triggers "Leave Meeting" and gets "leave"
                // alone.
                menu->actions().back()->trigger();
                const std::vector<std::string> expected =
                    c.owner ? std::vector<std::string>{"end", "leave"} : std::vector<std::string>{"leave"};
                EXPECT_EQ(calls, expected) << what;
                EXPECT_TRUE(window->isHidden()) << what;
                menu->hide();
            }
            delete window;
        });
    }
    VideoWindowBaseHooks::Set({});
    VideoClusterHooks::Set({});
}

// Putting the own camera's window away takes the own extra cameras' windows with it (opening the
// own video brings them back); hiding the self view, or snapping the window into the meeting
// window, leaves them. A participant's window stays either way.
TEST_F(AuxVideoWindows, PuttingTheOwnWindowAwayClosesTheOwnExtraCamerasWindowsUnlessTheSelfViewIsHidden) {
    UID::SetMyself(kAuxSelf);
    ZumiVideoWindowService::StartService();
    auto service = ZumiVideoWindowService::Instance();
    ASSERT_TRUE(service);
    const int main = service->CreateVideoWindow(kAuxSelf, "me", 0, kFeedTypeMainCamera, -1, -1);
    // Bob's window is the control: it is shown in each case and must stay visible however the own
    // window goes.
    const int bob = service->CreateVideoWindow(kAuxBob, "bob", 0, kFeedTypeMainCamera, -1, -1);
    ASSERT_GE(main, 0);
    ASSERT_GE(bob, 0);
    struct Case {
        const char* how;
        std::function<void(CVideoFeedWindow*)> hide;
        bool closes;
    };
    // In all four cases the own window ends up hidden, so its visibility alone cannot decide
    // whether the extra cameras close. The last row repeats the plain hide to show that it works
    // again after the windows were reopened.
    const Case cases[] = {
        {"the self view hidden", [](CVideoFeedWindow* w) { emit w->HideSelfView(); }, false},
        {"snapped into the meeting window", [](CVideoFeedWindow* w) { w->SetDocked(true); }, false},
        {"put away", [](CVideoFeedWindow* w) { w->hide(); }, true},
        {"put away once more", [](CVideoFeedWindow* w) { w->hide(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const int aux = service->CreateVideoWindow(kAuxSelf, "me", 1, kFeedTypeAuxCamera, -1, -1);
        ASSERT_GE(aux, 0);
        OnQt([&] {
            for (int id : {main, aux, bob}) Window(id)->show();
        });
        ASSERT_TRUE(WaitOnQt([&] { return Window(main)->isVisible() && Window(aux)->isVisible(); }));
        OnQt([&] {
            c.hide(Window(main));
            EXPECT_TRUE(Window(main)->isHidden());
        });
        if (c.closes) {
            // The closing may take effect after hide() has returned, so both signs are polled: the
            // service no longer finds the feed, and the window is either gone or hidden.
            EXPECT_TRUE(WaitOnQt([&] {
                return service->FindVideoWindow(kAuxSelf, 1) == -1 && (!Window(aux) || Window(aux)->isHidden());
            }));
        } else {
            OnQt([&] {
                ASSERT_TRUE(Window(aux));
                EXPECT_TRUE(Window(aux)->isVisible());
            });
            EXPECT_EQ(service->FindVideoWindow(kAuxSelf, 1), aux);
        }
        OnQt([&] {
            EXPECT_TRUE(Window(bob)->isVisible()) << "the participant's window stays";
            // Undoes the snapped-in case, so that the next case starts with a free window.
            if (Window(main)->IsDocked()) Window(main)->SetDocked(false);
        });
        if (!c.closes) {
            // The next case opens the extra camera's window again.
            service->CloseLocalAuxWindows();
            ASSERT_TRUE(WaitOnQt([&] { return !Window(aux) || Window(aux)->isHidden(); }));
        }
    }
    OnQt([&] {
        for (int id : {main, bob})
            if (Window(id)) Window(id)->CloseByOwner();
    });
    for (int h = 0; h < 64; ++h) GuiWindowDestroyed(h);
    // Gives up the pointer held since the start; the stop then goes through a fresh one that lasts
    // just for the if statement.
    service.reset();
    if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
    // The identity is shared by the whole process, so it is cleared to keep later tests from
    // treating kAuxSelf as the user.
    UID::SetMyself(UID());
}

// An extra camera's window shades the picture's top under the name while the mouse is over the
// video, as the main cameras' windows do: its top bar comes and goes with the bottom one, and the
// name keeps to the bar's free room.
TEST_F(AuxVideoWindows, TheTopBarShadesThePicturesTopWhileTheMouseIsOverIt) {
    UID::SetMyself(kAuxSelf);
    for (const UID& user : {kAuxBob, kAuxSelf}) {
        SCOPED_TRACE(user.ToString());
        const int id = zumiUI::CreateVideoWindow(user, 2, 0, 0, 426, 288, kFeedTypeAuxCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            Window(id)->move(3000, 3000);  // the cursor is elsewhere
            Window(id)->show();
        });
        // The bar's geometry and the name's room are compared with the canvas and video widths
        // below, so the layout must have settled first.
        ASSERT_TRUE(WaitOnQt([&] { return Window(id)->Canvas()->size() == Window(id)->centralWidget()->size(); }));
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            VideoRenderWidget* canvas = window->Canvas();
            VideoToolbarWidget* top = window->TopBar();
            ASSERT_TRUE(top);
            const int video = window->centralWidget()->width();
            // The room is read from the label's maximum width, which the window is expected to
            // change as the bar comes and goes.
            const auto nameRoom = [&] { return window->Title()->NameLabel()->maximumWidth(); };
            EXPECT_TRUE(top->isHidden()) << "the bar comes with the mouse";
            EXPECT_EQ(nameRoom(), video) << "control: the name takes the video's width";
            emit canvas->OnMouseEnter();
            emit canvas->OnMouseMove(nullptr);
            ASSERT_TRUE(top->isVisible());
            EXPECT_TRUE(window->BottomBar()->isVisible());
            EXPECT_EQ(top->geometry(), QRect(0, 0, canvas->width(), 28));
            // Samples the bar's centre, row 14 of 28. Qt's lightness runs from 0 to 255, so a
            // value under 140 rules out a pale bar.
            const QColor shade = top->grab().toImage().pixelColor(top->width() / 2, 14);
            EXPECT_LT(shade.lightness(), 140) << shade.name().toStdString() << ": a dark band";
            QLayout* row = top->layout();
            // While the bar shows, its layout margins are taken off the name's width: a video 400
            // wide with margins of 60 and 40 would leave 300. Once the mouse leaves, the full
            // width must return.
            EXPECT_EQ(nameRoom(), video - row->contentsMargins().left() - row->contentsMargins().right())
                << "beside the bar, its free room";
            window->SetToolbarsHidden(true);
            EXPECT_TRUE(top->isHidden()) << "a merged tile holds the video";
            emit canvas->OnMouseMove(nullptr);
            EXPECT_TRUE(top->isHidden());
            window->SetToolbarsHidden(false);
            // The lock is lifted before the leave signal, so the bar must stay away because the
            // mouse has gone and not because of the lock.
            emit canvas->OnMouseLeave();
            EXPECT_TRUE(top->isHidden()) << "the mouse left the video";
            EXPECT_EQ(nameRoom(), video);
            delete window;
        });
    }
    UID::SetMyself(UID());
}
