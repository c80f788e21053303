#pragma once
// The rows of one open conversation in display order: messages by time with a separator
// before each local day, runs of one sender, one typing row at the end, read markers,
// reactions and pins. GUI thread only.
#include <QAbstractItemModel>
#include <QDateTime>
#include <QTimer>
#include <boost/multi_index/global_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"

// The priority block of a message; keepOutOfPending keeps an own priority message out of
// the pending acknowledgements.
struct PriorityInfo {
    bool bPriority = false;
    int alertInterval = 0;
    QDateTime alertExpireTime;
    bool keepOutOfPending = false;
};

// One message of a history page.
struct MessageEntry {
    UIDBare sender;
    std::shared_ptr<MessageContent> content;
    std::string msgId;
    QDateTime time;
    int deliveryState = kDeliveryNone;
    PriorityInfo priority;
    bool isSystem = false;
    int64_t order = 0;  // the stored order: breaks ties of time (0: none)
};

// A selection of the view: rows and character positions within them.
struct chatContentSelection_t {
    QModelIndex startIndex;
    int startPos = 0;
    QModelIndex endIndex;
    int endPos = 0;
};

enum ChatItemRole : int {
    kChatRoleKind = Qt::UserRole + 1,
    kChatRoleRow = Qt::UserRole + 2,
    kChatRoleMessage = Qt::UserRole + 3,
    kChatRoleFlash = Qt::UserRole + 4,
    kChatRoleReactions = Qt::UserRole + 5,
    kChatRolePinned = Qt::UserRole + 6,
};

namespace ChatRowsIndex {
struct ByKey {};
struct ByPosition {};
struct ById {};
inline const ItemKey& KeyOf(const std::shared_ptr<ChatItemData>& row) { return row->key; }
inline const std::string& IdOf(const std::shared_ptr<ChatItemData>& row) { return row->key.id; }
struct BySecond {};
// Messages by sender, second of their time and id, where a message seen through two roads is
// looked for; other rows share one key apart from them. The id is part of the key so that a
// flood of one sender (thousands of messages in one second) costs a lookup, not a walk through
// that second's messages. The view reads the row's own id, which is set before the row is
// stored and never changes while it is.
using SecondKey = std::tuple<bool, uint64_t, qint64, std::string_view>;
inline SecondKey SecondOf(const std::shared_ptr<ChatItemData>& row) {
    if (!IsMessageItemType(row->Type())) return {false, 0, 0, {}};
    const auto& message = static_cast<const ChatMessageData&>(*row);
    return {true, message.sender.id(), message.time.toMSecsSinceEpoch() / 1000, message.msgId};
}
using Container = boost::multi_index_container<
    std::shared_ptr<ChatItemData>,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<ByKey>,
            boost::multi_index::global_fun<const std::shared_ptr<ChatItemData>&, const ItemKey&, &KeyOf>, ItemKeyLess>,
        boost::multi_index::random_access<boost::multi_index::tag<ByPosition>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<ById>,
            boost::multi_index::global_fun<const std::shared_ptr<ChatItemData>&, const std::string&, &IdOf>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<BySecond>,
            boost::multi_index::global_fun<const std::shared_ptr<ChatItemData>&, SecondKey, &SecondOf>>>>;
}  // namespace ChatRowsIndex

class ChatMessageListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kAtEnd = 2147483647;

    explicit ChatMessageListModel(QObject* parent = nullptr);
    ~ChatMessageListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    std::shared_ptr<ChatItemData> InsertOrUpdateMessage(const UIDBare& sender, const MessageContent* content,
                                                        const std::string& msgId, const QDateTime& time,
                                                        int deliveryState, const PriorityInfo& priority, bool isSystem);
    void InsertMessages(const std::vector<MessageEntry>& entries);
    std::shared_ptr<ChatItemData> AppendMessage(const UIDBare& sender, const MessageContent* content,
                                                const std::string& msgId, const QDateTime& time,
                                                const PriorityInfo& priority);
    void AddSystemMessage(const UIDBare& sender, const std::string& text, const QDateTime& time,
                          const std::string& msgId, const messageStyle_t& style);
    bool HasMessage(const UIDBare& sender, const MessageContent* content, const std::string& msgId,
                    const QDateTime& time) const;
    void UpdateMessageStatus(int deliveryState, const std::string& msgId);
    void UpdateRemoteChatState(const std::string& user, const int& state);
    void ClearRemoteChatState(const std::string& user);
    void RemoveMessagesUpTo(const QDateTime& time);
    // A picture row learns its picture's size once it has loaded: the row is laid out again.
    bool SetImageSize(const QModelIndex& index, int width, int height);
    // Where a file row's file is on this machine and how far it got.
    bool SetFileState(const QModelIndex& index, int contentState, const std::string& localPath);
    void Clear();
    std::string GetSelectionText(const chatContentSelection_t& selection) const;
    std::shared_ptr<ChatMessageData> FirstMessage() const;
    std::shared_ptr<ChatMessageData> LastMessage() const;
    std::shared_ptr<ChatMessageData> MessageAt(int row) const;
    // The first row with this id; ids are the sender's choice, so prefer the full key.
    QModelIndex IndexOfMessage(const std::string& msgId) const;
    QModelIndex IndexOfMessage(const UIDBare& sender, const std::string& msgId) const;
    int RowOfKey(const ItemKey& key) const { return p_RowOfKey(key); }

    // Markers, reactions and pins.
    void ApplyChatMarkers(const chatMarker_t& marker);
    void ApplyReactions(const reactions_t& reactions);
    bool GetReactions(const QModelIndex& index, std::map<UIDBare, std::vector<std::string>>& out) const;
    void SetPinnedMessages(const std::vector<pinnedMessage>& pins);
    void AddOrUpdatePinnedMessage(const pinnedMessage& pin);
    void RemovePinnedMessage(const std::string& msgId);
    bool IsPinned(const std::string& msgId) const;
    const std::unordered_map<std::string, pinnedMessage>& PinnedMessages() const { return m_pins; }
    const std::map<std::string, std::map<UIDBare, MarkerRecord>>& Markers() const { return m_markers; }
    size_t PendingAcknowledgementCount() const { return m_pendingAcks.size(); }
    size_t ReactionStateCount() const { return m_reactions.size(); }
    size_t FlashLevelCount() const { return m_flashLevels.size(); }
    static bool FillReplyReference(ReplyReference& out, const QModelIndex& index);
    static bool FillPinnedMessage(pinnedMessage& out, const QModelIndex& index);

    // The typing row's clock and tick: the timer calls ChatStateTick every second.
    void SetClockForTesting(std::function<QDateTime()> clock);
    void ChatStateTick() { p_OnChatStateTimer(); }
    bool IsChatStateTimerActive() const { return m_chatStateTimer.isActive(); }

signals:
    void pinnedMessagesReset();
    void pinnedMessageAddedOrUpdated(pinnedMessage pin);
    void pinnedMessageRemoved(std::string msgId);

private:
    using Rows = ChatRowsIndex::Container;
    struct PlannedRow;

    // order: the stored order of a message (0: none, as for a live one); it places a message
    // among those of its time.
    bool p_FindInsertPosition(int lo, int hi, int& position, const QDateTime& time, int64_t order = 0) const;
    bool p_FindInsertPosition(int lo, int hi, int& position, const QDateTime& time, const QDate& day,
                              int64_t order) const;
    bool p_GapAfterSearch(int& gap) const;
    int p_RowOfKey(const ItemKey& key) const;
    std::shared_ptr<ChatItemData> p_RowAt(int row) const;
    std::shared_ptr<ChatItemData> p_FindDuplicate(const UIDBare& sender, const MessageContent* content,
                                                  const std::string& msgId, const QDateTime& time) const;
    std::shared_ptr<ChatMessageData> p_BuildRow(const UIDBare& sender, const MessageContent* content,
                                                const std::string& msgId, const QDateTime& time, int deliveryState,
                                                const PriorityInfo& priority, bool isSystem,
                                                const ItemKey& key) const;
    bool p_Accept(const UIDBare& sender, const MessageContent* content, const std::string& msgId,
                  const QDateTime& time, int deliveryState, const PriorityInfo& priority, bool isSystem, int gap,
                  std::shared_ptr<ChatItemData>& result, int64_t order = 0);
    void p_FlushPlan();
    void p_EmitRowChanged(int row);
    void p_EmitRunsChanged(const std::set<int>& rows);
    void p_SetDeliveryState(const std::shared_ptr<ChatMessageData>& row, int deliveryState);
    bool p_ComputeMarkerVisible(const UIDBare& sender, const std::string& msgId, int deliveryState, bool current,
                                bool requiresAck, int row) const;
    void p_RefreshMarker(const ItemKey& key);
    void p_InsertRowsAt(int position, const std::vector<std::shared_ptr<ChatItemData>>& rows,
                        const std::function<void()>& beforeAnnounced = {});
    void p_SetRunFlags(int first, int last, std::set<int>& changed);
    void p_SetMarkers(int first, int last, std::set<int>* changed);
    void p_RemoveRange(int first, int last);
    void p_ResetMarkers();
    void p_OnChatStateTimer();
    ItemKey p_NewItemKey() const;
    // The row key of a message: its sender and id, or a key of its own when it has no id.
    ItemKey p_MessageKey(const UIDBare& sender, const std::string& msgId);
    bool p_GapOf(const QDateTime& time, int& gap) const;

    std::map<std::string, ReactionState> m_reactions;
    Rows m_rows;
    std::unordered_map<std::string, double> m_flashLevels;
    std::set<std::shared_ptr<ChatItemData>> m_pendingAcks;
    std::map<std::string, std::map<UIDBare, MarkerRecord>> m_markers;
    QTimer m_chatStateTimer;
    bool m_batch = false;
    std::vector<PlannedRow> m_plan;
    std::map<ItemKey, size_t, ItemKeyLess> m_planKeys;
    uint64_t m_localKeys = 0;  // the keys given to messages without an id
    std::multimap<std::pair<uint64_t, qint64>, size_t> m_planSeconds;
    std::vector<std::shared_ptr<ChatItemData>> m_batchChanged;
    std::unordered_map<std::string, pinnedMessage> m_pins;
    std::function<QDateTime()> m_clock;
};
