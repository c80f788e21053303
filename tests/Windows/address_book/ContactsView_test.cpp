// The contacts tree view on the real address-book model: what a drop asks of the controller,
// and a contact drag leaving the groups' expansion, the scroll position and the stored
// settings as they were.
#include <QAbstractItemModelTester>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QTest>

#include <mutex>
#include <set>
#include <thread>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/EContactStatus.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ContactsTestSupport.h"
#include "Platform/MessageBox.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeView.h"

namespace contacts_test {
namespace {

// Lets a test drive drag and drop without a real mouse. The protected event handlers are opened up
// so that events can be passed in directly, and the two overrides replace what would need a
// running drag.
class TestTreeView : public ContactsTreeView {
public:
    const QObject* dropSource = nullptr;
    // Runs in place of the drag's own event loop, and its result is what the view gets as the
    // outcome of the drag. Left empty, the drag counts as ignored.
    std::function<Qt::DropAction()> duringDrag;
    using ContactsTreeView::dropEvent;
    using ContactsTreeView::mouseMoveEvent;
    using ContactsTreeView::mousePressEvent;

protected:
    // A drop event built by hand belongs to no drag and has no source of its own, so the test
    // names one.
    const QObject* DropSource(const QDropEvent*) const override { return dropSource; }
    Qt::DropAction ExecDrag(QDrag* drag, Qt::DropActions) override {
        const Qt::DropAction action = duringDrag ? duringDrag() : Qt::IgnoreAction;
        // The drag is never handed to Qt here, so nothing else would delete it.
        delete drag;
        return action;
    }
};

class ContactsViewTest : public ContactsModelTest {
protected:
    void Build() {
        Build({Entry("bob", {"Team"}), Entry("carol", {"Team", "Family"}), Entry("ann", {"Work"}),
               Entry("zed", {"Work"})});
    }
    // Sets up the chain from model to tree to sorting proxy to view. The view's edits are replaced
    // by recorders before it gets its model, so nothing it does while filling reaches the
    // controller or the settings.
    void Build(const std::vector<RosterContactEntry>& entries) {
        model->Reload(entries);
        model->AddSubscriptionRequest("dave", kServer, "hi");
        tree = std::make_unique<ContactsTreeModel>();
        tree->SetAddressbookModelObserver(observer);
        sorted = std::make_unique<CContactsSortFilterModel>();
        sorted->setDynamicSortFilter(true);
        sorted->setSourceModel(tree.get());
        sorted->sort(0);
        view = std::make_unique<TestTreeView>();
        view->edits.moveContact = [this](const std::string& a, const std::string& s, const std::string& from,
                                         const std::string& to) { calls.push_back(a + "@" + s + " " + from + ">" + to); };
        view->edits.storeExpanded = [this](const std::string& g, bool e) {
            stored.push_back(g + (e ? "+" : "-"));
        };
        // Family is the one group with a stored state, and it is collapsed. Tests that compare
        // expansion thus have both kinds of group to look at.
        view->edits.loadExpanded = [] { return std::map<std::string, bool>{{"Family", false}}; };
        view->setModel(sorted.get());
        // Deliberately low: the rows do not fit into 90 pixels, which gives the scroll bar a range
        // to work with.
        view->resize(300, 90);
        view->show();
        tree->Rebuild();
        // Expansion belongs to rows, so it can be applied only once the rebuild has created them.
        view->ApplyExpandedStateFromConfig();
        Flush();
        // Lays the rows out now instead of at the next paint, so their rectangles and the scroll
        // range can be used straight away.
        view->doItemsLayout();
    }
    // Taken down from the user to the source, so the view never outlives its proxy, nor the proxy
    // its tree.
    void TearDown() override {
        view.reset();
        sorted.reset();
        tree.reset();
        ContactsModelTest::TearDown();
    }
    // "Contact Requests", "Family", "Team", "Work" in that order.
    QModelIndex Group(const std::string& name) {
        for (int row = 0; row < sorted->rowCount(); ++row)
            if (GroupInfoOf(sorted->index(row, 0))->name == name) return sorted->index(row, 0);
        return {};
    }
    // The group has to exist. With an invalid parent, the loop would walk the groups themselves,
    // and those carry no contact to read.
    QModelIndex Member(const std::string& group, const std::string& account) {
        const QModelIndex parent = Group(group);
        for (int row = 0; row < sorted->rowCount(parent); ++row)
            if (ContactInfoOf(sorted->index(row, 0, parent))->account == account) return sorted->index(row, 0, parent);
        return {};
    }
    void DropAt(const QModelIndex& target, QMimeData* mime) {
        // The target is scrolled into view first, because the drop finds its row by position, and
        // a row outside the window has no usable one.
        view->scrollTo(target);
        const QPoint at = view->visualRect(target).center();
        QDropEvent drop(at, Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        view->dropEvent(&drop);
    }
    // Keyed by name and not by row, so the states from before and after a drag can be compared
    // even when contacts have moved.
    std::map<std::string, bool> Expansion() {
        std::map<std::string, bool> out;
        for (int row = 0; row < sorted->rowCount(); ++row)
            out[GroupInfoOf(sorted->index(row, 0))->name] = view->isExpanded(sorted->index(row, 0));
        return out;
    }

    std::unique_ptr<ContactsTreeModel> tree;
    std::unique_ptr<CContactsSortFilterModel> sorted;
    std::unique_ptr<TestTreeView> view;
    std::vector<std::string> calls;
    std::vector<std::string> stored;
};

// Builds what a contact drag carries: the shown name, the contact's id and, unless left out, the
// group it was dragged from. The caller owns the result.
QMimeData* ContactMime(const std::string& uid, const std::string& group, bool withGroup = true) {
    auto* mime = new QMimeData;
    mime->setData("zumi/contacts", "Someone");
    mime->setData("zumi/contacts_uid", QByteArray::fromStdString(uid));
    if (withGroup) mime->setData("zumi/contacts_group", QByteArray::fromStdString(group));
    return mime;
}

// A move is requested only if the drag came from this view, names its source group, and the
// contact really is in that group. Each refused row breaks one such condition, or has the requests
// group on either side, or ends in the group where it started.
TEST_F(ContactsViewTest, DropsMoveOnlyContactsDraggedFromThisViewOutOfTheirGroup) {
    struct Row {
        const char* name;
        std::string uid, sourceGroup, targetGroup, targetContact;
        bool withGroup = true;
        bool foreign = false;
        std::vector<std::string> calls;
    };
    const std::string requests = GetContactRequestsGroupName();
    const std::vector<Row> rows = {
        {"onto another group", "bob@example.org", "Team", "Work", "", true, false, {"bob@example.org Team>Work"}},
        {"onto a contact of another group", "bob@example.org", "Team", "Work", "zed", true, false,
         {"bob@example.org Team>Work"}},
        {"missing group format", "bob@example.org", "Team", "Work", "", false, false, {}},
        {"same group", "bob@example.org", "Team", "Team", "carol", true, false, {}},
        {"into requests", "bob@example.org", "Team", requests, "", true, false, {}},
        {"out of requests", "dave@example.org", requests, "Work", "", true, false, {}},
        {"foreign source", "bob@example.org", "Team", "Work", "", true, true, {}},
        {"contact not in the source group", "ann@example.org", "Team", "Family", "", true, false, {}},
        {"unknown contact", "eve@example.org", "Team", "Work", "", true, false, {}},
    };
    Build();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        // Any object other than the view will do as a foreign source; the tree model is simply at
        // hand.
        view->dropSource = row.foreign ? static_cast<QObject*>(tree.get()) : view.get();
        const QModelIndex target = row.targetContact.empty() ? Group(row.targetGroup) : Member(row.targetGroup, row.targetContact);
        ASSERT_TRUE(target.isValid());
        std::unique_ptr<QMimeData> mime(ContactMime(row.uid, row.sourceGroup, row.withGroup));
        DropAt(target, mime.get());
        EXPECT_EQ(row.calls, calls);
    }
}

// With editing disabled the controller refuses with its box and the model keeps the contact.
TEST_F(ContactsViewTest, DropWithEditingDisabledChangesNothing) {
    Build();
    std::vector<std::string> boxes;
    zplat::SetMessageBoxPresenter([&](unsigned, const std::string& text, const std::string&) {
        boxes.push_back(text);
        return 1;
    });
    auto controller = std::make_shared<CAddressBookControllerGUI>(model);
    // The controller is captured by value, so the view's hook keeps it alive for as long as the
    // hook exists.
    view->edits.moveContact = [controller](const std::string& a, const std::string& s, const std::string& from,
                                           const std::string& to) { controller->MoveContact(a, s, from, to); };
    ZumiRuntimeSettings::Instance().disableAddressBookEdit = true;
    view->dropSource = view.get();
    std::unique_ptr<QMimeData> mime(ContactMime("bob@example.org", "Team"));
    DropAt(Group("Work"), mime.get());
    ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
    zplat::SetMessageBoxPresenter(nullptr);
    Flush();
    EXPECT_EQ((std::vector<std::string>{
                  "Address book editing is disabled. Please contact your administrator for support"}),
              boxes);
    // Team began with bob and carol, so two members mean that bob was not taken out.
    std::vector<std::pair<std::string, std::string>> members;
    model->GetGroupMembers("Team", members);
    EXPECT_EQ(2u, members.size());
}

// The drag collapses every group so only groups are targets; afterwards each group is as it
// was, by name, even when the drop moved rows meanwhile, and nothing reached the settings.
TEST_F(ContactsViewTest, DragLeavesExpansionScrollAndSettingsAsBefore) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "cancelled");
        // The second round starts from a new model and view, so the first round's drag cannot
        // influence it.
        TearDown();
        SetUp();
        calls.clear();
        stored.clear();
        Build();
        const std::map<std::string, bool> before = Expansion();
        // One group must start collapsed and another expanded. Otherwise a drag that left
        // everything in a single state could pass for one that restored it.
        ASSERT_FALSE(before.at("Family"));
        ASSERT_TRUE(before.at("Work"));
        // Scrolled to the end, so that a jump back to the top when the groups collapse would be
        // noticed.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        const int scroll = view->verticalScrollBar()->value();
        ASSERT_GT(scroll, 0);
        std::map<std::string, bool> during;
        // Runs at the moment the drag is under way, so it sees the groups as the user would while
        // looking for a target.
        view->duringDrag = [&]() {
            during = Expansion();
            if (!dropped) return Qt::IgnoreAction;
            // The nested drag loop delivers the move the drop asked for.
            model->MoveContact("bob", kServer, "Team", "Work");
            Flush();
            return Qt::MoveAction;
        };
        const QModelIndex bob = Member("Team", "bob");
        view->scrollTo(bob);
        // scrollTo may have moved the view, so the position to be compared later is set again. The
        // check below makes sure that bob's row can still be hit there.
        view->verticalScrollBar()->setValue(scroll);
        const QPoint at = view->visualRect(bob).center();
        ASSERT_TRUE(view->indexAt(at).isValid());
        QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        view->mousePressEvent(&press);
        // 40 pixels is well past the distance at which Qt's default settings take a held button
        // for a drag.
        const QPoint far = at + QPoint(40, 0);
        QMouseEvent move(QEvent::MouseMove, far, view->viewport()->mapToGlobal(far), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        // The whole drag takes place inside this call, including the collapsing, the hook above
        // and the restoring, so the results can be checked as soon as it returns.
        view->mouseMoveEvent(&move);
        for (const auto& [name, expanded] : during) EXPECT_FALSE(expanded) << name;
        EXPECT_EQ(before, Expansion());
        EXPECT_EQ(scroll, view->verticalScrollBar()->value());
        // Collapsing and expanding around the drag must not look like the user's own choice, or
        // the collapsed state would be stored for each group.
        EXPECT_TRUE(stored.empty()) << stored.size();
        EXPECT_EQ(!dropped, Member("Team", "bob").isValid());
        EXPECT_EQ(dropped, Member("Work", "bob").isValid());
    }
}

}  // namespace
}  // namespace contacts_test

#include <QMenu>

namespace contacts_test {
namespace {

// Writes a menu as one line of text, leaving out separators and hidden entries and marking
// disabled ones: "Team (off), Work".
std::string MenuEntries(const QMenu* menu) {
    std::string out;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        if (!out.empty()) out += ", ";
        out += action->text().toStdString() + (action->isEnabled() ? "" : " (off)");
    }
    return out;
}

// "Move to" never offers the requests group, and offers the current group and the contact's
// other groups disabled; "Copy to" also lists the requests group. Requesters get no menu.
TEST_F(ContactsViewTest, ContactAndGroupMenus) {
    Build();
    std::unique_ptr<QMenu> menu(view->BuildContactMenu(Member("Team", "carol")));
    ASSERT_TRUE(menu);
    const QMenu* moveTo = menu->findChild<QMenu*>("menuMoveTo");
    const QMenu* copyTo = menu->findChild<QMenu*>("menuCopyTo");
    ASSERT_TRUE(moveTo && copyTo);
    // carol is in Team and Family, so Work is the one group left to move her to. It comes last,
    // which is why the last action is the one triggered below.
    EXPECT_EQ("Family (off), Team (off), Work", MenuEntries(moveTo));
    EXPECT_EQ("Contact Requests, Family (off), Team (off), Work", MenuEntries(copyTo));
    EXPECT_EQ("Move to, Copy to, Delete Contact", MenuEntries(menu.get()));
    moveTo->actions().back()->trigger();
    EXPECT_EQ((std::vector<std::string>{"carol@example.org Team>Work"}), calls);
    // dave is a requester. A null menu is the expected answer for him and for the requests group,
    // so callers have to check before showing one.
    EXPECT_EQ(nullptr, view->BuildContactMenu(Member(GetContactRequestsGroupName(), "dave")));
    EXPECT_EQ(nullptr, view->BuildGroupMenu(Group(GetContactRequestsGroupName())));
    std::unique_ptr<QMenu> groupMenu(view->BuildGroupMenu(Group("Work")));
    ASSERT_TRUE(groupMenu);
    // Nobody in the group answers a call: ann and zed are offline.
    EXPECT_EQ("Chat with this Group, Call this Group (off), Delete this Group", MenuEntries(groupMenu.get()));
}

// A group named with an ampersand is offered under its own name (the ampersand is no shortcut
// mark) and moves or copies to that name; "Team" beside it is the control.
TEST_F(ContactsViewTest, GroupNamesWithAmpersandsAreMenuEntriesAsTheyAre) {
    Build({Entry("carol", {"Team"}), Entry("ann", {"R&D"}), Entry("zed", {"Q&&A"})});
    std::vector<std::string> copies;
    view->edits.copyContact = [&](const std::string& a, const std::string&, const std::string& group) {
        copies.push_back(a + ">" + group);
    };
    std::unique_ptr<QMenu> menu(view->BuildContactMenu(Member("Team", "carol")));
    ASSERT_TRUE(menu);
    for (const char* name : {"menuMoveTo", "menuCopyTo"}) {
        SCOPED_TRACE(name);
        const QMenu* sub = menu->findChild<QMenu*>(name);
        ASSERT_TRUE(sub);
        std::map<std::string, QAction*> shown;
        // iconText falls back on the entry's text with the shortcut marks removed, where a doubled
        // ampersand counts as a single one. An entry written "R&&D" is therefore found as "R&D".
        for (QAction* action : sub->actions()) shown[action->iconText().toStdString()] = action;
        for (const char* group : {"R&D", "Q&&A", "Team"}) EXPECT_TRUE(shown.count(group)) << group;
        // Indexing the map with a missing name would insert a null action and trigger it, so the
        // test stops here if either entry is absent.
        ASSERT_TRUE(shown.count("R&D") && shown.count("Q&&A"));
        shown["R&D"]->trigger();
        shown["Q&&A"]->trigger();
    }
    EXPECT_EQ((std::vector<std::string>{"carol@example.org Team>R&D", "carol@example.org Team>Q&&A"}), calls);
    EXPECT_EQ((std::vector<std::string>{"carol>R&D", "carol>Q&&A"}), copies);
}

// The box a group action asks with, once it has opened.
QtMessageBox* WaitForBox(QWidget* window, const QString& text) {
    QtMessageBox* found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QtMessageBox* box : window->findChildren<QtMessageBox*>())
                if (box->isVisible())
                    for (QLabel* label : box->findChildren<QLabel*>())
                        if (label->text() == text) found = box;
            return found != nullptr;
        },
        10000);
    return found;
}

// Finds the button by its exact text. A missing button is recorded as a failure, since otherwise
// an unanswered box would show up only as a puzzling error later on.
void Answer(QtMessageBox* box, const QString& button) {
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == button) return b->click();
    ADD_FAILURE() << "no button " << button.toStdString();
}

// A group call asks first and calls only the present members, away from the Qt thread (the
// invited one gets a reminder instead); "No" calls nobody. A group chat starts the
// naming of a new group chat with every member.
TEST_F(ContactsViewTest, GroupChatAndGroupCall) {
    Build();
    // Calls arrive on another thread, so the two lists below are touched only under this lock.
    std::mutex lock;
    std::vector<std::string> called;
    std::set<std::thread::id> callThreads;
    view->edits.callUser = [&](const UID& user) {
        std::lock_guard g(lock);
        called.push_back(user.account_name());
        callThreads.insert(std::this_thread::get_id());
    };
    auto calledNow = [&] {
        std::lock_guard g(lock);
        return called;
    };
    // Work: ann online, bob offline, carol away, zed invited.
    model->AddContactToGroup("bob", kServer, "Work", true);
    model->AddContactToGroup("carol", kServer, "Work", true);
    model->SetContactStatus("ann", kServer, CONTACT_STATUS_ONLINE, "pc", false);
    model->SetContactStatus("carol", kServer, CONTACT_STATUS_AWAY, "pc", false);
    model->SetContactStatus("zed", kServer, CONTACT_STATUS_INVITED, "", false);
    Flush();
    // The group actions are members of the view and act on the group whose menu was built last, so
    // each trigger below has to follow the menu of its own group.
    std::unique_ptr<QMenu> menu(view->BuildGroupMenu(Group("Work")));
    ASSERT_TRUE(menu);
    EXPECT_EQ("Chat with this Group, Call this Group, Delete this Group", MenuEntries(menu.get()));

    view->actionCallGroup->trigger();
    QtMessageBox* box = WaitForBox(view->window(), "Would you like to start group call with Work?");
    ASSERT_TRUE(box);
    Answer(box, "No");
    // The next question has the same text, so the first box must be gone before the search for the
    // second one begins.
    QTest::qWaitFor([&] { return view->window()->findChildren<QtMessageBox*>().isEmpty(); }, 10000);
    EXPECT_TRUE(calledNow().empty());

    view->actionCallGroup->trigger();
    box = WaitForBox(view->window(), "Would you like to start group call with Work?");
    ASSERT_TRUE(box);
    Answer(box, "Yes");
    EXPECT_TRUE(QTest::qWaitFor([&] { return calledNow().size() >= 2; }, 10000));
    const std::vector<std::string> calls = calledNow();
    // Compared without regard to order, but with repeats: a member called twice would fail here.
    // bob is offline and zed only invited, so neither may appear.
    EXPECT_EQ((std::multiset<std::string>{"ann", "carol"}), std::multiset<std::string>(calls.begin(), calls.end()));
    {
        std::lock_guard g(lock);
        EXPECT_FALSE(callThreads.count(std::this_thread::get_id()));
    }

    std::unique_ptr<QMenu> teamMenu(view->BuildGroupMenu(Group("Team")));
    ASSERT_TRUE(teamMenu);
    view->actionChatWithGroup->trigger();
    box = WaitForBox(view->window(), "Would you like to start group chat with Team?");
    ASSERT_TRUE(box);
    Answer(box, "Yes");
    // The naming window opens after the answer has been handled, hence the wait. The list taken
    // from it below is a reference, so the window is deleted last.
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenNewGroupEnterName() != nullptr; }, 10000));
    const std::vector<UIDBare>& participants = OpenNewGroupEnterName()->Participants();
    EXPECT_EQ((std::set<UIDBare>{UIDBare("bob", kServer), UIDBare("carol", kServer)}),
              std::set<UIDBare>(participants.begin(), participants.end()));
    // A set hides repeats, so the number of participants is checked on its own.
    EXPECT_EQ(2u, participants.size());
    delete OpenNewGroupEnterName();
}

// A group question outlives no view: when the view goes while its box is open on the window
// (which stays), the box closes unanswered and deletes nothing.
// The view kept is the control: "Yes" deletes the group.
TEST_F(ContactsViewTest, AGroupQuestionGoesWithItsView) {
    for (const bool viewGoes : {false, true}) {
        SCOPED_TRACE(viewGoes);
        Build();
        QWidget window;
        window.resize(400, 300);
        // The window is declared inside the loop and becomes the view's parent, so the question
        // opens on something that stays when the view goes.
        view->setParent(&window);
        window.show();
        std::vector<std::string> removed;
        view->edits.removeGroup = [&removed](const std::string& group) { removed.push_back(group); };
        std::unique_ptr<QMenu> menu(view->BuildGroupMenu(Group("Work")));
        ASSERT_TRUE(menu);
        view->actionDeleteGroup->trigger();
        // The menu goes while the question is still open; the answer must not depend on it.
        menu.reset();
        QPointer<QtMessageBox> box = WaitForBox(&window, "Confirm delete group Work?");
        ASSERT_TRUE(box);
        // The view is destroyed under the open question. The box has to close and then leave the
        // window, and no group may have been removed.
        if (viewGoes) {
            view.reset();
            EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, 10000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChildren<QtMessageBox*>().isEmpty(); }, 10000));
            EXPECT_TRUE(removed.empty());
        } else {
            Answer(box, "Yes");
            EXPECT_EQ((std::vector<std::string>{"Work"}), removed);
            view->setParent(nullptr);
        }
        // The view is owned by the fixture but is also a child of the window. It has to be gone
        // before the window leaves its scope, or the window would delete it as well.
        view.reset();
        sorted.reset();
        tree.reset();
    }
}

// The group questions name the group as it is spelt, also a name that reads as markup (the
// address book's server names groups too); "No" leaves the group as it was.
TEST_F(ContactsViewTest, GroupQuestionsShowTheGroupNameAsSpelt) {
    Build();
    model->AddGroup("<b>Work</b> <img src=\"/etc/zumi.png\">", false);
    model->AddContactToGroup("bob", kServer, "<b>Work</b> <img src=\"/etc/zumi.png\">", false);
    Flush();
    // Reads the model into the tree again, so the new group has a row by the time its menu is
    // built.
    tree->Rebuild();
    Flush();
    // Tells whether Qt would treat the text as markup. With Qt::AutoText, the label decides from
    // the text itself, so the same label can be harmless for "Work" and wrong for "<b>Work</b>".
    auto shownAsMarkup = [](const QLabel* label) {
        return label->textFormat() == Qt::RichText ||
               (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    };
    struct Case {
        // A pointer to a member, not an action, so one table serves whichever view the fixture has
        // built.
        QAction* ContactsTreeView::*action;
        const char* question;
    };
    const Case cases[] = {{&ContactsTreeView::actionDeleteGroup, "Confirm delete group %1?"},
                          {&ContactsTreeView::actionChatWithGroup, "Would you like to start group chat with %1?"}};
    for (const std::string name : {"Work", "<b>Work</b> <img src=\"/etc/zumi.png\">"}) {
        for (const Case& c : cases) {
            std::unique_ptr<QMenu> menu(view->BuildGroupMenu(Group(name)));
            ASSERT_TRUE(menu) << name;
            (view.get()->*c.action)->trigger();
            // The box is searched for by the full question with the name unescaped, so finding it
            // already shows that the name arrived as spelt.
            const QString question = QString(c.question).arg(QString::fromStdString(name));
            QtMessageBox* box = WaitForBox(view->window(), question);
            ASSERT_TRUE(box) << question.toStdString();
            EXPECT_FALSE(shownAsMarkup(box->Form().labTitle)) << name;
            EXPECT_FALSE(shownAsMarkup(box->Form().labDescription)) << name;
            Answer(box, "No");
            // Each round waits until its box is gone, so the next one starts with a window free of
            // questions.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return view->window()->findChildren<QtMessageBox*>().isEmpty(); }, 10000));
            EXPECT_TRUE(Group(name).isValid()) << name;
        }
    }
    // "No" to the group chat question must not have opened the window that names a new chat.
    EXPECT_EQ(nullptr, OpenNewGroupEnterName());
}

}  // namespace
}  // namespace contacts_test

#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeItemDelegate.h"

namespace contacts_test {
namespace {

// Only the row the mouse entered last is a live widget; switched off, none opens.
TEST_F(ContactsViewTest, OneLiveRowFollowsTheMouse) {
    Build();
    CContactsTreeItemDelegate* delegate = view->Delegate();
    // These two indexes are plain ones, valid only while no rows change, so they are used up
    // before the contact is removed further down.
    const QModelIndex bob = Member("Team", "bob");
    const QModelIndex team = Group("Team");
    delegate->cellEntered(bob);
    EXPECT_TRUE(qobject_cast<ContactsItemWidget*>(view->indexWidget(bob)));
    // Entering the same row again must leave its widget in place.
    delegate->cellEntered(bob);
    EXPECT_TRUE(view->indexWidget(bob));
    // Moving on to the group closes bob's widget and opens one of the kind that fits a group row.
    delegate->cellEntered(team);
    EXPECT_FALSE(view->indexWidget(bob));
    EXPECT_TRUE(qobject_cast<ContactsGroupItemWidget*>(view->indexWidget(team)));
    // From here on, entering a row opens nothing, and the last open widget is closed by hand.
    delegate->setCellEnterOpenEditor(false);
    delegate->cellEntered(bob);
    EXPECT_FALSE(view->indexWidget(bob));
    delegate->CloseEditor();
    EXPECT_FALSE(view->indexWidget(team));
    // The live row goes with its row.
    delegate->setCellEnterOpenEditor(true);
    delegate->cellEntered(Member("Work", "zed"));
    // Removes the contact while its row is live. Closing the editor afterwards has to cope with a
    // row that no longer exists and must not leave the delegate believing that one is open.
    model->RemoveContact("zed", kServer, true);
    Flush();
    delegate->CloseEditor();
    EXPECT_FALSE(delegate->EditorOpen());
}

}  // namespace
}  // namespace contacts_test
