// The merged meeting windows of a remote-observer meeting: the tile grid, the split view and
// its spotlight, borrowing a video window's area, the manager's windows (pop out, snap in,
// the main window, the meeting's end) and the merged window's frame (saved layout, duration,
// spotlight under remote control).
#include <QWindow>
#include <QApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QWidgetAction>
#include <QSplitter>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <gloox/jid.h>
#include <mutex>
#include <set>
#include <thread>

#include "../QtGUI/QtGUITestSupport.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/video_master_window.h"
#include "Windows/meeting/video_cluster/VideoClusterRegistration.h"
#include "Windows/meeting/video_cluster/floating_options.h"
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/QtGUI/QtZoomPanWidget.h"
#include "Windows/meeting/video_cluster/video_containter.h"
#include "Windows/meeting/video_cluster/video_split_view.h"
#include "Windows/meeting/video_cluster/video_tile_layout.h"
#include "Windows/meeting/video_cluster/video_tile_view.h"
#include "support/LanguageTablesInUse.h"
#include "support/WaitUntil.h"

namespace {

using VideoCluster = QtGUIFixture;

// x2 and y2 lie one past the tile, so the plain difference is the size: x1 = 40 and x2 = 560 give
// a width of 520. Tiles that merely share an edge do not intersect in this form.
QRect ItemRect(const TileLayoutItem& i) { return QRect(i.x1, i.y1, i.x2 - i.x1, i.y2 - i.y1); }

// The confirmations naming a participant, as the language tables hold them: with their "%1%"
// placeholders, filled after the translation.
constexpr std::string_view kGermanConfirmations =
    R"([["You are currently connected to <b>%1%</b>. If you want to view other user, you will need to release )"
    R"(control of <b>%1%</b> first. Please confirm if you would like to release control now.", "", )"
    R"("Verbunden mit <b>%1%</b>: erst <b>%1%</b> freigeben, dann jemand anderen ansehen."],)"
    R"( ["You are currently connected to <b>%1%</b>. If you want to control another user, you will need to )"
    R"(release control of <b>%1%</b> first. Please confirm if you would like to release control now.", "", )"
    R"("Verbunden mit <b>%1%</b>: erst <b>%1%</b> freigeben, dann jemand anderen steuern."],)"
    R"( ["Are you sure you want to remove <b>%1%</b> from this meeting?", "", "<b>%1%</b> wirklich entfernen?"]])";
// The table refers to the bytes of the constant above by pointer and length and does not copy
// them, so that text has to live as long as the table. Both have static storage.
const EmbeddedLanguageResource kGermanConfirmationTables[] = {
    {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGermanConfirmations.data()),
     kGermanConfirmations.size()}};

// Checks the grid on plain numbers, without a window or the Qt thread: first the general rules on
// six view sizes, from one tile to twenty, then an exact position, the growth of the height and
// the order of the tiles.
TEST(VideoTileLayout, GridsKeepTheirRatioStayInsideAndNeverOverlap) {
    struct Case {
        int w, h, n;
        float ratio;
        int spacing;
    };
    const Case cases[] = {{600, 400, 1, 4.f / 3.f, 5}, {800, 500, 4, 1.1f, 5}, {1200, 700, 3, 1.1f, 5},
                          {300, 200, 2, 4.f / 3.f, 5}, {150, 150, 5, 1.1f, 1},  {900, 300, 20, 1.1f, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n=" << c.n);
        std::vector<TileLayoutItem> items;
        // Only the id is filled in. The corners are the result, written into the same items by the
        // layout call.
        for (int i = 0; i < c.n; ++i) items.push_back({std::to_string(i)});
        // The height goes in as the view's and comes back as the grid's, so a copy is passed and
        // the original stays available for comparison.
        int h = c.h;
        LayoutTilesByPreferedWidth(10, c.w, h, items, 250, c.ratio, c.spacing);
        EXPECT_GE(h, c.h) << "the height only grows";
        for (size_t i = 0; i < items.size(); ++i) {
            const QRect r = ItemRect(items[i]);
            ASSERT_GT(r.width(), 0);
            // Tiles have whole-pixel sides, so the ratio can be met only approximately. The
            // tolerance takes up that rounding, which weighs most on the small tiles of the 150 x
            // 150 view.
            EXPECT_NEAR(float(r.width()) / r.height(), c.ratio, 0.05f);
            EXPECT_TRUE(QRect(0, 0, c.w, h).contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            // Starting at i + 1 compares each pair once and never a tile with itself.
            for (size_t j = i + 1; j < items.size(); ++j) EXPECT_FALSE(r.intersects(ItemRect(items[j])));
        }
    }
    // The only tile of a 600 x 400 view of 4:3 fills it less the spacing, centred.
    std::vector<TileLayoutItem> one{{"a"}};
    int h = 400;
    // Height is the limit here: 400 less 5 above and below leaves 390, and 390 x 4/3 = 520 wide.
    // The remaining 80 pixels of width are split into 40 on each side. The 590 that the width
    // allows would need a height of about 442.
    LayoutTilesByPreferedWidth(10, 600, h, one, 250, 4.f / 3.f, 5);
    EXPECT_EQ(ItemRect(one[0]), QRect(40, 5, 520, 390));
    EXPECT_EQ(h, 400);
    // Twenty tiles in a low view scroll: the grid is taller than the view.
    std::vector<TileLayoutItem> many;
    // The ids run from "0" to "19" and are compared as text, so "9" is the greatest of them, ahead
    // of "19", and "0" is the smallest.
    for (int i = 0; i < 20; ++i) many.push_back({std::to_string(i)});
    h = 300;
    LayoutTilesByPreferedWidth(10, 900, h, many, 250, 1.1f, 5);
    EXPECT_GT(h, 300);
    // Placed in descending order of their ids: "9" first, "0" later.
    const auto find = [&](const std::string& id) {
        // The iterator is used without a check for the end because both ids asked for below were
        // put in by the loop above.
        return *std::find_if(many.begin(), many.end(), [&](const TileLayoutItem& i) { return i.id == id; });
    };
    // Turns a position into reading order, row first and column second. This works as long as x
    // stays below 10000, and the view is 900 wide.
    EXPECT_LT(find("9").y1 * 10000 + find("9").x1, find("0").y1 * 10000 + find("0").x1);
}

// A plain widget as the video of a tile.
VideoUIInfo_t Video(const std::string& id, QWidget* parent) {
    // The widget's object name repeats the tile's id. The parent may be null, in which case the
    // widget has no owner until it is placed somewhere.
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromStdString(id));
    return {id, w, nullptr, {}};
}

// Adds one tile to views of three sizes and reads its geometry straight after, without a pass of
// the event loop, so AddTile itself has to do the layout. The last two views are below 200 in one
// direction each, and one is enough for the narrow spacing.
TEST_F(VideoCluster, TileViewPlacesOneVideoAndUsesTheNarrowSpacingBelow200Pixels) {
    OnQt([] {
        struct Case {
            QSize view;
            QRect tile;
        };
        // 4:3 in 600 x 400 with 5 px; in 190 x 400 and 600 x 190 only 1 px is left around (the
        // width a height allows is truncated: 188 high, 250 wide).
        const Case cases[] = {{{600, 400}, {40, 5, 520, 390}}, {{190, 400}, {1, 129, 188, 141}},
                              {{600, 190}, {175, 1, 250, 188}}};
        // For 190 x 400 the width decides: 188 wide, 188 x 3/4 = 141 high, and half of the
        // remaining 259 is 129 from the top. For 600 x 190 the height decides: 188 high, 250.67
        // cut to 250 wide, and 175 from the left.
        for (const Case& c : cases) {
            // Declared before the view so that it is destroyed after it. The view then goes while
            // the owner of the video widget still exists.
            QWidget owner;
            VideoTileView view;
            view.resize(c.view);
            view.AddTile(Video("1", &owner));
            EXPECT_EQ(view.Videos().at("1").widget->geometry(), c.tile) << c.view.width() << "x" << c.view.height();
            const auto rects = view.GetTileRects();
            ASSERT_EQ(rects.size(), 1u);
            EXPECT_EQ(rects[0].id, "1");
            view.RemoveTile("1");
            // An id the view does not hold is passed on purpose: removing it must change nothing,
            // so a late or repeated removal needs no check by the caller.
            view.RemoveTile("never there");
            EXPECT_TRUE(view.Videos().empty());
        }
    });
}

// Follows one split view through its states: spotlight with one video, with three, the spotlit one
// removed, the splitter dragged, and back to tiles. Each change of the spotlight is recorded
// through the signal, so the reports are checked as well as the end state.
TEST_F(VideoCluster, SplitViewSpotlightsTheFirstVideoAndMovesTheSpotlightWhenItLeaves) {
    OnQt([] {
        QWidget owner;
        VideoSplitView view;
        view.resize(1000, 500);
        view.show();
        std::vector<std::pair<std::string, std::string>> changes;
        // The signal gives the new id first and the old one second. An empty string stands for no
        // spotlight on either side.
        QObject::connect(&view, &VideoSplitView::OnSpotlightChanged,
                         [&](std::string n, std::string o) { changes.emplace_back(n, o); });
        // The mode is set while the view is still empty, so the first video added has to take the
        // spotlight by itself, without a call to SetSpotlight.
        view.SetViewMode(VideoSplitView::SpotlightView);
        view.AddVideo(Video("b", &owner));
        EXPECT_EQ(view.SpotlightId(), "b");
        EXPECT_TRUE(view.TileViewWidget()->isHidden()) << "one video: the spotlight alone";
        view.AddVideo(Video("c", &owner));
        view.AddVideo(Video("a", &owner));
        EXPECT_FALSE(view.TileViewWidget()->isHidden());
        // 0.2 of the 1000 pixels. With three videos one is spotlit and two remain as tiles, so the
        // tile side is shown only from the second video on.
        EXPECT_EQ(view.Splitter()->sizes().at(0), 200) << "the tiles take 0.2 of the width";
        EXPECT_EQ(view.TileViewWidget()->Videos().size(), 2u);

        changes.clear();
        view.RemoveVideo("b");
        EXPECT_EQ(view.SpotlightId(), "a") << "the smallest id";
        // One removal gives two reports: first "a" taking an empty spotlight, then "a" in place of
        // "b". A listener has to accept the same new id twice in a row.
        const std::vector<std::pair<std::string, std::string>> expected{{"a", ""}, {"a", "b"}};
        EXPECT_EQ(changes, expected);

        // Dragging the splitter keeps the new share across resizes.
        view.Splitter()->setSizes({400, 600});
        // setSizes() from code does not send splitterMoved, which Qt keeps for a handle moved by
        // the user, so the signal is sent by hand to play the drag.
        emit view.Splitter()->splitterMoved(400, 1);
        EXPECT_NEAR(view.SplitRatio(), 0.4f, 0.01f);
        view.resize(500, 400);
        // What is kept is the share, not the pixels: 400 of 1000 is 0.4, and 0.4 of the new width
        // of 500 is 200. Two pixels are allowed for the splitter's own rounding.
        EXPECT_NEAR(view.Splitter()->sizes().at(0), 200, 2);
        EXPECT_EQ(view.GetSplitRatios().size(), 1u);

        changes.clear();
        view.SetViewMode(VideoSplitView::TileView);
        EXPECT_EQ(view.SpotlightId(), "");
        // Leaving the spotlight view is reported as a change to the empty id. Listeners thereby
        // learn that "a" lost the spotlight even though no other video took it.
        const std::vector<std::pair<std::string, std::string>> back{{"", "a"}};
        EXPECT_EQ(changes, back);
        EXPECT_EQ(view.TileViewWidget()->Videos().size(), 2u) << "the spotlit video is a tile again";
        EXPECT_TRUE(view.SpotlightContainer()->isHidden());
        // In tile view a splitter move changes nothing.
        const float ratio = view.SplitRatio();
        emit view.Splitter()->splitterMoved(100, 1);
        EXPECT_EQ(view.SplitRatio(), ratio);
    });
}

// Builds a container around a real video window, checks that the window's central widget moves
// into it, and then lets the container go out of scope to see everything returned. The second part
// checks which of the user's own windows may have their bars hidden.
TEST_F(VideoCluster, ABorrowedVideoAreaReportsDoubleClicksAndGoesBackToItsWindow) {
    OnQt([] {
        auto* window = new CVideoFeedWindow(UID("bob", "localhost", "r1"), 0, false, false);
        QWidget* area = window->centralWidget();
        ASSERT_TRUE(area);
        int clicks = 0;
        {
            // The constructor takes the area out of the window and the destructor gives it back.
            // The inner block exists to end this object's life before the checks below, and the
            // window has to outlive it.
            VideoContainter container(window);
            container.show();
            QObject::connect(&container, &VideoContainter::OnMouseDoubleClick, [&] { ++clicks; });
            EXPECT_EQ(area->parentWidget(), &container);
            EXPECT_EQ(window->centralWidget(), nullptr);
            // The tile's own controls stand in for the window's bars while it holds the area.
            for (const char* bar : {"panelTop", "panelBottom"}) {
                QWidget* widget = area->findChild<QWidget*>(bar);
                ASSERT_TRUE(widget) << bar;
                EXPECT_TRUE(widget->isHidden()) << bar;
            }
            container.resize(320, 240);
            // The area follows the container's size at once, filling it from corner to corner
            // without a margin.
            EXPECT_EQ(area->geometry(), QRect(0, 0, 320, 240));
            // The double click is sent to the borrowed area, not to the container, and the
            // container must still report it. At least one report is required, not exactly one.
            QTest::mouseDClick(area, Qt::LeftButton);
            EXPECT_GE(clicks, 1);
        }
        EXPECT_EQ(window->centralWidget(), area) << "the area is the window's again";
        emit window->Canvas()->OnMouseMove(nullptr);  // the bars come with the mouse again
        for (const char* bar : {"panelTop", "panelBottom"}) EXPECT_FALSE(area->findChild<QWidget*>(bar)->isHidden()) << bar;
        window->CloseByOwner();
        delete window;
        // The own main camera's window keeps its bars; its extra cameras' windows do not.
        for (const bool aux : {false, true}) {
            auto* own = new CVideoFeedWindow(UID::myself(), aux ? 1 : 0, true, aux);
            own->SetToolbarsHidden(true);
            EXPECT_EQ(own->ToolbarsHidden(), aux) << aux;
            own->CloseByOwner();
            delete own;
        }
    });
}

// Installs the hooks for one scope and clears them afterwards. It sets empty hooks, not the
// earlier ones, so two of these must not be nested. Declare it after the objects its hooks refer
// to: it is then destroyed first, and no hook outlives what it captured.
class ClusterHooksScope {
public:
    explicit ClusterHooksScope(VideoClusterHooks hooks) { VideoClusterHooks::Set(std::move(hooks)); }
    ~ClusterHooksScope() { VideoClusterHooks::Set({}); }
};

// The video windows of the manager's tests: one per user, tied to the user by the hook.
struct Participants {
    // Keyed by the base class because the manager hands the hook a base pointer. An entry stays
    // when its window leaves the manager.
    std::map<CVideoWindowBase*, UID> users;
    // Keeps the order in which participants were added, so front() and back() name the first and
    // the last one.
    std::vector<CVideoFeedWindow*> windows;
    // Records the user before the window is handed to the manager, since the manager's question
    // about the window's user is answered from this map.
    CVideoFeedWindow* Add(const UID& uid) {
        auto* w = new CVideoFeedWindow(uid, 0, false, false);
        users[w] = uid;
        windows.push_back(w);
        return w;
    }
    // Each window is first taken out of the manager, which returns its borrowed video area, and
    // only then closed and deleted. In the other order the merged window would be left with parts
    // of a deleted window. Merged windows may already be gone by now.
    ~Participants() {
        for (CVideoFeedWindow* w : windows) {
            VideoClusterManager::Instance()->RemoveVideoWindow(w);
            w->CloseByOwner();
            delete w;
        }
    }
};

// The hooks hold a reference to the participants, so they must be cleared no later than the
// participants go. The signed-in user is copied. A test changes single hooks in the returned set
// before installing it.
VideoClusterHooks HooksFor(Participants& p, UID self = UID()) {
    VideoClusterHooks hooks;
    // count() is asked first because operator[] would add an entry for an unknown window. Such a
    // window gives a null UID instead.
    hooks.windowUser = [&p](CVideoWindowBase* w) { return p.users.count(w) ? p.users[w] : UID(); };
    hooks.windowFeed = [](CVideoWindowBase*) { return 0; };
    hooks.selfUser = [self] { return self; };
    return hooks;
}

// Returns the merged window the participant landed in, so that a caller can compare it with the
// one an earlier participant got.
CVideoClusterContainerWindow* Enter(Participants& p, const UID& uid) {
    return VideoClusterManager::Instance()->AddVideoWindow(p.Add(uid));
}

// Walks the manager through pop-out, snap-in and the loss of its main window. The windows are kept
// in a map by the text of their index, so the test arranges two indexes whose text order differs
// from their number order and checks that the controls follow the text.
TEST_F(VideoCluster, ManagerPopsOutSnapsInAndHandsTheControlsToTheFirstWindowByText) {
    // Deferred deletions run when the Qt thread's loop gets back control, between the blocks.
    Participants* p = nullptr;
    const UID a("ann", "localhost", "r"), b("ben", "localhost", "r"), c("cat", "localhost", "r");
    VideoClusterManager* m = VideoClusterManager::Instance();
    CVideoClusterContainerWindow* main = nullptr;
    CVideoClusterContainerWindow* second = nullptr;
    QPointer<CVideoClusterContainerWindow> popped;
    int n = 0, big = 1;
    // The indexes are never reused, so each run of this case in one process needs ten times as
    // many pop-outs as the one before it to reach an index whose text sorts first (a repeat's
    // fourth run thousands, each leaving a window to delete): past 100 the runs before checked it.
    int next = 0;
    // Read on the Qt thread like the rest of the manager's state, while the decision to skip is
    // taken outside, where GTEST_SKIP can leave the test function itself.
    OnQt([&] { next = m->NextWindowIndex(); });
    if (next >= 100) GTEST_SKIP() << "window index " << next << " already: this process checked the order before";
    OnQt([&] {
        p = new Participants;
        VideoClusterHooks::Set(HooksFor(*p));
        main = Enter(*p, a);
        EXPECT_EQ(m->MainWindow(), main);
        EXPECT_EQ(main->Index(), 0);
        EXPECT_FALSE(main->PanelBottom()->isHidden()) << "the first window carries the call controls";
        m->PopOutUser(a);
        EXPECT_EQ(m->Windows().size(), 1u) << "a lone user is not popped out";
        EXPECT_EQ(Enter(*p, b), main);
        EXPECT_EQ(Enter(*p, c), main);
        // A second and a third participant join the existing main window as further groups instead
        // of opening windows of their own.
        EXPECT_EQ(main->GroupCount(), 3u);

        // Window indexes grow for the whole process; pop out one user at an index n >= 2 and
        // another at 10^digits(n), whose text sorts first.
        auto cycle = [&](int until) {
            // Each pop-out uses up one index and the snap-in does not give it back, so repeating
            // the pair moves the counter on by one per round. If the counter already stands at
            // `until`, nothing happens.
            while (m->NextWindowIndex() < until) {
                m->PopOutUser(c);
                m->SnapInUser(c);
            }
        };
        cycle(2);
        // Read directly before the pop-out, so this is the index that ben's window gets.
        n = m->NextWindowIndex();
        m->PopOutUser(b);
        popped = m->UserWindows().at(b);
        ASSERT_NE(popped, main);
        EXPECT_EQ(popped->Index(), n);
        EXPECT_TRUE(popped->PanelBottom()->isHidden());
        EXPECT_EQ(popped->SplitView()->SpotlightId(), b.jid()->full()) << "the popped-out user is spotlit there";
        EXPECT_TRUE(popped->Groups().at(b)->IsSpotlit());
        // The overlay's two buttons exclude each other. In a popped-out window snap-in is shown
        // and pop-out is hidden, and the main window with several groups shows the opposite.
        for (const auto& [id, info] : popped->SplitView()->Videos()) {
            auto* overlay = qobject_cast<VideoTileOverlay*>(info.overlay);
            ASSERT_TRUE(overlay);
            EXPECT_FALSE(overlay->btnSnapIn->isHidden()) << "a popped-out window offers snap in";
            EXPECT_TRUE(overlay->btnPopout->isHidden());
        }
        EXPECT_EQ(main->GroupCount(), 2u);
        while (big <= n) big *= 10;
        // `big` is now the smallest power of ten above n. With n = 2 it is 10, and "10" sorts
        // before "2"; with n = 12 it is 100, and "100" sorts before "12".
        cycle(big);
        m->PopOutUser(c);
        second = m->UserWindows().at(c);
        EXPECT_EQ(second->Index(), big);
        ASSERT_EQ(m->Windows().size(), 3u);
        // "0", then the popped-out windows in text order.
        EXPECT_EQ(std::next(m->Windows().begin())->second, second) << "\"" << big << "\" sorts before \"" << n << "\"";
        // Snapping the last user of a window back in deletes that window (later).
        m->SnapInUser(b);
        // The manager's books change at once: ben is listed under the main window and his own
        // window is no longer counted. The emptied window object itself is still alive at this
        // point.
        EXPECT_EQ(m->UserWindows().at(b), main);
        EXPECT_EQ(m->Windows().size(), 2u);
    });
    // An empty block. It makes the Qt thread finish one block and return to its loop, which is
    // where the deferred deletion of the snapped-in window is carried out.
    OnQt([] {});
    OnQt([&] {
        EXPECT_TRUE(popped.isNull());
        // Closing the main window hands the controls to the first window by text.
        delete main;
        // The destructor takes the window out of the manager, which has to choose a new main
        // window straight away. Cat's window is the only one left, so the call controls must
        // appear there.
        EXPECT_EQ(m->MainWindow(), second);
        EXPECT_FALSE(second->PanelBottom()->isHidden());
        // Ann's group went with the main window, so the manager must not keep pointing her at a
        // deleted window.
        EXPECT_EQ(m->UserWindows().count(a), 0u);
        EXPECT_EQ(m->Windows().size(), 1u);
        // The next user recreates window 0.
        CVideoClusterContainerWindow* again = Enter(*p, UID("dan", "localhost", "r"));
        // Index 0 is the main window's own and is used again, unlike the indexes of popped-out
        // windows, which only grow.
        EXPECT_EQ(again->Index(), 0);
        delete second;
        delete again;
        EXPECT_TRUE(m->Windows().empty());
        EXPECT_TRUE(m->UserWindows().empty());
        // The hooks still refer to the participants here. They are cleared in the same block,
        // before the Qt thread can run anything else.
        delete p;
        VideoClusterHooks::Set({});
    });
}

// The merged windows begin a meeting's arrangement by putting back the conference's default of
// what it is sent, once: not for the meeting's further participants or popped-out windows,
// and again when the next meeting's first window opens.
TEST_F(VideoCluster, TheFirstMergedWindowOfAMeetingResetsTheConferencesDefaultOnce) {
    Participants* p = nullptr;
    const UID self("me", "localhost", "r"), ann("ann", "localhost", "r"), ben("ben", "localhost", "r");
    int resets = 0;
    // Starts at a value that cannot pass for the expected 0, so the check below fails if the hook
    // was not called.
    size_t windowsAtReset = 99;
    OnQt([&] {
        p = new Participants;
        VideoClusterHooks hooks = HooksFor(*p, self);
        hooks.resetVideoConstraints = [&] {
            ++resets;
            windowsAtReset = VideoClusterManager::Instance()->Windows().size();
        };
        VideoClusterHooks::Set(hooks);
        // The manager is one object for the whole process, so a window left over from another test
        // would make this participant's window not the first.
        ASSERT_TRUE(VideoClusterManager::Instance()->Windows().empty());
        Enter(*p, ann);
        EXPECT_EQ(resets, 1);
        EXPECT_EQ(windowsAtReset, 0u) << "before the first window shows anything";
        Enter(*p, ben);
        Enter(*p, self);
        // The pop-out opens a second merged window within the same meeting. The counter must stay
        // at 1, which shows that the reset belongs to the first window and not to window creation
        // as such.
        VideoClusterManager::Instance()->PopOutUser(ann);
        EXPECT_EQ(VideoClusterManager::Instance()->Windows().size(), 2u);
        EXPECT_EQ(resets, 1);
        VideoClusterManager::Instance()->OnMeetingStateChange(self, ZumiMeetingTypes::MEETING_ENDED);
    });
    // The end of the meeting does not have to close the windows within the call, so the map is
    // polled. Each poll is a block of its own, and between two of them the Qt thread's loop is
    // free to do the closing.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            bool empty = false;
            OnQt([&] { empty = VideoClusterManager::Instance()->Windows().empty(); });
            return empty;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5)));
    OnQt([&] {
        // No window was left, so this participant opens the first one again. The manager must have
        // forgotten that the reset was already done.
        Enter(*p, UID("cat", "localhost", "r"));
        EXPECT_EQ(resets, 2) << "the next meeting's first window";
        delete p;
        VideoClusterHooks::Set({});
    });
}

// Two merged windows are open, one for each user. The end reported for the other user and a
// running state for the signed-in one must leave both alone, and only the signed-in user's end
// closes them. The reports come from plain threads, as the manager has to move to the Qt thread by
// itself.
TEST_F(VideoCluster, OnlyTheSignedInUsersMeetingEndClosesEveryMergedWindow) {
    Participants* p = nullptr;
    const UID self("me", "localhost", "r"), other("you", "localhost", "r");
    OnQt([&] {
        p = new Participants;
        // The second argument tells the manager who is signed in. Without it selfUser would give a
        // null UID and neither report could be told apart as the user's own.
        VideoClusterHooks::Set(HooksFor(*p, self));
        Enter(*p, other);
        Enter(*p, self);
        VideoClusterManager::Instance()->PopOutUser(other);
        EXPECT_EQ(VideoClusterManager::Instance()->Windows().size(), 2u);
    });
    // Reported from a core thread.
    std::thread([&] {
        VideoClusterManager::Instance()->OnMeetingStateChange(other, ZumiMeetingTypes::MEETING_ENDED);
        VideoClusterManager::Instance()->OnMeetingStateChange(self, ZumiMeetingTypes::MEETING_RUNNING);
    }).join();
    // Runs an empty block first, so that whatever the two reports posted to the Qt thread is done
    // before the windows are counted. Counting at once could miss a wrong closing that was still
    // waiting.
    OnQt([] {});
    OnQt([] { EXPECT_EQ(VideoClusterManager::Instance()->Windows().size(), 2u); });
    std::thread([&] { VideoClusterManager::Instance()->OnMeetingStateChange(self, ZumiMeetingTypes::MEETING_ENDED); })
        .join();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            bool empty = false;
            OnQt([&] { empty = VideoClusterManager::Instance()->Windows().empty(); });
            return empty;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5)));
    OnQt([&] {
        delete p;
        VideoClusterHooks::Set({});
    });
}

// Lets four participants enter one window and checks their tiles as the window reports them:
// inside the view, of the ratio 1.1, visible and apart from each other. Number and size of the
// tiles come from the real container here, not from the layout function alone.
TEST_F(VideoCluster, FourParticipantsAreFourTilesOfRatio11InsideTheWindowWithoutOverlap) {
    OnQt([] {
        Participants p;
        ClusterHooksScope scope(HooksFor(p));
        CVideoClusterContainerWindow* window = nullptr;
        // The manager returns the same window for all four, so keeping the last result is enough.
        for (const char* name : {"p1", "p2", "p3", "p4"}) window = Enter(p, UID(name, "localhost", "r"));
        window->resize(1000, 700);
        QCoreApplication::processEvents();
        const auto rects = window->SplitView()->GetVideoRects();
        ASSERT_EQ(rects.size(), 4u);
        VideoTileView* tiles = window->SplitView()->TileViewWidget();
        // The reported rectangles are in the tile view's coordinates, so they are compared with
        // its size and not with the window's.
        const QRect inside(QPoint(0, 0), tiles->size());
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_TRUE(inside.contains(rects[i].rect));
            EXPECT_TRUE(rects[i].visible);
            EXPECT_NEAR(float(rects[i].rect.width()) / rects[i].rect.height(), 1.1f, 0.02f);
            for (size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(rects[i].rect.intersects(rects[j].rect));
        }
        // Pop-out controls: window 0 with several groups offers pop out, never snap in.
        for (const auto& [id, info] : window->SplitView()->Videos()) {
            auto* overlay = qobject_cast<VideoTileOverlay*>(info.overlay);
            ASSERT_TRUE(overlay);
            EXPECT_FALSE(overlay->btnPopout->isHidden());
            EXPECT_TRUE(overlay->btnSnapIn->isHidden());
        }
        // Depends on the machine: with a single screen the button stays hidden even with four
        // participants. The suite below brings its own two screens.
        EXPECT_EQ(window->BtnAutoPopout()->isHidden(), QGuiApplication::screens().size() < 2);
        delete window;
    });
}

// Two screens side by side: the screens are read when the Qt thread's application starts,
// so each test of this suite starts its own on them.
class VideoClusterOnTwoScreens : public QtGUIFixture {
protected:
    // The screen file has to be complete and the variable set before the base class starts the Qt
    // thread, since the platform plugin reads both once at that point. The right screen begins at
    // x = 1280, exactly where the left one ends.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath("screens.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens":[)"
                   R"({"name":"left","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"dpr":1},)"
                   R"({"name":"right","x":1280,"y":0,"width":1280,"height":800,"logicalDpi":96,"dpr":1}]})");
        // Closing writes out what is still buffered. Without it the plugin could read an
        // incomplete file.
        file.close();
        platform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
        QtGUIFixture::SetUp();
    }
    // The Qt thread is stopped first and the platform variable put back after it, so later
    // fixtures start on the usual screens.
    void TearDown() override {
        QtGUIFixture::TearDown();
        qputenv("QT_QPA_PLATFORM", platform);
    }
    // A member, not a local of SetUp, because the directory is deleted with this object and the
    // file must be there when the Qt application starts.
    QTemporaryDir dir;
    QByteArray platform;
};

// "Auto Popout" is offered once the main merged window holds two participants and there is a
// second screen; it moves as many participants as there are screens without a merged window,
// smallest ids first, each into a window of its own on such a screen, and keeps one behind.
TEST_F(VideoClusterOnTwoScreens, AutoPopoutMovesTheSmallestIdToTheScreenWithoutAWindow) {
    OnQt([] {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        Participants p;
        ClusterHooksScope scope(HooksFor(p));
        VideoClusterManager* m = VideoClusterManager::Instance();
        const UID a("amy", "localhost", "r"), b("bob", "localhost", "r"), c("cyd", "localhost", "r");
        CVideoClusterContainerWindow* main = Enter(p, a);
        EXPECT_TRUE(main->BtnAutoPopout()->isHidden()) << "one participant: nothing to pop out";
        EXPECT_EQ(Enter(p, b), main);
        EXPECT_FALSE(main->BtnAutoPopout()->isHidden());
        EXPECT_EQ(Enter(p, c), main);
        main->BtnAutoPopout()->click();
        // Computed with UID's own comparison instead of assuming that the names sort
        // alphabetically.
        const UID smallest = std::min({a, b, c});
        ASSERT_EQ(m->Windows().size(), 2u) << "one screen had no window: one participant moves";
        CVideoClusterContainerWindow* popped = m->UserWindows().at(smallest);
        ASSERT_NE(popped, main);
        EXPECT_EQ(main->GroupCount(), 2u);
        EXPECT_FALSE(main->HasGroup(smallest));
        // The other two stay together: one screen was free, so one participant moves, and the main
        // window must not be emptied.
        for (const UID& u : {a, b, c}) {
            if (u != smallest) {
                EXPECT_EQ(m->UserWindows().at(u), main);
            }
        }
        EXPECT_NE(popped->screen(), main->screen()) << "the popped-out window stands on the other screen";
        EXPECT_EQ(popped->SplitView()->SpotlightId(), smallest.jid()->full());
        // Every screen has a merged window now: a second click moves nobody.
        main->BtnAutoPopout()->click();
        EXPECT_EQ(m->Windows().size(), 2u);
        EXPECT_EQ(main->GroupCount(), 2u);
        // The merged windows are deleted before the participants and the hooks leave the scope.
        // The video windows outlive them and are freed by the participants' destructor.
        delete popped;
        delete main;
        EXPECT_TRUE(m->Windows().empty());
    });
}

// The user hook answers normally while two windows dock and with a null UID afterwards. The
// removal then has to rely on what the manager itself noted at docking, and it must still find the
// right group.
TEST_F(VideoCluster, AWindowThatNoLongerTellsItsUserStillLeavesItsGroup) {
    // A video window being destroyed is only a base window by then: the user it had when it
    // docked is the one it leaves.
    OnQt([] {
        Participants p;
        bool destroying = false;
        VideoClusterHooks hooks = HooksFor(p);
        hooks.windowUser = [&](CVideoWindowBase* w) { return destroying ? UID() : p.users[w]; };
        ClusterHooksScope scope(hooks);
        const UID a("gone", "localhost", "r"), b("stays", "localhost", "r");
        CVideoClusterContainerWindow* window = Enter(p, a);
        Enter(p, b);
        ASSERT_EQ(window->GroupCount(), 2u);
        destroying = true;
        // If the manager asked the hook again here, it would get a null UID, find no group and
        // leave the window's video area stuck in the merged window.
        VideoClusterManager::Instance()->RemoveVideoWindow(p.windows.front());
        EXPECT_FALSE(window->HasGroup(a));
        EXPECT_EQ(VideoClusterManager::Instance()->UserWindows().count(a), 0u);
        EXPECT_EQ(p.windows.front()->centralWidget() != nullptr, true) << "the video area went back";
        delete window;
    });
}

// The hooks play the remote control: `interact` is who is controlled, and each question is stored
// instead of shown. Not running the stored answer is the same as the user pressing "Return to
// call".
TEST_F(VideoCluster, SpotlightingAwayFromTheControlledUserAsksFirstAndConfirmingReleasesIt) {
    OnQt([] {
        Participants p;
        const UID a("alpha", "localhost", "r"), b("beta", "localhost", "r");
        UID interact = a;
        std::vector<QString> asked;
        std::function<void()> confirmAction;
        std::vector<UID> released;
        VideoClusterHooks hooks = HooksFor(p);
        hooks.interactUser = [&] { return interact; };
        // Records the call and updates the state, so that the window reads back what it has set.
        // Control is released by setting a null UID.
        hooks.setInteractUser = [&](const UID& u) {
            released.push_back(u);
            interact = u;
        };
        // The name is markup on purpose. It has to reach the question escaped, as the question
        // itself uses tags for bold.
        hooks.displayName = [](const UID&) { return std::string("<b>x</b>"); };
        // The four texts are joined with "|" so that one string shows title, text and both
        // buttons. The callback is kept, which lets the test look at the state before the answer
        // as well as after it.
        hooks.confirm = [&](QWidget*, const QString& title, const QString& text, const QString& ok,
                            const QString& cancel, std::function<void()> onConfirm) {
            asked.push_back(title + "|" + text + "|" + ok + "|" + cancel);
            confirmAction = std::move(onConfirm);
        };
        ClusterHooksScope scope(hooks);
        CVideoClusterContainerWindow* window = Enter(p, a);
        Enter(p, b);
        window->SetSpotlight(a);
        EXPECT_TRUE(asked.empty()) << "spotlighting the controlled user asks nothing";
        EXPECT_EQ(window->SplitView()->SpotlightId(), a.jid()->full());
        EXPECT_TRUE(window->Groups().at(a)->IsSpotlit());

        {
            // The German sentence can be found only if the lookup uses the text with its "%1%"
            // still in place. Filling in the name first would give a key that is not in the table.
            // Both placeholders must then receive the escaped name.
            const zumi_test::LanguageTablesInUse inGerman(kGermanConfirmationTables, "de");
            window->SetSpotlight(b);
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(asked[0].contains("Verbunden mit <b>&lt;b&gt;x&lt;/b&gt;</b>: erst <b>&lt;b&gt;x&lt;/b&gt;</b> "
                                          "freigeben, dann jemand anderen ansehen."))
                << asked[0].toStdString();
            asked.clear();
        }
        // The German question was left unanswered, so nothing has changed and the same request has
        // to ask again, now in English.
        window->SetSpotlight(b);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].startsWith("Release control|")) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains("&lt;b&gt;x&lt;/b&gt;")) << "the name is shown literally";
        EXPECT_FALSE(asked[0].contains("<b><b>x"));
        EXPECT_TRUE(asked[0].endsWith("|Release control|Return to call"));
        EXPECT_EQ(window->SplitView()->SpotlightId(), a.jid()->full()) << "nothing happens before the answer";
        // Runs the stored answer. It must do two things in one go: move the spotlight to the other
        // participant and release the control, since a controlled participant is not left out of
        // the spotlight.
        confirmAction();
        EXPECT_EQ(window->SplitView()->SpotlightId(), b.jid()->full());
        ASSERT_EQ(released.size(), 1u);
        EXPECT_TRUE(released[0].IsNull()) << "losing the spotlight released the control";

        // Tile view with the controlled user spotlit asks too; a press goes no further.
        interact = b;
        asked.clear();
        window->show();
        // A real mouse click instead of a call to click(). The press must be caught before the
        // radio button switches by itself, as the mode may change only after the answer.
        QTest::mouseClick(window->TileRadio(), Qt::LeftButton);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].contains("switch to tile view"));
        EXPECT_EQ(window->SplitView()->Mode(), VideoSplitView::SpotlightView) << "Return to call keeps it";
        confirmAction();
        EXPECT_EQ(window->SplitView()->Mode(), VideoSplitView::TileView);
        EXPECT_TRUE(interact.IsNull());
        delete window;
    });
}

// Two monitored participants and one who is not share a window. The test goes through the option
// bar's visibility, taking control, handing it on, leaving it and removing someone, and ends with
// control taken in a popped-out window. The option slots are called directly, without mouse events
// on the buttons.
TEST_F(VideoCluster, ControlOfAMonitoredParticipantIsTakenReleasedAndHandedOnAfterAsking) {
    OnQt([] {
        Participants p;
        const UID a("mona", "localhost", "r"), b("moby", "localhost", "r"), c("norm", "localhost", "r");
        UID interact;
        std::vector<QString> asked;
        std::function<void()> confirmAction;
        std::vector<UID> removed;
        // A clock the test moves by hand. The hook reads it by reference, so adding 3000 lets
        // three seconds pass without waiting.
        uint32_t now = 100000;
        VideoClusterHooks hooks = HooksFor(p);
        hooks.interactUser = [&] { return interact; };
        hooks.setInteractUser = [&](const UID& u) { interact = u; };
        hooks.displayName = [](const UID&) { return std::string("<b>x</b>"); };
        // Mode 1 marks the first two participants as monitored. The third has 0, and his bar must
        // stay hidden even when he is spotlit and the mouse has just moved.
        hooks.participantMode = [&](const UID& u) { return u == c ? 0 : 1; };
        hooks.removeUser = [&](const UID& u) { removed.push_back(u); };
        hooks.nowMs = [&] { return now; };
        hooks.confirm = [&](QWidget*, const QString& title, const QString& text, const QString& ok,
                            const QString& cancel, std::function<void()> onConfirm) {
            asked.push_back(title + "|" + text + "|" + ok + "|" + cancel);
            confirmAction = std::move(onConfirm);
        };
        ClusterHooksScope scope(hooks);
        CVideoClusterContainerWindow* window = Enter(p, a);
        Enter(p, b);
        Enter(p, c);
        window->resize(1200, 800);
        CVideoClusterByUserWidget* ga = window->Groups().at(a);
        CVideoClusterByUserWidget* gb = window->Groups().at(b);
        CVideoClusterByUserWidget* gc = window->Groups().at(c);

        // The bar shows only for a spotlit monitored participant shortly after a mouse move.
        window->SetSpotlight(a);
        // The time of the last mouse move is set explicitly, because visibility is worked out from
        // it, the clock, the spotlight and the mode each time UpdateFloatingOptions() runs.
        ga->SetLastMouseActivity(now);
        ga->UpdateFloatingOptions();
        EXPECT_FALSE(ga->Options()->isHidden());
        // The limit is counted from the last mouse move, so with no new move the bar must be gone
        // at exactly 3000 ms.
        now += 3000;
        ga->UpdateFloatingOptions();
        EXPECT_TRUE(ga->Options()->isHidden()) << "3 s after the last mouse move";
        window->SetSpotlight(c);
        gc->SetLastMouseActivity(now);
        gc->UpdateFloatingOptions();
        EXPECT_TRUE(gc->Options()->isHidden()) << "not a monitored participant";

        // Control with nobody controlled: at once.
        ga->Options()->OnBtnControl();
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(interact, a);
        // Three things have to agree once control is taken: the shared state, the group's border
        // and the bar, which swaps its "Control" button for the panel of an active control.
        EXPECT_TRUE(ga->IsInteracting());
        EXPECT_EQ(ga->BorderMode(), 2) << "the border pulses";
        EXPECT_FALSE(ga->Options()->PanelControlEnabled()->isHidden());
        EXPECT_TRUE(ga->Options()->BtnStartControl()->isHidden());

        // Control of another asks first, naming the controlled one twice, literally, in the
        // user's language too.
        {
            const zumi_test::LanguageTablesInUse inGerman(kGermanConfirmationTables, "de");
            gb->Options()->OnBtnControl();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(asked[0].contains("Verbunden mit <b>&lt;b&gt;x&lt;/b&gt;</b>: erst <b>&lt;b&gt;x&lt;/b&gt;</b> "
                                          "freigeben, dann jemand anderen steuern."))
                << asked[0].toStdString();
            asked.clear();
        }
        gb->Options()->OnBtnControl();
        ASSERT_EQ(asked.size(), 1u);
        // The sentence names the controlled participant in two places, and both have to be filled
        // and escaped.
        EXPECT_EQ(asked[0].count("&lt;b&gt;x&lt;/b&gt;"), 2) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].startsWith("Release control|"));
        EXPECT_TRUE(asked[0].endsWith("|Release control|Return to call"));
        EXPECT_EQ(interact, a) << "Return to call keeps the control";
        confirmAction();
        // On confirmation the control goes straight to the other one. The first group must notice
        // the loss by itself, since nobody pressed a button in it.
        EXPECT_EQ(interact, b);
        EXPECT_FALSE(ga->IsInteracting());
        EXPECT_FALSE(ga->Options()->BtnStartControl()->isHidden()) << "\"Control\" is back for the other";
        EXPECT_TRUE(gb->IsInteracting());

        // Exit Control releases it.
        gb->Options()->OnBtnExitControl();
        EXPECT_TRUE(interact.IsNull());
        EXPECT_FALSE(gb->IsInteracting());
        EXPECT_FALSE(gb->Options()->BtnStartControl()->isHidden());

        // Remove asks, with the name shown literally, and removes only on confirmation.
        asked.clear();
        {
            const zumi_test::LanguageTablesInUse inGerman(kGermanConfirmationTables, "de");
            gb->Options()->OnBtnKick();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(asked[0].contains("|<b>&lt;b&gt;x&lt;/b&gt;</b> wirklich entfernen?|")) << asked[0].toStdString();
            asked.clear();
        }
        gb->Options()->OnBtnKick();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "Remove User|Are you sure you want to remove <b>&lt;b&gt;x&lt;/b&gt;</b> from this "
                            "meeting?|Remove User|Return to Call");
        // At this point the question has been asked twice, once in each language, and still nobody
        // may have been removed.
        EXPECT_TRUE(removed.empty());
        confirmAction();
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0], b);

        // Taking control of a popped-out participant moves the call controls to his window.
        VideoClusterManager::Instance()->PopOutUser(b);
        CVideoClusterContainerWindow* popped = VideoClusterManager::Instance()->UserWindows().at(b);
        ASSERT_NE(popped, window);
        // Nobody is controlled any more after the exit above, so control is taken without a
        // question. The call controls move with it, because the user now works in that window.
        gb->Options()->OnBtnControl();
        EXPECT_EQ(VideoClusterManager::Instance()->MainWindow(), popped);
        EXPECT_FALSE(popped->PanelBottom()->isHidden());
        EXPECT_TRUE(window->PanelBottom()->isHidden());
        // Both merged windows are deleted here, while the hooks and the video windows they use
        // still exist.
        delete popped;
        delete window;
    });
}

// Drives the buttons in both directions. A click has to call the hook with the new state, and a
// state that comes from outside has to move the button without calling the hook, as that would
// send the change back to where it came from.
TEST_F(VideoCluster, TheMuteButtonsReachTheOwnMicrophoneAndCameraAndFollowTheirState) {
    OnQt([] {
        bool micMuted = true;
        std::vector<std::string> calls;
        LocalMediaMuteHooks mute;
        mute.isLocalMicMuted = [&] { return micMuted; };
        mute.setLocalMicMute = [&](bool m) {
            calls.push_back(std::string("mic ") + (m ? "1" : "0"));
            micMuted = m;
        };
        mute.setLocalVideoMute = [&](bool m) { calls.push_back(std::string("cam ") + (m ? "1" : "0")); };
        LocalMediaMuteHooks::Set(mute);
        // Built directly, without the manager and without a participant. Registering the hooks
        // first matters, because the constructor already reads the microphone's state.
        auto* window = new CVideoClusterContainerWindow(0);
        EXPECT_TRUE(window->MicMute()->isChecked()) << "the state at construction, without a call";
        EXPECT_TRUE(calls.empty());
        window->MicMute()->click();
        window->CameraMute()->click();
        // The microphone starts muted, so its click unmutes it. The camera starts on, so its click
        // mutes it.
        const std::vector<std::string> expected{"mic 0", "cam 1"};
        EXPECT_EQ(calls, expected);
        calls.clear();
        micMuted = true;
        // The state was changed behind the button's back on the line above. This call has to read
        // it through the hook, while the camera's new state is handed over as an argument.
        window->p_SyncMicMuteCheckBox();
        window->UpdateCameraMuteCheckBox(false);
        EXPECT_TRUE(window->MicMute()->isChecked());
        EXPECT_FALSE(window->CameraMute()->isChecked());
        EXPECT_TRUE(calls.empty()) << "following the state calls nothing";
        delete window;
        LocalMediaMuteHooks::Set({});
    });
}

// The title bar's buttons are pictures only; hovering each tells what it does.
TEST_F(VideoCluster, EveryPictureButtonOfTheTitleAndToolBarsNamesItsActionOnHover) {
    OnQt([] {
        auto* window = new CVideoClusterContainerWindow(0);
        // The first of each pair is the button's object name. Check boxes and push buttons are
        // mixed, so the lookup goes through their common base class.
        const std::pair<const char*, const char*> cases[] = {
            {"chkPin", "Always on top"},        {"btnMinimize", "Minimize"},
            {"btnMaximize", "Maximize"},        {"btnClose", "Close"},
            {"chkMicMute", "Mute / Unmute audio"}, {"chkCameraMute", "Mute / Unmute camera"},
            {"btnLeaveCall", "Leave call"},
        };
        for (const auto& [name, tip] : cases) {
            auto* button = window->findChild<QAbstractButton*>(name);
            ASSERT_TRUE(button) << name;
            EXPECT_EQ(button->toolTip().toStdString(), tip) << name;
        }
        delete window;
    });
}

// The window speaks the user's language: its texts come from the client's language tables.
TEST_F(VideoCluster, TheWindowsTextsComeFromTheLanguageTables) {
    static constexpr std::string_view kGerman =
        R"([["Maximize", "button maximize", "Maximieren"], ["Always on top", "", "Immer im Vordergrund"],)"
        R"( ["Tile View", "", "Kachelansicht"], ["Spotlight View", "", "Sprecheransicht"]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    // In use before the window is built, because its texts are looked up during construction. The
    // tables and their bytes are static, so they outlast this object.
    const zumi_test::LanguageTablesInUse inGerman(tables, "de");
    OnQt([] {
        auto* window = new CVideoClusterContainerWindow(0);
        const std::pair<const char*, const char*> tips[] = {{"btnMaximize", "Maximieren"},
                                                            {"chkPin", "Immer im Vordergrund"}};
        for (const auto& [name, tip] : tips) {
            auto* button = window->findChild<QAbstractButton*>(name);
            ASSERT_TRUE(button) << name;
            EXPECT_EQ(button->toolTip().toStdString(), tip) << name;
        }
        // The view buttons are collected by their texts, so the check depends neither on their
        // object names nor on their order.
        std::set<std::string> views;
        for (auto* radio : window->findChildren<QRadioButton*>()) views.insert(radio->text().toStdString());
        EXPECT_TRUE(views.count("Kachelansicht"));
        EXPECT_TRUE(views.count("Sprecheransicht"));
        delete window;
    });
}

// 61400 ms rounds to 61 s, shown as "01:01". 3599400 ms rounds down to 59:59, while 3599600 ms
// rounds up to 3600 s, so rounding must come before the choice of the format: the hour appears
// although the time itself is still short of it.
TEST_F(VideoCluster, TheDurationRoundsToWholeSecondsAndShowsHoursFromTheFirstHour) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "00:00"}, {61400, "01:01"}, {3599400, "59:59"}, {3599600, "01:00:00"}, {36061000, "10:01:01"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(CVideoClusterContainerWindow::DurationText(ms), text) << ms;
}

// The core tells the window of the meeting's changes and of the own microphone on its own
// threads, and may still be telling one when the window has gone.
TEST_F(VideoCluster, TheTitlesDurationAndTheMicButtonFollowWhatTheCoreTellsFromItsThreads) {
    // Guards the stored callbacks and the lists, as the window calls these hooks from the Qt
    // thread while the test reads them from its own. The plain counters and flags are atomics for
    // the same reason.
    std::mutex lock;
    std::atomic<int> running{0};
    std::atomic<bool> micMuted{false};
    std::atomic<int> micSets{0};
    std::function<void()> meetingChanged, micChanged;
    std::vector<int> unwatched;
    std::vector<const void*> subscribed, unsubscribed;
    VideoClusterHooks hooks;
    hooks.runningUsers = [&] { return running.load(); };
    // Hands out 7 as the watch's id. The window has to keep it and return exactly this number when
    // it is destroyed.
    hooks.watchMeetingState = [&](std::function<void()> changed) {
        const std::lock_guard<std::mutex> g(lock);
        meetingChanged = std::move(changed);
        return 7;
    };
    hooks.unwatchMeetingState = [&](int id) {
        const std::lock_guard<std::mutex> g(lock);
        unwatched.push_back(id);
    };
    const ClusterHooksScope scope(hooks);
    zumiUI::AVSetupAudio audio;
    audio.exists = [] { return true; };
    audio.subscribe = [&](const void* key, const std::vector<int>& events, std::function<void()> changed) {
        const std::lock_guard<std::mutex> g(lock);
        // The window may subscribe to other events too. Those are ignored, so the lists below hold
        // the microphone's subscription alone.
        if (events != std::vector<int>{2}) return;  // the service's event of the microphone's mute
        subscribed.push_back(key);
        micChanged = std::move(changed);
    };
    audio.unsubscribe = [&](const void* key) {
        const std::lock_guard<std::mutex> g(lock);
        unsubscribed.push_back(key);
    };
    // Installed before the window is built, because it subscribes in its constructor. The same
    // goes for the mute hooks and the meeting hooks.
    zumiUI::AVSetupAudio::Set(audio);
    LocalMediaMuteHooks mute;
    mute.isLocalMicMuted = [&] { return micMuted.load(); };
    mute.setLocalMicMute = [&](bool) { ++micSets; };
    LocalMediaMuteHooks::Set(mute);

    CVideoClusterContainerWindow* window = nullptr;
    QString idleTitle;
    OnQt([&] {
        window = new CVideoClusterContainerWindow(0);
        // The title as it reads without a meeting, kept so that the end of the meeting can be
        // checked against it without fixing the wording.
        idleTitle = window->TitleLabel()->text();
    });
    // Fetches a value from the Qt thread. The result must be default-constructible, as it is
    // created here and assigned inside the block.
    const auto onQt = [this](auto read) {
        decltype(read()) value{};
        OnQt([&] { value = read(); });
        return value;
    };
    // Calls the callback from a thread of its own and waits for that thread. The call has then
    // returned, but the window's reaction may still be queued for the Qt thread, so the checks
    // after it poll.
    const auto fromCore = [](const std::function<void()>& tell) { std::thread(tell).join(); };
    ASSERT_TRUE(meetingChanged) << "the window watches the meeting";
    ASSERT_TRUE(micChanged) << "the window watches the microphone";
    EXPECT_FALSE(onQt([&] { return window->DurationTimer().isActive(); })) << "nobody in the meeting yet";

    running = 2;
    // The callback carries no data, so the window has to ask the hook for the number of running
    // users when told of a change. Two start the duration's timer and zero stops it.
    fromCore(meetingChanged);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return onQt([&] { return window->DurationTimer().isActive(); }); }));
    running = 0;
    fromCore(meetingChanged);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !onQt([&] { return window->DurationTimer().isActive(); }); }));
    EXPECT_EQ(onQt([&] { return window->TitleLabel()->text(); }), idleTitle) << "the meeting's end clears the duration";

    micMuted = true;
    fromCore(micChanged);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return onQt([&] { return window->MicMute()->isChecked(); }); }));
    micMuted = false;
    fromCore(micChanged);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !onQt([&] { return window->MicMute()->isChecked(); }); }));
    // The button was switched on and off by the reports. Had that gone through the click path, the
    // microphone would have been set each time.
    EXPECT_EQ(micSets.load(), 0) << "following the microphone does not set it";

    // The window subscribes under its own address. It is taken before the deletion and only
    // compared afterwards, not followed.
    const void* key = onQt([&] { return static_cast<const void*>(window); });
    OnQt([&] { delete window; });
    {
        const std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(unwatched, std::vector<int>{7});
        EXPECT_EQ(subscribed, std::vector<const void*>{key});
        EXPECT_EQ(unsubscribed, std::vector<const void*>{key});
    }
    // Told while the window went: nothing is left to reach.
    running = 1;
    // The test still holds both callbacks although the window is gone and has unsubscribed.
    // Calling them must reach no deleted object, as a core thread may be in the middle of such a
    // call.
    fromCore(meetingChanged);
    fromCore(micChanged);
    // Gives the Qt thread two chances to run what the late calls may have posted, so that a use of
    // the deleted window would happen within this test.
    OnQt([] {});
    OnQt([] { QCoreApplication::processEvents(); });
    zumiUI::AVSetupAudio::Set({});
    LocalMediaMuteHooks::Set({});
}

// The recording mark shows a cloud recording running as the window opens.
TEST_F(VideoCluster, TheRecordingMarkShowsOnlyWhileTheCoreReportsARecordingWithMarks) {
    // The last case registers no hook at all. The window has to treat a missing hook like "no
    // recording" instead of calling an empty function.
    const std::pair<std::function<bool()>, bool> cases[] = {
        {[] { return true; }, true}, {[] { return false; }, false}, {nullptr, false}};
    for (const auto& [shown, visible] : cases) {
        VideoClusterHooks hooks;
        hooks.recordingShown = shown;
        const ClusterHooksScope scope(hooks);
        // `visible` is a structured binding, which a lambda cannot capture by reference in C++17,
        // so it is copied in under the same name.
        OnQt([&, visible = visible] {
            auto* window = new CVideoClusterContainerWindow(0);
            window->show();
            EXPECT_EQ(window->PanelIndicators()->isVisible(), visible);
            EXPECT_EQ(window->RecordingMark()->isVisible(), visible);
            // The picture is loaded whether or not the mark shows, so a recording that starts
            // later finds it in place.
            EXPECT_FALSE(window->RecordingMark()->pixmap().isNull());
            delete window;
        });
    }
}

// Uses a map in place of the settings and counts the writes. Three rules are checked: what is
// taken over when a window opens, that a burst of changes gives one write after it ends, and that
// a pending write is not lost on closing.
TEST_F(VideoCluster, TheLayoutIsStoredOnceTheWindowRestsAndASmallSavedRatioIsIgnored) {
    OnQt([] {
        int stores = 0;
        ClusterWindowLayout last;
        std::map<std::string, ClusterWindowLayout> saved;
        ClusterWindowLayout maxed;
        maxed.maximized = true;
        maxed.splitterPos = {0.03f};
        // Layouts are stored under "clusterWindow" followed by the window's index. This one has a
        // splitter share of 0.03, below the limit of 0.05.
        saved["clusterWindow0"] = maxed;
        ClusterWindowLayout placed{30, 40, 900, 650, false, false, false, {0.4f}};
        saved["clusterWindow2"] = placed;
        VideoClusterHooks hooks;
        hooks.saveLayout = [&](const std::string& name, const ClusterWindowLayout& l) {
            ++stores;
            last = l;
            saved[name] = l;
        };
        hooks.findLayout = [&](const std::string& name, ClusterWindowLayout& l) {
            if (!saved.count(name)) return false;
            l = saved[name];
            return true;
        };
        ClusterHooksScope scope(hooks);

        // Window 2 is centred at its size whatever was saved, and stores nothing before it shows.
        auto* two = new CVideoClusterContainerWindow(2);
        two->resize(820, 610);
        EXPECT_EQ(stores, 0);
        // A layout of 900 x 650 at 30, 40 was saved for this window and must not be used: it keeps
        // the 820 x 610 it was given and is centred. Saved places are for window 0.
        two->ShowContainer();
        EXPECT_EQ(two->size(), QSize(820, 610));
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            EXPECT_EQ(two->geometry().center(), screen->availableGeometry().center());
        }
        delete two;

        auto* zero = new CVideoClusterContainerWindow(0);
        zero->ShowContainer();
        // The maximized state is taken from the saved layout while the splitter share from the
        // same layout is dropped, so each part is judged on its own.
        EXPECT_TRUE(zero->isMaximized());
        EXPECT_FLOAT_EQ(zero->SplitView()->SplitRatio(), VideoSplitView::kDefaultSplitRatio) << "0.03 is ignored";
        zero->showNormal();
        // A double click on the title bar maximizes, once.
        QTest::mouseDClick(zero->PanelTop(), Qt::LeftButton, {}, QPoint(300, 10));
        EXPECT_TRUE(zero->isMaximized());
        QTest::mouseDClick(zero->TitleLabel(), Qt::LeftButton);
        EXPECT_FALSE(zero->isMaximized()) << "the label's double click reaches the title bar";
        zero->showNormal();
        // The changes of state above may have been stored already. The count starts again so that
        // the drag below is measured alone.
        stores = 0;
        // A drag: many steps in a row, then rest.
        // Without a pass of the event loop between the steps the rest timer cannot run out.
        for (int i = 0; i < 40; ++i) zero->resize(820 + i * 5, 620 + i * 3);
        EXPECT_EQ(stores, 0) << "nothing is stored while the window moves";
        // Every resize puts the write off again, so after forty of them the timer is still waiting
        // for the first time.
        EXPECT_TRUE(zero->LayoutSaveTimer().isActive());
        // This block occupies the Qt thread, so its timers run only when events are processed here
        // by hand.
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return stores > 0;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(5)));
        EXPECT_EQ(stores, 1);
        // The one write holds the last size, 820 + 39 x 5 = 1015, and not one from the middle of
        // the drag.
        EXPECT_EQ(last.width, 820 + 39 * 5);
        // A change right before closing is stored on close.
        zero->resize(900, 700);
        // Deleted while the timer is still pending. The destructor has to write the layout itself,
        // or the last change would be lost with the timer.
        delete zero;
        EXPECT_EQ(stores, 2);
        EXPECT_EQ(last.width, 900);

        // A saved ratio above 0.05 is taken.
        saved["clusterWindow0"].splitterPos = {0.35f};
        saved["clusterWindow0"].maximized = false;
        auto* again = new CVideoClusterContainerWindow(0);
        again->ShowContainer();
        // The counterpart to the 0.03 above: a share of 0.35 is over the limit and replaces the
        // default.
        EXPECT_FLOAT_EQ(again->SplitView()->SplitRatio(), 0.35f);
        delete again;
    });
}

// A main merged window saved pinned opens on top with its pin pressed, so that one click takes it
// off the top again (and that is what is stored next); a window saved unpinned opens with the pin up.
TEST_F(VideoCluster, AWindowPutOnTopByItsSavedLayoutOrTheToolkitShowsItsPinPressed) {
    OnQt([] {
        for (const bool pinned : {true, false}) {
            SCOPED_TRACE(pinned ? "saved pinned" : "saved unpinned");
            // The fields are position, size, three flags and the splitter shares. The third flag
            // is the pin, and it is the only difference between the two runs.
            ClusterWindowLayout saved{40, 50, 900, 650, false, false, pinned, {}};
            ClusterWindowLayout last;
            std::vector<bool> topMost;
            VideoClusterHooks hooks;
            hooks.saveLayout = [&](const std::string&, const ClusterWindowLayout& l) { last = l; };
            hooks.findLayout = [&](const std::string& name, ClusterWindowLayout& l) {
                if (name != "clusterWindow0") return false;
                l = saved;
                return true;
            };
            // Records the request and also carries it out on the native window, because the checks
            // below read the flag from there. Before the window is shown there may be no native
            // handle.
            hooks.setTopMost = [&](QWidget* window, bool on) {
                topMost.push_back(on);
                if (QWindow* native = window->windowHandle()) native->setFlag(Qt::WindowStaysOnTopHint, on);
            };
            ClusterHooksScope scope(hooks);
            auto* window = new CVideoClusterContainerWindow(0);
            window->ShowContainer();
            ASSERT_NE(window->windowHandle(), nullptr);
            EXPECT_EQ(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), pinned);
            EXPECT_EQ(window->PinButton()->isChecked(), pinned) << "the pin shows what the window does";
            // The user's click turns it the other way.
            window->PinButton()->click();
            ASSERT_FALSE(topMost.empty());
            // Had the pin come up in the wrong position, this first click would have asked for the
            // state the window already had.
            EXPECT_EQ(topMost.back(), !pinned);
            EXPECT_EQ(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), !pinned);
            // Changes the layout so that there is something to store. The deletion then writes it
            // at once, and the stored pin can be read without waiting for the timer.
            window->resize(910, 660);
            delete window;
            EXPECT_EQ(last.pinned, !pinned) << "the choice is what is stored";
        }
    });
    // Put on top by the toolkit's own order (not by its pin), a window's pin follows too.
    CVideoClusterContainerWindow* window = nullptr;
    OnQt([&] {
        window = new CVideoClusterContainerWindow(1);
        window->ShowContainer();
        ASSERT_FALSE(window->PinButton()->isChecked());
        // Goes past the window's own pin button and names the window by its id. Window 1 is used
        // without any saved layout, so the pin starts out unpressed.
        QtGUI::Instance()->SetTopMost(window->WindowId(), true);
    });
    bool pinned = false;
    // The pin follows the order with a delay, so it is polled from here, which leaves the Qt
    // thread free to handle the order between the polls.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            OnQt([&] { pinned = window->PinButton()->isChecked(); });
            return pinned;
        },
        std::chrono::seconds(10)))
        << "the pin shows what the window does";
    OnQt([&] {
        EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        delete window;
    });
}

// The menu's entries as the user reads them, "-" for a separator, "[text]" for a submenu.
std::vector<std::string> ClusterMenuEntries(QMenu* menu) {
    std::vector<std::string> out;
    // Separators are tested first, then submenus. Texts are taken with their shortcut marks, so a
    // literal ampersand reads "&&": a camera called "Side & Top" appears as "Side && Top".
    for (QAction* action : menu->actions())
        out.push_back(action->isSeparator() ? "-"
                      : action->menu()      ? "[" + action->text().toStdString() + "]"
                                            : action->text().toStdString());
    return out;
}

// Feeds the menu with made-up meeting states and compares the complete list of entries. Rows two
// and three differ only in the kind of meeting, rows one and four only in the role, so each
// condition of "Mute All" is tested alone.
TEST_F(VideoCluster, TheToolBarsMoreMenuOffersMuteAllOnlyToAModeratorOutsideALocalUserMeeting) {
    OnQt([] {
        struct Row {
            // Role 3 also sets the moderator flag in the state built below. Kind 1 is the one kind
            // here for which "Mute All" must be missing even with that role.
            int kind, role;
            bool statisticsDisabled;
            std::vector<std::string> entries;
        };
        const Row rows[] = {
            {2, 3, false, {"Mute All", "-", "Network Statistics..."}},
            {0, 3, false, {"Mute All", "-", "Network Statistics..."}},
            {1, 3, false, {"-", "Network Statistics..."}},
            {2, 2, false, {"-", "Network Statistics..."}},
            {2, 3, true, {"Mute All"}},
        };
        auto* window = new CVideoClusterContainerWindow(0);
        window->resize(1000, 700);
        // The expected lists contain no entry for sharing, so the window must be wide enough for
        // the button on the bar. This is checked before the rows are compared.
        ASSERT_FALSE(window->BtnScreenShare()->isHidden()) << "wide enough for Share on the bar";
        for (const Row& row : rows) {
            MeetingMenuServices services;
            services.moreMenuState = [row] {
                MoreMenuState state;
                state.meetingKind = row.kind;
                state.ownRole = row.role;
                state.moderator = row.role == 3;
                state.statisticsDisabled = row.statisticsDisabled;
                // What only the main meeting window offers stays out of this one.
                state.cloudRecordingAvailable = state.enablePhoneBridge = state.meetingJidKnown = true;
                state.conferenceJoined = true;
                state.conferenceParticipants = 3;
                state.alwaysAllowToggleSubtitle = true;
                return state;
            };
            MeetingMenuServices::Set(services);
            // The menu is built anew for each row, after the services were replaced, and belongs
            // to the caller.
            std::unique_ptr<QMenu> menu(window->BuildMoreMenu());
            EXPECT_EQ(ClusterMenuEntries(menu.get()), row.entries) << row.kind << " " << row.role;
        }
        MeetingMenuServices::Set({});
        delete window;
    });
}

// Runs the same click once as an ordinary participant and once as an owner. For the owner the test
// also checks where the menu stands, that a second press does not stack menus, and that the button
// works again after the menu was closed.
TEST_F(VideoCluster, AnOwnersLeaveButtonOffersEndingTheMeetingForAllAndANonOwnerLeavesAtOnce) {
    OnQt([] {
        for (const bool owner : {false, true}) {
            std::vector<std::string> calls;
            VideoClusterHooks hooks;
            // Both hooks decide together: the menu needs a meeting and ownership. The meeting is
            // given in both runs, so ownership alone makes the difference.
            hooks.isInMeeting = [] { return true; };
            hooks.isOwner = [owner] { return owner; };
            hooks.leaveMeeting = [&] { calls.push_back("leave"); };
            hooks.endMeetingForAll = [&] { calls.push_back("end for all"); };
            ClusterHooksScope scope(hooks);
            auto* window = new CVideoClusterContainerWindow(0);
            window->show();
            window->BtnLeaveCall()->click();
            auto* menu = window->findChild<QMenu*>("clusterLeaveMenu");
            if (!owner) {
                EXPECT_EQ(menu, nullptr) << "no menu for a participant who is not an owner";
                EXPECT_EQ(calls, std::vector<std::string>{"leave"});
                delete window;
                continue;
            }
            ASSERT_TRUE(menu);
            EXPECT_EQ(ClusterMenuEntries(menu), (std::vector<std::string>{"Leave Meeting", "End Meeting For All"}));
            EXPECT_TRUE(calls.empty()) << "the menu only asks";
            // Its right edge lies on the button's, its bottom on the button's top.
            const QPoint button = window->BtnLeaveCall()->mapToGlobal(QPoint(0, 0));
            // The menu opens upwards from the button: its x is the button's right edge less the
            // menu's width, and its y is the button's top less the menu's height.
            EXPECT_EQ(menu->pos(), QPoint(button.x() + window->BtnLeaveCall()->width() - menu->sizeHint().width(),
                                          button.y() - menu->sizeHint().height()));
            window->BtnLeaveCall()->click();
            EXPECT_EQ(window->findChildren<QMenu*>("clusterLeaveMenu").size(), 1) << "a second press opens no second menu";
            menu->findChild<QAction*>("actionEndMeetingForAll")->trigger();
            // Ending the meeting comes before leaving it. The order matters, because the owner has
            // to be still in the meeting when he ends it for the others.
            EXPECT_EQ(calls, (std::vector<std::string>{"end for all", "leave"}));
            menu->hide();
            // The closed menu is deleted later. Inside a block on the Qt thread processEvents()
            // alone does not carry out such deletions, so they are sent explicitly on each round.
            ASSERT_TRUE(zumi_test::PollUntil([&] { return window->findChild<QMenu*>("clusterLeaveMenu") == nullptr; },
                                             zumi_test::kWaitLimit, [] {
                                                 QCoreApplication::processEvents();
                                                 QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                                             }));
            window->BtnLeaveCall()->click();
            EXPECT_TRUE(window->findChild<QMenu*>("clusterLeaveMenu")) << "the button opens its menu again";
            delete window;
        }
    });
}

// The window's close button during a meeting asks: leave, only minimise the window, or
// cancel; outside a meeting it only hides the window.
TEST_F(VideoCluster, TheCloseButtonInAMeetingOffersLeavingMinimisingOrCancelling) {
    OnQt([] {
        // Each row names the button pressed in the box and what must follow. The flags exclude
        // each other except in the cancel row, where none is set and nothing may happen.
        struct Row {
            const char* choice;  // the box's button pressed; empty: no meeting, no box
            bool inMeeting, leaves, minimised, hidden;
        };
        const Row rows[] = {{"btnLeaveCallOption", true, true, false, false},
                            {"btnMinimizeOption", true, false, true, false},
                            {"btnCancelOption", true, false, false, false},
                            {"", false, false, false, true}};
        for (const Row& row : rows) {
            SCOPED_TRACE(*row.choice ? row.choice : "outside a meeting");
            int leaves = 0;
            VideoClusterHooks hooks;
            hooks.isInMeeting = [&row] { return row.inMeeting; };
            hooks.isOwner = [] { return false; };
            hooks.leaveMeeting = [&] { ++leaves; };
            ClusterHooksScope scope(hooks);
            auto* window = new CVideoClusterContainerWindow(0);
            window->show();
            QPushButton* close = window->findChild<QPushButton*>("btnClose");
            ASSERT_TRUE(close);
            close->click();
            QMessageBox* box = nullptr;
            // The box may open after the click has returned, so it is polled for up to 5 s. Where
            // no box is expected, 300 ms are waited to give a wrong one the time to appear.
            zumi_test::PollUntil([&] { return (box = window->findChild<QMessageBox*>("closeInCallBox")) != nullptr; },
                                 std::chrono::milliseconds(row.inMeeting ? 5000 : 300),
                                 [] { QCoreApplication::processEvents(); });
            if (!row.inMeeting) {
                EXPECT_EQ(box, nullptr);
                EXPECT_TRUE(window->isHidden());
                delete window;
                continue;
            }
            ASSERT_TRUE(box);
            EXPECT_EQ(box->windowTitle(), "Close Video Options");
            EXPECT_EQ(box->text(), "You are still in a call.");
            QStringList texts;
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            // The order of the buttons in a message box depends on the platform's style, so the
            // texts are sorted before they are compared.
            texts.sort();
            EXPECT_EQ(texts, (QStringList{"Cancel", "Leave call", "Minimize video window"}));
            // Pressed by object name, since the texts are already checked above and are subject to
            // translation.
            box->findChild<QPushButton*>(row.choice)->click();
            QCoreApplication::processEvents();
            EXPECT_EQ(leaves, row.leaves ? 1 : 0);
            // Leaving closes the window its own way (minimised while the meeting still counts).
            if (!row.leaves) EXPECT_EQ(window->isMinimized(), row.minimised);
            delete window;
        }
    });
}

// Supplies one speaker, one microphone and two cameras and compares the two device menus entry by
// entry. Hiding the self-view is allowed by the services, yet no entry for it may follow the last
// separator in this window.
TEST_F(VideoCluster, TheDeviceMenusAreTheMeetingWindowsWithoutItsSelfViewEntries) {
    OnQt([] {
        MeetingMenuServices services;
        // Kind 2 asks for the speakers, and other kinds are answered with the microphones. The
        // default is an index into the names, so 0 gives "Default Speaker: [Speaker A]".
        services.audioDevices = [](int kind) {
            DeviceList list;
            list.names = {kind == 2 ? "Speaker A" : "Mic A"};
            list.systemDefault = 0;
            return list;
        };
        services.cameras = [] { return std::vector<std::pair<std::string, std::string>>{{"Cam A", "a"}, {"Cam B", "b"}}; };
        // Given as "B" while the camera's id is "b". The check mark must still be set on the
        // second camera, so the ids are compared without regard to case.
        services.feedCamera = [] { return std::string("B"); };
        services.selfViewHideable = [] { return true; };
        MeetingMenuServices::Set(services);
        VideoClusterHooks hooks;
        hooks.isInMeeting = [] { return true; };
        ClusterHooksScope scope(hooks);
        auto* window = new CVideoClusterContainerWindow(0);
        window->show();
        // Sends the signal of the press alone. The menu has to open on that, without waiting for
        // the release that would make it a click.
        window->BtnMoreAudioOptions()->pressed();
        QMenu* audio = window->findChild<QMenu*>("audioOptionsMenu");
        ASSERT_TRUE(audio);
        EXPECT_EQ(ClusterMenuEntries(audio),
                  (std::vector<std::string>{"Select Speaker", "Default Speaker: [Speaker A]", "Speaker A", "-",
                                            "Select Microphone", "Default Microphone: [Mic A]", "Mic A", "-",
                                            "Microphone Settings"}));
        window->BtnMoreVideoOptions()->pressed();
        QMenu* video = window->findChild<QMenu*>("videoOptionsMenu");
        ASSERT_TRUE(video);
        EXPECT_EQ(ClusterMenuEntries(video),
                  (std::vector<std::string>{"Select Camera", "Cam A", "Cam B", "-", "Select Background", "-"}));
        // Entry 0 is the heading, so the second camera is at position 2.
        EXPECT_TRUE(video->actions()[2]->isChecked()) << "the feed's camera, compared ignoring case";
        MeetingMenuServices::Set({});
        delete window;
    });
}

// Device names are the system's, not menu markup: an ampersand in one shows as typed and
// underlines nothing; the plain names beside them are the control. Each entry still picks
// its own device.
TEST_F(VideoCluster, DeviceAndCameraNamesWithAnAmpersandShowAsNamed) {
    std::vector<int> speakers;
    std::vector<std::string> cameras;
    OnQt([&] {
        MeetingMenuServices services;
        services.audioDevices = [](int kind) {
            DeviceList list;
            list.names = kind == 2 ? std::vector<std::string>{"Speakers & Headphones", "Speaker A"}
                                   : std::vector<std::string>{"Line &In", "Mic A"};
            list.systemDefault = 0;
            return list;
        };
        services.selectSpeaker = [&](int index) { speakers.push_back(index); };
        services.cameras = [] {
            return std::vector<std::pair<std::string, std::string>>{{"R&D Cam", "rd"}, {"Cam B", "b"}};
        };
        services.feedCamera = [] { return std::string("b"); };
        services.selectCamera = [&](const std::string& id) { cameras.push_back(id); };
        MeetingMenuServices::Set(services);
        VideoClusterHooks hooks;
        hooks.isInMeeting = [] { return true; };
        ClusterHooksScope scope(hooks);
        auto* window = new CVideoClusterContainerWindow(0);
        window->show();
        // What the menu draws: Qt's own reading of the text, its mnemonic marks taken out.
        const auto shown = [](QMenu* menu) {
            std::vector<std::string> out;
            // Headings are widget actions and separators have no text to draw, so both are left
            // out. iconText() is the text without shortcut marks: a name entered unescaped as
            // "Line &In" would come back as "Line In" and fail the comparison.
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && !qobject_cast<QWidgetAction*>(action))
                    out.push_back(action->iconText().toStdString());
            return out;
        };
        window->BtnMoreAudioOptions()->pressed();
        QMenu* audio = window->findChild<QMenu*>("audioOptionsMenu");
        ASSERT_TRUE(audio);
        EXPECT_EQ(shown(audio), (std::vector<std::string>{"Default Speaker: [Speakers & Headphones]",
                                                          "Speakers & Headphones", "Speaker A",
                                                          "Default Microphone: [Line &In]", "Line &In", "Mic A",
                                                          "Microphone Settings"}));
        for (QAction* action : audio->actions())
            if (action->iconText() == "Speakers & Headphones" || action->iconText() == "Speaker A") action->trigger();
        audio->hide();
        window->BtnMoreVideoOptions()->pressed();
        QMenu* video = window->findChild<QMenu*>("videoOptionsMenu");
        ASSERT_TRUE(video);
        const std::vector<std::string> entries = shown(video);
        // Makes sure that two entries exist before the range below is cut out of the list.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 2),
                  (std::vector<std::string>{"R&D Cam", "Cam B"}));
        for (QAction* action : video->actions())
            if (action->iconText() == "R&D Cam") action->trigger();
        video->hide();
        MeetingMenuServices::Set({});
        delete window;
    });
    // The first listed speaker is picked with 1 and the second with 2. The numbering must not be
    // thrown off by the ampersand or by the default entry placed before them.
    EXPECT_EQ(speakers, (std::vector<int>{1, 2}));
    // The camera is chosen by its id, so its displayed name plays no part in the selection.
    EXPECT_EQ(cameras, std::vector<std::string>{"rd"});
}

// A shared screen's parts as its window lends them: a picture, a tool bar 500 wide and 30
// high, a drawing layer; the window counts the times it took them back.
struct FakeShare : IDockableAppShare {
    // Owner of the three parts while they are not lent out. It is declared first because the parts
    // below are created with it as their parent.
    QWidget home;
    QWidget* viewer = new QWidget(&home);
    QWidget* toolbar = new QWidget(&home);
    QWidget* overlay = new QWidget(&home);
    int takenBack = 0;
    // The share's own recording and transcription marks, shown until told otherwise.
    bool recordingMark = true, transcriberMark = true;
    // A child of fixed size gives the tool bar its measure of 500 x 30 through the layout. The
    // containers read it from there when they place the bar.
    FakeShare() {
        auto* row = new QHBoxLayout(toolbar);
        row->setContentsMargins(0, 0, 0, 0);
        auto* tools = new QWidget(toolbar);
        tools->setFixedSize(500, 30);
        row->addWidget(tools);
    }
    QWidget* DockViewer() override { return viewer; }
    QWidget* DockVideoWidget() override { return viewer; }
    QWidget* DockToolbar() override { return toolbar; }
    QWidget* DockOverlay() override { return overlay; }
    // The signals of the share are expected on this object. The fake sends none.
    QObject* DockSignals() override { return &home; }
    // Taking a part back means making it a child of `home` again, which also prevents it from
    // being deleted together with the container.
    void TakeBackDockedParts() override {
        ++takenBack;
        for (QWidget* part : {viewer, toolbar, overlay}) part->setParent(&home);
    }
    void SetRecordingIndicatorVisible(bool visible) override { recordingMark = visible; }
    void SetTRIndicatorVisible(bool visible) override { transcriberMark = visible; }
};

// Shows a share in a container of its own, first without and then with the controls. The attribute
// that lets mouse events pass decides who gets a double click: the container while the controls
// are hidden, the picture while they are shown.
TEST_F(VideoCluster, ASharedScreenShowsItsToolsCentredOnTopOnlyWithTheControlsAndGoesBack) {
    OnQt([] {
        FakeShare share;
        int doubleClicks = 0;
        {
            // Lives in an inner block, because its destructor is what returns the parts. The share
            // is declared outside and survives it.
            AppshareVideoContainer container(&share);
            QObject::connect(&container, &AppshareVideoContainer::OnMouseDoubleClick, [&] { ++doubleClicks; });
            container.resize(300, 200);
            container.show();
            EXPECT_EQ(share.viewer->parentWidget(), &container);
            EXPECT_FALSE(share.recordingMark) << "the merged window shows the meeting's marks, not the share's";
            EXPECT_FALSE(share.transcriberMark);
            EXPECT_TRUE(share.toolbar->isHidden());
            EXPECT_TRUE(share.overlay->isHidden());
            EXPECT_EQ(share.viewer->geometry(), QRect(0, 0, 300, 200));
            EXPECT_TRUE(share.viewer->testAttribute(Qt::WA_TransparentForMouseEvents));
            QTest::mouseDClick(&container, Qt::LeftButton, {}, QPoint(150, 100));
            EXPECT_EQ(doubleClicks, 1) << "without the controls the picture's double click is the container's";

            container.SetControlsVisible(true);
            EXPECT_FALSE(share.toolbar->isHidden());
            EXPECT_FALSE(share.overlay->isHidden());
            // Wider than the share: centred, so it starts left of it.
            EXPECT_EQ(share.toolbar->geometry(), QRect(-100, 0, 500, 30));
            // The tool bar takes 30 of the 200 pixels at the top and the picture gets the other
            // 170. Without the controls it has the whole height again.
            EXPECT_EQ(share.viewer->geometry(), QRect(0, 30, 300, 170));
            EXPECT_FALSE(share.viewer->testAttribute(Qt::WA_TransparentForMouseEvents));
            QTest::mouseDClick(share.viewer, Qt::LeftButton, {}, QPoint(150, 80));
            EXPECT_EQ(doubleClicks, 1) << "with the controls the picture takes its own double clicks";
            container.resize(600, 200);
            // Placed anew on each resize: (600 - 500) / 2 = 50, where the narrower container gave
            // (300 - 500) / 2 = -100.
            EXPECT_EQ(share.toolbar->geometry(), QRect(50, 0, 500, 30));

            container.SetControlsVisible(false);
            EXPECT_EQ(share.viewer->geometry(), QRect(0, 0, 600, 200));
            // Hiding the controls is not a return of the parts. They go back once, when the
            // container is destroyed.
            EXPECT_EQ(share.takenBack, 0);
        }
        EXPECT_EQ(share.takenBack, 1);
        EXPECT_EQ(share.viewer->parentWidget(), &share.home);
        // The share's own window needs the mouse for the picture, so the pass-through set by the
        // container must not stay behind.
        EXPECT_FALSE(share.viewer->testAttribute(Qt::WA_TransparentForMouseEvents));
    });
}

// In a group the shared picture fills its tile, enlarged when smaller; what the user zoomed
// with the controls is undone when they go, and the share's own window shows the picture at
// its size again once it has it back.
TEST_F(VideoCluster, ASharedScreenIsFittedToItsTileAndFittedAgainWhenTheControlsGo) {
    OnQt([] {
        FakeShare share;
        // The plain viewer is replaced by one that can zoom, before the container is made and asks
        // for it.
        delete share.viewer;
        auto* view = new QtZoomPanWidget(&share.home);
        share.viewer = view;
        struct Picture : QZoomPanWidgetItem {
            QWidget* picture = nullptr;
            QSize size() override { return {200, 100}; }
            QWidget* widget() override { return picture; }
        } item;
        item.picture = new QWidget(view);
        view->SetItem(&item);
        {
            AppshareVideoContainer container(&share);
            container.resize(300, 200);
            container.show();
            ASSERT_TRUE(view->isVisible());
            // The tighter direction decides: 300 / 200 = 1.5 against 200 / 100 = 2, so the scale
            // is 1.5 and the picture becomes 300 x 150.
            EXPECT_FLOAT_EQ(view->Scale(), 1.5f) << "the 200 x 100 picture is enlarged to fill the 300 x 200 tile";
            EXPECT_EQ(item.picture->size(), QSize(300, 150));

            container.SetControlsVisible(true);
            // Doubles the fitted 300 x 150 to 600 x 300. The tool bar has taken 30 pixels of
            // height by now, but 170 / 100 = 1.7 is still above 1.5, so the fit before the zoom
            // was unchanged.
            view->ZoomBy(2.0f);
            EXPECT_TRUE(view->ZoomedByUser());
            EXPECT_EQ(item.picture->size(), QSize(600, 300));

            container.SetControlsVisible(false);
            EXPECT_FALSE(view->ZoomedByUser());
            EXPECT_FLOAT_EQ(view->Scale(), 1.5f);
            EXPECT_EQ(item.picture->size(), QSize(300, 150));
            EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
        share.home.resize(300, 200);
        share.home.show();
        view->setGeometry(0, 0, 300, 200);
        ASSERT_TRUE(view->isVisible());
        view->UpdateLayout();
        // The room is the same 300 x 200 as in the tile, so the scale of 1 shows that enlarging
        // was the container's setting and was taken off on return.
        EXPECT_FLOAT_EQ(view->Scale(), 1.0f) << "in its own window a picture that fits is shown at its size";
    });
}

// Adds a share for a participant without any video window, so the share alone has to create his
// group. Removing it again leaves the group empty, and the group must go with it.
TEST_F(VideoCluster, AParticipantsSharedScreenJoinsHisGroupTakesItsSpotlightAndTheLastOneOutEndsTheGroup) {
    OnQt([] {
        FakeShare share;
        auto* window = new CVideoClusterContainerWindow(0);
        const UID bob("bob", "localhost", "r");
        window->AddAppShareWindow(bob, &share);
        ASSERT_TRUE(window->HasGroup(bob));
        CVideoClusterByUserWidget* group = window->Groups().at(bob);
        ASSERT_EQ(group->AppShares().size(), 1u);
        EXPECT_EQ(group->AppShares().begin()->second.id, "share1");
        EXPECT_EQ(group->SplitView()->SpotlightId(), "share1") << "a group shows its spotlit video; the share is it";
        window->AddAppShareWindow(bob, &share);
        EXPECT_EQ(group->AppShares().size(), 1u) << "the same share enters once";
        // The lent picture now lives inside the merged window, which is seen from its top-level
        // window.
        EXPECT_EQ(share.viewer->window(), window);
        window->RemoveAppShareWindow(bob, &share);
        EXPECT_FALSE(window->HasGroup(bob)) << "nothing left of bob";
        EXPECT_EQ(share.takenBack, 1);
        window->RemoveAppShareWindow(bob, &share);  // no group: nothing happens
        delete window;
        // The emptied group is deleted later, so deferred deletions are carried out here, while
        // the objects of this block still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}

// Two removal questions are open at once, and one of the participants leaves before his is
// answered. The other question is the control: it shows that an answer does work as long as its
// group exists.
TEST_F(VideoCluster, ARemovalConfirmedAfterTheParticipantLeftRemovesNobody) {
    // The box outlives the participant's group (it belongs to the meeting window); a "Remove
    // User" answered after he left must not remove him from a presence he started since.
    // Deferred deletions run when the Qt thread's loop gets back control, between the blocks.
    Participants* p = nullptr;
    CVideoClusterContainerWindow* window = nullptr;
    // The stored answers keep the order of the questions: 0 for the participant who stays, 1 for
    // the one who leaves.
    std::vector<std::function<void()>> answers;
    std::vector<UID> removed;
    const UID stays("stays", "localhost", "r"), leaves("leaves", "localhost", "r");
    OnQt([&] {
        p = new Participants;
        VideoClusterHooks hooks = HooksFor(*p);
        hooks.displayName = [](const UID& u) { return u.ToString(); };
        hooks.removeUser = [&](const UID& u) { removed.push_back(u); };
        hooks.confirm = [&](QWidget*, const QString&, const QString&, const QString&, const QString&,
                            std::function<void()> onConfirm) { answers.push_back(std::move(onConfirm)); };
        VideoClusterHooks::Set(std::move(hooks));
        window = Enter(*p, stays);
        Enter(*p, leaves);
        ASSERT_EQ(window->GroupCount(), 2u);
        window->Groups().at(stays)->Options()->OnBtnKick();
        window->Groups().at(leaves)->Options()->OnBtnKick();
        ASSERT_EQ(answers.size(), 2u);
        // The last window added belongs to the one who leaves. It was his only one, so his group
        // disappears from the merged window.
        VideoClusterManager::Instance()->RemoveVideoWindow(p->windows.back());
        EXPECT_FALSE(window->HasGroup(leaves));
    });
    OnQt([&] {
        // This runs in a second block, after the group was really deleted. The callback must
        // therefore notice that its group is gone and not touch it.
        answers[1]();
        EXPECT_TRUE(removed.empty()) << "the participant who left was removed by the late answer";
        answers[0]();
        ASSERT_EQ(removed.size(), 1u) << "the participant still there is removed on confirmation";
        EXPECT_EQ(removed[0], stays);
        delete p;
        delete window;
        VideoClusterHooks::Set({});
    });
}

// Works on the bar of options alone, with made-up microphone and camera states. The requests to
// the participant are recorded as texts. At the end a whole group is built to check that it
// fetches the known cameras by itself.
TEST_F(VideoCluster, TheFloatingOptionsSwitchTheMicrophoneAndOfferTheParticipantsCameras) {
    const UID bob("bob", "localhost", "r");
    std::vector<std::string> requests;
    RemoteParticipantHooks remote;
    remote.switchActiveMic = [&](const UID& u, bool external) {
        requests.push_back(u.account_name() + (external ? " to stethoscope" : " to microphone"));
    };
    remote.requestRemoteCamera = [&](const UID& u, uint8_t feed, bool on) {
        requests.push_back(u.account_name() + " camera " + std::to_string(feed) + (on ? " on" : " off"));
    };
    RemoteParticipantHooks::Set(remote);
    OnQt([&] {
        // The parent of the bar. Deleting it later deletes the bar too.
        auto* host = new QWidget;
        host->resize(600, 400);
        host->show();
        auto* options = new FloatingOptions(host, bob);
        EXPECT_TRUE(options->BtnRemoteMic()->isHidden()) << "no microphones announced";
        struct Row {
            MicState state;
            bool shown;
            const char* text;
            const char* request;
        };
        // The button's text names the microphone in use, and a click asks for the other one: with
        // 0 active it requests the stethoscope, with 1 the microphone. An empty list hides the
        // button again.
        const Row rows[] = {
            {{{{0, "mic"}, {1, "stethoscope"}}, 0}, true, "Mic Mode", "bob to stethoscope"},
            {{{{0, "mic"}, {1, "stethoscope"}}, 1}, true, "Stethoscope Mode", "bob to microphone"},
            {{{}, 0}, false, "", ""},
        };
        for (const Row& row : rows) {
            requests.clear();
            options->UpdateMicState(row.state);
            EXPECT_EQ(!options->BtnRemoteMic()->isHidden(), row.shown) << row.text;
            if (!row.shown) continue;
            EXPECT_EQ(options->BtnRemoteMic()->text().toStdString(), row.text);
            options->BtnRemoteMic()->click();
            EXPECT_EQ(requests, std::vector<std::string>{row.request});
        }

        EXPECT_TRUE(options->BtnRemoteCameras()->isHidden());
        CameraState cameras;
        cameras.cameras = {{1, "Side & Top"}, {2, "<b>x</b>"}};
        // The cameras are keyed by their feed number, which is what a request needs. The names are
        // shown as plain text, so the ampersand is doubled and the tags are left alone.
        options->UpdateRemoteCameras(cameras);
        EXPECT_FALSE(options->BtnRemoteCameras()->isHidden());
        options->setVisible(true);
        options->ShowRemoteCamerasMenu();
        auto* menu = options->findChild<QMenu*>("remoteCamerasMenu");
        ASSERT_TRUE(menu);
        EXPECT_EQ(ClusterMenuEntries(menu), (std::vector<std::string>{"Side && Top", "<b>x</b>"}));
        // The group wants the bar gone while the menu is open: it stays until the menu closes.
        options->setVisible(false);
        // The request to hide was only noted. Hiding the bar at once would take the menu away from
        // under the user's mouse.
        EXPECT_TRUE(options->isVisible());
        requests.clear();
        menu->actions()[1]->trigger();
        // The second entry stands for feed 2, so the request must carry the key from the map and
        // not the position in the menu.
        EXPECT_EQ(requests, std::vector<std::string>{"bob camera 2 on"});
        menu->hide();
        EXPECT_FALSE(options->MenuOpen());
        // Closing the menu carries out the hiding that was put off, without another call by the
        // group.
        EXPECT_FALSE(options->isVisible());
        options->UpdateRemoteCameras({});
        EXPECT_TRUE(options->BtnRemoteCameras()->isHidden()) << "no cameras: no button";
        delete host;

        // A group made after the participant announced his cameras offers them at once.
        VideoClusterHooks hooks;
        // The hook is asked during the construction of the group. Nothing is announced afterwards,
        // so a visible button can only come from this answer.
        hooks.remoteCameras = [](const UID& u) {
            return u.account_name() == "bob" ? std::map<uint8_t, std::string>{{1, "side"}} : std::map<uint8_t, std::string>{};
        };
        ClusterHooksScope scope(hooks);
        auto* group = new CVideoClusterByUserWidget(bob);
        EXPECT_FALSE(group->Options()->BtnRemoteCameras()->isHidden());
        delete group;
    });
    RemoteParticipantHooks::Set({});
}

// Replaces the two receivers for merged windows and reports a state of each kind from the test's
// thread. The counters rise only if the user and the content arrive intact, so a call with the
// wrong data does not count.
TEST_F(VideoCluster, TheCoresMicrophoneAndCameraStatesOfAParticipantReachTheMergedWindows) {
    std::atomic<int> mics{0}, cameras{0};
    OnQt([&] {
        // Takes the current set, changes two members and puts it back, so that the other
        // neighbours of the video windows stay registered.
        zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
        neighbours.mergedMicState = [&](const UID& u, const MicState& state) {
            if (u.account_name() == "bob" && state.activeMic == 1) ++mics;
        };
        neighbours.mergedCameraState = [&](const UID& u, const CameraState& state) {
            if (u.account_name() == "bob" && state.cameras.count(2)) ++cameras;
        };
        zumiUI::VideoWindowNeighbours::Set(neighbours);
    });
    MicState mic;
    mic.mics = {{0, "mic"}, {1, "stethoscope"}};
    mic.activeMic = 1;
    zumiUI::SetMicInfo(UID("bob", "localhost", "r"), mic);
    CameraState state;
    state.cameras = {{2, "side"}};
    zumiUI::SetCameraInfo(UID("bob", "localhost", "r"), state);
    // The states are passed on to the Qt thread, so their arrival is waited for. Exactly one call
    // each is expected.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return mics == 1 && cameras == 1; }));
    OnQt([] {
        zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
        neighbours.mergedMicState = nullptr;
        neighbours.mergedCameraState = nullptr;
        zumiUI::VideoWindowNeighbours::Set(neighbours);
    });
}

// The own camera muted from elsewhere (the meeting window, the local API) shows on the camera
// button of every merged window, the popped-out ones included, and setting the button so
// does not mute again.
TEST_F(VideoCluster, TheOwnCameraMuteShowsOnEveryMergedWindowFromItsStartWithoutMutingAgain) {
    Participants* p = nullptr;
    const UID self("me", "localhost", "r"), ann("ann", "localhost", "r");
    std::atomic<int> muteCalls{0};
    OnQt([&] {
        p = new Participants;
        VideoClusterHooks::Set(HooksFor(*p, self));
        LocalMediaMuteHooks mute;
        mute.setLocalVideoMute = [&](bool) { ++muteCalls; };
        LocalMediaMuteHooks::Set(mute);
        // Registers the merged windows for the reports of mute, microphone and camera. Without it
        // the reports below would reach none of them, and the three receivers are taken out again
        // at the end.
        RegisterClusterParticipantDevices();
        Enter(*p, ann);
        Enter(*p, self);
        VideoClusterManager::Instance()->PopOutUser(ann);
        ASSERT_EQ(VideoClusterManager::Instance()->Windows().size(), 2u);
    });
    const auto cameraButtons = [this](bool checked) {
        bool all = false;
        OnQt([&] {
            // Starts as false when no window exists, because an empty list would otherwise count
            // as "every button is right".
            all = !VideoClusterManager::Instance()->Windows().empty();
            for (const auto& [key, window] : VideoClusterManager::Instance()->Windows())
                all = all && window->CameraMute()->isChecked() == checked;
        });
        return all;
    };
    EXPECT_TRUE(cameraButtons(false));
    // Both directions are reported, first muted and then on again, which also leaves the two
    // windows unmuted for the last part.
    for (const bool muted : {true, false}) {
        SCOPED_TRACE(muted);
        // From a core thread, as the media side reports it.
        std::thread([muted] { zumiUI::UpdateMuteLocalVideo(muted); }).join();
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return cameraButtons(muted); }));
    }
    EXPECT_EQ(muteCalls, 0) << "the button follows the state and mutes nothing";
    // A window made while the camera is off shows it off from the start: nothing tells it.
    OnQt([&] {
        // Only the question about the camera's state is changed. The counting mute hook stays in
        // place, so an unwanted call would still be seen.
        LocalMediaMuteHooks mute = LocalMediaMuteHooks::Get();
        mute.isLocalVideoMuted = [] { return true; };
        LocalMediaMuteHooks::Set(mute);
        const UID bea("bea", "localhost", "r");
        Enter(*p, bea);
        // Bea joins the main window first and gets a new window through the pop-out. This is the
        // one created while the camera counts as off.
        VideoClusterManager::Instance()->PopOutUser(bea);
        ASSERT_EQ(VideoClusterManager::Instance()->Windows().size(), 3u);
        int checked = 0;
        for (const auto& [key, window] : VideoClusterManager::Instance()->Windows())
            checked += window->CameraMute()->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1) << "the new window alone reads the camera's state (the others were told it is on)";
    });
    EXPECT_EQ(muteCalls, 0);
    OnQt([&] {
        // Ends the meeting to close the three windows the way the program does, and the poll below
        // waits until the manager is empty.
        VideoClusterManager::Instance()->OnMeetingStateChange(self, ZumiMeetingTypes::MEETING_ENDED);
    });
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        bool empty = false;
        OnQt([&] { empty = VideoClusterManager::Instance()->Windows().empty(); });
        return empty;
    }));
    OnQt([&] {
        delete p;
        VideoClusterHooks::Set({});
        LocalMediaMuteHooks::Set({});
        zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
        neighbours.mergedMicState = nullptr;
        neighbours.mergedCameraState = nullptr;
        neighbours.mergedLocalVideoMuted = nullptr;
        zumiUI::VideoWindowNeighbours::Set(neighbours);
    });
}

}  // namespace

// A participant's group: the in-call chat stands beside the video only while the group is at
// least 750 wide (its button otherwise), its own hide button folds it, the unread badge shows
// a positive count beside the button only; and what the bridge is asked for the feed follows
// the group's place (hidden: nothing, a tile: its height, the window's spotlight: no limit and
// on stage), a shared screen asking for nothing here.
TEST_F(VideoCluster, TheGroupsChatFoldsBelow750PixelsAndItsFeedsAreAskedAsTheGroupStands) {
    // The chat, the unread count and the feeds are all looked up by this address. The unread
    // counts use its bare form, without the device.
    const UID bob("bob", "example.com", "desk");
    OnQt([&] {
        std::function<void()> hide;
        std::vector<std::string> asked;
        VideoClusterHooks hooks;
        // Stands in for the chat: an empty widget, and the callback by which the chat asks to be
        // folded. The test calls it in place of the chat's own button.
        hooks.makeChat = [&hide](const UID&, QWidget* parent, std::function<void()> onHide) {
            hide = std::move(onHide);
            return new QWidget(parent);
        };
        // A tile's height depends on the layout, so positive values are reduced to "tile". The two
        // special values, 0 for nothing and -1 for no limit, are kept as they are.
        hooks.setSourceConstraint = [&asked](const UID& u, int feed, int height) {
            asked.push_back(u.account_name() + " " + std::to_string(feed) + " " +
                            (height > 0 ? std::string("tile") : std::to_string(height)));
        };
        hooks.setOnStage = [&asked](const UID& u, int feed, bool on) {
            asked.push_back(u.account_name() + " " + std::to_string(feed) + (on ? " on stage" : " off stage"));
        };
        ClusterHooksScope scope(hooks);
        auto* group = new CVideoClusterByUserWidget(bob);
        ASSERT_TRUE(group->Chat() && hide);
        group->show();
        // 749 and 750 test both sides of the limit. The row 600 with the chat open shows that
        // asking for the chat is not enough, and the row 900 that width alone does not open it.
        const struct {
            int width;
            bool open, chatShown, buttonShown;
        } rows[] = {{600, false, false, true}, {600, true, false, true}, {749, true, false, true},
                    {750, true, true, false}, {900, false, false, true}};
        for (const auto& r : rows) {
            group->resize(r.width, 500);
            if (r.open) group->OpenChat();
            group->RelayoutChatButton();
            const std::string what = std::to_string(r.width) + (r.open ? " open" : " closed");
            EXPECT_EQ(!group->ChatContainer()->isHidden(), r.chatShown) << what;
            EXPECT_EQ(!group->BtnChat()->isHidden(), r.buttonShown) << what;
            // Folds the chat again before the next row, so each row begins with it closed.
            if (r.open) hide();  // the chat's own hide button
            EXPECT_FALSE(group->IsChatOpen()) << what;
        }
        EXPECT_TRUE(group->UnreadBadge()->isHidden()) << "nothing unread";
        // The hub's signals reach every listener, so the group has to compare the address. One
        // message for bob and one for carol must make the badge show 1.
        emit ChatsHub::Instance().OnIncrementUnreadCount(UIDBare(bob));
        emit ChatsHub::Instance().OnIncrementUnreadCount(UIDBare(UID("carol", "example.com", "desk")));
        EXPECT_EQ(group->UnreadBadge()->text(), "1");
        EXPECT_FALSE(group->UnreadBadge()->isHidden());
        group->resize(900, 500);
        group->OpenChat();
        EXPECT_TRUE(group->UnreadBadge()->isHidden()) << "no badge without its button";
        // The count is cleared while the chat is open and its button hidden. The badge must not
        // come back with the button afterwards.
        emit ChatsHub::Instance().OnSetUnreadCount(UIDBare(bob), 0);
        hide();
        EXPECT_TRUE(group->UnreadBadge()->isHidden()) << "a count of 0 shows none";

        group->SplitView()->AddVideo(Video("0", nullptr));
        // A shared screen beside the camera. No line for it may turn up in any of the lists below.
        group->SplitView()->AddVideo(Video("share1", nullptr));
        asked.clear();
        group->UpdateVideoConstraints();
        // The stage is given up before the size is set. With 0 the bridge is told to send nothing
        // for a group that is not in view.
        EXPECT_EQ(asked, (std::vector<std::string>{"bob 0 off stage", "bob 0 0"})) << "not in the window's view";
        asked.clear();
        group->SetVisibleInWindow(true);
        group->UpdateVideoConstraints();
        EXPECT_EQ(asked, (std::vector<std::string>{"bob 0 off stage", "bob 0 tile"}));
        asked.clear();
        group->SplitView()->SetSpotlight(group->SplitView()->Videos().at("0"));
        group->SetSpotlit(true);
        ASSERT_FALSE(asked.empty());
        // Moving the spotlight and marking the group may each send requests, so just the last two
        // are compared: they are what the bridge goes by in the end.
        EXPECT_EQ(std::vector<std::string>(asked.end() - 2, asked.end()),
                  (std::vector<std::string>{"bob 0 on stage", "bob 0 -1"}));
        delete group;
    });
}

// The participant's traffic bars sit in his picture's bottom-right corner, where the group's
// chat button also lies: while the button shows, the bars move left of it; once the chat is
// open beside the picture (no button) or the window has its picture back, they return.
TEST_F(VideoCluster, TheTrafficBarsStayClearOfTheChatButton) {
    const UID bob("bob", "example.com", "desk");
    OnQt([&] {
        VideoClusterHooks hooks;
        hooks.makeChat = [](const UID&, QWidget* parent, std::function<void()>) { return new QWidget(parent); };
        hooks.windowFeed = [](CVideoWindowBase*) { return 0; };
        ClusterHooksScope scope(hooks);
        auto* window = new CVideoFeedWindow(bob, 0, false, false);
        auto* traffic = window->findChild<QWidget*>("networkTrafficIndicatorWidget");
        ASSERT_TRUE(traffic);
        auto* group = new CVideoClusterByUserWidget(bob);
        // The group borrows the video area and with it the traffic bars, which are part of that
        // area and so end up under the same corner as the chat button.
        group->AddVideoWindow(window);
        group->resize(600, 400);
        group->show();
        // The bars and the button have different parents, so both are converted to the group's
        // coordinates before they are compared.
        const auto inGroup = [&](QWidget* w) { return QRect(w->mapTo(group, QPoint(0, 0)), w->size()); };
        // Runs the event loop in short passes until the condition holds, at most 200 times, and
        // returns whether it held in the end. The layout needs several passes, as the bars react
        // to the button's position.
        const auto settle = [](const std::function<bool()>& done) {
            for (int i = 0; i < 200 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return done();
        };
        const auto rightGap = [&] {
            // The distance between the right edge of the bars and that of the picture. It grows
            // when the bars make room for the button.
            return window->Canvas()->width() - (traffic->mapTo(window->Canvas(), QPoint(0, 0)).x() + traffic->width());
        };
        ASSERT_TRUE(settle([&] { return group->BtnChat()->isVisible() && traffic->isVisible(); }));
        EXPECT_TRUE(settle([&] { return !inGroup(traffic).intersects(inGroup(group->BtnChat())); }))
            << "bars " << inGroup(traffic).x() << "," << inGroup(traffic).y() << " button "
            << inGroup(group->BtnChat()).x() << "," << inGroup(group->BtnChat()).y();
        const int covered = rightGap();
        // The bars must clear the button's whole width and a small gap of 3 pixels.
        EXPECT_GE(covered, group->BtnChat()->width() + 3);
        // The control: the chat opens beside the picture, the button goes, the bars return.
        group->resize(900, 400);
        group->OpenChat();
        ASSERT_TRUE(settle([&] { return group->BtnChat()->isHidden(); }));
        // Compared with the earlier value, so the check does not depend on the exact margin the
        // bars normally keep.
        EXPECT_TRUE(settle([&] { return rightGap() < covered; })) << rightGap();
        EXPECT_LT(rightGap(), group->BtnChat()->width());
        group->RemoveVideoWindow(window);
        // The margin was the means by which the group moved the bars. It must not remain in the
        // window once the group has returned the area.
        EXPECT_EQ(traffic->parentWidget()->contentsMargins().right(), 0) << "back in its own window";
        delete group;
        window->CloseByOwner();
        delete window;
    });
}

// The split between a participant's feeds is stored under his address once the group was
// shown, and a later group of his starts with it, unless it is a leftover of 0.05 or less.
TEST_F(VideoCluster, TheGroupsSplitIsStoredUnderTheParticipantsAddressAndASmallOneIsIgnored) {
    const UID bob("bob", "example.com", "desk");
    OnQt([&] {
        // Takes the place of the stored settings and outlives the groups, so the second group can
        // find what the first one saved.
        std::map<std::string, ClusterWindowLayout> store;
        VideoClusterHooks hooks;
        hooks.saveLayout = [&store](const std::string& name, const ClusterWindowLayout& l) { store[name] = l; };
        hooks.findLayout = [&store](const std::string& name, ClusterWindowLayout& l) {
            const auto it = store.find(name);
            if (it == store.end()) return false;
            l = it->second;
            return true;
        };
        ClusterHooksScope scope(hooks);
        // The key is a fixed prefix followed by the participant's full address, device included,
        // so the same user on another device has a split of his own.
        const std::string name = "userGroupWindowbob@example.com/desk";
        auto* group = new CVideoClusterByUserWidget(bob);
        // The splitter also moves while the group is being built. Storing then would overwrite the
        // user's choice with a value from an unfinished layout.
        emit group->SplitView()->OnSplitPositionChanged();
        EXPECT_TRUE(store.empty()) << "not before it was shown";
        group->show();
        group->SplitView()->SetSplitRatio(0.35f);
        emit group->SplitView()->OnSplitPositionChanged();
        ASSERT_EQ(store.count(name), 1u);
        // The number is stored as it was set and not worked out again from pixels, which is why an
        // exact comparison is possible.
        EXPECT_EQ(store[name].splitterPos, std::vector<float>{0.35f});
        delete group;
        for (const float saved : {0.35f, 0.03f}) {
            // The value is written directly into the store, as if saved earlier. 0.35 must be
            // taken over, while 0.03 is under the limit and gives way to the default share.
            store[name].splitterPos = {saved};
            group = new CVideoClusterByUserWidget(bob);
            group->show();
            EXPECT_FLOAT_EQ(group->SplitView()->SplitRatio(), saved > 0.05f ? saved : VideoSplitView::kDefaultSplitRatio);
            delete group;
        }
    });
}
