// The "@" popup's filter and order over a room's members, its clicks, and the rewriting of
// received mention ranges into display names.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/MentionListAdditionalOptionsModel.h"
#include "Windows/Chat/chat_widget/MentionList.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class MentionListTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        // The default user domain follows the XMPP domain only while nobody is signed in: read
        // before signing in, or a domain an earlier test of the process left would stay.
        ASSERT_EQ(GetDefaultUserDomain(), "localhost");
        UID::SetMyself(UID("alice", "localhost", "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        const std::string d = GetDefaultUserDomain();
        for (auto [account, first, last] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"alice", "Alice", "Me"},
                 {"bob", "bob", "Stone"},
                 {"zed", "Zed", ""},
                 {"elodie", "Élodie", "Martin"},
                 {"ghost", "Ghost", ""},
                 {"carl", "Carl", "Lane"}})
            book->AddContactLocal(account, d, first, last, "", true);
        members = std::make_unique<MUCChatMemberListModel>(UIDBare("team_chat", GetDefaultConferenceDomain()));
        // The members go in unsorted, so a sorted result can only come from the proxy.
        members->SetParticipants({U("alice"), U("zed"), U("bob"), U("elodie"), U("ghost"), U("carl")});
        for (const char* a : {"alice", "zed", "bob", "elodie", "carl"}) members->SetMemberStatus(U(a), 1);
        // Status 5 is the offline case; the others have 1 and count as present.
        members->SetMemberStatus(U("ghost"), 5);
        // The rows pass through two layers: the options model puts the "all" entry on top of the
        // members, and the proxy then filters and sorts both together.
        options.setSourceModel(members.get());
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&options);
        // A sort filter proxy keeps the source order until sort is called once; dynamic sorting
        // only maintains an order already chosen.
        proxy.sort(0, Qt::AscendingOrder);
    }
    void TearDown() override {
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
    // The "all" entry carries no member under this role, so a null member is written as "[All]".
    std::vector<std::string> Shown() {
        std::vector<std::string> names;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            const QModelIndex index = proxy.index(row, 0);
            auto member = index.data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
            names.push_back(member ? member->GetDisplayName() : "[All]");
        }
        return names;
    }

    // Declared from source to view, so that destruction runs the other way: the proxy goes first,
    // then the options, the members and the book.
    std::shared_ptr<CAddressBookModel> book;
    std::unique_ptr<MUCChatMemberListModel> members;
    MentionListAdditionalOptionsModel options;
    MentionListSortFilterModel proxy;
};

TEST_F(MentionListTest, FilterKeepsOtherPresentMembersInNameOrderAfterAll) {
    // Names compare case-folded: "bob" comes before "Carl" although a plain comparison would put
    // small letters after "Zed", and "é" lies beyond "z", so Élodie is last. The "all" entry is
    // filtered by the text too: "l" keeps it, "x" and "ÉLO" drop it.
    const struct {
        const char* text;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"[All]", "bob Stone", "Carl Lane", "Zed", "Élodie Martin"}},  // by folded code units
        {"l", {"[All]", "Carl Lane", "Élodie Martin"}},
        {"x", {}},
        {"ÉLO", {"Élodie Martin"}},  // case folded beyond ASCII
        {"ghost", {}},               // offline
        {"alice", {}},               // the user's own row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        proxy.SetFilterText(c.text);
        // Makes the proxy filter and sort again, so the rows read next belong to this text.
        proxy.invalidate();
        EXPECT_EQ(Shown(), c.shown);
    }
}

TEST_F(MentionListTest, ClicksEmitTheChosenMemberOrAll) {
    MentionListView view;
    view.setModel(&proxy);
    view.resize(300, 127);
    view.show();
    // The view has to be shown and laid out before visualRect gives rectangles that can be
    // clicked.
    QApplication::processEvents();
    QSignalSpy member(&view, &MentionListView::onParticipantSelected);
    QSignalSpy all(&view, &MentionListView::onMentionAllSelected);
    QSignalSpy hidden(&view, &MentionListView::onHide);
    // No filter text is set, so row 0 is the "all" entry and row 1 is bob.
    const QRect allRow = view.visualRect(proxy.index(0, 0));
    const QRect bobRow = view.visualRect(proxy.index(1, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, bobRow.center());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, allRow.center());
    // A release without a press selects nothing.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, bobRow.center());
    // A click is a press and a release. The lone release on bob's row would make this count 2 if
    // releases alone were enough.
    ASSERT_EQ(member.count(), 1);
    EXPECT_EQ(member[0][0].value<std::string>(), "bob@" + GetDefaultUserDomain());
    EXPECT_EQ(member[0][1].value<std::string>(), "bob Stone");
    EXPECT_EQ(all.count(), 1);
    view.hide();
    EXPECT_EQ(hidden.count(), 1);
}

TEST_F(MentionListTest, ReceivedMentionsShowDisplayNamesAndBadRangesAreDropped) {
    // Names come from the room's member list, so an account outside the room stays unresolved.
    auto lookup = [this](const UIDBare& user) { return members->GetMember(user); };
    const std::string bob = "bob@" + GetDefaultUserDomain(), carl = "carl@" + GetDefaultUserDomain();
    const std::string nobody = "nobody@" + GetDefaultUserDomain();
    using M = XMPP::ReceivedMention;
    // Ranges are half-open and count UTF-16 units. In the first case "@b" at 3 to 5 becomes the
    // ten units of "@bob Stone", 3 to 13; the text grows by 8, so carl's start moves from 10 to
    // 18. Several mentions over one identical range mean everybody and become "@All", while ranges
    // that overlap only in part are all dropped. The emoji takes two units, so a start at 1 would
    // cut it in half and a start at 2 is right behind it.
    const struct {
        const char* name;
        std::string text;
        std::vector<M> in;
        std::string shown;
        std::vector<M> out;
    } cases[] = {
        {"two mentions, the first grows", "hi @b and @c!", {{bob, 3, 5}, {carl, 10, 12}}, "hi @bob Stone and @Carl Lane!",
         {{bob, 3, 13}, {carl, 18, 28}}},
        {"everybody over one range", "@All go", {{bob, 0, 4}, {carl, 0, 4}}, "@All go", {{bob, 0, 4}, {carl, 0, 4}}},
        {"everybody, longer text", "@everyone go", {{bob, 0, 9}, {carl, 0, 9}}, "@All go", {{bob, 0, 4}, {carl, 0, 4}}},
        {"an unknown member keeps its text", "@x @c", {{nobody, 0, 2}, {carl, 3, 5}}, "@x @Carl Lane",
         {{nobody, 0, 2}, {carl, 3, 13}}},
        {"negative start", "@c hi", {{carl, -1, 2}}, "@c hi", {}},
        {"reversed", "@c hi", {{carl, 2, 0}}, "@c hi", {}},
        {"empty", "@c hi", {{carl, 1, 1}}, "@c hi", {}},
        {"past the end", "@c", {{carl, 0, 3}}, "@c", {}},
        {"overlapping", "@bob @c", {{bob, 0, 4}, {carl, 2, 7}}, "@bob @c", {}},
        {"splits a surrogate pair", "\xF0\x9F\x98\x80@c", {{carl, 1, 4}}, "\xF0\x9F\x98\x80@c", {}},
        {"after a surrogate pair", "\xF0\x9F\x98\x80@c", {{carl, 2, 4}}, "\xF0\x9F\x98\x80@Carl Lane", {{carl, 2, 12}}},
        {"a bad one among good ones", "@b @c", {{bob, 0, 2}, {carl, 9, 12}}, "@bob Stone @c", {{bob, 0, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MentionDisplayText shown = ResolveMentionsForDisplay(lookup, c.text, c.in);
        // The type is 4 even when every mention was dropped.
        EXPECT_EQ(shown.type, 4);
        EXPECT_EQ(shown.text, c.shown);
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(shown.mentions.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(shown.mentions[i].jid, c.out[i].jid);
            EXPECT_EQ(shown.mentions[i].begin, c.out[i].begin);
            EXPECT_EQ(shown.mentions[i].end, c.out[i].end);
        }
    }
}

}  // namespace
