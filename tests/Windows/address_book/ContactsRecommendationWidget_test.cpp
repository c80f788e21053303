// The recommendation row: without a usable row its buttons do nothing; Invite twice in quick
// succession sends one invitation while both clicks are reported.
#include "Windows/address_book/ContactsRecommendationWidget.h"

#include <QPushButton>
#include <QStandardItemModel>

#include "AddressBookUiTestSupport.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace {

using namespace abui_test;

// Replaces the analytics hook with one that records each event and its JSON as a single line, so a
// test can count and compare the reported clicks.
class RecommendationRow : public AddressBookUiTest {
protected:
    void SetUp() override {
        AddressBookUiTest::SetUp();
        ZumiUiSupport().sendAsyncAnalytics = [this](const std::string& event, const std::string& json) {
            clicks.push_back(event + " " + json);
        };
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it is cleared before the fixture goes away.
        ZumiUiSupport().sendAsyncAnalytics = nullptr;
        AddressBookUiTest::TearDown();
    }
    std::vector<std::string> clicks;
};

TEST_F(RecommendationRow, WithoutARowNothingHappens) {
    QStandardItemModel rows;
    rows.appendRow(new QStandardItem);  // no record behind it
    // The first round never sets an index. The second sets a valid index whose item carries no
    // contact, so both ways of lacking a usable row are covered.
    for (int bound = 0; bound < 2; ++bound) {
        ContactsRecommendationWidget w;
        if (bound) w.SetIndex(rows.index(0, 0));
        w.btnAdd->click();
        w.btnInvite->click();
    }
    EXPECT_TRUE(clicks.empty());
    EXPECT_TRUE(directory->Invites().empty());
    EXPECT_FALSE(model->HasGroup("New Contacts"));
}

TEST_F(RecommendationRow, TwoQuickInvitesSendOne) {
    auto carol = std::make_shared<contactInfo_t>();
    carol->account = "carol@example.org";
    carol->server = "example.org";
    QStandardItemModel rows;
    auto* item = new QStandardItem;
    item->setData(QVariant::fromValue(carol), ContactInfoRole);
    rows.appendRow(item);
    ContactsRecommendationWidget w;
    w.SetIndex(rows.index(0, 0));
    // Keeps the first invitation unfinished, so the second click arrives while it is still on its
    // way. Without this, the first could be done before the second click.
    directory->HoldInvites();
    w.btnInvite->click();
    w.btnInvite->click();
    ASSERT_TRUE(directory->WaitForInvites(1));
    directory->Release();
    directory->Drain();
    EXPECT_EQ(directory->Invites(), std::vector<std::string>{"carol@example.org WinAddressBookSearch"});
    EXPECT_EQ(clicks.size(), 2u);
    // The third click is reported with "added", and the contact's group exists as soon as the
    // click returns.
    w.btnAdd->click();
    EXPECT_TRUE(model->HasGroup("New Contacts"));
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[2], R"(client_ui_click {"button":"addbutton_searchresult","extra":"added"})");
}

}  // namespace
