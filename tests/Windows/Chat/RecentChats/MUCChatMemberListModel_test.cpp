// A room's member list: one row per member, names and presence from the address book, and the
// owner questions.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class MemberListTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        // The default user domain follows the XMPP domain only while nobody is signed in: read
        // before signing in, or a domain an earlier test of the process left would stay.
        ASSERT_EQ(GetDefaultUserDomain(), "localhost");
        // Signing in comes before the model is built, since the model answers questions about the
        // user's own membership.
        UID::SetMyself(UID("alice", "localhost", "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
        // An empty first name checks that the last name then stands alone, without a leading
        // space.
        book->AddContactLocal("lastonly", GetDefaultUserDomain(), "", "Lane", "", true);
        model = std::make_unique<MUCChatMemberListModel>(UIDBare("team_chat", GetDefaultConferenceDomain()));
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, model.get());
    }
    void TearDown() override {
        // The model goes before the address book is taken away. Signing out afterwards lets the
        // domain check in the next SetUp hold.
        model.reset();
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
    std::string Name(int row) { return model->index(row, 0).data().toString().toStdString(); }

    std::shared_ptr<CAddressBookModel> book;
    std::unique_ptr<MUCChatMemberListModel> model;
};

TEST_F(MemberListTest, MembersAreListedOnceWithNamesAndStatus) {
    EXPECT_EQ(model->GetDefaultTitle(), "Empty Group Chat");
    // Five entries with "bob" twice give four rows, in the order of first appearance. The last two
    // accounts are not in the address book, so their account names are shown.
    model->SetParticipants({U("bob"), U("lastonly"), U("stranger"), U("phonebridge"), U("bob")});
    EXPECT_TRUE(model->IsLoaded());
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(Name(0), "Bob Stone");
    EXPECT_EQ(Name(1), "Lane");
    EXPECT_EQ(Name(2), "stranger");
    EXPECT_EQ(Name(3), "phonebridge");
    // No status was set for this member; the model gives it 7 by itself.
    EXPECT_EQ(model->GetMember(U("phonebridge"))->status, 7);
    EXPECT_EQ(model->GetDefaultTitle(), "Unnamed Group Chat");

    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    // Adding a member who is already listed must not signal a new row.
    model->AddMember(U("bob"));
    EXPECT_EQ(inserted.count(), 0);
    // The search ignores case and matches part of a name, including an account name that stands in
    // for a missing contact.
    EXPECT_TRUE(model->MatchesSearch("STONE"));
    EXPECT_TRUE(model->MatchesSearch("strang"));
    EXPECT_FALSE(model->MatchesSearch("nobody"));

    model->SetParticipants({});
    EXPECT_EQ(model->rowCount(), 0);
    // An empty list still counts as loaded, which tells a room without members from one whose list
    // has not come yet.
    EXPECT_TRUE(model->IsLoaded());
}

TEST_F(MemberListTest, SoleOwnerOnlyWhenNoOtherMemberOwns) {
    model->SetParticipants({U("alice"), U("bob")});
    // Affiliation 3 is the one that owns: 3 against 2 is a sole owner, 3 against 3 shares the
    // room, and with 2 or 0 the user owns nothing, whatever bob has.
    const struct {
        int mine, bobs;
        bool sole;
    } cases[] = {{3, 2, true}, {3, 3, false}, {2, 3, false}, {0, 0, false}};
    for (const auto& c : cases) {
        // Both affiliations are set in every round, so nothing carries over from the case before.
        model->SetMemberRoleAffiliation(U("alice"), 2, c.mine);
        model->SetMemberRoleAffiliation(U("bob"), 2, c.bobs);
        EXPECT_EQ(model->GetMyAffiliation(), c.mine);
        EXPECT_EQ(model->IsSoleOwner(), c.sole);
    }
}

}  // namespace
