// The add-contact dialog offscreen, on a virtual clock, with the directory answered by the
// test: every state a search and an invitation can end in, and where a request goes.
#include "Windows/address_book/AddContactWidget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

#include "AddressBookUiTestSupport.h"

namespace {

using namespace abui_test;
using namespace std::chrono_literals;

// Holds one dialog that the tests type into, poll and click. An answer from the directory changes
// the dialog only when p_CheckSearchComplete or p_CheckInviteResult runs, so a test either calls
// these by name or repeats them through SearchEnds and InviteEnds.
class AddContactDialog : public AddressBookUiTest {
protected:
    // Types `text` and lets the typing pause pass.
    void Type(const std::string& text) {
        w.editSearchContact->setText(QString::fromStdString(text));
        // Called directly, so that no test has to wait for a timer.
        Call(&w, "p_StartSearch");
    }
    bool SearchEnds() { return PollUntil(&w, "p_CheckSearchComplete", [this] { return !w.SearchRunning(); }); }
    bool InviteEnds() {
        // The state of a pending invitation is kept by AddressBookSearch, not by the dialog. It
        // returns to None after success and failure alike, so callers must read the message to
        // tell which it was.
        return PollUntil(&w, "p_CheckInviteResult", [] {
            return AddressBookSearch::PendingInviteState() == AddressBookSearch::InviteState::None;
        });
    }
    // Gives an empty string while the container is hidden, so text left in the label from an
    // earlier search is not taken for a message.
    QString Message() const { return w.userNotFoundContainer->isHidden() ? QString() : w.labMessage->text(); }

    AddContactWidget w;
};

TEST_F(AddContactDialog, SearchOutcomes) {
    struct Case {
        const char* name;
        std::string typed;
        // Found({}) is a search that worked and matched nobody, while a default SearchResults{} is
        // one that failed; the two lead to different messages.
        SearchResults reply;
        bool disableInvite;
        QString message;
        bool found, inviteShown;
    };
    // The invite button needs three things at once: nobody found, an e-mail address typed and
    // invitations allowed. The plain name newbie fails the second, and the case with disableInvite
    // set fails the third.
    const std::vector<Case> cases = {
        {"found", "carol@example.org", Found({User("carol", "Carol", "Ng")}), false, "", true, false},
        {"not found, e-mail", "new@example.org", Found({}), false, "new@example.org was not found.", false, true},
        {"not found, plain name", "newbie", Found({}), false, "newbie was not found.", false, false},
        {"not found, invitations off", "new@example.org", Found({}), true, "new@example.org was not found.", false, false},
        {"already a contact", "bob", Found({User("bob", "Bob", "", true)}), false, "bob is already in your addressbook.",
         false, false},
        {"failure", "carol", SearchResults{}, false, "Unable to search user.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().disableInvite = c.disableInvite;
        // The reply has to be in place before Type, which sends the search.
        directory->Answer(c.reply);
        Type(c.typed);
        // The search counts as running until a poll picks up the answer, even if the directory has
        // already replied, so the loading picture can be checked here.
        ASSERT_TRUE(w.SearchRunning());
        EXPECT_FALSE(w.loadingGifContainer->isHidden());
        ASSERT_TRUE(SearchEnds());
        EXPECT_EQ(Message(), c.message);
        EXPECT_EQ(!w.foundUserContainer->isHidden(), c.found);
        EXPECT_EQ(!w.btnInviteToZumi->isHidden(), c.inviteShown);
        EXPECT_TRUE(w.loadingGifContainer->isHidden());
        Keep(w, std::string("add-contact-") + c.name + ".png");
        // An empty text and one more poll bring the dialog back to idle, so the next case starts
        // without a leftover result.
        w.editSearchContact->clear();
        Call(&w, "p_CheckSearchComplete");
    }
    // One search per case: clearing the text between cases must not send another.
    EXPECT_EQ(directory->Searches().size(), cases.size());
}

TEST_F(AddContactDialog, TheRequestGoesToTheAccountTheDirectoryFound) {
    directory->Answer(Found({User("carol", "Carol", "Ng")}));
    Type("carol@example.org");
    ASSERT_TRUE(SearchEnds());
    EXPECT_EQ(w.labDisplayname->text(), "Carol Ng");
    EXPECT_EQ(w.labUsername->text(), "carol@example.org");
    w.labPersonalMessage->setPlainText("Hi Carol");
    QSignalSpy sent(&w, &AddContactWidget::ContactRequestSent), cancelled(&w, &AddContactWidget::AddContactCancel);
    w.btnSendContactRequest->click();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(cancelled.count(), 0);
    std::vector<std::pair<std::string, std::string>> members;
    // Fills in pairs of user name and domain. The size is asserted before the first pair is read,
    // as an empty list would make that read invalid.
    model->GetGroupMembers("New Contacts", members);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].first, "carol");
    EXPECT_EQ(members[0].second, GetDefaultUserDomain());
}

TEST_F(AddContactDialog, WithEditingDisabledTheDialogClosesAsCancelled) {
    settings().disableAddressBookEdit = true;
    directory->Answer(Found({User("carol")}));
    Type("carol");
    ASSERT_TRUE(SearchEnds());
    QSignalSpy sent(&w, &AddContactWidget::ContactRequestSent), cancelled(&w, &AddContactWidget::AddContactCancel);
    w.btnSendContactRequest->click();
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(cancelled.count(), 1);
    // Holds if either the group or the contact is missing, so a group that exists without carol in
    // it is accepted too.
    EXPECT_FALSE(model->HasGroup("New Contacts") && model->IsContact("carol", GetDefaultUserDomain(), true));
}

TEST_F(AddContactDialog, ASearchWithoutAnswerTimesOutOnTheClock) {
    directory->HoldSearches();
    Type("carol");
    // The search is still running at 59999 ms and has ended at 60001 ms. Moving the clock is not
    // enough: the timeout is noticed by the poll that follows.
    Advance(59999ms);
    Call(&w, "p_CheckSearchComplete");
    EXPECT_TRUE(w.SearchRunning());
    EXPECT_EQ(Message(), "");
    Advance(2ms);
    Call(&w, "p_CheckSearchComplete");
    EXPECT_FALSE(w.SearchRunning());
    EXPECT_EQ(Message(), "Search contact timeout");
    EXPECT_TRUE(w.loadingGifContainer->isHidden());
    Keep(w, "add-contact-timeout.png");
    // Ready for another search.
    directory->Answer(Found({}));
    Type("dave");
    ASSERT_TRUE(SearchEnds());
    EXPECT_EQ(Message(), "dave was not found.");
}

TEST_F(AddContactDialog, TheOwnNameInAnyCaseStartsNoSearch) {
    // The last spelling also has spaces around it, so the name must match after trimming as well
    // as in any case.
    for (const char* own : {"alice", "ALICE", " Alice "}) {
        Type(own);
        EXPECT_FALSE(w.SearchRunning()) << own;
    }
    // An empty list shows that no request went out at all, not merely that one ended quickly.
    EXPECT_TRUE(directory->Searches().empty());
}

TEST_F(AddContactDialog, ACaseOnlyChangeDoesNotRestartARunningSearch) {
    // Holding the answers keeps the first search running while the text changes under it.
    directory->HoldSearches();
    Type("carol");
    // Waits until the directory has recorded the first search, so the lists compared below have a
    // definite content and order.
    ASSERT_TRUE(directory->WaitForSearches(1));
    w.editSearchContact->setText("CAROL");
    // Both the search start and the poll look at the changed text, and neither may send a second
    // request.
    Call(&w, "p_StartSearch");
    Call(&w, "p_CheckSearchComplete");
    EXPECT_EQ(directory->Searches(), std::vector<std::string>{"carol"});
    // Another text abandons it for a new search at the next poll.
    w.editSearchContact->setText("dave");
    // p_StartSearch is not called this time: the poll alone notices the new text and starts the
    // search for it.
    Call(&w, "p_CheckSearchComplete");
    EXPECT_TRUE(directory->WaitForSearches(2));
    EXPECT_EQ(directory->Searches(), (std::vector<std::string>{"carol", "dave"}));
    // An empty text leaves nothing running.
    w.editSearchContact->clear();
    Call(&w, "p_CheckSearchComplete");
    EXPECT_FALSE(w.SearchRunning());
    EXPECT_TRUE(w.loadingGifContainer->isHidden());
}

TEST_F(AddContactDialog, InvitationOutcomes) {
    directory->Answer(Found({}));
    Type("new@example.org");
    ASSERT_TRUE(SearchEnds());
    ASSERT_FALSE(w.btnInviteToZumi->isHidden());

    // Failure, then a second try that succeeds.
    directory->AnswerInvites(false);
    w.btnInviteToZumi->click();
    // Checked before any poll, so this is the state right after the click; a disabled button keeps
    // a second click from sending the invitation twice.
    EXPECT_FALSE(w.btnInviteToZumi->isEnabled());
    EXPECT_EQ(w.btnInviteToZumi->text(), "Sending invite...");
    ASSERT_TRUE(InviteEnds());
    EXPECT_EQ(Message(), "There was a problem sending the invitation to new@example.org. Please try again in a while.");
    EXPECT_TRUE(w.btnInviteToZumi->isEnabled());
    EXPECT_FALSE(w.btnInviteToZumi->isHidden());
    Keep(w, "add-contact-invite-failed.png");

    directory->AnswerInvites(true);
    // This click works only because the failure enabled the button again.
    w.btnInviteToZumi->click();
    ASSERT_TRUE(InviteEnds());
    EXPECT_EQ(Message(), "Email invitation successfully sent to new@example.org.");
    EXPECT_TRUE(w.btnInviteToZumi->isHidden());
    Keep(w, "add-contact-invite-sent.png");
    // Both tries are listed, the failed one too.
    EXPECT_EQ(directory->Invites(), (std::vector<std::string>{"new@example.org WinAddContactInvite",
                                                             "new@example.org WinAddContactInvite"}));
}

TEST_F(AddContactDialog, AnInvitationWithoutAnswerTimesOutAndCanBeTriedAgain) {
    directory->Answer(Found({}));
    Type("new@example.org");
    ASSERT_TRUE(SearchEnds());
    directory->HoldInvites();
    w.btnInviteToZumi->click();
    // At exactly 10000 ms the invitation is still pending and the old search message stays; one
    // millisecond more makes it fail.
    Advance(10000ms);
    Call(&w, "p_CheckInviteResult");
    EXPECT_EQ(Message(), "new@example.org was not found.");
    Advance(1ms);
    Call(&w, "p_CheckInviteResult");
    EXPECT_EQ(Message(), "There was a problem sending the invitation to new@example.org. Please try again in a while.");
    EXPECT_TRUE(w.btnInviteToZumi->isEnabled());
    // Another try has a fresh deadline.
    w.btnInviteToZumi->click();
    // By now 19001 ms have passed since the first click but only 9000 since the second, so a
    // deadline kept from the first try would already have run out.
    Advance(9000ms);
    Call(&w, "p_CheckInviteResult");
    EXPECT_FALSE(w.btnInviteToZumi->isEnabled());
    EXPECT_TRUE(directory->WaitForInvites(2));
}

TEST_F(AddContactDialog, DirectoryNamesShowAsTextInLightAndDark) {
    for (const char* theme : {"", "darkBlue"}) {
        SCOPED_TRACE(theme);
        SetUIThemeName(theme);
        // Built after the theme is set, because the fixture's own dialog was created before it.
        AddContactWidget dialog;
        dialog.editSearchContact->setText("x@example.org");
        directory->Answer(Found({User("x", "<b>x</b>", "<i>y</i>")}));
        Call(&dialog, "p_StartSearch");
        // SearchEnds polls only the fixture's dialog, so this one is polled directly.
        ASSERT_TRUE(PollUntil(&dialog, "p_CheckSearchComplete", [&] { return !dialog.SearchRunning(); }));
        EXPECT_EQ(dialog.labDisplayname->text(), "<b>x</b> <i>y</i>");
        // By default a QLabel guesses the format and would draw this name in bold and italics
        // instead of showing its tags.
        EXPECT_EQ(dialog.labDisplayname->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.labUsername->textFormat(), Qt::PlainText);
        // Qt tool tips also guess whether their text is rich, and have no format to set, so the
        // check is on the text as the user reads it.
        EXPECT_EQ(ShownToolTip(dialog.labDisplayname->toolTip()), "<b>x</b> <i>y</i>");
        Keep(dialog, std::string("add-contact-found-") + (*theme ? theme : "light") + ".png");
    }
}

// The found name's tool tip reads as the name, markup-like or not ("Tom & Jerry" keeps its "&").
TEST_F(AddContactDialog, FoundNamesToolTipReadsAsWritten) {
    const struct {
        const char* first;
        const char* last;
        const char* shown;
    } cases[] = {{"Tom", "& Jerry", "Tom & Jerry"}, {"<b>x</b>", "<i>y</i>", "<b>x</b> <i>y</i>"},
                 {"a < b", "&amp;", "a < b &amp;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        AddContactWidget dialog;
        dialog.editSearchContact->setText("x@example.org");
        directory->Answer(Found({User("x", c.first, c.last)}));
        Call(&dialog, "p_StartSearch");
        ASSERT_TRUE(PollUntil(&dialog, "p_CheckSearchComplete", [&] { return !dialog.SearchRunning(); }));
        EXPECT_EQ(ShownToolTip(dialog.labDisplayname->toolTip()), c.shown);
    }
}

TEST_F(AddContactDialog, ALongNameIsElidedToHalfTheWidth) {
    // Sized before the search, since the name is shortened to fit the width the dialog has when
    // the result is shown. At 400 the limit is 400 / 2 - 32 = 168 pixels.
    w.resize(400, w.height());
    directory->Answer(Found({User("long", std::string(200, 'W'))}));
    Type("long");
    ASSERT_TRUE(SearchEnds());
    const QFontMetrics metrics(w.labDisplayname->font());
    EXPECT_LE(metrics.horizontalAdvance(w.labDisplayname->text()), w.width() / 2 - 32);
    // 0x2026 is the ellipsis character, which proves the name was shortened and not just cut off.
    EXPECT_TRUE(w.labDisplayname->text().endsWith(QChar(0x2026)));
}

}  // namespace

namespace {

using OpenAddContact = abui_test::AddressBookUiTest;

TEST_F(OpenAddContact, OneDialogTakesTheTextAndGoesWhenClosed) {
    QWidget page;
    AddContactWidget* first = OpenAddContactWidget(&page, "carol");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->windowTitle(), "Add Contact");
    EXPECT_EQ(first->editSearchContact->text(), "carol");
    // A QPointer turns null when the dialog is destroyed, which the plain pointer cannot tell.
    QPointer<AddContactWidget> again = OpenAddContactWidget(&page, "dave");
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(first->editSearchContact->text(), "dave");
    first->btnCancel->click();
    // No event loop runs here, so the deferred deletion has to be delivered by hand before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(again.isNull());
    // With the first dialog gone, opening must give a dialog again and not fail on the one that
    // was remembered.
    EXPECT_NE(OpenAddContactWidget(&page, QString()), nullptr);
}

}  // namespace
