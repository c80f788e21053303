#pragma once
// The recent conversations of the chats pane: one row per chat with its last message's preview
// and time, unread, mention and priority counts and the muted and archived flags. Rows come
// from the archive's recent and hidden chat lists; the pane keeps them current through the
// operations below. Qt thread only (the reload reads the archive on a worker).
#include <QAbstractItemModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Windows/Chat/recent_chats/RecentChatTypes.h"

struct ResultChatMessage;

class RecentChatListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit RecentChatListModel(QObject* parent = nullptr);
    ~RecentChatListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // RecentChatItemRole: the row's recentChatItemInfoPtr_t; the display role: its name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Loads the rows from the archive. The reading runs on a worker; the Qt thread applies the
    // result in one insertion and then emits recentChatsReloaded. A newer reload supersedes an
    // older one still running.
    void ReloadRecentChatList();
    // A reload was asked for and its rows have not been applied yet.
    bool ReloadPending() const { return appliedGeneration != reloadGeneration; }
    void CreateRecentChat(const ChatItemId_t& key);
    // A chat the archive lists now that has no row: its row is made as a reload would make it
    // (filled from the archive, appended, nothing stored or selected). False when it had one.
    bool AddListedChat(const ChatItemId_t& key);
    void UpdateRecentChat(const ChatItemId_t& key);
    // UpdateRecentChat once for every key asked for before the Qt thread next turns its loop:
    // a flood of arrivals refreshes a row, with its queries of the archive, once a pass and not
    // once a message.
    void UpdateRecentChatSoon(const ChatItemId_t& key);
    // timeMs 0: now.
    void UpdateRecentChatLastMessage(const ChatItemId_t& key, const std::string& text, int64_t timeMs);
    // count plus the incoming messages later than readTimeMs (0: the row's last message time).
    void UpdateRecentChatUnreadCount(const ChatItemId_t& key, int count, int64_t readTimeMs);
    void IncrementUnreadCount(const ChatItemId_t& key, int64_t timeMs);
    void UpdateRecentChatUnreadMentionCount(const ChatItemId_t& key, int count);
    void IncrementUnreadMentionCount(const ChatItemId_t& key);
    void UpdateRecentChatIsArchived(const ChatItemId_t& key, bool archived);
    bool IsRecentChatArchived(const ChatItemId_t& key) const;
    recentChatItemInfoPtr_t GetRecentChatItem(const ChatItemId_t& key) const;
    void CloseRecentChat(const ChatItemId_t& key);
    void DeleteRecentChat(const ChatItemId_t& key);
    // Publishes the sum of the unread counts on the main window's chats entry.
    void UpdateTotalUnreadCount();
    int TotalUnreadCount() const;

    // The rows the archive gives (own account skipped, recent then hidden, each chat once),
    // read without the Qt thread. Used by the reload's worker and the benchmark.
    static std::vector<recentChatItemInfoPtr_t> LoadRecentChatsFromArchive();
    // Fills a row's preview and flags from the archive (thread-safe; no Qt objects), and the
    // in-call row's unread count from the pane (Qt thread: the model's own refreshes).
    static void RefreshItemFromArchive(recentChatItemInfoPtr_t& item);

signals:
    void recentChatsReloaded();

private:
    struct Rows;
    int p_Row(const ChatItemId_t& key) const;
    void p_Store(int row, recentChatItemInfoPtr_t item);
    // As p_Store, but the row is announced once the events already queued have run: a flood
    // changes a row with every message, and each announcement rebuilds the row's widget.
    void p_StoreAnnouncedSoon(int row, recentChatItemInfoPtr_t item);
    // The row's item replaced, unannounced.
    void p_Replace(int row, recentChatItemInfoPtr_t item);
    // Tells the views of the chat's row, if it still has one.
    void p_Announce(const ChatItemId_t& key);
    // Adds the chat to `pending` (once) and, for the first one added, runs `each` for every
    // chat pending once the events already queued have run.
    void p_OncePerPass(std::vector<ChatItemId_t> RecentChatListModel::*pending, const ChatItemId_t& key,
                       void (RecentChatListModel::*each)(const ChatItemId_t&));
    void p_ApplyReload(std::vector<recentChatItemInfoPtr_t> loaded);
    // Asks the address book about the senders of one-to-one rows it does not know.
    static void p_ResolveUnknownSenders(const std::vector<recentChatItemInfoPtr_t>& items);

    std::unique_ptr<Rows> rows;
    uint64_t reloadGeneration = 0;
    uint64_t appliedGeneration = 0;
    std::vector<ChatItemId_t> refreshSoon;
    // Rows changed by p_StoreAnnouncedSoon and not yet announced.
    std::vector<ChatItemId_t> announceSoon;
};

// The preview of a message: "Me: " or the sender's name for rooms, then the text, "File" or
// "Image".
std::string BuildLastMessagePreview(const ResultChatMessage& message);
// The name shown for a row and matched by the search.
std::string GetRecentChatDisplayName(const recentChatItemInfo_t& item);
