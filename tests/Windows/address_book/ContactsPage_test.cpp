// The Contacts page as the user sees it: offscreen pictures of its states, outside text shown
// as text, the add-group panel, the search's pages, and the status pictures.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ContactsTestSupport.h"
#include "Platform/MessageBox.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "support/WaitUntil.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/address_book/AddContactWidget.h"
#include "Windows/address_book/AddGroupWidget.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/ContactsPageDump.h"
#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeView.h"

namespace contacts_test {
namespace {

// Neither tag is closed. A label that took this as markup would show just "B", while one showing
// plain text keeps the fifteen characters as they are.
const char kHostile[] = "<img src=x><b>B";

// Looks at every second pixel of every second line, so a 400 by 320 picture costs 200 * 160 =
// 32000 lookups. The set holds a colour once, so its size is the count of different colours among
// the pixels sampled.
int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return colours.size();
}

// Without TEST_ARTEFACT_DIR, or with it empty, this returns before touching the disk, so the tests
// that call it need no writable folder. With it set, a picture that cannot be saved fails the
// test.
void KeepImage(const QImage& image, const std::string& name) {
    const char* folder = std::getenv("TEST_ARTEFACT_DIR");
    if (!folder || !*folder) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(QString("%1/%2").arg(folder, QString::fromStdString(name)), "PNG"));
}

class ContactsPageTest : public ContactsModelTest {
protected:
    // The model should be filled before this is called: the page gets the observer here and is
    // shown with its pending events delivered, so callers can look at the rows at once.
    std::unique_ptr<AddressBookWidget> MakePage() {
        auto page = std::make_unique<AddressBookWidget>();
        // Both hooks are replaced before the page receives the observer. Expansion states are then
        // neither read from the user's settings nor written to them, and an empty map means no
        // group has a stored state.
        page->contactsTreeView->edits.storeExpanded = [](const std::string&, bool) {};
        page->contactsTreeView->edits.loadExpanded = [] { return std::map<std::string, bool>(); };
        page->resize(400, 320);
        emit page->SetAddressbookModelObserver(observer);
        page->show();
        Flush();
        return page;
    }
    QImage Picture(AddressBookWidget& page) {
        Flush();
        return page.grab().toImage();
    }
    // The theme name is set for the process and outlives the page that was drawn with it, so it is
    // set back here for the tests that follow.
    void TearDown() override {
        SetUIThemeName("");
        ContactsModelTest::TearDown();
    }
};

// Light and dark, two requests on the badge, a first name that looks like markup: each picture
// has content and differs from the others.
TEST_F(ContactsPageTest, PicturesOfThePageStates) {
    // carol is in two groups and so takes two rows, one under Family and one under Team. The
    // markup is hal's first name; his account stays an ordinary one.
    model->Reload({Entry("bob", {"Team"}), Entry("carol", {"Team", "Family"}), Entry("hal", {"Team"}, kHostile)});
    model->SetContactStatus("bob", kServer, CONTACT_STATUS_ONLINE, "pc", false);
    model->AddSubscriptionRequest("dave", kServer, "hi");
    model->AddSubscriptionRequest("erin", kServer, "hi");
    SetUIThemeName("lightBlue");
    auto light = MakePage();
    const QImage lightPicture = Picture(*light);
    // Each row reads account/status. In Team, bob comes first because he is online (1). hal and
    // carol are both offline (0), and hal precedes carol because his shown name starts with "<",
    // which sorts before "c".
    EXPECT_EQ("[Contact Requests] dave/200 erin/200 [Family] carol/0 [Team] bob/1 hal/0 carol/0",
              DumpContactsPage(*light));
    EXPECT_EQ(2, light->PendingContactRequests());
    // The light page is destroyed before the theme changes, so each picture comes from a page
    // built and drawn under a single theme.
    light.reset();
    SetUIThemeName("darkBlue");
    auto dark = MakePage();
    const QImage darkPicture = Picture(*dark);
    dark.reset();
    for (const auto& [name, picture] : {std::pair{"contacts-light.png", lightPicture}, {"contacts-dark.png", darkPicture}}) {
        SCOPED_TRACE(name);
        KeepImage(picture, name);
        // The size must be the one MakePage asked for, and more than 20 sampled colours rules out
        // a picture that is blank or just a flat background.
        EXPECT_EQ(QSize(400, 320), picture.size());
        EXPECT_GT(DistinctColours(picture), 20);
    }
    EXPECT_NE(lightPicture, darkPicture);
}

// A name that looks like markup shows literally in the row, its tool tip and the drag picture.
TEST_F(ContactsPageTest, OutsideTextShowsAsText) {
    model->Reload({Entry("hal", {"Team"}, kHostile)});
    ContactsTreeModel tree;
    tree.SetAddressbookModelObserver(observer);
    tree.Rebuild();
    // One group with one contact was loaded, so the first child of the first row is hal. The tree
    // model is read directly here, with no sorting proxy in between.
    const QModelIndex hal = tree.index(0, 0, tree.index(0, 0));
    ContactsItemWidget row;
    row.resize(400, 24);
    row.SetModelIndex(hal);
    EXPECT_EQ(Qt::PlainText, row.labUserDisplayName->textFormat());
    EXPECT_TRUE(row.labUserDisplayName->text().startsWith("<img src=")) << row.labUserDisplayName->text().toStdString();
    // A tool tip has no text format to set and Qt guesses from the text whether it is markup. The
    // name therefore has to arrive escaped, with "<" written as "&lt;", where the labels rely on
    // Qt::PlainText instead.
    EXPECT_FALSE(row.toolTip().contains("<img")) << row.toolTip().toStdString();
    EXPECT_TRUE(row.toolTip().contains("Name: &lt;img src=x&gt;&lt;b&gt;B")) << row.toolTip().toStdString();
    ContactsItemDrag drag;
    // With a first name and no last name, the display name is the first name unchanged, so the
    // label is compared with the whole of kHostile.
    drag.SetText(GetContactDisplayName(kHostile, "", "hal"));
    EXPECT_EQ(Qt::PlainText, drag.labUserDisplayName->textFormat());
    EXPECT_EQ(QString(kHostile), drag.labUserDisplayName->text());
    ContactsGroupItemWidget group;
    tree.index(0, 0);
    group.SetModelIndex(tree.index(0, 0), nullptr);
    EXPECT_EQ(Qt::PlainText, group.labDisplayName->textFormat());
}

// Nothing found shows the typed text on the not-found page; clearing returns to the tree.
TEST_F(ContactsPageTest, SearchPages) {
    model->Reload({Entry("bob", {"Team"}), Entry("carol", {"Family"})});
    auto page = MakePage();
    // Upper case finds the lower-case account. Family has no match and disappears with carol,
    // which leaves Team and bob on page 0, the page with the tree.
    page->editSearch->setText("BO");
    Flush();
    EXPECT_EQ(0, page->CurrentPage());
    EXPECT_EQ("[Team] bob/0", DumpContactsPage(*page));
    // The blanks at both ends and the tags must come back exactly as typed, so the label may
    // neither trim the text nor read it as markup.
    page->editSearch->setText("  nobody <b>x</b> ");
    Flush();
    EXPECT_EQ(1, page->CurrentPage());
    EXPECT_EQ(QString("  nobody <b>x</b> "), page->labSearchString->text());
    EXPECT_EQ(Qt::PlainText, page->labSearchString->textFormat());
    page->ClearSearch();
    Flush();
    EXPECT_EQ(0, page->CurrentPage());
    EXPECT_EQ("[Family] carol/0 [Team] bob/0", DumpContactsPage(*page));
    // Hiding offline contacts leaves the groups; a search still finds offline contacts.
    page->MoreMenu()->findChild<QAction*>("actionHideOfflineContacts")->trigger();
    Flush();
    EXPECT_EQ("[Family] [Team]", DumpContactsPage(*page));
    // Calling the action's handler directly switches the setting back, which brings both offline
    // contacts into view again.
    page->ActionHideOfflineContacts();
    Flush();
    EXPECT_EQ("[Family] carol/0 [Team] bob/0", DumpContactsPage(*page));
    // "Find this Person" opens the one add-contact dialog on the typed text; "Add Contact" raises it.
    page->editSearch->setText("carol@example.org");
    Flush();
    ASSERT_TRUE(page->btnFindPerson->isEnabled());
    page->btnFindPerson->click();
    // QPointer turns null when the dialog is deleted, so the wait at the end can watch for that
    // without touching a dead object.
    QPointer<AddContactWidget> dialog = page->findChild<AddContactWidget*>();
    ASSERT_NE(nullptr, dialog.data());
    EXPECT_EQ(QString("carol@example.org"), dialog->editSearchContact->text());
    // The page waits under a dim cover, the dialog near the top of the window.
    const auto covers = [&] { return page->window()->findChildren<QWidget*>("coverWidget").size(); };
    EXPECT_EQ(1, covers());
    EXPECT_EQ(page->window()->frameGeometry().top() + 50, dialog->y());
    page->AddMenu()->findChild<QAction*>("actionAddContact")->trigger();
    EXPECT_EQ(1, page->findChildren<AddContactWidget*>().size());
    EXPECT_EQ(1, covers()) << "raising the open dialog adds no second cover";
    // The dialog and its cover do not have to be gone when the signal returns. The wait delivers
    // pending events on each try, every 5 ms for up to 10 seconds, until both have disappeared.
    emit dialog->AddContactCancel();
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        Flush();
        return dialog.isNull() && covers() == 0;
    }, std::chrono::seconds(10), std::chrono::milliseconds(5)));
}

// A search that finds nobody offers to look the person up only while the account may edit
// its address book; the not-found text shows either way.
TEST_F(ContactsPageTest, TheNotFoundPanelOffersFindThisPersonOnlyWhileEditingIsAllowed) {
    model->Reload({Entry("bob", {"Team"})});
    for (const bool disabled : {true, false}) {
        SCOPED_TRACE(disabled);
        // This setting is shared by the whole process, so it is put back as soon as the search has
        // run. The button is expected to keep the visibility it was given while the search was
        // handled.
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = disabled;
        auto page = MakePage();
        page->editSearch->setText("nobody");
        Flush();
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
        EXPECT_EQ(1, page->CurrentPage());
        EXPECT_EQ(QString("nobody"), page->labSearchString->text());
        // isVisibleTo asks whether the button would show inside the page, so the result does not
        // depend on the state of the windows around it.
        EXPECT_EQ(!disabled, page->btnFindPerson->isVisibleTo(page.get()));
    }
}

// Each row types a name into a new panel, but the model is shared by the rows and keeps what they
// add. Their order therefore matters: the refused "Friends" has to come before the row that really
// creates it, or its groupExists of false could not hold.
TEST_F(ContactsPageTest, AddGroupPanel) {
    auto controller = std::make_shared<CAddressBookControllerGUI>(model);
    CAddressBookControllerGUI::SetInstance(controller);
    model->Reload({Entry("bob", {"Team"})});
    std::vector<std::string> boxes;
    // Collects the text of message boxes instead of showing them, since a real box would wait for
    // somebody to answer it.
    zplat::SetMessageBoxPresenter([&](unsigned, const std::string& text, const std::string&) {
        boxes.push_back(text);
        return 1;
    });
    struct Row {
        const char* name;
        const char* typed;
        bool disabled;
        const char* error;  // empty: the panel closes
        bool success;
        bool groupExists;  // afterwards
    };
    // "team" is accepted beside "Team" because the check for a taken name tells upper from lower
    // case. A name made of blanks counts as empty.
    const std::vector<Row> rows = {
        {"only spaces", "   ", false, "Group name cannot be empty.", false, false},
        {"taken", "Team", false, "Group name already exists.", false, true},
        {"other case", "team", false, "", true, true},
        {"editing disabled closes as cancelled", "Friends", true, "", false, false},
        {"new", "Friends", false, "", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AddGroupWidget panel;
        panel.SetModel(model);
        panel.show();
        QSignalSpy success(&panel, &AddGroupWidget::AddGroupSuccess);
        QSignalSpy cancel(&panel, &AddGroupWidget::AddGroupCancel);
        // Editing is switched off just around the click, so the setting cannot reach the next row.
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = row.disabled;
        panel.editNewGroupName->setText(row.typed);
        panel.btnAddGroup->click();
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
        EXPECT_EQ(*row.error != '\0', panel.labAddGroupError->isVisibleTo(&panel));
        if (*row.error) {
            EXPECT_EQ(QString(row.error), panel.labAddGroupError->text());
        }
        EXPECT_EQ(row.success ? 1 : 0, success.count());
        // Cancel is expected when there is neither an error nor a success. For "Friends" with
        // editing disabled, the error is empty and success is false, which gives 1; for "Team",
        // the error is set, which gives 0.
        EXPECT_EQ(!*row.error && !row.success ? 1 : 0, cancel.count());
        EXPECT_EQ(row.groupExists, model->HasGroup(row.typed));
    }
    // Five rows give one box in total. The complaints about the name itself appear in the panel's
    // own label, not in a box.
    EXPECT_EQ(1u, boxes.size());
    // The presenter refers to the local vector of boxes, so it has to be removed before this
    // function ends.
    zplat::SetMessageBoxPresenter(nullptr);
    CAddressBookControllerGUI::SetInstance(nullptr);
}

// Codes outside the known ones, such as 9 and -1, fall back to the offline picture, while 200, 201
// and 202 share the unknown one.
TEST(ContactsStatusIcons, PathOfEachStatus) {
    const std::string dir = ":/user_status/images/user_status/";
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "statusOffline.svg"}, {1, "statusOnline.svg"}, {2, "statusAway.svg"},    {3, "statusMobile.svg"},
        {4, "statusBusy.svg"},    {5, "statusOffline.svg"}, {6, "statusAway.svg"},   {7, "statusBusy.svg"},
        {8, "statusOffline.svg"}, {100, "statusOnline.svg"}, {200, "statusUnknown.svg"}, {201, "statusUnknown.svg"},
        {202, "statusUnknown.svg"}, {9, "statusOffline.svg"}, {-1, "statusOffline.svg"}};
    for (const auto& [status, file] : rows) {
        SCOPED_TRACE(status);
        EXPECT_EQ(dir + file, GetStatusIconPath(status));
        // A path starting with ":/" lies in Qt's compiled-in resources, so this also checks that
        // the picture is built into the test program.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(dir + file)));
    }
}

TEST_F(ContactsPageTest, InviteOrImportOpensTheSignedInvitePageThroughAPrivateFile) {
    BuiltInSecrets::Set(BuiltInSecrets::Secret::SiteToken, std::string(400, 'T'));
    ZumiRuntimeSettings::Instance().userName = "ann";
    // The handler may run on another thread than the test, so the link is written and read under
    // this lock.
    std::mutex lock;
    std::string opened;
    SetOpenLinkHandlerForTesting([&](const std::string& url) {
        std::lock_guard<std::mutex> g(lock);
        opened = url;
        return true;
    });
    auto page = MakePage();
    QAction* invite = page->AddMenu()->findChild<QAction*>("actionInviteOrImportContacts");
    ASSERT_NE(nullptr, invite);
    ASSERT_TRUE(invite->isEnabled());
    invite->trigger();
    // Returns a copy made under the lock, so the text can be used after the lock is released.
    const auto seen = [&] {
        std::lock_guard<std::mutex> g(lock);
        return opened;
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !seen().empty(); }));
    // The handler refers to the local lock and string, so it goes before they do. The token and
    // the user name are also put back here, ahead of the checks that can leave the test early.
    SetOpenLinkHandlerForTesting(nullptr);
    BuiltInSecrets::Reset(BuiltInSecrets::Secret::SiteToken);
    ZumiRuntimeSettings::Instance().userName = "";
    ASSERT_EQ(seen().rfind("file:///", 0), 0u) << seen();
    std::ifstream in(seen().substr(7));
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("/auth/ann/"), std::string::npos) << text;
    // "%3f" is an escaped "?" and "%3d" an escaped "=". The invitation's own query is thus carried
    // inside the path of the sign-in link and is not taken for the query of that link.
    EXPECT_NE(text.find("/invite%3finvitationSource%3dWinAddMenu"), std::string::npos) << text;
    unlink(seen().substr(7).c_str());
}

}  // namespace
}  // namespace contacts_test
