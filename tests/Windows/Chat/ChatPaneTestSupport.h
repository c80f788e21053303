#pragma once
// A chats pane with its surroundings recorded: the sounds, flashes and balloons in vectors,
// the tick, idle time and UTC time set by the test, and conversation widgets that only know
// their chat. The recent rows are the real model's (no archive runs: rows start empty).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/QtGUI/QtTestApplication.h"

class ChatPaneTestWidget : public ChatWidget {
public:
    ChatPaneTestWidget(const ChatItemId_t& chat, QWidget* parent) : ChatWidget(parent), chat_(chat) {}
    void SetXMPPConnected(bool) override {}
    void OnChatsSynced() override { ++synced; }
    ChatItemId_t GetChatId() const override { return chat_; }
    void autoFocus() override { ++focused; }
    int synced = 0;   // how often it was told to reload its history
    int focused = 0;  // how often it was told to take the keyboard

private:
    ChatItemId_t chat_;
};

// What the pane did to the world outside it.
struct ChatPaneRecord {
    uint32_t tick = 100000;
    uint32_t idle = 0;
    int64_t nowMs = 1700000000000;
    std::vector<int> sounds;
    int flashes = 0;
    std::vector<std::string> balloons;
    std::map<uint64_t, std::vector<ChatAlerts::PriorityAlerts::Open>> open;
};

class ChatPaneTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("example.com");
        UID::SetMyself(UID("alice", "example.com", "desk"));
        bob = UIDBare("bob", "example.com");
        carol = UIDBare("carol", "example.com");
        savedHooks_ = ChatPaneHooks::Get();
        savedWidgets_ = ChatWidgetFactory::Get();
        auto record = record_;
        ChatPaneHooks hooks;
        ChatPaneEnvironment& env = hooks.environment;
        env.tick = [record] { return record->tick; };
        env.idleMs = [record] { return record->idle; };
        env.nowMs = [record] { return record->nowMs; };
        env.playAlert = [record](int type) { record->sounds.push_back(type); };
        env.flash = [record](QWidget*) { ++record->flashes; };
        env.balloon = [record](const UIDBare& user) { record->balloons.push_back(user.account_name()); };
        env.openPriorityMessages = [record](const UIDBare& user) { return record->open[user.id()]; };
        env.mayBringToFront = [] { return true; };
        env.setCurrentChat = [](const std::string&, bool) {};
        env.setCurrentChatVisible = [](bool) {};
        ChatPaneHooks::Set(hooks);
        ChatWidgetFactory widgets;
        widgets.create = [](const ChatItemId_t& chat, QWidget* parent) { return new ChatPaneTestWidget(chat, parent); };
        ChatWidgetFactory::Set(widgets);
    }
    void TearDown() override {
        ChatPaneHooks::Set(savedHooks_);
        ChatWidgetFactory::Set(savedWidgets_);
        UID::SetMyself(UID());
    }

    ChatPaneRecord& Record() { return *record_; }
    // The pane's row of a one-to-one chat; null without one.
    static recentChatItemInfoPtr_t RowOf(ChatMain& pane, const UIDBare& user) {
        return pane.RecentModel()->GetRecentChatItem({UID(user), ChatTypeSingle});
    }

    UIDBare bob, carol;

private:
    std::shared_ptr<ChatPaneRecord> record_ = std::make_shared<ChatPaneRecord>();
    ChatPaneHooks savedHooks_;
    ChatWidgetFactory savedWidgets_;
};
