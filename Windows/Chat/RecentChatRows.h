#pragma once
// The recent-chat list as the chats pane drives it: the rows model (with its sort and filter)
// that the list shows, and the row operations the pane's slots call. The recent-chats model
// registers its maker; without one the pane's list stays empty (one log line).
#include <QModelIndex>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/ChatAlerts.h"
#include "Windows/Chat/ChatItemId.h"

class QAbstractItemModel;
class QObject;

class RecentChatRows {
public:
    virtual ~RecentChatRows() = default;
    // What listRecentChat shows (sorted and filtered); its indexes are the ones below.
    virtual QAbstractItemModel* ListModel() = 0;
    virtual int RowCount() const = 0;
    virtual bool Contains(const ChatItemId_t& chat) const = 0;
    // Adds the row when missing, else marks the chat recent again.
    virtual void Create(const ChatItemId_t& chat) = 0;
    // Refreshes the row from the archive.
    virtual void Update(const ChatItemId_t& chat) = 0;
    virtual void IncrementUnread(const ChatItemId_t& chat, int64_t timeMs) = 0;
    virtual void SetUnreadCount(const ChatItemId_t& chat, int count, uint64_t readTimeMs) = 0;
    virtual void SetArchived(const ChatItemId_t& chat, bool archived) = 0;
    virtual bool IsArchived(const ChatItemId_t& chat) const = 0;
    // Switches the list between live and archived rows.
    virtual void ShowArchived(bool archived) = 0;
    virtual void SetFilterText(const QString& text) = 0;
    virtual void Reload() = 0;
    virtual std::vector<ChatItemId_t> Chats() const = 0;
    virtual ChatAlerts::RowCounts Counts(const ChatItemId_t& chat) const = 0;
    virtual QModelIndex IndexOf(const ChatItemId_t& chat) const = 0;
    virtual std::optional<ChatItemId_t> ChatAt(const QModelIndex& index) const = 0;
};

struct RecentChatRowsFactory : RegisteredHooks<RecentChatRowsFactory> {
    // Qt thread: the rows of one pane, which deletes them; their models may be children of owner.
    std::function<RecentChatRows*(QObject* owner)> create;
};
