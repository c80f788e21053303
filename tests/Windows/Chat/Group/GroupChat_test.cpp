// The group chat window offscreen with recording room requests: the info menu and controls
// by state and affiliation, leaving, renaming, invitations by drop, sending, the member list's
// order and menus, and the group chat limit levels.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <regex>

#include "ApplicationLayer/AddressBook/CAddressBookDirectory.h"
#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChatLimit.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/ConversationActions.h"
#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/Chat/ChatViewPlace.h"

namespace {

// One recorded request. The meaning of a and b depends on the kind: text and id for "send", the
// account for "invite", the new name for "rename"; unused ones stay empty so that whole records
// can be compared.
struct RoomCall {
    std::string kind, room, a, b;
    bool operator==(const RoomCall&) const = default;
};
// Lets GoogleTest print a readable record when two lists differ, for example invite(team,bob,).
std::ostream& operator<<(std::ostream& out, const RoomCall& c) {
    return out << c.kind << "(" << c.room << "," << c.a << "," << c.b << ")";
}

// Replaces the room requests with callbacks that append to a list, so a test acts on the window
// and then compares the list with what it expects. Nothing reaches a server, and no room answers:
// what a room would send back, a test must feed in itself.
class GroupChatTest : public QtTest {
protected:
    void SetUp() override {
        // Set before the identity, because the next line builds that from the default user domain.
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("me", GetDefaultUserDomain(), "desk"));
        me = U("me");
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        // Starts from an empty set and not from the defaults, so a request without a callback here
        // does no real work. A test that needs more, such as removing a member, adds it to a copy
        // of these.
        GroupRoomCalls calls;
        calls.sendMessage = [this](const std::string& room, const std::string& text, const std::string& id,
                                   const XMPP::ChatMessageMarkup&) { sent.push_back({"send", room, text, id}); };
        calls.invite = [this](const std::string& room, const std::string& who) { sent.push_back({"invite", room, who, ""}); };
        calls.rename = [this](const std::string& room, const std::string& name) { sent.push_back({"rename", room, name, ""}); };
        calls.quit = [this](const std::string& room) { sent.push_back({"quit", room, "", ""}); };
        calls.destroy = [this](const std::string& room) { sent.push_back({"destroy", room, "", ""}); };
        // This callback and the next read the fixture's fields when they are called, so a test can
        // change former or hidden after SetUp and the window sees the new value.
        calls.archivedMembers = [this](const std::string&) { return former; };
        calls.isHidden = [this](const std::string&) { return hidden; };
        GroupRoomCalls::Set(calls);
    }
    void TearDown() override {
        // The callbacks hold this fixture's address; the defaults must be back before the object
        // goes, or a later call would write into a dead list.
        GroupRoomCalls::Set(GroupRoomCalls::Defaults());
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
    // The address ends in "_chat", yet the records name the room "team": the requests carry the
    // name without that ending.
    static UIDBare Room() { return UIDBare("team_chat", GetDefaultConferenceDomain()); }

    // A window of room "team" where the user and the given members hold their affiliations.
    template <class Chat = GroupChat>
    std::unique_ptr<Chat> Open(int ownAffiliation, GroupChat::GroupChatUIState state = GroupChat::Member,
                               std::vector<std::pair<std::string, int>> others = {}) {
        // Affiliations are plain numbers here: 3 is an owner, 4 an administrator, 2 a member and 0
        // none. They do not rank by value, so an owner with 3 stands above an administrator with
        // 4.
        auto chat = std::make_unique<Chat>(Room());
        MUCChatMemberListModel* members = chat->MemberModel();
        members->AddMember(me);
        members->SetMemberRoleAffiliation(me, 2, ownAffiliation);
        for (const auto& [account, affiliation] : others) {
            members->AddMember(U(account));
            members->SetMemberRoleAffiliation(U(account), 2, affiliation);
        }
        // The state comes last, so that the controls are worked out with the own affiliation
        // already in the member model.
        chat->SetGroupChatUIState(state);
        return chat;
    }

    // The confirmation box the window opened (after its deferred start), null when none.
    static QMessageBox* OpenBox(QWidget& window) {
        // The window opens its box from the event loop and not inside the action, so without this
        // pass there would be nothing to find yet.
        QCoreApplication::processEvents();
        const auto boxes = window.findChildren<QMessageBox*>();
        // A closed box may still be a child of the window, waiting to be deleted, so only a
        // visible one counts as open.
        for (QMessageBox* box : boxes)
            if (box->isVisible()) return box;
        return nullptr;
    }
    static void Click(QMessageBox* box, const char* name) {
        // An ASSERT in a helper ends the helper and not the test. A missing box is reported here,
        // and the caller goes on with its own checks.
        ASSERT_NE(box, nullptr);
        auto* button = box->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        // Pressing the button may bring up another box or close this one later on; the pass lets
        // that happen before the caller looks.
        QCoreApplication::processEvents();
    }

    static std::unique_ptr<QMimeData> Contact(const std::string& jid) {
        auto data = std::make_unique<QMimeData>();
        data->setData("zumi/contacts", "x");
        data->setData("zumi/contacts_uid", QByteArray::fromStdString(jid));
        // A dragged contact names its group too. A drop of a whole group carries this format
        // without the uid, so the handler has to look for the uid first or it would invite all of
        // the group.
        data->setData("zumi/contacts_group", "Friends");
        return data;
    }
    // Qt hands a drop only to the target of a running drag; the test calls the handler itself.
    struct DropChat : GroupChat {
        using GroupChat::GroupChat;
        using GroupChat::dropEvent;
    };
    // DropChat makes the handler callable from outside. The event keeps a pointer to the data, so
    // the data must live until the handler has returned.
    static void Drop(DropChat& chat, const QMimeData& data) {
        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        chat.dropEvent(&drop);
    }

    UIDBare me;
    std::shared_ptr<CAddressBookModel> book;
    std::vector<RoomCall> sent;
    std::set<std::string> former;
    bool hidden = false;
};

TEST_F(GroupChatTest, InfoMenuAndControlsFollowStateAffiliationAndArchive) {
    // These four entries come first in every state; the table lists what follows them.
    const QStringList base{"Notifications", "Media", "Files", "Links"};
    struct Case {
        GroupChat::GroupChatUIState state;
        int own;
        bool archived;
        QStringList extra;
        bool addButton, editName;
    };
    // While loading, even an owner (3) gets nothing more. As a member, 4 may add people but
    // neither rename nor delete, and 3 may do all three. A former member gets "Delete" whatever
    // the affiliation was, and the archive flag switches just the wording of its entry.
    const std::vector<Case> cases = {
        {GroupChat::Loading, 0, false, {}, false, false},
        {GroupChat::Loading, 3, true, {}, false, false},
        {GroupChat::Member, 0, false, {"Archive", "Leave Group"}, false, false},
        {GroupChat::Member, 2, true, {"Unarchive", "Leave Group"}, false, false},
        {GroupChat::Member, 4, false, {"Archive", "Leave Group"}, true, false},
        {GroupChat::Member, 3, false, {"Archive", "Leave Group", "Delete Group"}, true, true},
        {GroupChat::Member, 3, true, {"Unarchive", "Leave Group", "Delete Group"}, true, true},
        {GroupChat::FormerMember, 3, false, {"Archive", "Delete"}, false, false},
        {GroupChat::FormerMember, 2, true, {"Unarchive", "Delete"}, false, false},
        {GroupChat::FormerMember, 0, false, {"Archive", "Delete"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " own " << c.own << " archived " << c.archived);
        // Set before the window is made, because the window asks the callback for it.
        hidden = c.archived;
        auto chat = Open(c.own, c.state);
        EXPECT_EQ(base + c.extra, chat->InfoMenuTexts());
        // isHidden() and not isVisible(): the window is never shown, so isVisible() would be false
        // for every button, while isHidden() tells whether the button itself was hidden.
        EXPECT_EQ(c.addButton, !chat->AddParticipantButton()->isHidden());
        EXPECT_EQ(c.editName, !chat->EditNameButton()->isHidden());
        EXPECT_EQ(c.editName, chat->NameEditor()->isEnabled());
        EXPECT_EQ(c.state == GroupChat::Member, chat->InputBar()->isEnabled());
    }
}

TEST_F(GroupChatTest, ASoleOwnerMustHandOverWhileAnyoneElseLeavesAtOnce) {
    {
        auto chat = Open(3, GroupChat::Member, {{"bob", 2}});
        chat->p_OnActionLeaveGroup();
        Click(OpenBox(*chat), "btnCaution");
        // Confirming does not leave yet: with bob a plain member the user is the only owner, so a
        // second box follows and the user stays in the room.
        QMessageBox* transfer = OpenBox(*chat);
        ASSERT_NE(transfer, nullptr);
        EXPECT_EQ("Transfer Ownership", transfer->windowTitle());
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(GroupChat::Member, chat->UIState());
        Click(transfer, "btnCancel");
    }
    {
        // Another owner: the user may go.
        former = {"me", "bob", "carol"};
        auto chat = Open(3, GroupChat::Member, {{"bob", 3}});
        chat->p_OnActionLeaveGroup();
        Click(OpenBox(*chat), "btnCaution");
        EXPECT_EQ((std::vector<RoomCall>{{"quit", "team", "", ""}}), sent);
        // No room answers in this test, so the window becomes a former member's on sending the
        // request and does not wait for an echo.
        EXPECT_EQ(GroupChat::FormerMember, chat->UIState());
        EXPECT_EQ("Former Participants ", chat->ParticipantHeaderLabel()->text());
        EXPECT_EQ("(3)", chat->ParticipantCountLabel()->text());
    }
    // The quit of the block above is still recorded; the check for an empty list below needs a
    // fresh start.
    sent.clear();
    {
        // Cancel sends nothing.
        auto chat = Open(2);
        chat->p_OnActionLeaveGroup();
        Click(OpenBox(*chat), "btnCancel");
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(GroupChat::Member, chat->UIState());
    }
}

// Deleting asks first: only the caution button destroys the room and tells the pane to drop
// the conversation; cancel sends nothing and keeps it.
TEST_F(GroupChatTest, DeletingTheGroupDestroysTheRoomOnlyWhenConfirmed) {
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        sent.clear();
        auto chat = Open(3, GroupChat::Member, {{"bob", 2}});
        int deleted = 0;
        // The signal is counted rather than noted as seen, so a second emission for one
        // confirmation would fail too.
        QObject::connect(chat.get(), &GroupChat::OnDeleteGroup, [&deleted] { ++deleted; });
        chat->p_OnActionDeleteGroup();
        QMessageBox* box = OpenBox(*chat);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ("Delete Group", box->windowTitle());
        EXPECT_EQ("Are you sure you want to delete this group? All the chat history will be removed", box->text());
        Click(box, confirm ? "btnCaution" : "btnCancel");
        const std::vector<RoomCall> expected =
            confirm ? std::vector<RoomCall>{{"destroy", "team", "", ""}} : std::vector<RoomCall>{};
        EXPECT_EQ(expected, sent);
        EXPECT_EQ(confirm ? 1 : 0, deleted);
    }
}

TEST_F(GroupChatTest, RenamingSendsOnlyRealChangesAndCutsLongNames) {
    auto chat = Open(3);
    // The first field says whether the room has a name at all; the end of the test sets it to
    // false for an unnamed room.
    chat->SetGroupChatInfo({true, "Team"});
    EXPECT_EQ("Team", chat->TitleButton()->text());
    QLineEdit* editor = chat->NameEditor();
    struct Case {
        QString typed;
        bool returnKey;
        std::vector<RoomCall> expected;
        QString after;
    };
    const std::string longName(100, 'x');
    // The rows run in this order on one editor and one window. No room confirms a rename, so the
    // stored name stays "Team", and a blank text with Return goes back to it even after "" was
    // sent. Spaces around the stored name are no change, so nothing is sent, but the typed text is
    // left as it is.
    const std::vector<Case> cases = {
        {"Team", false, {}, "Team"},
        {"  Team  ", false, {}, "  Team  "},
        {"", false, {{"rename", "team", "", ""}}, ""},
        {"", true, {}, "Team"},
        {"   ", true, {}, "Team"},
        {"Ops", true, {{"rename", "team", "Ops", ""}}, "Ops"},
        {QString(150, 'x'), false, {{"rename", "team", longName, ""}}, QString::fromStdString(longName)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        sent.clear();
        editor->setText(c.typed);
        // Return and the plain end of editing differ for an empty text: Return puts the stored
        // name back, the other path sends the empty name, which takes the name off the room.
        if (c.returnKey)
            QTest::keyClick(editor, Qt::Key_Return);
        else
            chat->p_GroupNameEditingDone();
        EXPECT_EQ(c.expected, sent);
        EXPECT_EQ(c.after, editor->text());
    }
    // An unnamed room: clearing sends nothing.
    sent.clear();
    chat->SetGroupChatInfo({false, ""});
    editor->setText("");
    chat->p_GroupNameEditingDone();
    EXPECT_TRUE(sent.empty());
}

TEST_F(GroupChatTest, ANameLongerThanTheEditorIsNotCutByLookingAtIt) {
    // Another client may name the room longer than the editor holds. The owner's editor shows
    // it cut; leaving the editor untouched must not rename the room to the cut text, and a cut
    // never sends half of a letter outside the Basic Multilingual Plane.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const std::string longStored(150, 'n');
    // 99 letters and the pair make 101 units, so a limit of 100 falls between the two halves. The
    // whole letter has to go, which leaves the 99 expected in the table.
    const std::string pairAtTheEdge = std::string(99, 'n') + emoji.toStdString();
    struct Case {
        const char* what;
        std::string stored;
        // An absent value differs from an empty one: with none the editor is not written to, so
        // any request would come from merely looking at the name.
        std::optional<QString> typed;  // none: the editor is left as it shows the stored name
        std::vector<RoomCall> expected;
    };
    const std::vector<Case> cases = {
        {"long stored name, left untouched", longStored, std::nullopt, {}},
        {"long stored name, a new name typed", longStored, QString("Ops"), {{"rename", "team", "Ops", ""}}},
        {"stored name ending in a pair at the edge, untouched", pairAtTheEdge, std::nullopt, {}},
        {"typed name ending in a pair at the edge", "Team", QString(99, 'x') + emoji,
         {{"rename", "team", std::string(99, 'x'), ""}}},
        {"short stored name, untouched", "Team", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chat = Open(3);
        chat->SetGroupChatInfo({true, c.stored});
        QLineEdit* editor = chat->NameEditor();
        if (c.typed) editor->setText(*c.typed);
        // Cleared after the text is set, so that just what leaving the editor causes is compared.
        sent.clear();
        // The editor loses the focus as when the user clicks elsewhere.
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        // Sent straight to the editor because the window is never shown and so cannot gain or lose
        // the real focus.
        QCoreApplication::sendEvent(editor, &out);
        EXPECT_EQ(c.expected, sent);
    }
}

TEST_F(GroupChatTest, DropsInviteDefaultDomainContactsOnlyAndOnlyWithTheRight) {
    book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
    book->AddContactLocal("eve", "other.org", "Eve", "", "", true);
    book->AddContactLocal("carol", GetDefaultUserDomain(), "Carol", "", "", true);
    book->AddGroup("Mixed", false);
    book->AddContactToGroup("bob", GetDefaultUserDomain(), "Mixed", false);
    book->AddContactToGroup("eve", "other.org", "Mixed", false);
    book->AddContactToGroup("carol", GetDefaultUserDomain(), "Mixed", false);
    auto group = std::make_unique<QMimeData>();
    // The group alone, without a uid: this is how a drag of a whole group differs from the one
    // that Contact() builds.
    group->setData("zumi/contacts_group", "Mixed");
    auto file = std::make_unique<QMimeData>();
    file->setUrls({QUrl::fromLocalFile("/tmp/none.txt")});
    struct Case {
        const char* what;
        int own;
        const QMimeData* data;
        std::vector<std::string> invited;
    };
    const auto local = Contact("bob@" + GetDefaultUserDomain());
    // The same account name on another domain. An invitation carries the account without its
    // domain, so letting this one through would invite the local bob, a different person.
    const auto foreign = Contact("bob@other.org");
    const std::vector<Case> cases = {
        {"default-domain contact", 4, local.get(), {"bob"}},
        {"contact of another domain", 3, foreign.get(), {}},
        {"group of mixed domains", 3, group.get(), {"bob", "carol"}},
        {"a file", 3, file.get(), {}},
        {"member without the right", 2, local.get(), {}},
        {"no affiliation", 0, group.get(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        auto chat = Open<DropChat>(c.own);
        Drop(*chat, *c.data);
        std::vector<RoomCall> expected;
        for (const auto& who : c.invited) expected.push_back({"invite", "team", who, ""});
        // The order in which the members of a group are invited is left open, so both lists are
        // sorted by account before they are compared.
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.a < b.a; });
        std::sort(sent.begin(), sent.end(), [](auto& a, auto& b) { return a.a < b.a; });
        EXPECT_EQ(expected, sent);
    }
}

TEST_F(GroupChatTest, TextGoesToTheRoomWithTheWindowsIdsAndRowsComeFromTheRoom) {
    auto chat = Open(2);
    chat->SendText("hello", {});
    chat->SendText("again", {});
    ASSERT_EQ(2u, sent.size());
    std::smatch m;
    // An id is "gc", six letters and a counter that starts at 0. The letters are captured to check
    // that the second id repeats them and differs just in its counter.
    ASSERT_TRUE(std::regex_match(sent[0].b, m, std::regex("gc([A-Za-z]{6})0")));
    EXPECT_EQ("gc" + m[1].str() + "1", sent[1].b);
    EXPECT_EQ("team", sent[0].room);
    // The row comes with the room's echo; an empty body adds none.
    ChatMessageListModel* model = chat->GetMessageModel();
    // Counted after both sends and before the first message is received, so the next check sees
    // the effect of the empty body alone.
    const int before = model->rowCount();
    chat->ReceiveMessage(U("bob"), "", "b0", QDateTime::currentDateTimeUtc(), nullptr);
    EXPECT_EQ(before, model->rowCount());
    chat->ReceiveMessage(U("bob"), "hi", "b1", QDateTime::currentDateTimeUtc(), nullptr);
    EXPECT_TRUE(model->IndexOfMessage(U("bob"), "b1").isValid());
    // A file message without an address has nothing to fetch, so it adds no row either.
    chat->ReceiveFileMessage(U("bob"), FileMessageData{}, "b2", QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(model->IndexOfMessage(U("bob"), "b2").isValid());
}

// What the room brings while the window is open is listed in the window's shared content at
// once, newest on top, each kind in its own list; rows that carry nothing shareable add nothing.
TEST_F(GroupChatTest, ReceivedLinksPicturesAndFilesJoinTheSharedContentLists) {
    auto chat = Open(2, GroupChat::Member, {{"bob", 2}});
    ConversationActions* actions = chat->Actions();
    ASSERT_NE(actions, nullptr);
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    // Reads the addresses from the top row down, so the result keeps the order of the list.
    const auto urls = [](ChatSharedContentModel* model) {
        std::vector<std::string> out;
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(model->index(row, 0).data(ChatSharedContentModel::UrlRole).toString().toStdString());
        return out;
    };
    // Controls: nothing shareable in these.
    chat->ReceiveMessage(U("bob"), "no link here", "c1", t0, nullptr);
    chat->ReceiveMessage(U("bob"), "", "c2", t0, nullptr);
    chat->ReceiveFileMessage(U("bob"), FileMessageData{}, "c3", t0);
    EXPECT_EQ(0, actions->LinksModel()->rowCount());
    EXPECT_EQ(0, actions->FilesModel()->rowCount());
    EXPECT_EQ(0, actions->MediaModel()->rowCount());

    chat->ReceiveMessage(U("bob"), "see https://a.example.com/x and https://b.example.com/y", "m1", t0.addSecs(1),
                         nullptr);
    chat->ReceiveImage(U("bob"), "https://files.example.com/p.png", "m2", t0.addSecs(2));
    FileMessageData file;
    file.url = "https://files.example.com/s.zip";
    file.fileName = "s.zip";
    file.fileType = "zip";
    file.fileSize = 2048;
    chat->ReceiveFileMessage(U("bob"), file, "m3", t0.addSecs(3));
    // The own message comes back as the room's echo, and is listed the same way.
    chat->ReceiveMessage(me, "mine: https://c.example.com/z", "m4", t0.addSecs(4), nullptr);

    // The links of one message share its time: their order among themselves is open.
    std::vector<std::string> links = urls(actions->LinksModel());
    ASSERT_EQ(3u, links.size());
    EXPECT_EQ("https://c.example.com/z", links[0]);
    // Sorted from the second entry on, which leaves the tested place of the newest link alone.
    std::sort(links.begin() + 1, links.end());
    EXPECT_EQ((std::vector<std::string>{"https://a.example.com/x", "https://b.example.com/y"}),
              std::vector<std::string>(links.begin() + 1, links.end()));
    EXPECT_EQ(std::vector<std::string>{"https://files.example.com/p.png"}, urls(actions->MediaModel()));
    ASSERT_EQ(std::vector<std::string>{"https://files.example.com/s.zip"}, urls(actions->FilesModel()));
    EXPECT_EQ("s.zip", actions->FilesModel()->index(0, 0).data(ChatSharedContentModel::FileNameRole).toString());
    // A second delivery of the same picture is listed once.
    chat->ReceiveImage(U("bob"), "https://files.example.com/p.png", "m2", t0.addSecs(2));
    EXPECT_EQ(1, actions->MediaModel()->rowCount());
}

// A received mention shows the member's name as this user knows it, not the sender's label;
// the range follows the new text. A message without mentions stays as it came.
TEST_F(GroupChatTest, ReceivedMentionsShowTheMembersLocalNames) {
    book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
    auto chat = Open(2, GroupChat::Member, {{"bob", 2}});
    EXPECT_TRUE(chat->DisplayBox()->Delegate()->showSenderNames) << "rows name their senders";
    // Taken from the member model rather than written out, so the test does not depend on how a
    // name is put together.
    const std::string name = chat->MemberModel()->GetMember(U("bob"))->GetDisplayName();
    ASSERT_FALSE(name.empty());
    const std::string bob = "bob@" + GetDefaultUserDomain();
    XMPP::ChatMessageMarkup styling;
    // The range is half open and counts from 0: in "hi @b, look" the sign @ is at 3 and the b at
    // 4, so the mention covers 3 up to but not including 5.
    styling.mentions.push_back({bob, 3, 5});
    chat->ReceiveMessage(U("carol"), "hi @b, look", "m1", QDateTime::currentDateTimeUtc(), &styling);
    chat->ReceiveMessage(U("carol"), "plain @b", "m2", QDateTime::currentDateTimeUtc(), nullptr);
    ChatMessageListModel* model = chat->GetMessageModel();
    const auto row = [&](const char* id) {
        // A row that is missing or of another kind gives a null pointer, which the ASSERT after
        // each lookup catches before the row is read.
        return model->IndexOfMessage(U("carol"), id).data(kChatRoleRow).value<std::shared_ptr<MessageFromRemoteData>>();
    };
    ASSERT_TRUE(row("m1"));
    EXPECT_EQ(row("m1")->body, "hi @" + name + ", look");
    ASSERT_EQ(row("m1")->mentions.size(), 1u);
    EXPECT_EQ(row("m1")->mentions[0].jid, bob);
    EXPECT_EQ(row("m1")->mentions[0].begin, 3);
    // The mention begins at 3, the @ takes one place, and the name follows. Its length is taken
    // from a QString because positions count UTF-16 units and not bytes; a name of nine letters
    // would end at 13.
    EXPECT_EQ(row("m1")->mentions[0].end, 4 + static_cast<int>(QString::fromStdString(name).size()));
    ASSERT_TRUE(row("m2"));
    EXPECT_EQ(row("m2")->body, "plain @b");
}

// An older page arriving while the user reads in the middle, or stands at the very top where
// the window asks for it, keeps the first message shown in place.
TEST_F(GroupChatTest, AnOlderPageKeepsTheMessageAtTheTopInPlace) {
    const int64_t t0 = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    // Builds count consecutive messages, one per minute by their number. page(40, 60) therefore
    // ends at message 99, just before page(100, 60) begins, and the two share no id.
    auto page = [&](int first, int count) {
        resultChatMessageList_t records;
        for (int i = first; i < first + count; ++i) {
            ResultChatMessage r;
            // i % 4 adds 0, 30, 60 or 90 letters, so rows can differ in height. With equal rows, a
            // place kept by a wrong estimate of the height could go unnoticed.
            r.Body = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 4) * 30, 'x');
            r.Direction = 1;
            r.SenderZumiId = i % 2 ? "bob" : "carol";
            r.UTCTime = t0 + i * 60000LL;
            r.SenderMessageId = "g" + std::to_string(i);
            r.ServerAcked = true;
            records.push_back(r);
        }
        return records;
    };
    for (const ChatViewStart start : {ChatViewStart::Middle, ChatViewStart::Top}) {
        SCOPED_TRACE(ChatViewStartName(start));
        auto chat = Open(2);
        chat->resize(700, 600);
        chat->show();
        // The slot is called by its name through the meta-object, so the type inside Q_ARG must be
        // spelled as in the slot's declaration, or the call does not take place.
        QMetaObject::invokeMethod(chat.get(), "p_InsertHistoryMessages",
                                  Q_ARG(resultChatMessageList_t, page(100, 60)));
        QCoreApplication::processEvents();
        // The content has to be much taller than the window, or the middle and the top would
        // hardly differ and nothing could shift.
        ASSERT_GT(chat->DisplayBox()->verticalScrollBar()->maximum(), 400);
        const auto [before, after] = TopAroundOlderPage(*chat->DisplayBox(), start, [&] {
            QMetaObject::invokeMethod(chat.get(), "p_InsertHistoryMessages",
                                      Q_ARG(resultChatMessageList_t, page(40, 60)));
        });
        // Without a first message both sides would be empty and equal, and the comparison would
        // prove nothing.
        ASSERT_FALSE(before.first.empty());
        EXPECT_EQ(before, after);
        // Shows that the older page really arrived; if it had been dropped, the place would have
        // been kept trivially.
        EXPECT_TRUE(chat->GetMessageModel()->IndexOfMessage("g40").isValid());
    }
}

TEST_F(GroupChatTest, TheTitleShowsAmpersandsOfTheNameAndTakesNoShortcutFromThem) {
    // The title is a button: an ampersand in a room's name, which any member may set, would
    // mark a mnemonic (drawn as an underline, the ampersand gone) and give the header a key.
    const auto drawn = [](const QString& text) {  // what the style draws of a button's text
        QString shown = text;
        // A doubled ampersand is parked as character 1 while the single ones, the mnemonic marks,
        // are removed, and then comes back as one. "Tom && Jerry" reads "Tom & Jerry"; the name
        // "R&&D" must be stored with four ampersands to read the same.
        return shown.replace("&&", QString(QChar(1))).remove('&').replace(QChar(1), '&');
    };
    for (const char* name : {"&Leave", "Tom & Jerry", "R&&D", "Team"}) {
        SCOPED_TRACE(name);
        auto chat = Open(2);
        chat->SetGroupChatInfo({true, name});
        EXPECT_EQ(name, drawn(chat->TitleButton()->text()).toStdString());
        // A button takes its shortcut from a mnemonic in its text: "&Leave" set without doubling
        // would give it Alt+L.
        EXPECT_TRUE(chat->TitleButton()->shortcut().isEmpty());
    }
}

TEST_F(GroupChatTest, ParticipantCountFollowsTheMembersAndTheUnnamedTitleTheModel) {
    // Made without Open(), which would add the user as the first member; this test needs the empty
    // list.
    auto chat = std::make_unique<GroupChat>(Room());
    EXPECT_EQ("(0)", chat->ParticipantCountLabel()->text());
    EXPECT_EQ("Empty Group Chat", chat->TitleButton()->text());
    chat->MemberModel()->AddMember(U("bob"));
    chat->MemberModel()->AddMember(U("carol"));
    EXPECT_EQ("(2)", chat->ParticipantCountLabel()->text());
    // No name was ever set, so the title depends on the count alone: "Empty" with nobody in the
    // list, "Unnamed" once there are members.
    EXPECT_EQ("Unnamed Group Chat", chat->TitleButton()->text());
    chat->MemberModel()->RemoveMember(U("bob"));
    EXPECT_EQ("(1)", chat->ParticipantCountLabel()->text());
}

TEST(GroupChatLimit, LevelsNearAndAtTheLimit) {
    struct Case {
        int count, limit;
        GroupChatLimitLevel level;
    };
    // In these rows Near begins at nine tenths of the limit, rounded down: 48 gives 43, 30 gives
    // 27 and 5 gives 4. Hard begins at the limit itself and also holds above it, as with 50 of 48.
    const std::vector<Case> cases = {
        {42, 48, GroupChatLimitLevel::Below}, {43, 48, GroupChatLimitLevel::Near}, {47, 48, GroupChatLimitLevel::Near},
        {48, 48, GroupChatLimitLevel::Hard},  {50, 48, GroupChatLimitLevel::Hard}, {26, 30, GroupChatLimitLevel::Below},
        {27, 30, GroupChatLimitLevel::Near},  {3, 5, GroupChatLimitLevel::Below},  {4, 5, GroupChatLimitLevel::Near},
        {5, 5, GroupChatLimitLevel::Hard},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.level, GroupChatLimitLevelOf(c.count, c.limit)) << c.count << " of " << c.limit;
}

class GroupMemberListTest : public GroupChatTest {};

TEST_F(GroupMemberListTest, MenuEntriesByOwnAndMemberAffiliation) {
    auto texts = [](int own, int member, bool visit) {
        QStringList out;
        for (const auto& e : MemberMenuEntries(own, member, visit)) out << e.text;
        return out;
    };
    struct Case {
        int own, member;
        bool visit;
        QStringList expected;
    };
    // An owner (3) may change anyone, other owners included. An administrator (4) may only remove
    // plain members and gets no entries for equals or owners. With the visit flag the owner's
    // entries give way to a direct message.
    const std::vector<Case> cases = {
        {3, 2, false, {"Make Group Owner", "Make Group Admin", "Remove from Group"}},
        {3, 4, false, {"Make Group Owner", "Remove as Admin"}},
        {3, 3, false, {"Remove as Owner"}},
        {4, 2, false, {"Remove from Group"}},
        {4, 4, false, {}},
        {4, 3, false, {}},
        {2, 2, false, {}},
        {0, 2, false, {}},
        {3, 2, true, {"Direct Message"}},
        {4, 2, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, texts(c.own, c.member, c.visit)) << c.own << "/" << c.member << "/" << c.visit;
    // The confirmation's name slot is marked for the escaped name.
    EXPECT_TRUE(MemberMenuEntries(3, 2, false)[0].confirmation.contains("<b>%1%</b>"));
}

TEST_F(GroupMemberListTest, SortsInvitedLastThenByWeightPresenceAndNameAndHidesStatusFive) {
    MUCChatMemberListModel members(Room());
    CMUCMemberListSortFilterModel proxy;
    proxy.setSourceModel(&members);
    // Members are added first and given their affiliation, status and flag afterwards, so the
    // proxy has to sort again with each change.
    proxy.setDynamicSortFilter(true);
    proxy.sort(0);
    // Watches the proxy from before the first row and aborts when its signals and its contents
    // disagree. It is a child of the proxy and is deleted with it.
    new QAbstractItemModelTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal, &proxy);
    struct Row {
        const char* account;
        int affiliation, status;
        bool invited;
    };
    const std::vector<Row> rows = {
        {"zed", 2, 1, false},  {"amy", 2, 0, false},   {"Bea", 2, 1, false},   {"owen", 3, 0, false},
        {"ann", 4, 1, false},  {"ivy", 3, 1, true},    {"gone", 3, 5, false},  {"carl", 0, 1, false},
    };
    for (const Row& r : rows) {
        members.AddMember(U(r.account));
        members.SetMemberRoleAffiliation(U(r.account), 2, r.affiliation);
        members.SetMemberStatus(U(r.account), r.status);
        members.SetMemberOccupantFlag(U(r.account), r.invited);
    }
    QStringList order;
    for (int i = 0; i < proxy.rowCount(); ++i) order << proxy.index(i, 0).data().toString();
    // Eight members go in and seven come out: gone has status 5. owen (3) leads although absent,
    // then ann (4); among the plain members bea and zed are present and come before amy; carl has
    // no affiliation. ivy is an owner but invited, so she is last. "Bea" appears as "bea" because
    // the account is in lower case.
    EXPECT_EQ((QStringList{"owen", "ann", "bea", "zed", "amy", "carl", "ivy"}), order);
}

TEST_F(GroupMemberListTest, NoMenuOnTheOwnRowOrEmptySpace) {
    auto chat = Open(3, GroupChat::Member, {{"bob", 2}});
    chat->resize(800, 600);
    // Shown so that the list is laid out; visualRect() below needs real rows to aim at.
    chat->show();
    QCoreApplication::processEvents();
    MUCMemeberListView* view = chat->MemberList();
    // With two members in the room, any row that is not "me" must be bob's. Starting at -1 lets
    // the checks below tell a row that was not found.
    int ownRow = -1, bobRow = -1;
    for (int i = 0; i < view->model()->rowCount(); ++i)
        (view->model()->index(i, 0).data().toString() == "me" ? ownRow : bobRow) = i;
    ASSERT_GE(ownRow, 0);
    ASSERT_GE(bobRow, 0);
    // The caller owns the menu that is returned, hence the unique_ptr; null means that no menu is
    // offered at this point.
    std::unique_ptr<QMenu> own(view->BuildContextMenu(view->visualRect(view->model()->index(ownRow, 0)).center()));
    EXPECT_EQ(nullptr, own);
    // Two pixels above the lower edge, far below the two rows of this room.
    std::unique_ptr<QMenu> empty(view->BuildContextMenu(QPoint(5, view->viewport()->height() - 2)));
    EXPECT_EQ(nullptr, empty);
    std::unique_ptr<QMenu> bob(view->BuildContextMenu(view->visualRect(view->model()->index(bobRow, 0)).center()));
    ASSERT_NE(nullptr, bob);
    // The three entries an owner has for a plain member.
    EXPECT_EQ(3, bob->actions().size());
}

// A member action asks first in a box drawn in the theme, naming the member as typed; only
// its action button acts, Escape and "Cancel" leave the room as it was.
TEST_F(GroupMemberListTest, MemberActionsAskInTheThemeAndOnlyTheActionButtonActs) {
    // Remembers the theme before switching and puts it back in its destructor, so it is restored
    // even when an ASSERT leaves the test early.
    struct Theme {
        std::string before = UIThemeName();
        Theme() { SetUIThemeName("darkBlue"); }
        ~Theme() { SetUIThemeName(before); }
    } theme;
    book->AddContactLocal("bob", GetDefaultUserDomain(), "<Bo>", "Stone", "", true);
    // Works on a copy of the fixture's callbacks, so the recording of the other requests stays in
    // place beside the two added here.
    GroupRoomCalls calls = GroupRoomCalls::Get();
    calls.remove = [this](const std::string& room, const std::string& who) { sent.push_back({"remove", room, who, ""}); };
    calls.setAffiliation = [this](const std::string& room, const std::string& who, int affiliation) {
        sent.push_back({"affiliation", room, who, std::to_string(affiliation)});
    };
    GroupRoomCalls::Set(calls);
    auto chat = Open(3, GroupChat::Member, {{"bob", 2}});
    chat->resize(800, 600);
    chat->show();
    QCoreApplication::processEvents();
    MUCMemeberListView* view = chat->MemberList();
    int bobRow = -1;
    for (int i = 0; i < view->model()->rowCount(); ++i)
        if (view->model()->index(i, 0).data().toString() != "me") bobRow = i;
    ASSERT_GE(bobRow, 0);
    // Opens the entry of bob's menu and gives the box it brings.
    const auto ask = [&](const QString& entry) -> QMessageBox* {
        // Asked for anew each time, since every call builds a menu of its own. The menu lives
        // until OpenBox() has run the events that bring up the box.
        std::unique_ptr<QMenu> menu(view->BuildContextMenu(view->visualRect(view->model()->index(bobRow, 0)).center()));
        if (!menu) return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == entry) action->trigger();
        return OpenBox(*chat);
    };
    QMessageBox* box = ask("Remove from Group");
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("darkBlue", box->property("theme").toString());
    for (const char* name : {"btnCancel", "btnCaution"}) {
        auto* button = box->findChild<QPushButton*>(name);
        ASSERT_NE(nullptr, button) << name;
        EXPECT_EQ("darkBlue", button->property("theme").toString()) << name;
    }
    // The name itself looks like markup. Put in unescaped, "<Bo>" would be taken for a tag and
    // vanish from the question.
    EXPECT_TRUE(box->text().contains("&lt;Bo&gt; Stone")) << box->text().toStdString();
    QTest::keyClick(box, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(nullptr, OpenBox(*chat));
    Click(ask("Remove from Group"), "btnCancel");
    // Covers both ways out at once, Escape and the cancel button, since the list has not been
    // cleared in between.
    EXPECT_TRUE(sent.empty());
    Click(ask("Make Group Owner"), "btnCaution");
    EXPECT_EQ((std::vector<RoomCall>{{"affiliation", "team", "bob", "3"}}), sent);
}

// The row under the mouse (and a selected one) is lit in the theme's own colour; a row
// neither hovered nor selected is left as the list draws it.
TEST_F(GroupMemberListTest, TheHoveredRowIsLitInTheThemesColour) {
    // Restored by hand at the end. After the first change of theme the test uses EXPECT alone, so
    // a failed check cannot skip that line.
    const std::string before = UIThemeName();
    MUCChatMemberListModel members(Room());
    members.AddMember(U("bob"));
    CMUCMemberListSortFilterModel proxy;
    proxy.setSourceModel(&members);
    MUCMemeberListView view;
    view.setModel(&proxy);
    ASSERT_EQ(1, proxy.rowCount());
    const struct {
        const char* theme;
        QStyle::State state;
        QColor lit;
    } cases[] = {
        {"lightBlue", QStyle::State_MouseOver, QColor(234, 234, 234)},
        {"darkBlue", QStyle::State_MouseOver, QColor("#202020")},
        {"darkBlue", QStyle::State_Selected, QColor("#202020")},
        {"darkBlue", QStyle::State_None, QColor(Qt::magenta)},
    };
    for (const auto& c : cases) {
        SetUIThemeName(c.theme);
        QImage image(120, 25, QImage::Format_RGB32);
        // A colour that neither theme uses for the light: where it is still found, nothing was
        // painted, which is what the last case expects.
        image.fill(Qt::magenta);
        QStyleOptionViewItem option;
        // The row starts at x = 10, so the pixel read at x = 2 lies outside its rectangle, where a
        // delegate that fills just its own area would leave magenta. The one at x = 60 lies
        // inside.
        option.rect = QRect(10, 0, 110, 25);
        option.state = c.state;
        {
            // The painter has a block of its own so that it has ended before pixels are read from
            // the image.
            QPainter painter(&image);
            view.itemDelegate()->paint(&painter, option, proxy.index(0, 0));
        }
        // The light reaches back to the list's left edge.
        EXPECT_EQ(c.lit.rgb(), image.pixel(2, 12)) << c.theme << " " << int(c.state);
        EXPECT_EQ(c.lit.rgb(), image.pixel(60, 12)) << c.theme << " " << int(c.state);
    }
    SetUIThemeName(before);
}

TEST_F(GroupMemberListTest, RowsShowTheOwnersStarBoldRanksInvitedGreyAndTheAccountOfStrangers) {
    book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
    struct Case {
        const char* account;
        int affiliation;
        bool invited;
        bool star;
        QString style;
        QString tip;
    };
    // Bold marks owners and administrators, but an invitation outranks it: the fourth case is an
    // owner in italic grey who still has the star. A stranger's tip begins with the account, and
    // with affiliation 0 no role follows it.
    const std::vector<Case> cases = {
        {"bob", 3, false, true, "font-weight: bold;", "Owner"},
        {"bob", 4, false, false, "font-weight: bold;", "Administrator"},
        {"bob", 2, false, false, "", "Member"},
        {"bob", 3, true, true, "font-style: italic; color: lightgrey;", "Owner"},
        {"stranger", 2, false, false, "", "stranger\nMember"},
        {"stranger", 0, false, false, "", "stranger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.account << " " << c.affiliation << " " << c.invited);
        MUCMemberWidget row(U(c.account));
        row.m_affiliation = c.affiliation;
        row.m_invited = c.invited;
        // The two fields above are written directly, which updates nothing by itself, so star,
        // style and tool tip are checked after this call has refreshed the row.
        row.SetName("<b>x");
        EXPECT_EQ(c.star, !row.OwnerIcon()->isHidden());
        EXPECT_EQ(c.style, row.NameLabel()->styleSheet());
        // The role closes the tool tip (after the account of a member the book does not hold).
        EXPECT_TRUE(row.toolTip().endsWith(c.tip)) << row.toolTip().toStdString();
        // Names are shown as typed.
        EXPECT_EQ(Qt::PlainText, row.NameLabel()->textFormat());
        EXPECT_EQ("<b>x", row.NameLabel()->text());
    }
}

// A row for a member the address book does not hold asks the directory for his account
// information (once per row) while the session is up; a contact's row asks nothing, and
// without a session nobody is asked (the stranger stays out of the book).
TEST_F(GroupMemberListTest, RowsOfStrangersAskTheDirectoryForTheirNames) {
    // Notes whom it is asked about and answers at once that nothing was found, so the stranger
    // remains unknown for the whole test.
    struct Directory : CAddressBookDirectory {
        void RequestAccountInfo(const std::string& account, const std::string& server,
                                std::function<void(bool)> callback) override {
            asked.push_back(account + "@" + server);
            if (callback) callback(false);
        }
        std::vector<std::string> asked;
    };
    auto directory = std::make_shared<Directory>();
    book->SetDirectory(directory);
    book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
    const OwnStatusHooks saved = OwnStatusHooks::Get();
    bool connected = false;
    OwnStatusHooks hooks = saved;
    // Reads the local variable by reference, so the session can be switched on half-way. The saved
    // hooks must be back before that variable goes.
    hooks.sessionConnected = [&connected] { return connected; };
    OwnStatusHooks::Set(hooks);
    {
        MUCMemberWidget offline(U("stranger"));
        EXPECT_TRUE(directory->asked.empty());
        // The row has been built, yet it must not have put the account into the book.
        EXPECT_FALSE(book->IsContact("stranger", GetDefaultUserDomain(), true));
        connected = true;
        MUCMemberWidget contact(U("bob"));
        // Still empty with the session up: bob's row has no need to ask, and the offline
        // stranger's row does not catch up by itself.
        EXPECT_TRUE(directory->asked.empty());
        MUCMemberWidget stranger(U("stranger"));
        // The whole list is compared, so a second request for the same row, or one for bob, would
        // fail as well.
        EXPECT_EQ((std::vector<std::string>{"stranger@" + GetDefaultUserDomain()}), directory->asked);
    }
    // The rows are gone by now, and then hooks and directory are put back, so no row is left that
    // could ask through a hook or directory of this test.
    OwnStatusHooks::Set(saved);
    book->SetDirectory(nullptr);
}

}  // namespace
