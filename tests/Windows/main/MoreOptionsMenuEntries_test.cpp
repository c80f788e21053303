// The more-options menu offers "Network Statistics..." only while the web service lets the
// statistics window open; its in-call chat says so when the service has chat switched off.
#include "Windows/main/MoreOptionsMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/MessageBox.h"

#include "UIAbstraction/zumiUISettings.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class MoreOptionsMenuEntriesTest : public QtTest {};

// Searches depth first through the submenus and stops at the first match. It compares object
// names, so the visible label plays no part, and an entry that is present but disabled still
// counts as offered.
bool MenuOffersAction(QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) return true;
        if (QMenu* sub = action->menu(); sub && MenuOffersAction(sub, name)) return true;
    }
    return false;
}

TEST_F(MoreOptionsMenuEntriesTest, NetworkStatisticsIsOfferedOnlyWhileTheWindowMayOpen) {
    QWidget window;
    // The third value repeats the first, to show that switching the window off leaves nothing
    // behind that would keep the entry away.
    for (const bool enabled : {true, false, true}) {
        SCOPED_TRACE(enabled);
        zumiUI::SetStatisticsWindowEnabled(enabled);
        // Built after the switch is set and anew in each pass. The pointer deletes the menu before
        // the window, which Qt allows for a child widget: it takes itself off its parent's list.
        std::unique_ptr<QMenu> menu(BuildMoreOptionsMenu(&window));
        ASSERT_TRUE(menu);
        EXPECT_EQ(MenuOffersAction(menu.get(), "actionNetworkStatistics"), enabled);
        EXPECT_TRUE(MenuOffersAction(menu.get(), "actionSaveLogFile")) << "the rest of its group stays";
    }
    zumiUI::SetStatisticsWindowEnabled(true);
}

// The same walk as MenuOffersAction, but it hands back the action so that a test can trigger it. A
// submenu without a match does not end the search; null means that no level has the name. The
// caller does not own the result.
QAction* FindAction(QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) return action;
        if (QMenu* sub = action->menu())
            if (QAction* found = FindAction(sub, name)) return found;
    }
    return nullptr;
}

TEST_F(MoreOptionsMenuEntriesTest, InCallChatWhileChatIsSwitchedOffShowsTheServicesMessageInstead) {
    struct Box {
        std::string text, caption;
    };
    std::vector<Box> boxes;
    // Records the box and answers at once, so no real dialog waits for a click. It refers to a
    // local vector and therefore has to be removed before the test returns.
    zplat::SetMessageBoxPresenter([&](unsigned, const std::string& text, const std::string& caption) {
        boxes.push_back({text, caption});
        return 1;
    });
    int opened = 0;
    const MoreOptionsHooks saved = MoreOptionsHooks::Get();
    // Starts from a copy of the current hooks, so only the chat hook differs and the saved set can
    // be put back whole.
    MoreOptionsHooks hooks = saved;
    hooks.meetingChat = [&] { ++opened; };
    MoreOptionsHooks::Set(hooks);
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    settings.chatDisabledMessage = std::string("Chat is off for this clinic.");
    QWidget window;
    // Built while chat sending is still on: with it off the menu would not contain the chat entry
    // at all, as the table of the next test shows. The switch is flipped afterwards, so what is
    // tested is the check made at the click.
    std::unique_ptr<QMenu> menu(BuildMoreOptionsMenu(&window));
    ASSERT_TRUE(menu);
    QAction* chat = FindAction(menu.get(), "actionMeetingChat");
    ASSERT_TRUE(chat);
    // Qt ignores trigger() on a disabled action, so without this neither the box nor the chat
    // would come.
    chat->setEnabled(true);  // as in a call
    // Runs the event loop until the condition holds or ten seconds have passed. It does not report
    // a timeout; the expectations after each call do that.
    const auto settle = [&](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    // Switched off: the box with the service's message, and no chat.
    settings.disableChatSend = true;
    chat->trigger();
    settle([&] { return !boxes.empty(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Chat is off for this clinic.");
    EXPECT_EQ(boxes[0].caption, "Feature unavailable");
    EXPECT_EQ(opened, 0);
    // On again (the control): the chat opens, no box.
    settings.disableChatSend = false;
    chat->trigger();
    settle([&] { return opened > 0; });
    // Both counts run over the two clicks: one chat from the second, and still only the one box
    // from the first.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(boxes.size(), 1u);
    MoreOptionsHooks::Set(saved);
    zplat::SetMessageBoxPresenter(nullptr);
    settings.chatDisabledMessage = std::string("Chat has been disabled.");
}

// The web service's address-book switch takes starting and joining meetings and the in-call
// chat out of the menu; chat sending switched off takes the in-call chat out as well. The rest
// of the "Call / Meeting" group stays.
TEST_F(MoreOptionsMenuEntriesTest, MeetingsAndTheInCallChatAreOfferedOnlyWhileTheServiceAllowsThem) {
    struct Row {
        const char* name;
        bool allowStartMeeting, chatEnabled, disableChatSend;
        bool offersMeetings, offersChat;
    };
    // In each row meetings follow allowStartMeeting alone, while the chat needs chatEnabled and
    // not disableChatSend. The fourth row has both chat flags set, giving true and not true, so
    // the entry is absent.
    const Row rows[] = {
        {"all allowed", true, true, false, true, true},
        {"address book switched off", false, false, false, false, false},
        {"chat sending off", true, false, true, true, false},
        {"sending off though the chat is allowed", true, true, true, true, false},
        {"allowed again", true, true, false, true, true},
    };
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    QWidget window;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.allowStartMeeting = row.allowStartMeeting;
        settings.chatEnabled = row.chatEnabled;
        settings.disableChatSend = row.disableChatSend;
        std::unique_ptr<QMenu> menu(BuildMoreOptionsMenu(&window));
        ASSERT_TRUE(menu);
        EXPECT_EQ(MenuOffersAction(menu.get(), "actionStartMeeting"), row.offersMeetings);
        EXPECT_EQ(MenuOffersAction(menu.get(), "actionJoinMeeting"), row.offersMeetings);
        EXPECT_EQ(MenuOffersAction(menu.get(), "actionMeetingChat"), row.offersChat);
        EXPECT_TRUE(MenuOffersAction(menu.get(), "actionShareDesktop")) << "the rest of its group stays";
    }
    // The settings are one shared instance, so the values of the "all allowed" row are put back
    // for the tests that follow.
    settings.allowStartMeeting = true;
    settings.chatEnabled = true;
    settings.disableChatSend = false;
}

}  // namespace
