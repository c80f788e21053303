/*
 * Fills the breakout rooms model by hand and checks what the panel's rows, menus, tree view and
 * Add button make of it. Data goes in through the model and is read back through the panel's
 * proxy, where the tests look rows up by JID. A row widget is either made alone and bound with
 * SetIndex, or opened by the tree view when its entered signal is emitted. The local user and the
 * room limit are shared by the whole process, so the fixture sets both before each test and again
 * after it. A room is added before anyone joins it.
 */
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeView.h"
#include "Windows/BreakoutRooms/BreakoutRoomsWidget.h"
#include "Windows/BreakoutRooms/ParticipantItemWidget.h"
#include "Windows/BreakoutRooms/RoomItemWidget.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace breakout_panel_test {

using namespace breakout;
using ::testing::ElementsAre;

// The main room is told apart by the third argument of AddRoom, not by this JID.
constexpr char kMain[] = "main@conference.localhost";
// Must spell the same user, host and resource as the UID the fixture sets, or no row would count
// as the local user's.
constexpr char kSelf[] = "alice@localhost/zumi";

// Writes a picture for a person to look at, and only when TEST_ARTEFACT_DIR is set and not empty.
// The result of the save is ignored, so a directory that does not exist leaves no picture but
// fails no test.
void SaveArtefact(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) image.save(QString::fromUtf8(dir) + "/" + name);
}

// Counts distinct colours in a sample: every second pixel of every second row, so a 400 x 300
// picture gives 200 x 150 = 30000 samples. A colour lying only between the samples is missed,
// which makes the result a lower bound. An empty picture gives 0.
size_t Colours(const QImage& picture) {
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
    return colours.size();
}

class BreakoutRoomsPanelTest : public QtTest {
protected:
    BreakoutRoomsPanelTest() {
        // Read before the next line replaces it, as the destructor has to give this identity back.
        previousSelf = UID::myself();
        UID::SetMyself(UID("alice", "localhost", "zumi"));
        // Set before a test builds its panel. Tests of the limit itself overwrite it in their own
        // body.
        ZumiRuntimeSettings::Instance().maxBreakoutRoomsCount = 20;
    }
    // Runs even when a failed ASSERT has left the test body early, so the next test does not
    // inherit this user or a lowered limit.
    ~BreakoutRoomsPanelTest() override {
        UID::SetMyself(previousSelf);
        ZumiRuntimeSettings::Instance().maxBreakoutRoomsCount = 20;
    }

    // Gives the participant's details first, then the place in a room. The role is "participant"
    // unless the caller says otherwise; only "moderator" earns the star in the name.
    void Join(BreakoutRoomsTreeModel& m, const std::string& jid, const std::string& nick, const std::string& room,
              const std::string& role = "participant") {
        m.AddParticipantInfo(jid, nick, "u", role);
        m.AddParticipantToRoom(jid, room);
    }
    // The proxy's row of a room by its JID, and of a participant inside it.
    static QModelIndex RoomRow(QAbstractItemModel& proxy, const std::string& jid) {
        // Goes through the top-level rows in the proxy's order, skipping those that yield no room.
        // An unknown JID gives an invalid index. The result is a plain index, good only until the
        // model changes, so look it up again after adding or removing anything.
        for (int r = 0; r < proxy.rowCount(); ++r) {
            roomInfo_t info;
            if (BreakoutRoomsTreeModel::GetRoomInfoFromIndex(proxy.index(r, 0), info) && info.jid == jid)
                return proxy.index(r, 0);
        }
        return {};
    }
    static QModelIndex ParticipantRow(QAbstractItemModel& proxy, const std::string& room, const std::string& jid) {
        // For an unknown room this is the invalid index, which stands for the root, so the loop
        // below would then go over the top-level rows.
        const QModelIndex parent = RoomRow(proxy, room);
        for (int r = 0; r < proxy.rowCount(parent); ++r) {
            participantInfo_t info;
            if (BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(proxy.index(r, 0, parent), info) && info.jid == jid)
                return proxy.index(r, 0, parent);
        }
        return {};
    }

    UID previousSelf;
};

// ---- Room rows ----

TEST_F(BreakoutRoomsPanelTest, RoomRowsShowNameCountAndTheLocalUsersButtons) {
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    // The main room is added without a name; the row is expected to supply "Main Room" itself.
    m.AddRoom(kMain, "", true);
    m.AddRoom("r1@breakout.localhost", "Breakout room #1", false);
    m.AddRoom("r2@breakout.localhost", "Empty", false);
    Join(m, kSelf, "Alice", "r1@breakout.localhost", "moderator");
    Join(m, "bob@localhost/r", "Bob", kMain);
    auto& proxy = *panel.Proxy();
    auto* view = panel.ui().breakoutRoomsTreeView;

    // One widget serves all the cases, so each SetIndex must also undo what the previous room left
    // behind, such as the grey background or a hidden button.
    RoomItemWidget row;
    row.resize(340, 25);
    struct Case {
        const char* room;
        const char* name;
        const char* count;
        bool join, leave, removeVisible, removeEnabled;
        const char* style;
    };
    // Alice is in r1, so that row offers Leave in place of Join and is shaded. Its Remove button
    // is visible but disabled, while the empty r2 can be removed. The main room has no Remove
    // button at all.
    for (const Case& c : {Case{kMain, "Main Room", "(1)", true, false, false, true, "background-color: transparent;"},
                          Case{"r1@breakout.localhost", "Breakout room #1", "(1)", false, true, true, false,
                               "background-color: #f2f2f2;"},
                          Case{"r2@breakout.localhost", "Empty", "(0)", true, false, true, true,
                               "background-color: transparent;"}}) {
        SCOPED_TRACE(c.room);
        row.SetIndex(RoomRow(proxy, c.room), view);
        EXPECT_EQ(QString("<span style=' font-weight:600;'>%1</span>").arg(c.name), row.ui().labDisplayName->text());
        EXPECT_EQ(c.count, row.ui().labParticipantsCount->text());
        // isHidden tells whether the button itself was hidden. isVisible would be false for all of
        // them here, because the row is never shown.
        EXPECT_EQ(c.join, !row.ui().btnJoinRoom->isHidden());
        EXPECT_EQ(c.leave, !row.ui().btnLeaveRoom->isHidden());
        EXPECT_EQ(c.removeVisible, !row.ui().btnRemove->isHidden());
        // The main room's removeEnabled value is not compared, as its button is hidden.
        if (c.removeVisible) {
            EXPECT_EQ(c.removeEnabled, row.ui().btnRemove->isEnabled());
        }
        EXPECT_EQ(c.style, row.styleSheet());
    }
}

TEST_F(BreakoutRoomsPanelTest, RoomNameIsTextAndALongOneIsElidedBesideTheCountAndButtons) {
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom("x@breakout.localhost", "<b>x</b>", false);
    m.AddRoom("y@breakout.localhost", std::string(200, 'W'), false);
    auto& proxy = *panel.Proxy();
    RoomItemWidget row;
    // How much of a name fits depends on this width, so it is fixed before the row is bound.
    row.resize(340, 25);
    row.show();
    row.SetIndex(RoomRow(proxy, "x@breakout.localhost"), panel.ui().breakoutRoomsTreeView);
    // The label takes rich text, so the name has to be escaped inside the span; otherwise
    // "<b>x</b>" would appear as a bold x.
    EXPECT_EQ("<span style=' font-weight:600;'>&lt;b&gt;x&lt;/b&gt;</span>", row.ui().labDisplayName->text());
    SaveArtefact(row.grab().toImage(), "breakout-room-markup-name.png");

    row.SetIndex(RoomRow(proxy, "y@breakout.localhost"), panel.ui().breakoutRoomsTreeView);
    // Lets the layout settle before geometries are read.
    QApplication::processEvents();
    const QString shown = row.ui().labDisplayName->text();
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    const QRect inside = row.rect();
    for (QWidget* w : {static_cast<QWidget*>(row.ui().labParticipantsCount), static_cast<QWidget*>(row.ui().btnJoinRoom),
                       static_cast<QWidget*>(row.ui().btnRemoveContainer)}) {
        EXPECT_TRUE(inside.contains(w->geometry())) << w->objectName().toStdString();
        // A widget squeezed to no width could still count as lying inside the row.
        EXPECT_GT(w->width(), 0);
    }
    // QRect::right() is the last column inside the rectangle, so a label ending at column 199 lies
    // directly beside a count starting at 200.
    EXPECT_LE(row.ui().labDisplayName->geometry().right(), row.ui().labParticipantsCount->geometry().left());
    // A wider row shows more of the name.
    const int before = shown.size();
    row.resize(600, 25);
    // Bound again so that the name is cut for the new width.
    row.SetIndex(RoomRow(proxy, "y@breakout.localhost"), panel.ui().breakoutRoomsTreeView);
    // Both texts carry the same span tags, so the longer one holds more letters of the name.
    EXPECT_GT(row.ui().labDisplayName->text().size(), before);
    SaveArtefact(row.grab().toImage(), "breakout-room-long-name.png");
}

// ---- Participant rows ----

TEST_F(BreakoutRoomsPanelTest, ParticipantRowsMarkTheLocalUserModeratorsPhoneBridgeAndOtherRooms) {
    BreakoutRoomsWidget panel;
    panel.show();
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    m.AddRoom("r1@breakout.localhost", "Side", false);
    Join(m, kSelf, "Alice", kMain, "moderator");
    Join(m, "bob@localhost/r", "Bob", kMain);
    Join(m, "carol@localhost/r", "Carol", kMain, "moderator");
    // The phone bridge is a participant like the others to the model, but its row can neither be
    // dragged nor open a menu.
    Join(m, "phonebridge@localhost/r", "Phone", kMain);
    // Dave sits in a room Alice is not in: his name turns silver and his microphone mark is
    // hidden.
    Join(m, "dave@localhost/r", "Dave", "r1@breakout.localhost");
    m.SetParticipantAudioMuted("bob@localhost/r", true);
    auto& proxy = *panel.Proxy();
    auto* view = panel.ui().breakoutRoomsTreeView;

    ParticipantItemWidget row;
    row.resize(320, 25);
    row.show();
    QApplication::processEvents();
    struct Case {
        const char* room;
        const char* jid;
        const char* name;
        bool drag, more, micOn, micShown;
        const char* nameStyle;
    };
    // U+2605 is the star that follows a moderator's name, after "(You)" in Alice's case.
    const QString star = QString(" ") + QChar(0x2605);
    // The local user's row can be dragged but has no menu. The microphone mark is enabled while
    // the participant can be heard, so the muted Bob has micOn false.
    for (const Case& c : {Case{kMain, kSelf, "Alice (You)", true, false, true, true, "color: black;"},
                          Case{kMain, "bob@localhost/r", "Bob", true, true, false, true, "color: black;"},
                          Case{kMain, "carol@localhost/r", "Carol", true, true, true, true, "color: black;"},
                          Case{kMain, "phonebridge@localhost/r", "Phone", false, false, true, true, "color: black;"},
                          Case{"r1@breakout.localhost", "dave@localhost/r", "Dave", true, true, true, false,
                               "color: silver;"}}) {
        SCOPED_TRACE(c.jid);
        row.SetIndex(ParticipantRow(proxy, c.room, c.jid), view);
        // Has to name the same people who joined as moderators above.
        const bool moderator = std::string(c.jid) == kSelf || std::string(c.jid) == "carol@localhost/r";
        EXPECT_EQ(QString(c.name) + (moderator ? star : QString()), row.ui().labUserDisplayName->text());
        EXPECT_EQ(c.drag, row.ui().labDrag->isEnabled());
        EXPECT_EQ(c.more, row.ui().btnMore->isEnabled());
        EXPECT_EQ(c.micOn, row.ui().labAudioMuted->isEnabled());
        EXPECT_EQ(c.micShown, !row.ui().labAudioMuted->isHidden());
        EXPECT_EQ(c.nameStyle, row.ui().labUserDisplayName->styleSheet());
    }
    // A long moderator name is elided with its star kept.
    Join(m, "eve@localhost/r", std::string(120, 'E'), kMain, "moderator");
    // Looked up afresh, because the join has changed the rows.
    row.SetIndex(ParticipantRow(proxy, kMain, "eve@localhost/r"), view);
    // The star comes after the ellipsis, so only the name is shortened and the moderator mark
    // survives any length.
    EXPECT_TRUE(row.ui().labUserDisplayName->text().endsWith(QChar(0x2026) + star))
        << row.ui().labUserDisplayName->text().toStdString();

    // With the main room alone the handle is off.
    m.RemoveRoom("r1@breakout.localhost");
    // With r1 gone there is no other room to drag Bob to.
    row.SetIndex(ParticipantRow(proxy, kMain, "bob@localhost/r"), view);
    EXPECT_FALSE(row.ui().labDrag->isEnabled());
}

TEST_F(BreakoutRoomsPanelTest, ActionMenuListsMemberActionsThenMovesInRoomOrder) {
    BreakoutRoomsWidget panel;
    panel.show();
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    // "beta" is added before "Alpha" on purpose: the menu is expected to list Alpha first, so the
    // order of adding cannot be what decides.
    m.AddRoom("b@breakout.localhost", "beta", false);
    m.AddRoom("a@breakout.localhost", "Alpha", false);
    Join(m, kSelf, "Alice", kMain, "moderator");
    Join(m, "bob@localhost/r", "Bob", kMain);
    Join(m, "dave@localhost/r", "Dave", "b@breakout.localhost");
    m.SetParticipantAudioMuted("bob@localhost/r", true);
    auto& proxy = *panel.Proxy();
    auto* view = panel.ui().breakoutRoomsTreeView;

    // Opens the menu of one participant's row with a real click and returns the texts and enabled
    // states of its actions. They are copied out because neither the menu nor the row outlives the
    // call.
    auto menuOf = [&](const char* room, const char* jid) {
        auto* row = new ParticipantItemWidget(view->viewport());
        row->resize(320, 25);
        row->SetIndex(ParticipantRow(proxy, room, jid), view);
        // The click returns with the menu still open, so the menu does not run a blocking loop of
        // its own.
        QTest::mouseClick(row->ui().btnMore, Qt::LeftButton);
        QMenu* menu = row->OpenMenu();
        std::vector<std::string> texts;
        std::vector<bool> enabled;
        if (menu)
            for (QAction* a : menu->actions()) {
                texts.push_back(a->text().toStdString());
                enabled.push_back(a->isEnabled());
            }
        // A second click while it is open opens nothing more.
        QTest::mouseClick(row->ui().btnMore, Qt::LeftButton);
        EXPECT_EQ(menu, row->OpenMenu());
        if (menu) menu->hide();
        // Hiding may leave work in the event queue, so the queue is run twice before the row must
        // report no open menu.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(nullptr, row->OpenMenu());
        delete row;
        return std::make_pair(texts, enabled);
    };
    const auto [bob, bobEnabled] = menuOf(kMain, "bob@localhost/r");
    EXPECT_THAT(bob, ElementsAre("Request Desktop Sharing", "Mute", "Make host", "Move to Alpha", "Move to beta"));
    // Mute is listed but disabled because Bob is muted already. His own room, the main one, is not
    // among the moves.
    EXPECT_THAT(bobEnabled, ElementsAre(true, false, true, true, true));
    // Someone in a room the local user is not in: moves only, the main room first.
    const auto [dave, daveEnabled] = menuOf("b@breakout.localhost", "dave@localhost/r");
    // Desktop sharing, Mute and Make host are absent, and so is beta, where Dave already is.
    EXPECT_THAT(dave, ElementsAre("Move to Main Room", "Move to Alpha"));
}

// ---- Tree view ----

TEST_F(BreakoutRoomsPanelTest, HoverOpensOneEditorWhichClosesOnLeaveAndRowsPaint) {
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    m.AddRoom("r1@breakout.localhost", "Breakout room #1", false);
    Join(m, kSelf, "Alice", kMain, "moderator");
    for (const char* who : {"bot1", "bot2", "bot3", "bot4"}) Join(m, std::string(who) + "@localhost/r", who, kMain);
    panel.show();
    QApplication::processEvents();
    auto* view = panel.ui().breakoutRoomsTreeView;
    auto& proxy = *panel.Proxy();
    // Rooms added to the model are shown expanded, the main room first.
    EXPECT_TRUE(view->isExpanded(RoomRow(proxy, kMain)));
    EXPECT_TRUE(view->isExpanded(RoomRow(proxy, "r1@breakout.localhost")));
    EXPECT_EQ(RoomRow(proxy, kMain).row(), 0);

    const QModelIndex bot2 = ParticipantRow(proxy, kMain, "bot2@localhost/r");
    // Emitting the signal stands in for the pointer, so the result does not depend on where the
    // real cursor is.
    emit view->entered(bot2);
    EXPECT_TRUE(view->Delegate()->EditorOpen());
    EXPECT_TRUE(view->isPersistentEditorOpen(bot2));
    const QModelIndex bot3 = ParticipantRow(proxy, kMain, "bot3@localhost/r");
    // Entering another row has to close the first editor before or while opening the new one; at
    // most one may be live.
    emit view->entered(bot3);
    EXPECT_FALSE(view->isPersistentEditorOpen(bot2));
    EXPECT_TRUE(view->isPersistentEditorOpen(bot3));
    // Qt destroys a closed editor with deleteLater. Without flushing those deletions here, the
    // editor of bot2 would still be found as a child and the count would be 2.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(1, view->viewport()->findChildren<ParticipantItemWidget*>(Qt::FindDirectChildrenOnly).size());

    const QImage picture = panel.grab().toImage();
    // A panel with only its background and frame would give very few colours; text and icons bring
    // many shades through their smoothed edges.
    EXPECT_GT(Colours(picture), 6u) << "the rows are painted";
    SaveArtefact(picture, "breakout-panel-rows.png");

    QEvent leave(QEvent::Leave);
    // Sent to the view itself, not to its viewport.
    QApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->Delegate()->EditorOpen());
    EXPECT_FALSE(view->isPersistentEditorOpen(bot3));
    EXPECT_FALSE(view->selectionModel()->hasSelection());
}

// The live row lies over the tree: a double-click on it reaches the tree, which folds or unfolds
// the room, and the arrows follow the room's state from before the click. A right-button
// double-click stays with the row: the control case.
TEST_F(BreakoutRoomsPanelTest, DoubleClickOnARoomRowTogglesTheRoomAndSwapsTheArrows) {
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    Join(m, kSelf, "Alice", kMain, "moderator");
    Join(m, "bob@localhost/r", "Bob", kMain);
    // A fixed size, so the room row has space for its name label and the clicks land on it.
    panel.resize(400, 300);
    panel.show();
    QApplication::processEvents();
    auto* view = panel.ui().breakoutRoomsTreeView;
    const QModelIndex room = RoomRow(*panel.Proxy(), kMain);
    ASSERT_TRUE(room.isValid());
    ASSERT_TRUE(view->isExpanded(room));
    // Opens the live row, the widget the double-clicks below go to.
    emit view->entered(room);
    ASSERT_TRUE(view->isPersistentEditorOpen(room));
    const auto rows = view->viewport()->findChildren<RoomItemWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(1, rows.size());
    RoomItemWidget* row = rows.front();
    QApplication::processEvents();
    // The name label: no button under the pointer.
    QWidget* name = row->ui().labDisplayName;
    // In the label's own coordinates, as the clicks are sent to the label. They get to the tree
    // only if the label and the row let them through.
    const QPoint at = name->rect().center();
    // Keeping a plain index here is fine: folding changes the view, not the model. While the room
    // is unfolded the collapse arrow shows and the expand arrow is hidden, and the other way round
    // when it is folded.
    auto expectArrows = [&](bool expanded) {
        EXPECT_EQ(expanded, view->isExpanded(room));
        EXPECT_EQ(expanded, !row->ui().btnCollapse->isHidden());
        EXPECT_EQ(!expanded, !row->ui().btnExpand->isHidden());
    };

    QTest::mouseDClick(name, Qt::RightButton, {}, at);
    expectArrows(true);

    QTest::mouseDClick(name, Qt::LeftButton, {}, at);
    expectArrows(false);
    // A second double-click must undo the first, which also shows that the row still responds
    // after the tree has folded under it.
    QTest::mouseDClick(name, Qt::LeftButton, {}, at);
    expectArrows(true);
}

TEST_F(BreakoutRoomsPanelTest, ClearingWhileARowEditorIsOpenLeavesTheEditorReadingNothing) {
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    m.AddRoom("r1@breakout.localhost", "Side", false);
    Join(m, kSelf, "Alice", kMain, "moderator");
    Join(m, "bob@localhost/r", "Bob", kMain);
    panel.show();
    QApplication::processEvents();
    auto* view = panel.ui().breakoutRoomsTreeView;
    // Held as the rows and the delegate hold them.
    const QPersistentModelIndex bob(ParticipantRow(*panel.Proxy(), kMain, "bob@localhost/r"));
    emit view->entered(bob);
    auto editors = view->viewport()->findChildren<ParticipantItemWidget*>();
    ASSERT_EQ(1u, editors.size());
    // A stand-alone row bound to the same participant, like the editor, outlives the rows.
    ParticipantItemWidget kept;
    kept.SetIndex(bob, view);
    // Persistent like bob, so the model turns it invalid when the room goes; a plain index would
    // keep pointing at data that is gone.
    const QPersistentModelIndex room(bob.parent());
    RoomItemWidget keptRoom;
    keptRoom.SetIndex(room, view);

    // Removes every room and participant while three kinds of holder still refer to them: the
    // tree's editor, the lone participant row and the lone room row.
    m.ClearEverything();
    kept.SetIndex(bob, view);  // stale index: nothing to read, under the address sanitizer too
    keptRoom.SetIndex(room, view);
    // Searched for again instead of using the earlier list, since clearing may have destroyed the
    // editor found there.
    for (auto* editor : view->viewport()->findChildren<ParticipantItemWidget*>()) editor->SetIndex(bob, view);
    kept.resize(kept.width() + 10, kept.height());  // re-reads its own index on the next turn
    QApplication::processEvents();
    // Forces a paint of the emptied panel, so drawing is tried without rows as well.
    panel.grab();
    EXPECT_EQ("", kept.ui().labUserDisplayName->text().toStdString());
    EXPECT_EQ("", keptRoom.ui().labDisplayName->text().toStdString());
    EXPECT_EQ(0, panel.Proxy()->rowCount());
    EXPECT_EQ(0, panel.BreakoutRoomsCount());
}

TEST_F(BreakoutRoomsPanelTest, DragDataFromAnotherProgramIsRefused) {
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    m.AddRoom("r1@breakout.localhost", "Side", false);
    Join(m, "bob@localhost/r", "Bob", kMain);
    panel.show();
    QApplication::processEvents();
    auto* view = panel.ui().breakoutRoomsTreeView;
    // Carries the same three formats as a row's own drag, with a participant and a room that
    // exist. What differs is the origin: no drag was started in this process, so the events have
    // no source widget.
    QMimeData data;
    data.setData(kParticipantNameMime, "Bob");
    data.setData(kParticipantJidMime, "bob@localhost/r");
    data.setData(kRoomJidMime, kMain);
    // The middle of another room's row, where dropping Bob would mean a real move.
    const QPoint target = view->visualRect(RoomRow(*panel.Proxy(), "r1@breakout.localhost")).center();
    QDragEnterEvent enter(target, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDragMoveEvent move(target, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    EXPECT_FALSE(move.isAccepted());
    // Sent although the enter and move events were refused, so the drop handler has to refuse by
    // itself and cannot lean on the earlier answers.
    QDropEvent drop(target, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    // The refusal has to leave the model alone too: Bob is still in the main room.
    EXPECT_EQ(kMain, m.participants["bob@localhost/r"]->roomJid);
}

// ---- Panel ----

TEST_F(BreakoutRoomsPanelTest, PanelTitleAndButtonTexts) {
    BreakoutRoomsWidget panel;
    EXPECT_EQ("Participants", panel.ui().labTitle->text());
    EXPECT_EQ("+ Add Breakout Room", panel.ui().btnAddRoom->text());
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
}

// Runs each TEST_P below once per limit given at the instantiation.
class BreakoutRoomsLimit : public BreakoutRoomsPanelTest, public ::testing::WithParamInterface<int> {};

TEST_P(BreakoutRoomsLimit, AddButtonDisablesAtTheLimitAndComesBackAfterARemoval) {
    const int limit = GetParam();
    // Replaces the fixture's 20 before the panel is built.
    ZumiRuntimeSettings::Instance().maxBreakoutRoomsCount = limit;
    BreakoutRoomsWidget panel;
    BreakoutRoomsTreeModel& m = *panel.Model();
    m.AddRoom(kMain, "", true);
    // The main room does not count towards the limit.
    EXPECT_EQ(0, panel.BreakoutRoomsCount());
    // The button must be enabled before each addition and may go off only after the last. With a
    // limit of 2 it is enabled at counts 0 and 1 and disabled at 2.
    for (int i = 1; i <= limit; ++i) {
        EXPECT_TRUE(panel.ui().btnAddRoom->isEnabled()) << i;
        m.AddRoom("r" + std::to_string(i) + "@breakout.localhost", "Breakout room #" + std::to_string(i), false);
        EXPECT_EQ(i, panel.BreakoutRoomsCount());
    }
    EXPECT_FALSE(panel.ui().btnAddRoom->isEnabled());
    // A click that arrives anyway changes nothing but the button.
    QMetaObject::invokeMethod(&panel, "p_OnBtnAddRoom");
    EXPECT_EQ(limit, panel.BreakoutRoomsCount());
    EXPECT_FALSE(panel.ui().btnAddRoom->isEnabled());
    // One free place is enough: with a limit of 20, falling to 19 enables the button again.
    m.RemoveRoom("r1@breakout.localhost");
    EXPECT_EQ(limit - 1, panel.BreakoutRoomsCount());
    EXPECT_TRUE(panel.ui().btnAddRoom->isEnabled());
    // Starts at 2, as r1 has been removed already.
    for (int i = 2; i <= limit; ++i) m.RemoveRoom("r" + std::to_string(i) + "@breakout.localhost");
    EXPECT_EQ(0, panel.BreakoutRoomsCount());
    EXPECT_TRUE(panel.ui().btnAddRoom->isEnabled());
    // Clearing resets the count and leaves the button alone.
    m.AddRoom("r9@breakout.localhost", "x", false);
    m.ClearEverything();
    EXPECT_EQ(0, panel.BreakoutRoomsCount());
}

TEST_P(BreakoutRoomsLimit, ClicksOfANonModeratorSendNothingAndCountNothing) {
    ZumiRuntimeSettings::Instance().maxBreakoutRoomsCount = GetParam();
    BreakoutRoomsWidget panel;
    panel.Model()->AddRoom(kMain, "", true);
    // Nobody has joined, so the model knows no moderator role for Alice. Two clicks more than the
    // limit are made: had they been counted, a limit of 2 would be reached within the 4 clicks and
    // the button would go off.
    for (int i = 0; i < GetParam() + 2; ++i) QTest::mouseClick(panel.ui().btnAddRoom, Qt::LeftButton);
    EXPECT_EQ(0, panel.BreakoutRoomsCount());
    EXPECT_TRUE(panel.ui().btnAddRoom->isEnabled());
}

// 20 is the value the fixture sets anyway; 2 shows that the panel follows the setting and not a
// fixed number.
INSTANTIATE_TEST_SUITE_P(Limits, BreakoutRoomsLimit, ::testing::Values(2, 20));

TEST_F(BreakoutRoomsPanelTest, AddedNotificationNeverLowersACountAhead) {
    BreakoutRoomsWidget panel;
    // Called by hand here in place of the core. The count it is given includes the main room, so 3
    // means 2 breakout rooms.
    BreakoutRoomsCountActivityObserver observer(&panel);
    // Two clicks counted ahead of the core's answers; the first answer keeps 2.
    observer.OnRoomsCountChanged(3, true);
    EXPECT_EQ(2, panel.BreakoutRoomsCount());
    // Taken alone this would mean 2 - 1 = 1, but an added room may only raise the count, so the 2
    // stays.
    observer.OnRoomsCountChanged(2, true);
    EXPECT_EQ(2, panel.BreakoutRoomsCount());
    // The same number reported for a removal is taken as it is, and the count drops to 1.
    observer.OnRoomsCountChanged(2, false);
    EXPECT_EQ(1, panel.BreakoutRoomsCount());
}

}  // namespace breakout_panel_test
