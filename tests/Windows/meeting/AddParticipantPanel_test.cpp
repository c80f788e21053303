// The meeting's add-participants panel on the test thread's application: what its
// suggestion list shows for the contacts the typed text matches.
#include <QStandardItemModel>
#include <QTest>
#include <memory>
#include <set>
#include <string>

#include "Windows/Chat/group_chats/ChatListView.h"
#include "support/WaitUntil.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/main/InviteUserList.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"

namespace {

// Runs the test thread's events until `done` holds, within the tests' bound.
template <class Done>
bool EventsUntil(Done&& done) {
    return zumi_test::PollUntil(done, zumi_test::kWaitLimit, [] { QTest::qWait(10); });
}

class AddParticipantPanel : public QtTest {
protected:
    void SetUp() override {
        for (const auto& [account, first] : {std::pair{"annb", "Annabel"}, {"anton", "Anton"}, {"bob", "Bob"}}) {
            auto contact = std::make_shared<contactInfo_t>();
            contact->account = account;
            contact->server = "example.com";
            contact->firstName = first;
            contact->lastName = "Quist";
            auto* item = new QStandardItem;
            item->setData(QVariant::fromValue(contact), Qt::DisplayRole);
            contacts.appendRow(item);
        }
        AddParticipantServices services;
        services.contactModel = [this] { return static_cast<QAbstractItemModel*>(&contacts); };
        AddParticipantServices::Set(services);
    }
    void TearDown() override { AddParticipantServices::Set({}); }
    QStandardItemModel contacts;
};

// The rows hold contact records: each suggestion must show its contact's name, not a blank.
TEST_F(AddParticipantPanel, SuggestionsShowTheNamesOfTheContactsTheTextMatches) {
    MeetingAddParticipantWidget panel;
    // The offscreen platform gives every window it shows the focus, which a desktop does not
    // give a window shown without activating; as a tool tip the list keeps out of it here too.
    CInviteUserListView* list = panel.SuggestionList();
    list->setWindowFlags((list->windowFlags() & ~Qt::WindowType_Mask) | Qt::ToolTip);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QtMultiSelectInput* input = panel.Input();
    ASSERT_TRUE(EventsUntil([&] { return input->Delegate()->CurrentEditor() != nullptr; }));
    QTest::keyClicks(input->Delegate()->CurrentEditor(), "an");
    ASSERT_TRUE(EventsUntil([&] { return panel.SuggestionList()->isVisible(); }));
    std::set<std::string> names;
    const bool named = EventsUntil([&] {
        names.clear();
        // The row widget has no meta-object of its own: found among the list's widgets by its type.
        for (QWidget* child : panel.SuggestionList()->findChildren<QWidget*>())
            if (auto* row = dynamic_cast<ChatListItemWidget*>(child); row && row->isVisible())
                names.insert(row->DisplayName().toStdString());
        return names == std::set<std::string>{"Annabel Quist", "Anton Quist"};
    });
    std::string shown;
    for (const auto& name : names) shown += " '" + name + "'";
    EXPECT_TRUE(named) << "shown:" << shown;
}

}  // namespace
