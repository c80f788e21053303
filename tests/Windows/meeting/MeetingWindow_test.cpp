// The main meeting window: docked feeds tiled without overlap, dialing tiles, the close
// choices, the duration and marks, the captions, the add-participant panel and the list of
// shared screens. Video windows are the real ones, made the way the core makes them.
#include <gtest/gtest.h>

#include <QAction>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"

#include <json/json.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <QScreen>
#include <QGuiApplication>

#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/webapi/ZumiWebApiSwitches.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "MediaService/zumiVideoSample.h"
#include "UIAbstraction/zumiUICalls.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "VideoWindowsTestSupport.h"
#include "Windows/AppShare/app_share_service.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/main/InviteUserList.h"
#include "Windows/meeting/AppShareHoverWidget.h"
#include "Windows/meeting/AppShareThumbnailWidget.h"
#include "Windows/meeting/AutoCaptionWidget.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_dialing_widget.h"
#include "Windows/meeting/video_master_window.h"
#include "Windows/meeting/video_window_base.h"
#include "MediaService/zumiVideoFramePlanes.h"

namespace {

struct MeetingFrame {
    MeetingFrame(int w, int h)
        : Y(static_cast<size_t>(w) * h, 90), U(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 80), V(U.size(), 200) {
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = w;
        format.Height = h;
        format.ColorSpace = IYUV;
        sample.SetData({Y.data(), U.data(), V.data()},
                       {int32_t(Y.size()), int32_t(U.size()), int32_t(V.size())}, {w, (w + 1) / 2, (w + 1) / 2});
    }
    std::vector<uint8_t> Y, U, V;
    ZumiVideoSample sample;
};

// Within one pixel of the video's proportions: the height the width asks for.
bool KeepsProportions(const QRect& r, int vw, int vh) {
    return std::abs(r.height() - static_cast<double>(r.width()) * vh / vw) <= 1.0 ||
           std::abs(r.width() - static_cast<double>(r.height()) * vw / vh) <= 1.0;
}

TEST(MeetingWindowDuration, RoundsToTheSecondAndShowsHoursFromTheFirst) {
    const struct {
        int64_t ms;
        const char* shown;
    } cases[] = {{0, "00:00"}, {1499, "00:01"}, {307000, "05:07"}, {3599400, "59:59"}, {3599600, "01:00:00"},
                 {36000000 + 61000, "10:01:01"}};
    for (const auto& c : cases) EXPECT_EQ(CVideoMasterWindow::FormatDuration(c.ms).toStdString(), c.shown) << c.ms;
}

// The web command "setMergeVideoWindows" turns the meeting-window mode on with its size,
// place and pin; without it (or with "enabled" false) the mode stays off.
TEST(MeetingWindowSettingRecord, TheWebCommandsRecordTurnsTheModeOn) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    SetMeetingWindowSetting({});
    EXPECT_FALSE(GetMeetingWindowSetting().enabled);
    rs.mergeVideoWindows = true;
    rs.mergeVideoWindowsWidth = 900;
    rs.mergeVideoWindowsHeight = 600;
    rs.mergeVideoWindowsX = 10;
    rs.mergeVideoWindowsY = 20;
    rs.mergeVideoWindowsPinned = true;
    const MeetingWindowSetting on = GetMeetingWindowSetting();
    EXPECT_TRUE(on.enabled);
    EXPECT_EQ(on.width, 900);
    EXPECT_EQ(on.height, 600);
    EXPECT_EQ(on.x, 10);
    EXPECT_EQ(on.y, 20);
    EXPECT_TRUE(on.pinned);
    rs.mergeVideoWindows = false;
    EXPECT_FALSE(GetMeetingWindowSetting().enabled);
    for (auto* value : {&rs.mergeVideoWindowsWidth, &rs.mergeVideoWindowsHeight, &rs.mergeVideoWindowsX, &rs.mergeVideoWindowsY})
        *value = -1;
    rs.mergeVideoWindowsPinned = false;
}

TEST(MeetingWindowThumbnails, TheListIsTallEnoughForEveryShare) {
    EXPECT_EQ(CVideoMasterWindow::ThumbnailListHeight(6, 100), 10 + 6 * 120);
}

struct StandInShare : IDockableAppShare {
    QWidget viewer, toolbar, overlay;
    QObject signalSource;
    int takenBack = 0;
    QWidget* DockViewer() override { return &viewer; }
    QWidget* DockVideoWidget() override { return &viewer; }
    QWidget* DockToolbar() override { return &toolbar; }
    QWidget* DockOverlay() override { return &overlay; }
    QObject* DockSignals() override { return &signalSource; }
    void TakeBackDockedParts() override {
        ++takenBack;
        viewer.setParent(nullptr);
        toolbar.setParent(nullptr);
        overlay.setParent(nullptr);
    }
};

class MeetingWindow : public VideoWindowFixture {
protected:
    void SetUp() override {
        VideoWindowFixture::SetUp();
        RegisterVideoMasterWindow();
        SetMeetingWindowSetting({true});
        // Dialing outside the meeting window would reach the dialing window.
        VideoMasterWindowServices services;
        services.isInMeeting = [this] { return inMeeting.load(); };
        services.leaveMeeting = [this] { ++leaves; };
        services.meetingRunningCount = [this] { return running.load(); };
        services.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
        services.notifyRecordingStarted = [this] { ++notified; };
        services.removeRecordingNotification = [this] { ++removed; };
        services.recordingIconSetting = [] { return true; };
        VideoMasterWindowServices::Set(services);
    }
    // The meeting window and the video windows go; the next feed makes a new meeting window.
    void CloseWindows() {
        OnQt([] {
            CVideoMasterWindow* window = CVideoMasterWindow::GetVideoMasterWindow();
            CVideoMasterWindow::DestroyInstance();
            delete window;  // now, not when an event loop of this application might run again
            // The feed windows go before their application does.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* feed = qobject_cast<CVideoFeedWindow*>(top)) delete feed;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }
    void TearDown() override {
        CloseWindows();
        VideoWindowBaseHooks::Set({});
        zumiUI::DialingCalls::Set({});
        VideoMasterWindowServices::Set({});
        AddParticipantServices::Set({});
        SetMeetingWindowSetting({});
        VideoWindowFixture::TearDown();
    }
    // A video window the way the core makes one, shown, so that it docks.
    int Feed(bool local, int width, int height) {
        const UID user = local ? UID("me", "example.com", "desk") : UID("peer" + std::to_string(++peers), "example.com", "r");
        if (local) UID::SetMyself(user);
        const int id = zumiUI::CreateVideoWindow(user, 0, 0, 0, width, height, kFeedTypeMainCamera, false);
        OnQt([&] { Window(id)->show(); });
        // Frames as the renderer draws them, until the docked picture has the video's size.
        MeetingFrame frame(width, height);
        const bool sized = WaitOnQt([&] {
            DrawVideoSampleToWindow(id, frame.sample, false);
            QCoreApplication::processEvents();
            CVideoFeedWindow* window = Window(id);
            window->Canvas()->repaint();
            return window->Canvas()->VideoSize() == QSize(width, height);
        });
        EXPECT_TRUE(sized) << "feed " << id;
        return id;
    }
    bool Settle() {
        return WaitOnQt([] {
            QCoreApplication::processEvents();
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            return w && w->isVisible();
        });
    }
    // Once the meeting window shows, until it holds this many docked feeds.
    bool DockedCount(size_t count) {
        return Settle() && WaitOnQt([count] {
                   QCoreApplication::processEvents();
                   return CVideoMasterWindow::GetVideoMasterWindow()->DockedVideos().size() == count;
               });
    }

    std::atomic<bool> inMeeting{true};
    std::atomic<int> leaves{0}, running{1}, notified{0}, removed{0};
    std::atomic<int64_t> nowMs{1000};
    int peers = 0;
};

TEST_F(MeetingWindow, TheClientsShortcutsReachTheMeetingWindow) {
    Feed(true, 640, 360);
    ASSERT_TRUE(Settle());
    OnQt([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        const std::pair<const char*, const char*> keys[] = {
            {"actionHelpShortcut", "Ctrl+H"},          {"actionStatisticsShortcut", "Ctrl+I"},
            {"actionRecordingShortcut", "Ctrl+R"},     {"actionStatisticsFileShortcut", "Ctrl+Shift+L"},
            {"actionSaveLogShortcut", "Ctrl+L"},       {"actionAVSetupShortcut", "Ctrl+Shift+A"},
        };
        for (const auto& [name, sequence] : keys) {
            QAction* found = nullptr;
            for (QAction* action : w->actions())
                if (action->objectName() == name) found = action;
            ASSERT_TRUE(found) << name;
            EXPECT_EQ(found->shortcut(), QKeySequence(sequence)) << name;
        }
    });
}

// Registered again (a process that starts its windows' calls more than once), the meeting
// window's tiles stand once in front of the dialing window: a status outside the meeting
// window reaches the dialing window once, through as many calls as after the first
// registration, and inside it makes a tile and leaves the dialing window alone.
TEST_F(MeetingWindow, RegisteredAgainTheTilesStandOnceInFrontOfTheDialingWindow) {
    std::vector<std::string> heard;
    std::vector<uintptr_t> depth;
    zumiUI::DialingCalls calls;
    calls.dialingStatus = [&](const std::string& account, int code, const std::string&, const std::string&) {
        heard.push_back(account + ":" + std::to_string(code));
        depth.push_back(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    };
    zumiUI::DialingCalls::Set(calls);
    SetMeetingWindowSetting({});
    const auto dialOnce = [](const std::string& account) {
        zumiUI::DialingCalls::Get().dialingStatus(account, 2, "Name", "is offline");
    };
    RegisterVideoMasterWindow();
    dialOnce("zed");
    for (int i = 0; i < 300; ++i) RegisterVideoMasterWindow();
    dialOnce("amy");
    ASSERT_EQ(heard, (std::vector<std::string>{"zed:2", "amy:2"}));
    // The same calls lead to the dialing window's handler (a chain of earlier registrations
    // would put hundreds of frames between).
    const uintptr_t apart = depth[0] > depth[1] ? depth[0] - depth[1] : depth[1] - depth[0];
    EXPECT_LT(apart, 256u) << "frames between the call and the dialing window's handler grew by " << apart << " bytes";

    SetMeetingWindowSetting({true});
    OnQt([&] {
        zumiUI::DialingCalls::Get().dialingStatus("bob", 2, "Bob", "is offline");
        EXPECT_EQ(CVideoMasterWindow::GetVideoMasterWindow()->DialingWidgets().count("bob"), 1u);
    });
    EXPECT_EQ(heard.size(), 2u) << "inside the meeting window the dialing window hears nothing";
}

TEST_F(MeetingWindow, DockedFeedsAndDialingTilesTileTheVideoAreaWithoutOverlap) {
    const auto dial = zumiUI::DialingCalls::Get().dialingStatus;
    ASSERT_TRUE(dial);
    OnQt([&] { dial("zed", 2, "Zed", "Zed is offline"); });
    for (int remotes = 1; remotes <= 9; ++remotes) {
        Feed(false, remotes % 2 ? 1280 : 640, remotes % 2 ? 720 : 480);
        if (remotes == 1) Feed(true, 640, 480);
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            return CVideoMasterWindow::GetVideoMasterWindow()->DockedVideos().size() == size_t(remotes + 1);
        }));
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            w->RelayoutVideos();
            QCoreApplication::processEvents();
            const QRect content = w->VideoContent()->rect();
            std::vector<QRect> rects;
            const QRect tile = w->DialingWidgets().at("zed")->geometry();
            rects.push_back(tile);
            for (const auto& [window, central] : w->DockedVideos()) {
                EXPECT_EQ(central->parentWidget(), w->VideoContent());
                const QRect r = central->geometry();
                // With a dialing tile beside them the feeds are a grid: tiles of 4:3 whatever
                // the videos' own proportions (each picture is fitted inside its tile).
                EXPECT_TRUE(KeepsProportions(r, 4, 3)) << remotes << " " << r.width() << "x" << r.height();
                // The dialing tile comes first in reading order.
                EXPECT_TRUE(tile.top() < r.top() || (tile.top() == r.top() && tile.left() < r.left())) << remotes;
                rects.push_back(r);
            }
            for (size_t i = 0; i < rects.size(); ++i) {
                EXPECT_TRUE(content.contains(rects[i])) << remotes << " " << i;
                for (size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(rects[i].intersects(rects[j])) << remotes;
            }
        });
    }
    // However many feeds change in one pass of the event loop, one layout follows.
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        QCoreApplication::processEvents();
        const int before = w->LayoutPasses();
        for (int i = 0; i < 9; ++i) w->RelayoutVideos();
        EXPECT_EQ(w->LayoutPasses(), before) << "marked only";
        w->repaint();
        EXPECT_EQ(w->LayoutPasses(), before + 1);
        w->repaint();
        EXPECT_EQ(w->LayoutPasses(), before + 1) << "nothing changed since";
    });
}

TEST_F(MeetingWindow, AHiddenSelfViewLeavesTheGalleryToTheOthersUntilItIsShownOrDockedAgain) {
    const int remote = Feed(false, 1280, 720);
    const int own = Feed(true, 640, 480);
    ASSERT_TRUE(DockedCount(2));
    // Each side's tile, and whether the whole area goes to the remote once the own is hidden.
    const auto tiles = [&] {
        std::pair<QWidget*, QWidget*> out{nullptr, nullptr};
        for (const auto& [window, central] : CVideoMasterWindow::GetVideoMasterWindow()->DockedVideos())
            (window->IsLocal() ? out.first : out.second) = central;
        return out;
    };
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        w->repaint();
        const auto [self, other] = tiles();
        ASSERT_TRUE(self && other);
        EXPECT_TRUE(w->SelfViewShown());
        EXPECT_TRUE(w->SelfViewHideable());
        const QRect shared = other->geometry();
        w->SetSelfViewHidden(true);
        w->repaint();
        EXPECT_FALSE(self->isVisible());
        EXPECT_TRUE(other->isVisible());
        EXPECT_FALSE(w->SelfViewShown());
        // The remote alone takes at least the room it had beside the own picture.
        EXPECT_GE(other->geometry().width() * other->geometry().height(), shared.width() * shared.height());
        w->SetSelfViewHidden(false);
        w->repaint();
        EXPECT_TRUE(self->isVisible());
        EXPECT_TRUE(w->SelfViewShown());
        EXPECT_FALSE(self->geometry().intersects(other->geometry()));
        // Hidden, then the own window leaves the gallery and comes back: it shows again.
        w->SetSelfViewHidden(true);
        w->UndockVideoWindow(Window(own));
        w->DockVideoWindow(Window(own));
        w->repaint();
        EXPECT_TRUE(w->SelfViewShown());
        EXPECT_TRUE(tiles().first && tiles().first->isVisible());
        // The only picture left is the own one: hideable until it is hidden.
        w->UndockVideoWindow(Window(remote));
        EXPECT_TRUE(w->SelfViewHideable());
        w->SetSelfViewHidden(true);
        EXPECT_FALSE(w->SelfViewHideable());
    });
}

TEST_F(MeetingWindow, FullScreenWithOneRemoteRaisesTheOwnVideoAndTheBottomBarComesAtTheEdge) {
    Feed(false, 1280, 720);
    Feed(true, 640, 480);
    ASSERT_TRUE(Settle());
    OnQt([&] { CVideoMasterWindow::GetVideoMasterWindow()->showFullScreen(); });
    ASSERT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return CVideoMasterWindow::GetVideoMasterWindow()->isFullScreen();
    }));
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        w->RelayoutVideos();
        QCoreApplication::processEvents();
        QWidget *own = nullptr, *remote = nullptr;
        for (const auto& [window, central] : w->DockedVideos()) (window->IsLocal() ? own : remote) = central;
        ASSERT_TRUE(own && remote);
        const QObjectList order = w->VideoContent()->children();
        EXPECT_GT(order.indexOf(own), order.indexOf(remote)) << "the own video is stacked over the remote";
        EXPECT_TRUE(remote->geometry().contains(own->geometry()));
        EXPECT_FALSE(w->BottomPanel()->isVisible());
        QMouseEvent move(QEvent::MouseMove, QPointF(w->width() / 2, w->height() - 1),
                         w->mapToGlobal(QPointF(w->width() / 2, w->height() - 1)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(w->windowHandle(), &move);
        EXPECT_TRUE(w->BottomPanel()->isVisible());
        EXPECT_EQ(w->BottomPanel()->geometry().bottom(), w->height() - 1);
        EXPECT_EQ(w->BottomPanelHideTimer().interval(), 3000);
    });
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return !CVideoMasterWindow::GetVideoMasterWindow()->BottomPanel()->isVisible();
    }));
}

// What the pointer meets at the window's edges: a resize cursor where a drag would resize it.
static bool EdgesOfferResizing(QWidget* w) {
    const QPoint points[] = {{1, w->height() / 2}, {w->width() - 2, w->height() / 2}, {w->width() / 2, 1},
                             {w->width() / 2, w->height() - 2}};
    for (const QPoint& at : points) {
        QWidget* under = w->childAt(at);
        if (!under || !under->isVisible()) continue;
        const Qt::CursorShape shape = under->cursor().shape();
        if (shape == Qt::SizeVerCursor || shape == Qt::SizeHorCursor) return true;
    }
    for (QSizeGrip* grip : w->findChildren<QSizeGrip*>())
        if (grip->isVisible()) return true;
    return false;
}

TEST_F(MeetingWindow, AMaximisedOrFullScreenWindowOffersNoEdgesToResizeAndGetsThemBackWhenNormal) {
    Feed(false, 1280, 720);
    ASSERT_TRUE(Settle());
    const auto reach = [&](const std::function<void(CVideoMasterWindow*)>& change,
                           const std::function<bool(CVideoMasterWindow*)>& reached, bool resizable) {
        OnQt([&] { change(CVideoMasterWindow::GetVideoMasterWindow()); });
        return WaitOnQt([&] {
            QCoreApplication::processEvents();
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            return reached(w) && EdgesOfferResizing(w) == resizable;
        });
    };
    const auto normal = [](CVideoMasterWindow* w) { return !w->isMaximized() && !w->isFullScreen(); };
    ASSERT_TRUE(reach([](CVideoMasterWindow*) {}, normal, true)) << "a normal window is resized at its edges";
    OnQt([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        EXPECT_EQ("Share screen", w->findChild<QWidget*>("btnScreenShare")->toolTip().toStdString());
    });
    EXPECT_TRUE(reach([](CVideoMasterWindow* w) { w->showMaximized(); },
                      [](CVideoMasterWindow* w) { return w->isMaximized(); }, false))
        << "maximised";
    EXPECT_TRUE(reach([](CVideoMasterWindow* w) { w->showNormal(); }, normal, true)) << "restored";
    EXPECT_TRUE(reach([](CVideoMasterWindow* w) { w->showFullScreen(); },
                      [](CVideoMasterWindow* w) { return w->isFullScreen(); }, false))
        << "full screen";
    EXPECT_TRUE(reach([](CVideoMasterWindow* w) { w->showNormal(); }, normal, true)) << "out of full screen";
}

TEST_F(MeetingWindow, AnOfflineCalleeGetsATileWhoseRemoveEmptiesAndHidesTheWindow) {
    const auto dial = zumiUI::DialingCalls::Get().dialingStatus;
    OnQt([&] { dial("bob", 4, "Bob", "Calling..."); });
    ASSERT_TRUE(Settle());
    CVideoDialingWidget* first = nullptr;
    OnQt([&] {
        first = CVideoMasterWindow::GetVideoMasterWindow()->DialingWidgets().at("bob");
        EXPECT_FALSE(first->btnEndCall->isHidden());
        EXPECT_TRUE(first->btnRedial->isHidden());
        dial("bob", 2, "Bob", "Bob is offline");
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        ASSERT_EQ(w->DialingWidgets().size(), 1u);
        CVideoDialingWidget* tile = w->DialingWidgets().at("bob");
        EXPECT_EQ(tile, first) << "a second status reuses the tile";
        EXPECT_EQ(tile->labDialingStatus->text(), "Bob is offline");
        EXPECT_TRUE(tile->btnEndCall->isHidden());
        EXPECT_FALSE(tile->btnRedial->isHidden());
        EXPECT_FALSE(tile->btnRemove->isHidden());
        QTest::mouseClick(tile->btnRemove, Qt::LeftButton);
        EXPECT_TRUE(w->DialingWidgets().empty());
        EXPECT_FALSE(w->isVisible());
    });
}

TEST_F(MeetingWindow, CloseDuringAMeetingOffersLeaveMinimiseAndCancel) {
    const auto dial = zumiUI::DialingCalls::Get().dialingStatus;
    OnQt([&] { dial("bob", 2, "Bob", "Bob is offline"); });
    ASSERT_TRUE(Settle());
    auto box = [&]() -> QMessageBox* {
        QMessageBox* found = nullptr;
        WaitOnQt([&] {
            QCoreApplication::processEvents();
            found = CVideoMasterWindow::GetVideoMasterWindow()->findChild<QMessageBox*>("closeInCallBox");
            return found && found->isVisible();
        });
        return found;
    };
    auto press = [&](const char* button) {
        OnQt([&] { QTest::mouseClick(CVideoMasterWindow::GetVideoMasterWindow()->CloseButton(), Qt::LeftButton); });
        QMessageBox* shown = box();
        ASSERT_TRUE(shown);
        OnQt([&] {
            QStringList texts;
            for (QAbstractButton* b : shown->buttons()) texts << b->text();
            EXPECT_TRUE(texts.contains("Leave call") && texts.contains("Minimize video window") &&
                        texts.contains("Cancel"))
                << texts.join("|").toStdString();
            QTest::mouseClick(shown->findChild<QPushButton*>(button), Qt::LeftButton);
            QCoreApplication::processEvents();
        });
    };
    press("btnCancelOption");
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isMinimized());
    });
    EXPECT_EQ(leaves.load(), 0);
    press("btnMinimizeOption");
    EXPECT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        return CVideoMasterWindow::GetVideoMasterWindow()->isMinimized();
    }));
    OnQt([&] { CVideoMasterWindow::GetVideoMasterWindow()->showNormal(); });
    // The window system's close request minimises as well.
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        QCloseEvent close;
        QCoreApplication::sendEvent(w, &close);
        EXPECT_FALSE(close.isAccepted());
    });
    EXPECT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        return CVideoMasterWindow::GetVideoMasterWindow()->isMinimized();
    }));
    OnQt([&] { CVideoMasterWindow::GetVideoMasterWindow()->showNormal(); });
    press("btnLeaveCallOption");
    EXPECT_EQ(leaves.load(), 1);
    OnQt([&] { EXPECT_FALSE(CVideoMasterWindow::GetVideoMasterWindow()->isVisible()); });
}

TEST_F(MeetingWindow, DurationRecordingNoticeAndTheTranscriptionMark) {
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        emit w->OnMeetingStateChange(true);
        QCoreApplication::processEvents();
        nowMs = 1000 + 3599400;
        w->p_UpdateInMeetingDuration();
        EXPECT_TRUE(w->TitleLabel()->text().endsWith(" - 59:59")) << w->TitleLabel()->text().toStdString();
        nowMs = 1000 + 3599600;
        w->p_UpdateInMeetingDuration();
        EXPECT_TRUE(w->TitleLabel()->text().endsWith(" - 01:00:00")) << w->TitleLabel()->text().toStdString();

        // A shared screen in its own window carries the same marks.
        auto* share = new AppShareFeedWindow(zmt::appshare::U_Feed_ID_type{UID("bob", "localhost", "r"), 1});
        emit w->OnSetCloudRecording(true);
        emit w->OnSetCloudRecording(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(notified.load(), 1) << "once per meeting";
        EXPECT_FALSE(w->RecordingMark()->isHidden());
        EXPECT_FALSE(share->RecordingMark()->isHidden());
        w->SetTranscriberIndicator(true);
        emit w->OnSetCloudRecording(false);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->RecordingMark()->isHidden());
        EXPECT_FALSE(w->IndicatorPanel()->isHidden()) << "the transcription mark alone keeps the strip";
        EXPECT_TRUE(share->RecordingMark()->isHidden());
        EXPECT_FALSE(share->TranscriptionMark()->isHidden());
        EXPECT_FALSE(share->IndicatorStrip()->isHidden()) << "the share's strip too";
        w->SetTranscriberIndicator(false);
        EXPECT_TRUE(w->IndicatorPanel()->isHidden());
        EXPECT_TRUE(share->IndicatorStrip()->isHidden());
        delete share;

        emit w->OnSetCloudRecording(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(notified.load(), 2);
        emit w->OnMeetingStateChange(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(removed.load(), 2);
        EXPECT_FALSE(w->TitleLabel()->text().contains(" - ")) << "the bare title after the meeting";
        // A report while no meeting runs shows the mark but no notice.
        running = 0;
        emit w->OnSetCloudRecording(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(notified.load(), 2);
        EXPECT_FALSE(w->RecordingMark()->isHidden());
    });
}

// A popped-out video window carries the recording and transcription marks itself; a docked one
// leaves them to the meeting window, and gets them back as it pops out.
TEST_F(MeetingWindow, AnUndockedVideoWindowShowsTheRecordingAndTranscriptionMarks) {
    const int remote = Feed(false, 640, 480);
    const int own = Feed(true, 640, 480);
    ASSERT_TRUE(DockedCount(2));
    OnQt([&] { CVideoMasterWindow::GetVideoMasterWindow()->UndockVideoWindow(Window(remote)); });
    zumiUI::SetCloudRecordingActive(true);
    ASSERT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return !Window(remote)->RecordingMark()->isHidden();
    })) << "the undocked window marks the recording";
    OnQt([&] {
        CVideoFeedWindow* popped = Window(remote);
        EXPECT_FALSE(popped->IndicatorPanel()->isHidden());
        EXPECT_TRUE(popped->TranscriberMark()->isHidden());
        EXPECT_TRUE(Window(own)->RecordingMark()->isHidden()) << "docked: the meeting window's mark shows";
        // Popping out while the recording runs brings the mark along.
        CVideoMasterWindow::GetVideoMasterWindow()->UndockVideoWindow(Window(own));
        EXPECT_FALSE(Window(own)->RecordingMark()->isHidden());
        EXPECT_TRUE(Window(own)->TranscriberMark()->isHidden());
        // The mark lies over the picture's top right, inside it.
        popped->resize(480, 360);
        QCoreApplication::processEvents();
        const QRect strip = popped->IndicatorPanel()->geometry();
        EXPECT_TRUE(popped->Canvas()->rect().contains(strip)) << strip.x() << "," << strip.y();
        EXPECT_GT(strip.center().x(), popped->Canvas()->width() / 2);
    });
    zumiUI::UpdateTranscriptionStatus(true);
    ASSERT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return !Window(remote)->TranscriberMark()->isHidden();
    }));
    zumiUI::SetCloudRecordingActive(false);
    ASSERT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return Window(remote)->RecordingMark()->isHidden();
    }));
    OnQt([&] {
        EXPECT_FALSE(Window(remote)->IndicatorPanel()->isHidden()) << "the transcription mark keeps the strip";
    });
    zumiUI::UpdateTranscriptionStatus(false);
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return Window(remote)->IndicatorPanel()->isHidden() && Window(own)->IndicatorPanel()->isHidden();
    }));
}

// A participant's window that opens on its own while the meeting is recorded and transcribed
// shows both marks at once, not only at the next change.
TEST_F(MeetingWindow, AWindowOpenedDuringARecordingShowsTheMarksAtOnce) {
    zumiUI::SetCloudRecordingActive(true);
    zumiUI::UpdateTranscriptionStatus(true);
    ASSERT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return w && !w->RecordingMark()->isHidden() && !w->TranscriptionMark()->isHidden();
    }));
    SetMeetingWindowSetting({false});
    const int remote = Feed(false, 640, 480);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        EXPECT_FALSE(window->IsDocked());
        EXPECT_FALSE(window->RecordingMark()->isHidden());
        EXPECT_FALSE(window->TranscriberMark()->isHidden());
    });
}

// The same for a shared screen that opens in a window of its own while the meeting is recorded
// and transcribed: its viewer sees both marks at once; the control, a share opened after both
// ended, shows none.
TEST_F(MeetingWindow, AShareOpenedDuringARecordingShowsTheMarksAtOnce) {
    zumiUI::SetCloudRecordingActive(true);
    zumiUI::UpdateTranscriptionStatus(true);
    ASSERT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return w && !w->RecordingMark()->isHidden() && !w->TranscriptionMark()->isHidden();
    }));
    OnQt([] {
        AppShareFeedWindow share(zmt::appshare::U_Feed_ID_type{UID("bob", "localhost", "r"), 1});
        share.show();
        EXPECT_FALSE(share.RecordingMark()->isHidden());
        EXPECT_FALSE(share.TranscriptionMark()->isHidden());
        EXPECT_FALSE(share.IndicatorStrip()->isHidden());
    });
    zumiUI::SetCloudRecordingActive(false);
    zumiUI::UpdateTranscriptionStatus(false);
    ASSERT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return w && w->RecordingMark()->isHidden() && w->TranscriptionMark()->isHidden();
    }));
    OnQt([] {
        AppShareFeedWindow share(zmt::appshare::U_Feed_ID_type{UID("bob", "localhost", "r"), 2});
        share.show();
        EXPECT_TRUE(share.RecordingMark()->isHidden());
        EXPECT_TRUE(share.IndicatorStrip()->isHidden());
    });
}

// The core's calls, from a thread of its own, reach the window through what the program
// registers: the recording and transcription marks (with the show-icon setting off a recording
// shows no mark, yet its notice still comes), the microphone button and the suppressed audio.
TEST_F(MeetingWindow, TheCoresCallsReachTheMarksTheMicrophoneAndTheSuppressedAudio) {
    const struct {
        bool iconSetting;
        bool markShown;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iconSetting ? "icon on" : "icon off");
        VideoMasterWindowServices services = VideoMasterWindowServices::Get();
        services.recordingIconSetting = [on = c.iconSetting] { return on; };
        VideoMasterWindowServices::Set(services);
        const int before = notified.load();
        zumiUI::SetCloudRecordingActive(true);
        ASSERT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            return CVideoMasterWindow::GetVideoMasterWindow() && notified.load() == before + 1;
        })) << "the notice";
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            EXPECT_EQ(!w->RecordingMark()->isHidden(), c.markShown);
            EXPECT_EQ(!w->IndicatorPanel()->isHidden(), c.markShown);
        });
        zumiUI::UpdateTranscriptionStatus(true);
        EXPECT_TRUE(WaitOnQt([] { return !CVideoMasterWindow::GetVideoMasterWindow()->TranscriptionMark()->isHidden(); }));
        zumiUI::SetCloudRecordingActive(false);
        EXPECT_TRUE(WaitOnQt([&] { return removed.load() == before + 1; })) << "the notice goes with the recording";
        OnQt([] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            EXPECT_TRUE(w->RecordingMark()->isHidden());
            EXPECT_FALSE(w->IndicatorPanel()->isHidden()) << "the transcription mark keeps the strip";
        });
        zumiUI::UpdateTranscriptionStatus(false);
        EXPECT_TRUE(WaitOnQt([] { return CVideoMasterWindow::GetVideoMasterWindow()->IndicatorPanel()->isHidden(); }));
    }
    // The microphone's state and the suppressed audio, as the core reports them.
    const auto mic = [] {
        return CVideoMasterWindow::GetVideoMasterWindow()->findChild<QToolButton*>("chkMicMute");
    };
    const auto suppressedBox = [] {
        return CVideoMasterWindow::GetVideoMasterWindow()->findChild<QCheckBox*>("chkAudioSuppressed");
    };
    std::atomic<bool> micMuted{true};
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.isLocalMuted = [&micMuted] { return micMuted.load(); };
    VideoMasterWindowServices::Set(services);
    OnQt([&] { ASSERT_TRUE(mic() && suppressedBox()); });
    zumiUI::SetMicLocal(true, 0);
    EXPECT_TRUE(WaitOnQt([&] { return mic()->isChecked(); }));
    micMuted = false;
    zumiUI::SetMicLocal(false, 0);
    EXPECT_TRUE(WaitOnQt([&] { return !mic()->isChecked(); }));
    zumiUI::OnAudioSuppressedChanged(true);
    EXPECT_TRUE(WaitOnQt([&] { return !suppressedBox()->isHidden() && suppressedBox()->isChecked() && mic()->isHidden(); }));
    zumiUI::OnAudioSuppressedChanged(false);
    EXPECT_TRUE(WaitOnQt([&] { return suppressedBox()->isHidden() && !mic()->isHidden(); }));
}

// In a visit the chat button opens the visit's room once the subscription to it is confirmed;
// a refused subscription opens nothing. Without a room, or without a room service, it opens
// the meeting's own chat.
TEST_F(MeetingWindow, InAVisitTheChatButtonOpensTheVisitsRoomOnceSubscribed) {
    const struct Case {
        const char* name;
        std::string room;
        bool roomService, subscribed;
        std::string expected;  // what was opened; empty: nothing
    } cases[] = {
        {"visit room", "clinic1+pat_visit_chat@conference.example.com", true, true, "visit"},
        {"refused subscription", "clinic1+pat_visit_chat@conference.example.com", true, false, ""},
        {"no room service", "clinic1+pat_visit_chat@conference.example.com", false, true, "meeting"},
        {"no visit room", "", true, true, "meeting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::string opened, subscribedName;
        std::atomic<bool> decided{false};  // the press went as far as it goes
        std::thread answer;
        VideoMasterWindowServices services = VideoMasterWindowServices::Get();
        services.chatAllowed = [] { return true; };
        services.visitChatRoom = [&c] { return c.room; };
        services.subscribeVisitChat = [&](const std::string& roomName, std::function<void(bool)> done) {
            if (!c.roomService) return false;
            subscribedName = roomName;
            // The room service answers on a thread of its own.
            answer = std::thread([done, ok = c.subscribed, &decided] {
                done(ok);
                decided = true;
            });
            return true;
        };
        const auto open = [&](const std::string& what) {
            std::lock_guard<std::mutex> g(lock);
            opened = what;
        };
        services.openVisitChat = [&] { open("visit"); };
        services.startInCallChat = [&] { open("meeting"); };
        VideoMasterWindowServices::Set(services);
        const auto seen = [&] {
            std::lock_guard<std::mutex> g(lock);
            return opened;
        };
        OnQt([] { CVideoMasterWindow::Instance()->ChatButton()->click(); });
        EXPECT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            return !seen().empty() || decided.load();
        }));
        if (answer.joinable()) answer.join();
        // Whatever the answer posted has run.
        OnQt([] { QCoreApplication::processEvents(); });
        EXPECT_EQ(c.expected, seen());
        if (c.roomService && !c.room.empty()) EXPECT_EQ("clinic1+pat_visit", subscribedName);
    }
}

// Outside a visit the chat button opens the meeting's chat when there are two others to talk
// to, counting those still called; with one other, running or connecting, it opens his
// one-to-one chat; with nobody but a callee it opens nothing.
TEST_F(MeetingWindow, TheChatButtonOpensTheMeetingsChatForTwoOthersAndTheOnesOwnChatForOne) {
    const struct Case {
        const char* name;
        VideoMasterWindowServices::UserCounts counts;
        std::string expected;  // what was opened; empty: nothing
    } cases[] = {
        {"two running", {2, 0, 0}, "meeting"},
        {"one running, one called", {1, 0, 1}, "meeting"},
        {"one running", {1, 0, 0}, "one-to-one"},
        {"one connecting", {0, 1, 0}, "one-to-one"},
        {"only a callee", {0, 0, 1}, ""},
        {"nobody", {0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> opened;  // Qt thread only
        VideoMasterWindowServices services = VideoMasterWindowServices::Get();
        services.chatAllowed = [] { return true; };
        services.meetingUserCounts = [&c] { return c.counts; };
        services.startInCallChat = [&] { opened.push_back("meeting"); };
        services.chatWithOtherParticipant = [&] { opened.push_back("one-to-one"); };
        VideoMasterWindowServices::Set(services);
        OnQt([&] {
            CVideoMasterWindow::Instance()->ChatButton()->click();
            // The press posts its work to the next turn of the event loop.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected}, opened);
        });
    }
}

// With an external microphone (a stethoscope) set up, the bar offers the switch between it and
// the microphone. A press asks the audio service to switch; the button shows what the service
// then reports through the core's call, not the press. Without one the switch is not shown.
TEST_F(MeetingWindow, TheMicrophoneSwitchAsksTheAudioServiceAndShowsWhatItReports) {
    std::atomic<bool> configured{true};
    std::atomic<int> active{0};
    std::vector<int> asked;
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.externalMicConfigured = [&] { return configured.load(); };
    services.activeMicFeed = [&] { return active.load(); };
    services.switchActiveMicFeed = [&](int feed) { asked.push_back(feed); };
    VideoMasterWindowServices::Set(services);
    OnQt([] { CVideoMasterWindow::Instance()->ShowMeetingWindow(false); });
    const auto button = [] { return CVideoMasterWindow::GetVideoMasterWindow()->ExternalMicButton(); };
    zumiUI::SetMicLocal(true, 0);
    ASSERT_TRUE(WaitOnQt([&] { return button()->isVisible(); }));
    OnQt([&] {
        EXPECT_FALSE(button()->isChecked());
        EXPECT_EQ("Mic Mode", button()->text());
        button()->click();
        EXPECT_EQ(std::vector<int>{1}, asked);
        EXPECT_FALSE(button()->isChecked()) << "not before the service says so";
    });
    active = 1;
    zumiUI::SetMicLocal(true, 1);
    ASSERT_TRUE(WaitOnQt([&] { return button()->isChecked(); }));
    OnQt([&] {
        EXPECT_EQ("Stethoscope", button()->text());
        button()->click();
        EXPECT_EQ((std::vector<int>{1, 0}), asked);
    });
    configured = false;
    zumiUI::SetMicLocal(true, 1);
    EXPECT_TRUE(WaitOnQt([&] { return button()->isHidden(); }));
}

// The switch shows only while an extra microphone has a device: a device chosen for one in the
// settings, or the extra microphone removed, during a meeting shows or hides it at once, as does
// the feed the engine records.
TEST_F(MeetingWindow, TheMicrophoneSwitchFollowsTheExtraMicrophonesOfTheSettings) {
    struct FeedEvent : ZumiCallbackEvent {
        explicit FeedEvent(int type) : type(type) {}
        int GetType() const override { return type; }
        int type;
    };
    std::atomic<bool> configured{false};
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.externalMicConfigured = [&] { return configured.load(); };
    services.activeMicFeed = [] { return 0; };
    VideoMasterWindowServices::Set(services);
    ZumiCallbackEventSource events;
    for (int e = 0; e < 17; ++e) events.RegisterEvent(e);
    static const int key = 0;
    FollowMicFeedsInMeetingWindow(events, &key);
    OnQt([] { CVideoMasterWindow::Instance()->ShowMeetingWindow(false); });
    const auto button = [] { return CVideoMasterWindow::GetVideoMasterWindow()->ExternalMicButton(); };
    const struct Step {
        int event;  // 13 the feed recorded, 14 a feed added, 15 one removed, 16 a feed's device
        bool configured;
    } steps[] = {{16, true}, {15, false}, {14, false}, {16, true}, {13, true}, {15, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.event);
        configured = step.configured;
        FeedEvent e(step.event);
        events.Fire(step.event, &e);
        EXPECT_TRUE(WaitOnQt([&] { return button()->isVisible() == step.configured; }));
    }
    events.Unsubscribe(&key);
}

// The box that stands for suppressed audio gives the audio back when unchecked; the
// microphone's own mute stays as the user set it. A meeting's end gives the audio back too.
TEST_F(MeetingWindow, UncheckingSuppressedAudioRestoresTheAudioAndLeavesTheMicrophoneMuted) {
    std::vector<bool> suppressCalls, muteCalls;
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.setSuppressAudio = [&suppressCalls](bool suppress) { suppressCalls.push_back(suppress); };
    services.muteLocal = [&muteCalls](bool mute) { muteCalls.push_back(mute); };
    services.isLocalMuted = [] { return true; };
    VideoMasterWindowServices::Set(services);
    OnQt([] { CVideoMasterWindow::Instance()->ShowMeetingWindow(false); });
    zumiUI::OnAudioSuppressedChanged(true);
    ASSERT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        return CVideoMasterWindow::GetVideoMasterWindow()->AudioSuppressedMark()->isVisible();
    }));
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        QCheckBox* box = w->AudioSuppressedMark();
        EXPECT_TRUE(suppressCalls.empty()) << "the core's report is shown, not sent back";
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        EXPECT_EQ(std::vector<bool>{false}, suppressCalls);
        EXPECT_TRUE(muteCalls.empty()) << "the microphone is not unmuted";
        suppressCalls.clear();
        emit w->OnMeetingStateChange(true);
        EXPECT_TRUE(suppressCalls.empty());
        emit w->OnMeetingStateChange(false);
        EXPECT_EQ(std::vector<bool>{false}, suppressCalls) << "the meeting's end";
        EXPECT_TRUE(muteCalls.empty());
    });
}

// The first show takes the size, place and pin the web command's record gives; what the
// record leaves out takes the default size, centred, and no pin. Each case is a new window.
TEST_F(MeetingWindow, TheFirstShowTakesTheRecordsSizePlaceAndPin) {
    const struct {
        const char* name;
        MeetingWindowSetting setting;
        QSize size;  // empty: the default, as the screen lets it
        QPoint at;   // (-1, -1): centred; (-2, -2): not asked
        bool pinned;
    } cases[] = {
        {"no record", {true}, QSize(), QPoint(-1, -1), false},
        {"size and place", {true, 640, 400, 10, 20, false}, QSize(640, 400), QPoint(10, 20), false},
        // The platform may move a window that goes on top by its frame: the place is not asked.
        {"pin", {true, 600, 450, 10, 20, true}, QSize(600, 450), QPoint(-2, -2), true},
        {"size only", {true, 500, 0, 0, 0, false}, QSize(500, 0), QPoint(-1, -1), false},
        {"a place at the left edge", {true, 0, 0, 0, 30, false}, QSize(), QPoint(0, 30), false},
        // The page may send any 32-bit value: a window that would reach beyond the integer
        // range from its place is centred, as without a place.
        {"a place beyond the integer range", {true, 640, 400, std::numeric_limits<int>::max() - 100, 20, false},
         QSize(640, 400), QPoint(-1, -1), false},
        {"a place below the integer range", {true, 640, 400, 20, std::numeric_limits<int>::max() - 10, false},
         QSize(640, 400), QPoint(-1, -1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetMeetingWindowSetting(c.setting);
        OnQt([&] {
            if (CVideoMasterWindow* old = CVideoMasterWindow::GetVideoMasterWindow()) {
                CVideoMasterWindow::DestroyInstance();
                delete old;
            }
            CVideoMasterWindow* w = CVideoMasterWindow::Instance();
            w->ShowMeetingWindow(false);
            QCoreApplication::processEvents();
            QScreen* screen = QGuiApplication::primaryScreen();
            ASSERT_TRUE(screen);
            const QRect area = screen->availableGeometry();
            const QSize defaults(std::min(CVideoMasterWindow::kDefaultWidth, area.width()),
                                 std::min(CVideoMasterWindow::kDefaultHeight, area.height()));
            const QSize size(c.size.width() > 0 ? c.size.width() : defaults.width(),
                             c.size.height() > 0 ? c.size.height() : defaults.height());
            EXPECT_EQ(w->size(), size);
            if (c.at.x() >= 0) {
                EXPECT_EQ(w->geometry().topLeft(), c.at);
            } else if (c.at.x() == -1) {
                EXPECT_LE(std::abs(w->geometry().center().x() - area.center().x()), 1);
                EXPECT_LE(std::abs(w->geometry().center().y() - area.center().y()), 1);
            }
            auto* pin = w->findChild<QAbstractButton*>("chkPin");
            ASSERT_TRUE(pin);
            EXPECT_EQ(pin->isChecked(), c.pinned);
        });
    }
}

// The microphone button shows the microphone's mute whoever changed it: another part of the
// client on its own thread, or the Space key in the meeting window; a click on the button
// mutes once and the button stays as clicked.
TEST_F(MeetingWindow, TheMicrophoneButtonFollowsTheMuteWhoeverChangedIt) {
    ZumiLocalMediaMute state;
    LocalMediaMuteHooks hooks;
    hooks.isLocalMicMuted = [&state] { return state.IsMuted(ZumiLocalMediaMute::Medium::kMicrophone); };
    hooks.setLocalMicMute = [&state](bool mute) { state.SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, mute); };
    hooks.followLocalMicMute = [&state](std::function<void(bool)> follower) -> std::shared_ptr<void> {
        return state.Follow(ZumiLocalMediaMute::Medium::kMicrophone, std::move(follower));
    };
    LocalMediaMuteHooks::Set(hooks);
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.isLocalMuted = hooks.isLocalMicMuted;
    services.muteLocal = hooks.setLocalMicMute;
    VideoMasterWindowServices::Set(services);
    Feed(true, 640, 360);
    ASSERT_TRUE(Settle());
    const auto micChecked = [] {
        QCoreApplication::processEvents();
        return CVideoMasterWindow::GetVideoMasterWindow()->findChild<QToolButton*>("chkMicMute")->isChecked();
    };
    std::thread([&] { state.SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, true); }).join();
    EXPECT_TRUE(WaitOnQt([&] { return micChecked(); })) << "muted elsewhere";
    std::thread([&] { state.SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, false); }).join();
    EXPECT_TRUE(WaitOnQt([&] { return !micChecked(); })) << "unmuted elsewhere";

    OnQt([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w, 5000));
        QTest::keyClick(w, Qt::Key_Space);
    });
    EXPECT_TRUE(WaitOnQt([&] { return micChecked(); })) << "Space mutes and the button says so";
    EXPECT_TRUE(state.IsMuted(ZumiLocalMediaMute::Medium::kMicrophone));
    OnQt([] { QTest::keyClick(CVideoMasterWindow::GetVideoMasterWindow(), Qt::Key_Space); });
    EXPECT_TRUE(WaitOnQt([&] { return !micChecked(); })) << "Space again unmutes";
    EXPECT_FALSE(state.IsMuted(ZumiLocalMediaMute::Medium::kMicrophone));

    OnQt([] { CVideoMasterWindow::GetVideoMasterWindow()->findChild<QToolButton*>("chkMicMute")->click(); });
    EXPECT_TRUE(WaitOnQt([&] { return state.IsMuted(ZumiLocalMediaMute::Medium::kMicrophone); })) << "the click mutes";
    OnQt([&] { EXPECT_TRUE(micChecked()) << "and the button stays as clicked"; });
    OnQt([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        CVideoMasterWindow::DestroyInstance();
        delete w;  // before the state it follows
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* feed = qobject_cast<CVideoFeedWindow*>(top)) delete feed;
    });
    LocalMediaMuteHooks::Set({});
}

// The microphone's and the camera's button with its menu arrow make one pill: the button's outer
// corners and the arrow's are round, where the two meet they are square. A right-to-left
// window mirrors the pair, so the round ends stay outside.
TEST_F(MeetingWindow, TheMuteButtonsAndTheirArrowsMakeRoundEndedPairs) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        OnQt([&] { QApplication::setLayoutDirection(direction); });
        Feed(true, 640, 360);
        ASSERT_TRUE(Settle());
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            // The meeting's own bar (a docked video window has buttons of the same names).
            auto* bar = w->findChild<QWidget*>("panelCallButtons1");
            ASSERT_TRUE(bar);
            for (const auto& [buttonName, arrowName] : {std::pair{"chkMicMute", "btnMoreAudioOptions"},
                                                        std::pair{"chkCameraMute", "btnMoreVideoOptions"}}) {
                SCOPED_TRACE(buttonName);
                auto* button = bar->findChild<QWidget*>(buttonName);
                auto* arrow = bar->findChild<QWidget*>(arrowName);
                ASSERT_TRUE(button && arrow);
                // The pair as it stands in the window, from the window's own picture.
                const QImage shot = w->grab().toImage();
                const QRect b(button->mapTo(w, QPoint(0, 0)), button->size());
                const QRect a(arrow->mapTo(w, QPoint(0, 0)), arrow->size());
                const bool rtl = direction == Qt::RightToLeft;
                EXPECT_EQ(rtl, a.right() < b.left()) << "the arrow stands on the button's far side";
                const QColor fill("#656565");
                const auto isFill = [&](QPoint p) { return shot.pixelColor(p) == fill; };
                // The outer corners (a pixel in from each corner of the pair) are not the
                // buttons' grey; the inner ones, where button and arrow meet, are.
                const QRect outer = b.united(a);
                const QRect inner = rtl ? QRect(a.topRight(), b.bottomLeft()) : QRect(b.topRight(), a.bottomLeft());
                for (const QPoint corner : {outer.topLeft() + QPoint(1, 1), outer.bottomLeft() + QPoint(1, -1),
                                            outer.topRight() + QPoint(-1, 1), outer.bottomRight() + QPoint(-1, -1)})
                    EXPECT_FALSE(isFill(corner)) << "outer corner " << corner.x() << "," << corner.y() << " is "
                                                 << shot.pixelColor(corner).name().toStdString();
                for (const QPoint corner : {inner.topLeft() + QPoint(0, 1), inner.bottomLeft() + QPoint(0, -1),
                                            inner.topRight() + QPoint(0, 1), inner.bottomRight() + QPoint(0, -1)})
                    EXPECT_TRUE(isFill(corner)) << "inner corner " << corner.x() << "," << corner.y() << " is "
                                                << shot.pixelColor(corner).name().toStdString();
            }
        });
        CloseWindows();
    }
    OnQt([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
}

// A hidden meeting window comes back for the next meeting in the state of its first show:
// maximised by one meeting, the next opens normal; full screen, the user's choice for
// meetings, carries over.
TEST_F(MeetingWindow, TheNextMeetingOpensInTheFirstStateButKeepsFullScreen) {
    const struct {
        const char* name;
        bool fullScreen;  // else maximised
    } cases[] = {{"maximised", false}, {"full screen", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feed(true, 640, 360);
        ASSERT_TRUE(Settle());
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            if (c.fullScreen)
                w->showFullScreen();
            else
                w->showMaximized();
        });
        ASSERT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            return c.fullScreen ? w->isFullScreen() : w->isMaximized();
        }));
        // The meeting ends: the window hides (and lets its feeds go).
        OnQt([] { CVideoMasterWindow::GetVideoMasterWindow()->hide(); });
        EXPECT_TRUE(WaitOnQt([] {
            QCoreApplication::processEvents();
            return CVideoMasterWindow::GetVideoMasterWindow()->DockedVideos().empty();
        }));
        OnQt([] { CVideoMasterWindow::GetVideoMasterWindow()->ShowMeetingWindow(false); });
        EXPECT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            return w->isVisible() && !w->isMaximized() && w->isFullScreen() == c.fullScreen;
        }));
        OnQt([] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            CVideoMasterWindow::DestroyInstance();
            delete w;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* feed = qobject_cast<CVideoFeedWindow*>(top)) delete feed;
        });
    }
}

// While the client is locked behind its PIN, a meeting window that opens (a callee being
// dialled) goes again at once, keeps its tile, and comes back at the unlock; one that the
// meeting's end hid during the lock stays away at the unlock. Unlocked, it simply shows.
TEST_F(MeetingWindow, BehindThePinLockTheWindowWaitsForTheUnlock) {
    struct Unlock {
        ~Unlock() { gAppLocked = false; }
    } unlockAtTheEnd;
    const auto visible = [] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return w && w->isVisible();
    };
    // Unlocked: the tile opens the window.
    OnQt([] { CVideoMasterWindow::Instance()->AddDialingWidget("bob", "Bob", "Calling", true); });
    ASSERT_TRUE(WaitOnQt(visible));
    OnQt([] { CVideoMasterWindow::GetVideoMasterWindow()->RemoveDialingWidget("bob"); });
    ASSERT_TRUE(WaitOnQt([&] { return !visible(); }));

    gAppLocked = true;
    zumiUI::SaveWindowStatesSnapshot();
    OnQt([] { CVideoMasterWindow::GetVideoMasterWindow()->AddDialingWidget("carol", "Carol", "Calling", true); });
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        EXPECT_FALSE(visible()) << "not over the lock";
        EXPECT_EQ(w->DialingWidgets().count("carol"), 1u) << "the tile waits with the window";
    });
    gAppLocked = false;
    zumiUI::LoadWindowStatesSnapshot();
    EXPECT_TRUE(WaitOnQt(visible)) << "back at the unlock";
    OnQt([] { EXPECT_EQ(CVideoMasterWindow::GetVideoMasterWindow()->DialingWidgets().count("carol"), 1u); });

    // Locked with the window open; the callee goes while locked: the unlock does not bring
    // back an empty window.
    gAppLocked = true;
    zumiUI::SaveWindowStatesSnapshot();
    OnQt([] { CVideoMasterWindow::GetVideoMasterWindow()->RemoveDialingWidget("carol"); });
    gAppLocked = false;
    zumiUI::LoadWindowStatesSnapshot();
    OnQt([&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(visible());
    });
}

// F11 turns full screen on and off, Esc only leaves it.
TEST_F(MeetingWindow, F11TogglesFullScreenAndEscLeavesIt) {
    Feed(false, 1280, 720);
    Feed(true, 640, 480);
    ASSERT_TRUE(Settle());
    OnQt([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w, 5000));
    });
    const auto press = [&](Qt::Key key, bool full) {
        OnQt([&] { QTest::keyClick(CVideoMasterWindow::GetVideoMasterWindow(), key); });
        return WaitOnQt([&] {
            QCoreApplication::processEvents();
            return CVideoMasterWindow::GetVideoMasterWindow()->isFullScreen() == full;
        });
    };
    EXPECT_TRUE(press(Qt::Key_Escape, false)) << "Esc while not full screen changes nothing";
    OnQt([] { EXPECT_FALSE(CVideoMasterWindow::GetVideoMasterWindow()->isMinimized()); });
    ASSERT_TRUE(press(Qt::Key_F11, true));
    OnQt([] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        w->RelayoutVideos();
        QCoreApplication::processEvents();
        QWidget *own = nullptr, *remote = nullptr;
        for (const auto& [window, central] : w->DockedVideos()) (window->IsLocal() ? own : remote) = central;
        ASSERT_TRUE(own && remote);
        EXPECT_TRUE(remote->geometry().contains(own->geometry())) << "the own video over the remote's corner";
    });
    EXPECT_TRUE(press(Qt::Key_Escape, false));
    ASSERT_TRUE(press(Qt::Key_F11, true));
    EXPECT_TRUE(press(Qt::Key_F11, false));
}

// The transcriber's results, handed over by the meeting chat on its own thread, reach the
// window's captions as text while the user asked for captions; while no meeting window exists,
// or captions are off, they are dropped.
TEST_F(MeetingWindow, TheTranscribersResultsReachTheCaptionsAsText) {
    std::atomic<bool> requested{true};
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.captionsRequested = [&requested] { return requested.load(); };
    VideoMasterWindowServices::Set(services);
    const auto handOff = XMPP::MeetingHooks::Get().receiveTranscription;
    ASSERT_TRUE(handOff);
    XMPP::TranscriptRecv early;
    early.name = "Ann";
    early.text = "before any window";
    early.messageId = "t0";
    handOff(early);
    OnQt([] { QCoreApplication::processEvents(); });
    OnQt([] { EXPECT_FALSE(CVideoMasterWindow::GetVideoMasterWindow()); });
    OnQt([] { CVideoMasterWindow::Instance()->ShowMeetingWindow(false); });
    // Captions off: the window takes nothing, though it exists (checked after the results
    // below, which come later on the same road).
    requested = false;
    XMPP::TranscriptRecv unasked;
    unasked.name = "Ann";
    unasked.text = "captions off";
    unasked.messageId = "t-off";
    handOff(unasked);
    requested = true;
    for (const char* id : {"t1", "t2"}) {
        XMPP::TranscriptRecv said;
        said.participant = UID("ann", "example.com", "r");
        said.name = "<i>Ann</i>";
        said.text = std::string("<b>x</b> ") + id;
        said.messageId = id;
        said.timestamp = 5;
        handOff(said);
    }
    // The display follows the records on the window's own time.
    QString shown;
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        AutoCaptionWidget* captions = w->Captions();
        if (!captions || captions->CaptionCount() != 2) return false;
        shown = captions->TextEdit()->toPlainText();
        return shown.contains("<b>x</b> t1") && shown.contains("<b>x</b> t2") && w->CaptionBox()->isVisible();
    })) << shown.toStdString();
    EXPECT_FALSE(shown.contains("before any window"));
    EXPECT_FALSE(shown.contains("captions off"));
}

// The web command's "showIcon": off, a recording the conference reports shows no mark; on
// again, the next report shows it. The command also sets the recording service's audio-only
// option, and does nothing while the service does not run.
TEST_F(MeetingWindow, TheWebCommandsShowIconOptionHidesAndShowsTheRecordingMark) {
    struct Restore {
        ~Restore() {
            if (auto r = ZumiRecordingService::Instance()) r->StopService();
            ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
            webapi::WebServices().setRecording = nullptr;
        }
    } restore;
    webapi::RegisterRecordingCommands();
    const auto run = [](const std::string& text) {
        Json::Value command;
        ASSERT_TRUE(Json::Reader().parse(text, command)) << text;
        webapi::impl::command_map::execute(command);
    };
    run(R"({"setRecording": {"showIcon": false}})");
    // (No service, nothing to set: the next service starts with the marks on.)
    ZumiRecordingService::Environment env;
    env.addMeetingStateCallback = [](std::function<void(const UID&, int32_t)>) { return 0; };
    env.removeMeetingStateCallback = [](int) {};
    env.stopRecord = [] {};
    env.uiCloudRecording = [](bool) {};
    ZumiRecordingService::SetEnvironmentForTesting(env);
    ZumiRecordingService::StartService();
    const auto recording = ZumiRecordingService::Instance();
    ASSERT_TRUE(recording);
    // The window reads the setting as the program registers it.
    VideoMasterWindowServices fixture = VideoMasterWindowServices::Get();
    RegisterVideoMasterWindow();
    fixture.recordingIconSetting = VideoMasterWindowServices::Get().recordingIconSetting;
    fixture.recordingShown = VideoMasterWindowServices::Get().recordingShown;
    VideoMasterWindowServices::Set(fixture);
    const struct {
        const char* command;
        bool markShown;
        bool audioOnly;
    } cases[] = {
        {R"({"setRecording": {"showIcon": false, "audioOnly": true}})", false, true},
        {R"({"setRecording": {}})", true, false},
        {R"({"setRecording": {"showIcon": false}})", false, false},
        {R"({"setRecording": {"showIcon": true}})", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run(c.command);
        EXPECT_EQ(recording->IsAudioOnly(), c.audioOnly);
        EXPECT_EQ(recording->IsRecordingIconShown(), c.markShown);
        const int before = notified.load();
        zumiUI::SetCloudRecordingActive(true);
        ASSERT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            return CVideoMasterWindow::GetVideoMasterWindow() && notified.load() == before + 1;
        })) << "the notice comes either way";
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            EXPECT_EQ(!w->RecordingMark()->isHidden(), c.markShown);
            EXPECT_EQ(!w->IndicatorPanel()->isHidden(), c.markShown);
        });
        zumiUI::SetCloudRecordingActive(false);
        EXPECT_TRUE(WaitOnQt([] { return CVideoMasterWindow::GetVideoMasterWindow()->RecordingMark()->isHidden(); }));
    }
}

class MeetingCaptions : public QtGUIFixture {};

CaptionRecord CaptionSaid(const std::string& who, const std::string& text, int64_t at) {
    CaptionRecord r;
    r.speakerId = who;
    r.speakerName = who;
    r.text = text;
    r.timestamp = at;
    return r;
}

TEST_F(MeetingCaptions, JoinShortTurnsShowFiveRowsExpireInGroupsAndStayText) {
    OnQt([] {
        int64_t now = 100000;
        QWidget box;
        box.setGeometry(0, 400, 500, 0);
        auto* captions = new AutoCaptionWidget(&box, [&now] { return now; });
        captions->AddCaption("1", CaptionSaid("ann", std::string(40, 'a'), 1));
        captions->AddCaption("2", CaptionSaid("ann", std::string(40, 'b'), 2));
        ASSERT_EQ(captions->BuildLines().size(), 1u) << "joined: 40 + 40 + 1 bytes";
        EXPECT_EQ(captions->GroupCount(), 1u);
        captions->AddCaption("3", CaptionSaid("ann", std::string(30, 'c'), 3));
        EXPECT_EQ(captions->BuildLines().size(), 2u) << "81 + 30 + 1 bytes is too long";
        EXPECT_EQ(captions->GroupCount(), 2u);
        QCoreApplication::processEvents();
        const int bottom = box.geometry().bottom();
        const int lowest = box.height();
        for (int i = 0; i < 6; ++i)
            captions->AddCaption("s" + std::to_string(i), CaptionSaid(i % 2 ? "bob" : "cy", "turn " + std::to_string(i), 10 + i));
        QCoreApplication::processEvents();
        EXPECT_FALSE(box.isHidden());
        EXPECT_GT(box.height(), lowest);
        EXPECT_EQ(captions->TextEdit()->toHtml().count("<tr>"), AutoCaptionWidget::kRows);
        EXPECT_EQ(box.geometry().bottom(), bottom) << "the panel grows upwards";
        // Expiry on the clock: the first group leaves when its time has come.
        EXPECT_EQ(captions->ExpiryTimer().interval(), 5000);
        now += 5000;
        const size_t before = captions->CaptionCount();
        captions->p_OnExpiry();
        EXPECT_EQ(captions->CaptionCount(), before - 2);
        while (captions->GroupCount() > 0) captions->p_OnExpiry();
        QCoreApplication::processEvents();
        EXPECT_TRUE(box.isHidden());

        captions->AddCaption("x", CaptionSaid("<i>eve</i>", "<b>x</b>", 1));
        QCoreApplication::processEvents();
        EXPECT_TRUE(captions->TextEdit()->toPlainText().contains("<b>x</b>"));
        EXPECT_TRUE(captions->TextEdit()->toPlainText().contains("<i>eve</i>"));
    });
}

TEST_F(MeetingCaptions, ABurstOfManyCaptionsStaysBounded) {
    OnQt([] {
        int64_t now = 0;
        QWidget box;
        auto* captions = new AutoCaptionWidget(&box, [&now] { return now; });
        for (int i = 0; i < 10000; ++i) {
            now += 1;
            captions->AddCaption("id" + std::to_string(i),
                                 CaptionSaid(i % 3 ? "a" : "b", std::string(i % 7 == 0 ? 5000 : 20, 'w'), i));
            ASSERT_LE(captions->CaptionCount(), AutoCaptionWidget::kMaxCaptions);
        }
        for (const auto& line : captions->BuildLines())
            EXPECT_LE(line.text.size(), AutoCaptionWidget::kMaxTextBytes * 2 + 1);
    });
}

TEST(AddParticipantDetails, ServerTextsAreEscapedAndOnlyWebLinksAreLinks) {
    const struct {
        std::string link, phone, pin;
        bool hide;
        std::vector<std::string> contains, lacks;
    } cases[] = {
        {"https://meet.example/room", "+1 555 0100", "4321", false,
         {"<a href='https://meet.example/room'>https://meet.example/room</a>", "<br/>Or dial in: +1 555 0100 PIN 4321"},
         {}},
        {"https://x/'><img src=x>", "", "", false, {"&lt;img src=x&gt;"}, {"<img"}},
        {"javascript:alert(1)", "", "", false, {"javascript:alert(1)"}, {"<a "}},
        {"https://meet.example/r", "<b>1</b>", "%2%", true, {"Dial in: &lt;b&gt;1&lt;/b&gt; PIN %2%"}, {"meet.example", "<b>"}},
    };
    for (const auto& c : cases) {
        const std::string html =
            MeetingAddParticipantWidget::ComposeDetails(c.link, c.phone, c.pin, false, false, c.hide).toStdString();
        for (const auto& want : c.contains) EXPECT_NE(html.find(want), std::string::npos) << html;
        for (const auto& not_ : c.lacks) EXPECT_EQ(html.find(not_), std::string::npos) << html;
    }
}

TEST_F(MeetingWindow, AddParticipantLoadsTheDialInLineDropsOtherRoomsAndCallsEachContact) {
    std::function<void(std::string, std::string, std::string)> done;
    std::vector<std::string> called;
    std::mutex calledLock;
    AddParticipantServices services;
    services.meetingJid = [] { return std::string("room@conference.example"); };
    services.meetingUrl = [] { return std::string("https://meet.example/room"); };
    services.getPhoneBridgeInfo = [&](auto ok, auto) { done = ok; };
    services.callUser = [&](const std::string& id) {
        std::lock_guard g(calledLock);
        called.push_back(id);
    };
    AddParticipantServices::Set(services);
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->p_ActionAddParticipant();
        MeetingAddParticipantWidget* panel = w->AddParticipantPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        EXPECT_FALSE(panel->MeetingInfo()->isHidden());
        const QString loading = panel->Details()->toPlainText();
        EXPECT_TRUE(loading.contains("https://meet.example/room\nLoading dial in number...")) << loading.toStdString();
        ASSERT_TRUE(done);
        done("other@conference.example", "+1 555 0199", "9");
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->Details()->toPlainText(), loading) << "a reply for another room is dropped";
        done("room@conference.example", "+1 555 0100", "4321");
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->Details()->toPlainText().contains("Or dial in: +1 555 0100 PIN 4321"));

        EXPECT_FALSE(panel->DoneButton()->isEnabled());
        panel->p_onInviteUserSelected("bob@example.com");
        panel->p_onInviteUserSelected("carol@example.com");
        std::vector<std::string> invited;
        QObject::connect(panel, &MeetingAddParticipantWidget::OnInviteUsers,
                         [&](std::vector<std::string> ids) { invited = ids; });
        ASSERT_TRUE(panel->DoneButton()->isEnabled());
        QTest::mouseClick(panel->DoneButton(), Qt::LeftButton);
        EXPECT_EQ(invited, (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
        EXPECT_FALSE(panel->DoneButton()->isEnabled());
        EXPECT_TRUE(panel->Input()->GetItems().empty());
        EXPECT_FALSE(panel->isVisible());
    });
    std::lock_guard g(calledLock);
    EXPECT_EQ(called, (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
}

// A failed dial-in fetch names no room: it leaves the web line alone only while the user is
// still in the room it was asked for; after leaving or moving on it changes nothing.
TEST_F(MeetingWindow, AddParticipantDialInFailureCountsOnlyInTheRoomItWasAskedFor) {
    std::function<void(std::string)> failed;
    std::string current;
    std::mutex currentLock;
    AddParticipantServices services;
    services.meetingJid = [&] {
        std::lock_guard g(currentLock);
        return current;
    };
    services.meetingUrl = [] { return std::string("https://meet.example/room"); };
    services.getPhoneBridgeInfo = [&](auto, auto fail) { failed = fail; };
    AddParticipantServices::Set(services);
    const struct {
        const char* roomWhenFailed;
        bool applies;
    } cases[] = {{"room@conference.example", true}, {"next@conference.example", false}, {"", false}};
    for (const auto& c : cases) {
        {
            std::lock_guard g(currentLock);
            current = "room@conference.example";
        }
        failed = nullptr;
        OnQt([&] {
            CVideoMasterWindow* w = CVideoMasterWindow::Instance();
            w->ShowMeetingWindow(false);
            w->p_ActionAddParticipant();
            MeetingAddParticipantWidget* panel = w->AddParticipantPanel();
            ASSERT_TRUE(panel && panel->isVisible());
            const QString loading = panel->Details()->toPlainText();
            ASSERT_TRUE(loading.contains("Loading dial in number...")) << loading.toStdString();
            ASSERT_TRUE(failed);
            {
                std::lock_guard g(currentLock);
                current = c.roomWhenFailed;
            }
            failed("No Available Phone Number");
            QCoreApplication::processEvents();
            const std::string shown = panel->Details()->toPlainText().toStdString();
            EXPECT_EQ(shown, c.applies ? "Join from the web: https://meet.example/room" : loading.toStdString())
                << c.roomWhenFailed;
            EXPECT_EQ(shown.find("No Available"), std::string::npos) << c.roomWhenFailed;
            panel->CancelButton()->click();
            EXPECT_FALSE(panel->isVisible());
        });
    }
}

// The suggestions are a window of their own below the search: they go when the user moves on
// to anything but them, and come back with the typed text when the search has the focus again.
TEST_F(MeetingWindow, AddParticipantSuggestionsFollowTheFocusOfTheSearch) {
    QStandardItemModel* contacts = nullptr;
    OnQt([&] {
        contacts = new QStandardItemModel;
        for (const auto& [account, first] : {std::pair{"annb", "Annabel"}, {"anton", "Anton"}, {"bob", "Bob"}}) {
            auto contact = std::make_shared<contactInfo_t>();
            contact->account = account;
            contact->server = "example.com";
            contact->firstName = first;
            contact->lastName = "Quist";
            auto* item = new QStandardItem;
            item->setData(QVariant::fromValue(contact), Qt::DisplayRole);
            contacts->appendRow(item);
        }
    });
    AddParticipantServices services;
    services.meetingJid = [] { return std::string("room@conference.example"); };
    services.meetingUrl = [] { return std::string("https://meet.example/room"); };
    services.contactModel = [&] { return static_cast<QAbstractItemModel*>(contacts); };
    AddParticipantServices::Set(services);
    MeetingAddParticipantWidget* panel = nullptr;
    QTextEdit* editor = nullptr;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->p_ActionAddParticipant();
        panel = w->AddParticipantPanel();
    });
    ASSERT_TRUE(panel);
    // The offscreen platform gives every window it shows the focus, as no window manager
    // would give it a window shown without activating; as a tool tip the list keeps out of
    // the focus here too, as it does on a desktop.
    OnQt([&] {
        CInviteUserListView* list = panel->SuggestionList();
        list->setWindowFlags((list->windowFlags() & ~Qt::WindowType_Mask) | Qt::ToolTip);
    });
    // The user clicks into the panel's search and types.
    ASSERT_TRUE(WaitOnQt([&] {
        editor = panel->Input()->Delegate()->CurrentEditor();
        if (!editor) return false;
        QApplication::setActiveWindow(panel);
        editor->setFocus(Qt::MouseFocusReason);
        return QApplication::focusWidget() == editor;
    }));
    OnQt([&] { QTest::keyClicks(editor, "an"); });
    ASSERT_TRUE(WaitOnQt([&] { return panel->SuggestionList()->isVisible(); }));

    struct Step {
        const char* what;
        std::function<QWidget*()> focus;  // what the user clicks into next
        bool listShown;
    } steps[] = {
        {"the meeting details", [&]() -> QWidget* { return panel->Details(); }, false},
        {"the search again", [&]() -> QWidget* { return editor; }, true},
        {"the cancel button", [&]() -> QWidget* { return panel->CancelButton(); }, false},
        {"the search once more", [&]() -> QWidget* { return editor; }, true},
    };
    for (const Step& step : steps) {
        const bool reached = WaitOnQt([&] {
            QWidget* target = step.focus();
            if (QApplication::activeWindow() != panel) QApplication::setActiveWindow(panel);
            if (QApplication::focusWidget() != target) target->setFocus(Qt::MouseFocusReason);
            QCoreApplication::processEvents();
            return QApplication::focusWidget() == target && panel->SuggestionList()->isVisible() == step.listShown;
        });
        EXPECT_TRUE(reached) << "focus on " << step.what << ": the list should be "
                             << (step.listShown ? "shown" : "hidden");
    }
    // Focus that goes from the search into the list itself (a click on a suggestion) keeps it.
    OnQt([&] {
        panel->p_OnInputFocusChanged(editor, panel->SuggestionList());
        EXPECT_TRUE(panel->SuggestionList()->isVisible());
        EXPECT_EQ(panel->Input()->Text(), "an");
    });
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        CVideoMasterWindow::DestroyInstance();
        delete w;
        delete contacts;
    });
}

// In the blue themes the panel follows the theme: a dark one is drawn dark, and the copy
// link is the themes' blue instead of the default green.
TEST_F(MeetingWindow, AddParticipantPanelIsDrawnInTheTheme) {
    const struct {
        const char* theme;
        QRgb background;
        const char* linkColour;
    } cases[] = {
        {"", qRgb(255, 255, 255), "#8AC93B"},
        {"lightBlue", qRgb(255, 255, 255), "#50AFFF"},
        {"darkBlue", qRgb(0x20, 0x20, 0x20), "#50AFFF"},
    };
    for (const auto& c : cases) {
        SetUIThemeName(c.theme);
        OnQt([&] {
            MeetingAddParticipantWidget panel;
            panel.resize(526, 354);
            const QImage picture = panel.grab().toImage();
            // Just below the header, beside the search: nothing but the panel's own background.
            EXPECT_EQ(picture.pixel(5, picture.height() / 3) & 0xFFFFFF, c.background & 0xFFFFFF) << "'" << c.theme << "'";
            const auto* explanation = panel.findChild<QLabel*>("labMeetingExplaination");
            ASSERT_TRUE(explanation);
            EXPECT_TRUE(explanation->text().contains(c.linkColour)) << "'" << c.theme << "'";
        });
    }
    SetUIThemeName("");
}

TEST_F(MeetingWindow, APressOnAShareThumbnailSelectsThatShareAndOnlyItsThumbnailIsFramed) {
    std::vector<std::unique_ptr<StandInShare>> shares;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->resize(900, 600);
        for (int i = 0; i < 2; ++i) {
            shares.push_back(std::make_unique<StandInShare>());
            w->DockAppShareWindow(shares.back().get());
        }
        QCoreApplication::processEvents();
        const auto thumbs = w->ThumbnailList()->findChildren<AppShareThumbnailWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(thumbs.size(), 2);
        AppShareThumbnailWidget* first = thumbs[0]->y() < thumbs[1]->y() ? thumbs[0] : thumbs[1];
        AppShareThumbnailWidget* second = first == thumbs[0] ? thumbs[1] : thumbs[0];
        const bool firstIsActive = first->selected;
        EXPECT_NE(first->selected, second->selected);
        AppShareThumbnailWidget* other = firstIsActive ? second : first;
        QTest::mousePress(other, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_TRUE(other->selected);
        EXPECT_FALSE((firstIsActive ? first : second)->selected);
        EXPECT_NE(shares[0]->viewer.isVisible(), shares[1]->viewer.isVisible()) << "one share shows at a time";
        for (auto& share : shares) w->UndockAppShareWindow(share.get());
    });
    OnQt([&] { shares.clear(); });
}

// A docked share's tool bar keeps its strip; the picture's place below it takes the rest of
// the share's height (the strip took half of it once, a grey band over the picture).
// A share whose own window names it, as the share feed windows do.
struct NamedShare : StandInShare {
    QWidget window;
    QObject* DockSignals() override { return &window; }
};

// The pointer over the selected share brings the bar that names it along the share's foot;
// the bar follows the selection. Over the viewer without a share nothing shows.
TEST_F(MeetingWindow, ThePointerOverTheSelectedShareBringsTheBarThatNamesIt) {
    std::vector<std::unique_ptr<NamedShare>> shares;
    const auto enterViewer = [] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        QWidget* viewer = w->findChild<QWidget*>("appShareViewer");
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(viewer, &enter);
    };
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->resize(900, 600);
        QCoreApplication::processEvents();
    });
    OnQt([&] {
        enterViewer();
        EXPECT_TRUE(CVideoMasterWindow::GetVideoMasterWindow()->AppShareHover()->isHidden()) << "no share, no bar";
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        for (const char* title : {"Alice's screen", "Bob's screen"}) {
            shares.push_back(std::make_unique<NamedShare>());
            shares.back()->window.setWindowTitle(title);
            w->DockAppShareWindow(shares.back().get());
        }
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    });
    // The last docked share is the selected one.
    const auto barNames = [&](const char* title) {
        return WaitOnQt([&] {
            QCoreApplication::processEvents();
            CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
            return w->AppShareHover()->SharedByLabel()->text() == title;
        });
    };
    EXPECT_TRUE(barNames("Bob's screen"));
    OnQt([&] {
        enterViewer();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        AppShareHoverWidget* bar = w->AppShareHover();
        EXPECT_TRUE(bar->isVisible());
        QWidget* container = w->findChild<QWidget*>("appShareViewerContainer");
        ASSERT_TRUE(container);
        EXPECT_EQ(bar->parentWidget(), container);
        EXPECT_EQ(bar->geometry(), QRect(1, container->height() - 1 - bar->height(), container->width() - 2, bar->height()));
        // Another share selected: the bar names it.
        const auto thumbs = w->ThumbnailList()->findChildren<AppShareThumbnailWidget*>(Qt::FindDirectChildrenOnly);
        AppShareThumbnailWidget* other = nullptr;
        for (AppShareThumbnailWidget* thumb : thumbs)
            if (!thumb->selected) other = thumb;
        ASSERT_TRUE(other);
        QTest::mousePress(other, Qt::LeftButton, {}, QPoint(20, 20));
    });
    EXPECT_TRUE(barNames("Alice's screen"));
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        for (auto& share : shares) w->UndockAppShareWindow(share.get());
        EXPECT_TRUE(w->AppShareHover()->isHidden()) << "no share left, no bar";
    });
    OnQt([&] { shares.clear(); });
}

TEST_F(MeetingWindow, ADockedSharesPictureTakesTheHeightBelowItsToolbarStrip) {
    std::vector<std::unique_ptr<StandInShare>> shares;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->resize(900, 700);
        shares.push_back(std::make_unique<StandInShare>());
        shares.back()->toolbar.resize(300, 34);
        w->DockAppShareWindow(shares.back().get());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QWidget* main = w->findChild<QWidget*>("appShareMain");
        QWidget* strip = w->findChild<QWidget*>("appShareToolbarContainer");
        ASSERT_TRUE(main && strip);
        ASSERT_TRUE(main->isVisible());
        EXPECT_EQ(strip->height(), strip->minimumHeight());
        EXPECT_GE(shares.back()->viewer.height(), main->height() - strip->height() - 2)
            << "share " << main->height() << ", strip " << strip->height();
        w->UndockAppShareWindow(shares.back().get());
    });
    OnQt([&] { shares.clear(); });
}

TEST_F(MeetingWindow, SixSharesInASmallWindowLeaveTheLastThumbnailReachable) {
    std::vector<std::unique_ptr<StandInShare>> shares;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->resize(900, 600);
        for (int i = 0; i < 6; ++i) {
            shares.push_back(std::make_unique<StandInShare>());
            w->DockAppShareWindow(shares.back().get());
        }
        QCoreApplication::processEvents();
        QScrollArea* list = w->ThumbnailArea();
        ASSERT_TRUE(list->isVisible());
        QWidget* content = w->ThumbnailList();
        QWidget* last = nullptr;
        for (QWidget* thumb : content->findChildren<AppShareThumbnailWidget*>(Qt::FindDirectChildrenOnly))
            if (!last || thumb->y() > last->y()) last = thumb;
        ASSERT_TRUE(last);
        EXPECT_LE(last->geometry().bottom(), content->height());
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QRect shown(last->mapTo(list->viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(list->viewport()->rect().intersects(shown)) << "the last thumbnail can be scrolled to";
        for (auto& share : shares) w->UndockAppShareWindow(share.get());
        EXPECT_FALSE(w->isVisible()) << "nothing left in it";
    });
    for (auto& share : shares) EXPECT_EQ(share->takenBack, 1);
    OnQt([&] { shares.clear(); });
}

// While a window of this client is shared, the meeting window stands aside: the minimum width
// and the whole height at the screen's edge. When the share ends it takes back its place.
TEST_F(MeetingWindow, WhileSharingTheWindowStandsAtTheScreensEdgeAndAfterwardsReturns) {
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.sharingCount = [] { return SharedWindowCount(); };
    VideoMasterWindowServices::Set(services);
    QRect area, before;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        area = w->screen()->availableGeometry();
        before = QRect(area.left() + 40, area.top() + 30, 500, 400);
        w->setGeometry(before);
        QCoreApplication::processEvents();
        // Nothing shared: a change elsewhere leaves the window where the user put it.
        w->UpdateWindowMode();
        EXPECT_EQ(before, w->geometry());
    });
    const int shared = 0x5a5a;
    RegisterSharedWindow(shared, 7);
    NotifyAppShareOpened(shared, 7);
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return w->geometry() == QRect(area.left(), area.top(), w->minimumWidth(), area.height());
    })) << "at the edge while sharing";
    UnregisterSharedWindow(shared);
    NotifyAppShareClosed(shared, 7);
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return CVideoMasterWindow::GetVideoMasterWindow()->geometry() == before;
    })) << "back in its place afterwards";
}

// The selected docked share is asked of the bridge in full and on stage; a share that loses the
// selection only as large as its thumbnail (120 pixels high) and off stage. A share without a
// received feed asks for nothing.
TEST_F(MeetingWindow, TheSelectedShareComesInFullAndTheOthersOnlyAsThumbnails) {
    struct FedShare : StandInShare {
        UID user;
        uint8_t feed = 0;
        bool DockSource(UID& u, uint8_t& f) const override {
            if (user.IsNull()) return false;
            u = user;
            f = feed;
            return true;
        }
    };
    std::vector<std::string> asked;
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.shareSourceConstraint = [&](const UID& user, int feed, int height) {
        asked.push_back(user.account_name() + "/" + std::to_string(feed) + " " + std::to_string(height));
    };
    services.shareOnStage = [&](const UID& user, int feed, bool on) {
        asked.push_back(user.account_name() + "/" + std::to_string(feed) + (on ? " on stage" : " off stage"));
    };
    VideoMasterWindowServices::Set(services);
    // Widgets, so made and destroyed on the Qt thread.
    std::unique_ptr<FedShare> owned[3];
    OnQt([&] {
        for (auto& share : owned) share = std::make_unique<FedShare>();
    });
    FedShare &ann = *owned[0], &bob = *owned[1], &plain = *owned[2];
    ann.user = UID("ann", "example.com", "r");
    ann.feed = 3;
    bob.user = UID("bob", "example.com", "r");
    bob.feed = 5;
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->resize(900, 600);
        w->DockAppShareWindow(&ann);
        EXPECT_EQ((std::vector<std::string>{"ann/3 -1", "ann/3 on stage"}), asked);
        asked.clear();
        w->DockAppShareWindow(&bob);
        EXPECT_EQ((std::vector<std::string>{"ann/3 100", "ann/3 off stage", "bob/5 -1", "bob/5 on stage"}), asked);
        asked.clear();
        // A press on ann's thumbnail, the one not selected.
        AppShareThumbnailWidget* other = nullptr;
        for (auto* thumb : w->ThumbnailList()->findChildren<AppShareThumbnailWidget*>(Qt::FindDirectChildrenOnly))
            if (!thumb->selected) other = thumb;
        ASSERT_NE(nullptr, other);
        QTest::mousePress(other, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_EQ((std::vector<std::string>{"bob/5 100", "bob/5 off stage", "ann/3 -1", "ann/3 on stage"}), asked);
        asked.clear();
        // The share that goes back to its own window is no longer held to a thumbnail.
        w->UndockAppShareWindow(&ann);
        EXPECT_EQ((std::vector<std::string>{"bob/5 -1", "bob/5 on stage"}), asked);
        asked.clear();
        w->DockAppShareWindow(&plain);
        EXPECT_EQ((std::vector<std::string>{"bob/5 100", "bob/5 off stage"}), asked);
        w->UndockAppShareWindow(&plain);
        w->UndockAppShareWindow(&bob);
    });
    OnQt([&] {
        for (auto& share : owned) share.reset();
    });
}

// A share whose own window shows the recording and transcription marks as it is told.
struct MarkedShare : StandInShare {
    bool recording = false, transcribing = false;
    void SetRecordingIndicatorVisible(bool visible) override { recording = visible; }
    void SetTRIndicatorVisible(bool visible) override { transcribing = visible; }
};

// Docked, a share's tool bar stands in the meeting window, whose own marks tell of the
// recording: the share's are put away. Undocked again, the share's window shows the state of
// that moment, also when the recording began or ended while it was docked.
TEST_F(MeetingWindow, AShareUndockedAfterTheRecordingChangedShowsTheMarksOfThatMoment) {
    // Widgets, so made and destroyed on the Qt thread.
    std::unique_ptr<MarkedShare> owned[2];
    OnQt([&] {
        for (auto& share : owned) share = std::make_unique<MarkedShare>();
    });
    MarkedShare &started = *owned[0], &ended = *owned[1];
    ended.recording = ended.transcribing = true;  // opened on its own during the recording
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::Instance();
        w->ShowMeetingWindow(false);
        w->resize(900, 600);
        w->DockAppShareWindow(&started);
        EXPECT_FALSE(started.recording);
    });
    zumiUI::SetCloudRecordingActive(true);
    zumiUI::UpdateTranscriptionStatus(true);
    ASSERT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return !w->RecordingMark()->isHidden() && !w->TranscriptionMark()->isHidden();
    }));
    OnQt([&] {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        EXPECT_FALSE(started.recording) << "docked: the meeting window's mark shows";
        w->DockAppShareWindow(&ended);
        EXPECT_FALSE(ended.recording) << "no second mark inside the meeting window";
        EXPECT_FALSE(ended.transcribing);
        w->UndockAppShareWindow(&started);
        EXPECT_TRUE(started.recording) << "the recording began while it was docked";
        EXPECT_TRUE(started.transcribing);
    });
    zumiUI::SetCloudRecordingActive(false);
    zumiUI::UpdateTranscriptionStatus(false);
    ASSERT_TRUE(WaitOnQt([] {
        QCoreApplication::processEvents();
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        return w->RecordingMark()->isHidden() && w->TranscriptionMark()->isHidden();
    }));
    OnQt([&] {
        CVideoMasterWindow::GetVideoMasterWindow()->UndockAppShareWindow(&ended);
        EXPECT_FALSE(ended.recording) << "the recording ended while it was docked";
        EXPECT_FALSE(ended.transcribing);
    });
    OnQt([&] {
        for (auto& share : owned) share.reset();
    });
}

}  // namespace

// Chat turned off in the settings: the chat button stands only while the meeting has a visit
// chat room and is running, following the conference's word on the room, given on its own
// thread; the room's watch ends with the window. Chat allowed by the settings shows it anyway.
TEST_F(MeetingWindow, AVisitChatRoomBringsTheChatButtonWhileTheSettingsAllowNone) {
    std::mutex lock;
    std::function<void(bool)> told;
    std::atomic<int> watches{0}, ends{0};
    std::atomic<bool> settingsAllow{false};
    VideoMasterWindowServices services = VideoMasterWindowServices::Get();
    services.chatAllowed = [&] { return settingsAllow.load(); };
    services.visitChatKnown = [] { return false; };
    services.watchVisitChat = [&](std::function<void(bool)> changed) -> std::function<void()> {
        ++watches;
        std::lock_guard g(lock);
        told = std::move(changed);
        return [&] { ++ends; };
    };
    VideoMasterWindowServices::Set(services);
    Feed(true, 640, 360);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(watches.load(), 1);
    const auto button = [] {
        return CVideoMasterWindow::GetVideoMasterWindow()->findChild<QToolButton*>("btnMeetingChat");
    };
    OnQt([&] {
        CVideoMasterWindow::GetVideoMasterWindow()->resize(1600, 900);
        QCoreApplication::processEvents();
        ASSERT_TRUE(button());
        EXPECT_TRUE(button()->isHidden()) << "no visit chat room yet";
    });
    const auto tell = [&](bool known) {
        std::thread conference([&] {
            std::lock_guard g(lock);
            told(known);
        });
        conference.join();
    };
    struct Step {
        const char* name;
        int running;
        bool allow, known, shown;
    };
    for (const Step& s : {Step{"a visit chat room comes", 1, false, true, true},
                          Step{"it goes", 1, false, false, false},
                          Step{"it comes while the meeting does not run", 0, false, true, false},
                          Step{"the meeting runs", 1, false, true, true},
                          Step{"no room, chat allowed by the settings", 1, true, false, true}}) {
        SCOPED_TRACE(s.name);
        running = s.running;
        settingsAllow = s.allow;
        tell(s.known);
        EXPECT_TRUE(WaitOnQt([&] {
            QCoreApplication::processEvents();
            return button()->isHidden() == !s.shown;
        }));
    }
    OnQt([] {
        CVideoMasterWindow* window = CVideoMasterWindow::GetVideoMasterWindow();
        CVideoMasterWindow::DestroyInstance();
        delete window;
    });
    EXPECT_EQ(ends.load(), 1) << "the window's end ends its watch";
}

// Bringing a feed forward (a call answered, a window asked for): a docked feed's picture is in
// the meeting window, so that window comes forward; a popped-out feed comes forward itself.
TEST_F(MeetingWindow, BringingAFeedForwardBringsTheWindowThatShowsIt) {
    const int remote = Feed(false, 640, 480);
    const int own = Feed(true, 640, 480);
    ASSERT_TRUE(DockedCount(2));
    auto other = std::make_shared<QWidget*>(nullptr);
    auto putOtherInFront = [&] {
        OnQt([&] {
            if (!*other) {
                *other = new QWidget;
                (*other)->resize(200, 100);
            }
            (*other)->show();
            (*other)->raise();
            (*other)->activateWindow();
        });
        return WaitOnQt([&] {
            QCoreApplication::processEvents();
            return QApplication::activeWindow() == *other;
        });
    };
    ASSERT_TRUE(putOtherInFront());
    OnQt([&] { Window(remote)->BringToFront(); });
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return QApplication::activeWindow() == CVideoMasterWindow::GetVideoMasterWindow();
    })) << "the meeting window shows the docked feed";
    OnQt([&] { EXPECT_TRUE(Window(remote)->isHidden()) << "the docked feed's own window stays out of sight"; });

    OnQt([&] { Window(own)->SetDocked(false); });  // popped out
    ASSERT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return Window(own)->isVisible();
    }));
    ASSERT_TRUE(putOtherInFront());
    OnQt([&] { Window(own)->BringToFront(); });
    EXPECT_TRUE(WaitOnQt([&] {
        QCoreApplication::processEvents();
        return QApplication::activeWindow() == Window(own);
    })) << "a popped-out feed comes forward itself";
    OnQt([&] { delete *other; });
}
