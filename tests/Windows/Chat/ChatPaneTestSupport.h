#pragma once
// A chats pane with its surroundings recorded: the recent rows in a plain list model, the
// sounds, flashes and balloons in vectors, the tick, idle time and UTC time set by the test,
// and conversation widgets that only know their chat.
#include <QStandardItemModel>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/RecentChatRows.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/QtGUI/QtTestApplication.h"

class ChatPaneTestRows : public RecentChatRows {
public:
    struct Row {
        int unread = 0;
        int priority = 0;
        int updates = 0;
        bool archived = false;
    };
    explicit ChatPaneTestRows(QObject* owner) : model_(new QStandardItemModel(owner)) {}

    QAbstractItemModel* ListModel() override { return model_; }
    int RowCount() const override { return model_->rowCount(); }
    bool Contains(const ChatItemId_t& chat) const override { return rows.count(chat) > 0; }
    void Create(const ChatItemId_t& chat) override {
        if (rows.count(chat)) return;
        rows[chat];
        order.push_back(chat);
        model_->appendRow(new QStandardItem(QString::number(chat.uid.id())));
    }
    void Update(const ChatItemId_t& chat) override {
        if (rows.count(chat)) ++rows[chat].updates;
    }
    void IncrementUnread(const ChatItemId_t& chat, int64_t) override {
        if (rows.count(chat)) ++rows[chat].unread;
    }
    void SetUnreadCount(const ChatItemId_t& chat, int count, uint64_t) override {
        if (rows.count(chat)) rows[chat].unread = count;
    }
    void SetArchived(const ChatItemId_t& chat, bool archived) override {
        if (rows.count(chat)) rows[chat].archived = archived;
    }
    bool IsArchived(const ChatItemId_t& chat) const override {
        auto it = rows.find(chat);
        return it != rows.end() && it->second.archived;
    }
    void ShowArchived(bool) override {}
    void SetFilterText(const QString&) override {}
    void Reload() override {}
    std::vector<ChatItemId_t> Chats() const override { return order; }
    ChatAlerts::RowCounts Counts(const ChatItemId_t& chat) const override {
        auto it = rows.find(chat);
        if (it == rows.end()) return {};
        return {it->second.unread, it->second.priority};
    }
    QModelIndex IndexOf(const ChatItemId_t& chat) const override {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == chat) return model_->index(static_cast<int>(i), 0);
        return {};
    }
    std::optional<ChatItemId_t> ChatAt(const QModelIndex& index) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(order.size())) return std::nullopt;
        return order[static_cast<size_t>(index.row())];
    }

    std::map<ChatItemId_t, Row> rows;
    std::vector<ChatItemId_t> order;

private:
    QStandardItemModel* model_;
};

class ChatPaneTestWidget : public ChatWidget {
public:
    ChatPaneTestWidget(const ChatItemId_t& chat, QWidget* parent) : ChatWidget(parent), chat_(chat) {}
    void SetXMPPConnected(bool) override {}
    void OnChatsSynced() override {}
    ChatItemId_t GetChatId() const override { return chat_; }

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
        savedRows_ = RecentChatRowsFactory::Get();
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
        RecentChatRowsFactory rowsFactory;
        rowsFactory.create = [this](QObject* owner) {
            auto* rows = new ChatPaneTestRows(owner);
            rows_ = rows;
            return rows;
        };
        RecentChatRowsFactory::Set(rowsFactory);
        ChatWidgetFactory widgets;
        widgets.create = [](const ChatItemId_t& chat, QWidget* parent) { return new ChatPaneTestWidget(chat, parent); };
        ChatWidgetFactory::Set(widgets);
    }
    void TearDown() override {
        ChatPaneHooks::Set(savedHooks_);
        RecentChatRowsFactory::Set(savedRows_);
        ChatWidgetFactory::Set(savedWidgets_);
        UID::SetMyself(UID());
    }

    ChatPaneRecord& Record() { return *record_; }
    ChatPaneTestRows& Rows() { return *rows_; }
    ChatPaneTestRows::Row& RowOf(const UIDBare& user) { return rows_->rows[{UID(user), ChatTypeSingle}]; }

    UIDBare bob, carol;

private:
    std::shared_ptr<ChatPaneRecord> record_ = std::make_shared<ChatPaneRecord>();
    ChatPaneTestRows* rows_ = nullptr;
    ChatPaneHooks savedHooks_;
    RecentChatRowsFactory savedRows_;
    ChatWidgetFactory savedWidgets_;
};
