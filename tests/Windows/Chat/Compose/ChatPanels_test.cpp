// The reaction selector, the info rows, the mention extra row, message-id letters and group
// chat creation.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTest>

#include "Windows/Chat/MentionListAdditionalOptionsModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/InfoSectionActionItem.h"
#include "Windows/Chat/chat_widget/ReactionSelectorWidget.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {
// Exercises small chat widgets, a proxy model and several text helpers without a conversation
// around them. The table tests build a new widget for each row, send it mouse or key events and
// count its signals with spies. The proxy test changes a string list underneath and checks how row
// numbers shift. The helper tests need no fixture; group creation receives its room service as
// callbacks, so each row decides what the service answers and the test records the invitations.
class PanelsTest : public QtTest {};

// The cells follow the widget's current size, so resize the selector before asking. The index must
// be a real cell: -1 would become a huge subscript, which is why callers handle the margin
// themselves.
QPoint CellCentre(const ReactionSelectorWidget& w, int i) { return w.CellRects()[static_cast<size_t>(i)].center().toPoint(); }

TEST_F(PanelsTest, ReactionSelectorPressReleaseTable) {
    struct Row {
        const char* name;
        int pressCell;   // -1: the margin
        int releaseCell;
        Qt::MouseButton button;
        int emitted;     // index of the emitted emoji, -1 none
    };
    // An emoji is chosen only when the left button goes down and up on the same cell. Pressing
    // cell 1 and releasing on cell 4 emits nothing and leaves the selector open.
    const Row rows[] = {
        {"same cell", 2, 2, Qt::LeftButton, 2},
        {"other cell", 1, 4, Qt::LeftButton, -1},
        {"margin", -1, -1, Qt::LeftButton, -1},
        {"right button", 3, 3, Qt::RightButton, -1},
        {"current again", 0, 0, Qt::LeftButton, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReactionSelectorWidget selector;
        selector.SetCurrentReaction(QString::fromUtf8("\u2764\uFE0F"));
        selector.resize(selector.sizeHint());
        selector.show();
        QSignalSpy chosen(&selector, &ReactionSelectorWidget::reactionSelected);
        const QPoint press = row.pressCell < 0 ? QPoint(2, 2) : CellCentre(selector, row.pressCell);
        const QPoint release = row.releaseCell < 0 ? QPoint(2, 2) : CellCentre(selector, row.releaseCell);
        QTest::mousePress(&selector, row.button, {}, press);
        QTest::mouseRelease(&selector, row.button, {}, release);
        // This has to be an ASSERT, because the code below reads chosen[0] and must not run
        // without an emission.
        ASSERT_EQ(row.emitted < 0 ? 0 : 1, chosen.count());
        if (row.emitted >= 0) {
            EXPECT_EQ(selector.Emojis()[row.emitted], chosen[0][0].toString());
            EXPECT_FALSE(selector.isVisible());
        } else {
            EXPECT_TRUE(selector.isVisible());
        }
    }
}

TEST_F(PanelsTest, ReactionSelectorGeometryCurrentAndClosing) {
    ReactionSelectorWidget selector;
    EXPECT_EQ(QSize(302, 45), selector.sizeHint());
    EXPECT_EQ(7, selector.HoverMargin());
    selector.resize(selector.sizeHint());
    for (const QRectF& cell : selector.CellRects()) EXPECT_EQ(QSizeF(32, 41), cell.size());
    selector.SetCurrentReaction("not one of them");
    // Text that is not among the emojis leaves no cell marked as current.
    EXPECT_EQ(-1, selector.CurrentIndex());
    selector.SetCurrentReaction(QString::fromUtf8("\U0001F44D"));
    EXPECT_EQ(6, selector.CurrentIndex());
    selector.resize(20, 45);
    // With 20 pixels of width the cells shrink to a seventh of a pixel each, so their width stays
    // above zero.
    for (const QRectF& cell : selector.CellRects()) EXPECT_NEAR(1.0 / 7, cell.width(), 1e-9);

    selector.resize(selector.sizeHint());
    selector.show();
    QTest::keyClick(&selector, Qt::Key_A);
    EXPECT_TRUE(selector.isVisible());
    QTest::keyClick(&selector, Qt::Key_Escape);
    EXPECT_FALSE(selector.isVisible());

    QWidget other;
    other.resize(100, 100);
    other.show();
    ReactionSelectorWidget popup;
    popup.resize(popup.sizeHint());
    popup.move(500, 500);
    popup.show();
    // The popup stands at 500,500, away from the other window, so this click lands outside it and
    // must close it.
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(PanelsTest, InfoRowPressReleaseAndKeyTable) {
    struct Row {
        const char* name;
        InfoSectionActionItem::Mode mode;
        std::function<void(InfoSectionActionItem&)> act;
        // The two signals are counted apart. A click on a switch row emits both, a click on the
        // switch itself only toggles, and rows of the other modes do not toggle.
        int clicked, toggled;
    };
    auto click = [](InfoSectionActionItem& item) { QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(5, 5)); };
    const Row rows[] = {
        {"click", InfoSectionActionItem::Normal, click, 1, 0},
        {"switch row click", InfoSectionActionItem::CheckBox, click, 1, 1},
        {"press inside, release outside", InfoSectionActionItem::Normal,
         [](InfoSectionActionItem& item) {
             QTest::mousePress(&item, Qt::LeftButton, {}, QPoint(5, 5));
             // The row is 40 pixels high, so a release at 500 is far outside it. That cancels the
             // click and must also clear the pressed state, or the row would stay drawn as held
             // down.
             QTest::mouseRelease(&item, Qt::LeftButton, {}, QPoint(5, 500));
             EXPECT_FALSE(item.IsPressed());
         },
         0, 0},
        {"right button", InfoSectionActionItem::Normal,
         [](InfoSectionActionItem& item) { QTest::mouseClick(&item, Qt::RightButton, {}, QPoint(5, 5)); }, 0, 0},
        {"space", InfoSectionActionItem::CheckBox, [](InfoSectionActionItem& item) { QTest::keyClick(&item, Qt::Key_Space); }, 1, 1},
        {"return", InfoSectionActionItem::Arrow, [](InfoSectionActionItem& item) { QTest::keyClick(&item, Qt::Key_Return); }, 1, 0},
        {"enter", InfoSectionActionItem::Normal, [](InfoSectionActionItem& item) { QTest::keyClick(&item, Qt::Key_Enter); }, 1, 0},
        {"escape", InfoSectionActionItem::Normal, [](InfoSectionActionItem& item) { QTest::keyClick(&item, Qt::Key_Escape); }, 0, 0},
        {"the switch itself", InfoSectionActionItem::CheckBox,
         [](InfoSectionActionItem& item) { QTest::mouseClick(item.GetCheckBox(), Qt::LeftButton, {}, QPoint(4, 4)); }, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InfoSectionActionItem item("Notifications", row.mode);
        item.resize(300, 40);
        item.show();
        QSignalSpy clicked(&item, &InfoSectionActionItem::clicked);
        QSignalSpy toggled(&item, &InfoSectionActionItem::toggled);
        row.act(item);
        EXPECT_EQ(row.clicked, clicked.count());
        EXPECT_EQ(row.toggled, toggled.count());
        // Each mode creates only its own part, so both getters return null in the other modes and
        // their callers must check.
        EXPECT_EQ(row.mode == InfoSectionActionItem::CheckBox, item.GetCheckBox() != nullptr);
        EXPECT_EQ(row.mode == InfoSectionActionItem::Arrow, item.ArrowLabel() != nullptr);
    }
}

TEST_F(PanelsTest, MentionExtraRowStandsBeforeTheMembers) {
    MentionListAdditionalOptionsModel proxy;
    // The extra row exists even before a source model is set.
    EXPECT_EQ(1, proxy.rowCount());
    EXPECT_EQ(0, proxy.columnCount());
    QStringListModel members({"Ann", "Bob", "Cy"});
    proxy.setSourceModel(&members);
    // Watches the proxy from here on and aborts the test if a change breaks the rules of Qt's item
    // models, such as a row count that does not match the signals.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(4, proxy.rowCount());
    // The extra row has no display text; a view has to recognise it by MentionOptionRole.
    EXPECT_EQ(QVariant(), proxy.index(0, 0).data(Qt::DisplayRole));
    EXPECT_EQ(MentionAll, proxy.index(0, 0).data(MentionOptionRole).value<MentionAdditionalOptions>());
    EXPECT_EQ("Ann", proxy.index(1, 0).data().toString());
    // Source row n is proxy row n + 1, so Cy moves from 2 to 3. Row 0 has no source row and maps
    // back to an invalid index.
    EXPECT_EQ(3, proxy.mapFromSource(members.index(2, 0)).row());
    EXPECT_FALSE(proxy.mapToSource(proxy.index(0, 0)).isValid());
    QSignalSpy inserted(&proxy, &QAbstractItemModel::rowsInserted);
    members.insertRows(0, 2);
    ASSERT_EQ(1, inserted.count());
    // Source rows 0 and 1 are announced as 1 and 2, so new members go in below the extra row even
    // when inserted at the very top.
    EXPECT_EQ(1, inserted[0][1].toInt());
    EXPECT_EQ(2, inserted[0][2].toInt());
    EXPECT_EQ(MentionAll, proxy.index(0, 0).data(MentionOptionRole).value<MentionAdditionalOptions>());
    QSignalSpy removed(&proxy, &QAbstractItemModel::rowsRemoved);
    members.removeRows(3, 1);
    ASSERT_EQ(1, removed.count());
    // The source now has five rows. Removing its row 3 is announced as proxy row 4, and the four
    // rows left plus the extra one make 5.
    EXPECT_EQ(4, removed[0][1].toInt());
    EXPECT_EQ(5, proxy.rowCount());
    QStringListModel other({"Dee"});
    QSignalSpy reset(&proxy, &QAbstractItemModel::modelReset);
    proxy.setSourceModel(&other);
    EXPECT_EQ(1, reset.count());
    members.insertRows(0, 1);
    // The old source still changes, but the proxy must have let go of it: the count stays at the
    // one insertion seen before the switch.
    EXPECT_EQ(1, inserted.count());
    EXPECT_EQ(2, proxy.rowCount());
}

TEST(ChatTextHelpers, RandomLettersAreSixOfTheFiftyTwo) {
    // Gathers letters over all draws, so a generator that keeps returning a few of them fails even
    // though each result looks right.
    std::set<char> seen;
    for (int i = 0; i < 400; ++i) {
        const std::string letters = GenerateRandomLetters();
        ASSERT_EQ(6u, letters.size());
        for (char c : letters) {
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << letters;
            seen.insert(c);
        }
    }
    EXPECT_GT(seen.size(), 40u);  // 2400 draws miss a given letter with odds below 1e-19
}

// A room's name is its account name before the first "_chat"; its kind (4 a visit, 2 a group)
// reads the name before the last "_chat", so a name that itself holds "_chat" stays a group.
TEST(ChatTextHelpers, RoomNamesAndKindsFromTheirAddresses) {
    // For "x_visit_chat_chat" the two cuts differ: the name stops at the first "_chat" and is
    // "x_visit", while the kind is read from "x_visit_chat" and gives a group. "my_visits"
    // contains "_visit" but not at its end, and stays a group too.
    const struct {
        const char* account;
        const char* name;
        int kind;
    } cases[] = {
        {"team_chat", "team", 2},          {"a_chat_chat", "a", 2},           {"bob", "bob", 2},
        {"clinic1_visit_chat", "clinic1_visit", 4}, {"clinic1_visit", "clinic1_visit", 4},
        {"my_visits_chat", "my_visits", 2}, {"x_visit_chat_chat", "x_visit", 2},
    };
    for (const auto& c : cases) {
        const UID room(c.account, "conference.example.com", "");
        EXPECT_EQ(c.name, GetAccountNameWithoutChatSuffix(room)) << c.account;
        EXPECT_EQ(c.kind, GetGroupChatRoomKind(room)) << c.account;
    }
}

TEST(ChatTextHelpers, CreateGroupChatReusesInvitesAndStopsWithoutARoom) {
    const UIDBare ann("ann", "example.com"), bob("bob", "example.com"), existing("team_chat", "conf.example.com");
    struct Row {
        const char* name;
        std::vector<UIDBare> members;
        bool running;
        // A null id stands for no existing group with these members, which lets the creation go
        // on.
        UIDBare found;
        std::string created;
        std::vector<std::string> invites;
        bool nullResult;
    };
    // With no members or no running service the result is null, although createRoom would have
    // answered "r1". An existing group is returned without new invitations. A new room invites the
    // members in the order given and the own account last. An empty room name ends the creation
    // before anyone is invited.
    const Row rows[] = {
        {"no members", {}, true, {}, "r1", {}, true},
        {"service not running", {ann}, false, {}, "r1", {}, true},
        {"existing group", {bob, ann}, true, existing, "r1", {}, false},
        {"new room", {ann, bob}, true, {}, "r1", {"r1/ann@example.com", "r1/bob@example.com", "r1/me"}, false},
        {"no room name", {ann, bob}, true, {}, "", {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> invites;
        // The callbacks refer to this row and to the local list, which works because
        // CreateGroupChat runs them before it returns.
        GroupChatCreation with;
        with.running = [&] { return row.running; };
        with.findExisting = [&](const std::vector<UIDBare>&) { return row.found; };
        with.createRoom = [&](const std::string& name) {
            // Checks from inside the callback that the title reaches the service unchanged; rows
            // that stop earlier do not get here.
            EXPECT_EQ("Team", name);
            return row.created;
        };
        with.invite = [&](const std::string& room, const std::string& account) { invites.push_back(room + "/" + account); };
        with.ownAccount = [] { return std::string("me"); };
        with.roomId = [](const std::string& room) { return UIDBare(room + "_chat", "conf.example.com"); };
        const UIDBare result = CreateGroupChat(row.members, "Team", with);
        // Compared as a list, so the order of the invitations counts as well as their content.
        EXPECT_EQ(row.invites, invites);
        EXPECT_EQ(row.nullResult, result.IsNull());
        if (!row.found.IsNull()) {
            EXPECT_EQ(existing, result);
        }
    }
}

}  // namespace
