#include <QListWidget>
#include <thread>

#include "MainWindowTestSupport.h"
#include "Windows/main/ZumiMainWindowSidebar.h"

namespace {

using SidebarTest = MainWindowFixture;
using T = SidebarItemType;

std::string Name(T type) {
    switch (type) {
        case T::Chats: return "Chats";
        case T::Contacts: return "Contacts";
        case T::RecentCalls: return "RecentCalls";
        case T::Settings: return "Settings";
        case T::Clinic: return "Clinic";
        default: return "More";
    }
}

// The entries follow the account's switches; the first page the user can use is chosen.
TEST_F(SidebarTest, EntriesFollowTheSwitches) {
    struct Row {
        bool noAddressBook, disableChatSend;
        int clinicPlatforms;
        std::vector<std::string> visible;
        std::string selected;
    };
    const Row rows[] = {
        {false, false, 0, {"Chats", "RecentCalls", "Contacts", "Settings", "More"}, "Chats"},
        {false, false, 1, {"Chats", "RecentCalls", "Contacts", "Clinic", "Settings", "More"}, "Chats"},
        {true, false, 0, {"Chats", "Settings", "More"}, "Chats"},
        {false, true, 0, {"RecentCalls", "Contacts", "Settings", "More"}, "RecentCalls"},
        {true, true, 2, {"Clinic", "Settings", "More"}, "Settings"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selected + " " + std::to_string(row.visible.size()));
        rs().noLaunchAddressBook = row.noAddressBook;
        rs().disableChatSend = row.disableChatSend;
        MainWindowCollaborators hooks;
        hooks.clinicPlatformCount = [n = row.clinicPlatforms] { return n; };
        MainWindowCollaborators::Set(hooks);
        Make();
        OnQt([&] {
            QListWidget* list = window->SidebarList();
            std::vector<std::string> visible;
            for (int i = 0; i < list->count(); ++i)
                if (!list->item(i)->isHidden())
                    visible.push_back(Name(static_cast<T>(list->item(i)->data(Qt::UserRole + 10).toInt())));
            EXPECT_EQ(row.visible, visible);
            EXPECT_EQ(row.selected, Name(window->CurrentSidebarType()));
            EXPECT_EQ(list->sizeHintForRow(0) * int(row.visible.size()), list->height());
            EXPECT_EQ(250, window->Sidebar()->ExpandedWidth());
            EXPECT_EQ(row.noAddressBook, window->ContactsPage() == nullptr);
            // Absent entries ignore selections; a hidden chats entry comes back when the
            // chat list changes.
            window->p_SetSelected(T::Contacts);
            if (row.noAddressBook) {
                EXPECT_EQ(row.selected, Name(window->CurrentSidebarType()));
            }
            window->ShowChatsSidebarItem();
            EXPECT_FALSE(window->SidebarEntry(T::Chats)->isHidden());
            EXPECT_EQ(list->sizeHintForRow(0) * int(row.visible.size() + row.disableChatSend), list->height());
            delete window.data();
        });
    }
}

// Counts arrive from any thread; 0 hides the badge and greys an unselected icon again.
TEST_F(SidebarTest, BadgesShowCounts) {
    Make();
    std::thread([&] { emit window->SetSideBarNotificationCount(T::Contacts, 5); }).join();
    Flush();
    OnQt([&] {
        ZumiMainWindowSidebarItem* contacts = window->SidebarItemWidget(T::Contacts);
        EXPECT_FALSE(contacts->Badge()->isHidden());
        EXPECT_EQ("5", contacts->Badge()->text());
        EXPECT_EQ(ZumiMainWindowSidebarItem::kTintActive, contacts->Tint());
        emit window->SetSideBarNotificationCount(T::Contacts, 0);
        EXPECT_TRUE(contacts->Badge()->isHidden());
        EXPECT_EQ(ZumiMainWindowSidebarItem::kTintIdle, contacts->Tint());
        // The selected entry stays white without a count.
        ZumiMainWindowSidebarItem* chats = window->SidebarItemWidget(T::Chats);
        chats->SetBadgeCount(0);
        EXPECT_EQ(ZumiMainWindowSidebarItem::kTintActive, chats->Tint());
        emit window->SetSideBarNotificationCount(T::Clinic, 3);  // no clinic entry: ignored
    });
}

// Settings is rebuilt each time it is chosen and gone once another page is chosen; choosing
// it again while shown keeps it.
TEST_F(SidebarTest, SelectingAPageTwice) {
    int built = 0;
    MainWindowCollaborators hooks;
    hooks.settings = [&built](QWidget* parent) {
        ++built;
        return new QLabel("settings", parent);
    };
    MainWindowCollaborators::Set(hooks);
    Make();
    QPointer<QWidget> first, second;
    OnQt([&] {
        emit window->SetSelected(T::Settings);
        first = window->SettingsPage();
        emit window->SetSelected(T::Settings);
        EXPECT_EQ(first, window->SettingsPage());
        EXPECT_FALSE(first->isHidden());
        emit window->SetSelected(T::Chats);
        EXPECT_EQ(nullptr, window->SettingsPage());
        EXPECT_FALSE(window->ChatsPage()->isHidden());
    });
    Flush();
    OnQt([&] {
        EXPECT_TRUE(first.isNull());
        emit window->SetSelected(T::Settings);
        second = window->SettingsPage();
        EXPECT_FALSE(second.isNull());
        EXPECT_TRUE(window->ChatsPage()->isHidden());
    });
    EXPECT_EQ(2, built);
}

// Without clinic platforms the Clinic page is not the user's: a selection of it (a stale
// clinic notification, say) changes nothing; once a platform signs in it is chosen (control).
TEST_F(SidebarTest, TheClinicIsChosenOnlyOnceAPlatformBroughtItsEntry) {
    Make();
    OnQt([&] {
        emit window->SetSelected(T::Clinic);
        EXPECT_EQ("Chats", Name(window->CurrentSidebarType()));
        EXPECT_TRUE(window->SidebarEntry(T::Clinic)->isHidden());
        EXPECT_TRUE(window->ClinicPage()->isHidden());
        EXPECT_FALSE(window->ChatsPage()->isHidden());

        window->ShowSidebarItem(T::Clinic);
        emit window->SetSelected(T::Clinic);
        EXPECT_EQ("Clinic", Name(window->CurrentSidebarType()));
        EXPECT_FALSE(window->ClinicPage()->isHidden());
        EXPECT_TRUE(window->ChatsPage()->isHidden());
    });
}

}  // namespace
