// The find-contact pane offscreen on a virtual clock, the directory answered by the test: the
// panel each outcome leads to, the result rows, and a refused addition.
#include "Windows/address_book/FindContactWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "AddressBookUiTestSupport.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatsHub.h"

namespace {

using namespace abui_test;
using namespace std::chrono_literals;

// Puts a find-contact pane through searches, invitations, additions and chats, with a directory
// whose replies the test sets before each step. Work is started on the pane directly or by a
// button, and the pane's own check slot is then invoked by name, either repeatedly through
// PollUntil or once at a chosen moment with Call. After that the tests read the panel, the labels
// and the model. Result rows are separate widgets built over indexes of the pane's model, so what
// one row changes is seen by a later row set to the same index.
class FindContactPane : public AddressBookUiTest {
protected:
    void Search(const std::string& text) { pane.p_StartSearch(text); }
    // A false result means the pane still stands on Searching, so callers assert on it before
    // reading a panel that has not settled.
    bool SearchEnds() {
        return PollUntil(&pane, "p_CheckSearchComplete", [this] { return pane.CurrentPanel() != FindContactWidget::Searching; });
    }
    // Keeps the model's order, so comparing with an expected list checks the order of the rows as
    // well as their names.
    std::vector<std::string> Rows() {
        std::vector<std::string> names;
        for (int r = 0; r < pane.Model()->rowCount(); ++r)
            names.push_back(CFindContactListModel::User(pane.Model()->index(r, 0))->user);
        return names;
    }

    // Built before SetUp runs and shared by a whole test, so the cases of a loop follow one
    // another on the same pane.
    FindContactWidget pane;
};

// Because the pane is reused, an empty row list after a case that had rows also shows that a new
// search clears the old results.
TEST_F(FindContactPane, Panels) {
    struct Case {
        const char* name;
        std::string text;
        SearchResults reply;
        bool disableInvite;
        int panel;
        // Compared for the NotFound panel alone; the other cases leave both false.
        bool inviteShown, warningShown;
        std::vector<std::string> rows;
    };
    // In "repeated names" the users a, b, a, "" and c give the rows a, b, c: the second "a" and
    // the empty name are dropped. Found({}) is a successful search without users and leads to
    // NotFound, while a default SearchResults counts as a failure.
    const std::vector<Case> cases = {
        {"users", "carol", Found({User("carol", "Carol"), User("carl")}), false, FindContactWidget::Results, false, false,
         {"carol", "carl"}},
        {"repeated names", "c", Found({User("a"), User("b"), User("a", "Again"), User(""), User("c")}), false,
         FindContactWidget::Results, false, false, {"a", "b", "c"}},
        {"nobody, e-mail", "new@example.org", Found({}), false, FindContactWidget::NotFound, true, false, {}},
        {"nobody, e-mail, invitations off", "new@example.org", Found({}), true, FindContactWidget::NotFound, false, false,
         {}},
        {"nobody, plain name", "newbie", Found({}), false, FindContactWidget::NotFound, false, true, {}},
        {"failure", "carol", SearchResults{}, false, FindContactWidget::Error, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, so the one with invitations off does not leak into the next.
        settings().disableInvite = c.disableInvite;
        directory->Answer(c.reply);
        Search(c.text);
        ASSERT_TRUE(SearchEnds());
        EXPECT_EQ(pane.CurrentPanel(), c.panel);
        EXPECT_EQ(Rows(), c.rows);
        if (c.panel == FindContactWidget::NotFound) {
            EXPECT_EQ(pane.labNotFoundMsg->text().toStdString(), c.text + " was not found.");
            EXPECT_EQ(!pane.btnInviteToZumi->isHidden(), c.inviteShown);
            EXPECT_EQ(!pane.labWarningSearchByEmail->isHidden(), c.warningShown);
        }
        // This panel also serves failed invitations, so the retry that belongs to the search has
        // to be the one on offer.
        if (c.panel == FindContactWidget::Error) {
            EXPECT_EQ(pane.labErrorMsg->text(), "There was a problem searching for the user.");
            EXPECT_FALSE(pane.panelTrySearchAgain->isHidden());
            EXPECT_TRUE(pane.panelTryInviteAgain->isHidden());
        }
    }
}

// The limit itself still counts as waiting: at 20000 ms the pane is searching, at 20001 ms it has
// given up.
TEST_F(FindContactPane, ASearchPastTwentySecondsEndsInTheErrorEvenIfAnswered) {
    // With the reply held back, the clock alone can end this search.
    directory->HoldSearches();
    Search("carol");
    Advance(20000ms);
    Call(&pane, "p_CheckSearchComplete");
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::Searching);
    Advance(1ms);
    Call(&pane, "p_CheckSearchComplete");
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::Error);
    directory->Answer(Found({User("carol")}));
    // The late reply is let through before the next check, so staying on Error shows that it was
    // ignored.
    directory->Release();
    directory->Drain();
    Call(&pane, "p_CheckSearchComplete");
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::Error);
    // Try again searches the same text.
    pane.btnTrySearchAgain->click();
    ASSERT_TRUE(SearchEnds());
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::Results);
    // Two entries: the search that timed out and the retry, which asks the directory afresh.
    EXPECT_EQ(directory->Searches(), (std::vector<std::string>{"carol", "carol"}));
}

// The invitation goes to the text last searched for, so the test first needs a search that finds
// nobody.
TEST_F(FindContactPane, Invitations) {
    directory->Answer(Found({}));
    Search("new@example.org");
    ASSERT_TRUE(SearchEnds());
    directory->AnswerInvites(false);
    pane.btnInviteToZumi->click();
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::SendingInvite);
    ASSERT_TRUE(PollUntil(&pane, "p_CheckInviteResult", [&] { return pane.CurrentPanel() != FindContactWidget::SendingInvite; }));
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::Error);
    EXPECT_EQ(pane.labErrorMsg->text(), "There was a problem sending the invitation.");
    directory->AnswerInvites(true);
    // The retry takes no new input; the two equal entries in Invites() below show that the address
    // was kept.
    pane.btnTryInviteAgain->click();
    ASSERT_TRUE(PollUntil(&pane, "p_CheckInviteResult", [&] { return pane.CurrentPanel() != FindContactWidget::SendingInvite; }));
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::InviteSent);
    EXPECT_EQ(directory->Invites(), (std::vector<std::string>{"new@example.org WinSearchWindowInvite",
                                                             "new@example.org WinSearchWindowInvite"}));
    // No answer within ten seconds.
    directory->HoldInvites();
    pane.p_StartInvite("late@example.org");
    // One millisecond past the ten-second limit.
    Advance(10001ms);
    Call(&pane, "p_CheckInviteResult");
    EXPECT_EQ(pane.CurrentPanel(), FindContactWidget::Error);
}

TEST_F(FindContactPane, ARefusedAdditionKeepsAddOnOffer) {
    directory->Answer(Found({User("carol"), User("dave", "<b>Dave</b>"), User("tom", "Tom & Jerry")}));
    Search("x");
    ASSERT_TRUE(SearchEnds());
    FindContactItemWidget row;
    // carol comes without a display name, so the upper line falls back to the user name.
    row.SetIndex(pane.Model()->index(0, 0));
    EXPECT_EQ(row.labUserDisplayName->text(), "carol");  // the user name on both lines
    EXPECT_EQ(row.labUsername->text(), "carol");

    settings().disableAddressBookEdit = true;
    // With editing disabled the click must leave both the model's flag and the button as they
    // were, so the user can try again.
    row.btnAdd->click();
    EXPECT_FALSE(CFindContactListModel::User(pane.Model()->index(0, 0))->added);
    EXPECT_FALSE(row.btnAdd->isHidden());

    settings().disableAddressBookEdit = false;
    // The row is not set again after the setting changed, so the setting has to be read at the
    // click.
    row.btnAdd->click();
    EXPECT_TRUE(CFindContactListModel::User(pane.Model()->index(0, 0))->added);
    EXPECT_TRUE(row.btnAdd->isHidden());
    EXPECT_TRUE(model->HasGroup("New Contacts"));
    // Repainted, the row keeps Add hidden.
    FindContactItemWidget again;
    // This widget knows nothing but the index, so the hidden button must come from the added flag
    // in the model.
    again.SetIndex(pane.Model()->index(0, 0));
    EXPECT_TRUE(again.btnAdd->isHidden());

    FindContactItemWidget marked;
    marked.SetIndex(pane.Model()->index(1, 0));
    EXPECT_EQ(marked.labUserDisplayName->text(), "<b>Dave</b>");
    EXPECT_EQ(marked.labUserDisplayName->textFormat(), Qt::PlainText);
    // Qt renders a tool tip that looks like markup as rich text, so the tags must be escaped to
    // appear as typed.
    EXPECT_EQ(ShownToolTip(marked.toolTip()), "<b>Dave</b>\ndave");
    FindContactItemWidget plain;
    plain.SetIndex(pane.Model()->index(2, 0));
    // The opposite check: an ampersand must not show up as an entity.
    EXPECT_EQ(ShownToolTip(plain.toolTip()), "Tom & Jerry\ntom");
    marked.resize(486, 38);
    Keep(marked, "find-contact-row.png");
}

// "Chat" on a result row opens the chat with the user found, at the service's user domain,
// through the chats pane; a row without a user opens nothing.
TEST_F(FindContactPane, ChatOpensTheChatWithTheUserFound) {
    directory->Answer(Found({User("carol", "Carol")}));
    Search("carol");
    ASSERT_TRUE(SearchEnds());
    QObject chats;
    ChatsHub& hub = ChatsHub::Instance();
    hub.AttachPane(&chats);
    std::vector<std::string> started;
    QObject::connect(&hub, &ChatsHub::chatStart, &chats, [&started](UIDBare user, bool active) {
        started.push_back(user.account_name() + "@" + user.server() + (active ? " active" : ""));
    });
    FindContactItemWidget empty;
    // An invalid index gives the row no user, and the click must then send no signal.
    empty.SetIndex(QModelIndex());
    empty.btnStartChat->click();
    EXPECT_TRUE(started.empty());
    FindContactItemWidget row;
    row.SetIndex(pane.Model()->index(0, 0));
    row.btnStartChat->click();
    // The hub is a singleton that outlives this test, so the local object has to be detached
    // before it is destroyed.
    hub.DetachPane(&chats);
    EXPECT_EQ(started, (std::vector<std::string>{"carol@" + GetDefaultUserDomain() + " active"}));
}

}  // namespace
