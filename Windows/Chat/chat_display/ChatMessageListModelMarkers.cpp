// Read markers, reactions and pins of the conversation model.
#include <QSet>
#include <gloox/jid.h>
#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

namespace {

const char kMarkerDisplayed[] = "displayed";
const char kMarkerAcknowledged[] = "acknowledged";

// A record without a sender matches on the id alone. With a sender known both must agree, since
// two users can send messages with the same id.
bool ChatMarkersSameMessage(const MarkerRecord& record, const UIDBare& sender, const std::string& msgId) {
    return record.msgId == msgId && (record.messageSender.IsNull() || record.messageSender.id() == sender.id());
}

// The reaction set as kept: distinct, non-empty emojis of bounded size, at most a few.
std::vector<std::string> ChatMarkersBoundedEmojis(const std::vector<std::string>& emojis) {
    // The limit counts kept emojis, not received ones, and an oversized emoji is left out whole
    // rather than cut. A, empty, A, B gives A, B.
    std::vector<std::string> kept;
    for (const auto& emoji : emojis) {
        if (kept.size() >= kMaxReactionEmojis) break;
        if (emoji.empty() || emoji.size() > kMaxEmojiBytes) continue;
        if (std::find(kept.begin(), kept.end(), emoji) != kept.end()) continue;
        kept.push_back(emoji);
    }
    return kept;
}

std::string ChatMarkersSenderName(const UIDBare& sender) {
    if (sender.IsNull() || !sender.jid()) return std::string();
    return GetUserDisplayName(sender.account_name(), IsMyUID(sender), std::string());
}

}  // namespace

// operator[] creates both kinds as empty maps, and that admits them: ApplyChatMarkers drops a kind
// it does not find here.
void ChatMessageListModel::p_ResetMarkers() {
    m_markers.clear();
    m_markers[kMarkerDisplayed];
    m_markers[kMarkerAcknowledged];
}

// The first check that applies decides, so their order matters: delivery state, then other users'
// markers at this very message, then the wait for an acknowledgement.
bool ChatMessageListModel::p_ComputeMarkerVisible(const UIDBare& sender, const std::string& msgId, int deliveryState,
                                                  bool current, bool requiresAck, int row) const {
    const UIDBare self = GetMyUIDBare();
    // Messages of other users, and calls with either identity missing, get current back unchanged.
    if (self.IsNull() || sender.IsNull() || !(sender.id() == self.id() || sender.IsSameUser(self))) return current;
    if (deliveryState == kDeliveryFailed || deliveryState == kDeliverySending) return true;
    // Delivered alone does not switch the marker on; with current false the later checks decide.
    if (deliveryState == kDeliveryDelivered && current) return true;
    // A user has one record per kind, the message marked last, so a match means another user's
    // marker stands at exactly this message. Once that record moves on, the older row no longer
    // matches here.
    for (const auto& [kind, users] : m_markers)
        for (const auto& [user, record] : users)
            if (user.id() != sender.id() && ChatMarkersSameMessage(record, sender, msgId)) return true;
    if (!requiresAck) return false;
    // For a message at row 5, another user's acknowledgement at row 7 hides the marker, while one
    // at row 3 does not. A record whose message is not loaded has a negative row and hides
    // nothing.
    const auto acknowledged = m_markers.find(kMarkerAcknowledged);
    if (acknowledged != m_markers.end()) {
        for (const auto& [user, record] : acknowledged->second) {
            if (user.id() == sender.id()) continue;
            if (p_RowOfKey(ItemKey{record.messageSender, record.msgId}) >= row) return false;
        }
    }
    return true;
}

// Works from the stored records, so m_markers must be updated before the call. A key that is not
// loaded, or names a row that is no message, is skipped.
void ChatMessageListModel::p_RefreshMarker(const ItemKey& key) {
    const int row = p_RowOfKey(key);
    if (row < 0) return;
    auto message = std::dynamic_pointer_cast<ChatMessageData>(p_RowAt(row));
    if (!message) return;
    message->markerVisible = p_ComputeMarkerVisible(key.sender, message->msgId, message->deliveryState,
                                                    message->showTime, message->bPriority, row);
    p_EmitRowChanged(row);
}

// Moves one user's marker of one kind to another message, then refreshes the row it reaches and
// the row it leaves. Another user's acknowledgement also releases waiting priority messages.
void ChatMessageListModel::ApplyChatMarkers(const chatMarker_t& marker) {
    const auto kind = m_markers.find(marker.marker);
    if (kind == m_markers.end()) return;
    auto& users = kind->second;
    auto entry = users.find(marker.from);
    if (entry == users.end()) {
        entry = users.emplace(marker.from, MarkerRecord{}).first;
    } else if (entry->second.time.isValid() && entry->second.time > marker.time) {
        // A marker older than the record must not move it back; one with an equal time is still
        // applied.
        return;
    }
    // A copy, because the entry is overwritten next and the old key is needed to refresh the row
    // the marker leaves.
    const MarkerRecord old = entry->second;
    entry->second.msgId = marker.msgId;
    entry->second.messageSender = marker.messageSender;
    entry->second.time = marker.time;
    // A loaded message with this id supplies the missing sender. If none is loaded the sender
    // stays null and later matches go by id.
    if (marker.messageSender.IsNull()) {
        const QModelIndex found = IndexOfMessage(marker.msgId);
        if (found.isValid()) entry->second.messageSender = p_RowAt(found.row())->key.sender;
    }
    const ItemKey marked{entry->second.messageSender, entry->second.msgId};
    p_RefreshMarker(marked);
    const ItemKey previous{old.messageSender, old.msgId};
    // An empty old id means the entry is new and left no row; an unchanged key was already
    // refreshed just above.
    if (!old.msgId.empty() && (previous.sender.id() != marked.sender.id() || previous.id != marked.id))
        p_RefreshMarker(previous);

    // Only another user's acknowledgement answers a priority message; the user's own other
    // device acknowledging what it received proves nothing about the partner.
    const UIDBare self = GetMyUIDBare();
    if (marker.marker != kMarkerAcknowledged || marker.from.id() == self.id()) return;
    // Only strictly earlier messages are released: an acknowledgement of 10:05 answers one of
    // 10:04, while one of 10:05 keeps waiting.
    for (auto it = m_pendingAcks.begin(); it != m_pendingAcks.end();) {
        const auto* message = dynamic_cast<const ChatMessageData*>(it->get());
        if (!message || !(message->time < marker.time)) {
            ++it;
            continue;
        }
        // Built before the erase, which drops this list's reference to the object message points
        // to.
        const ItemKey key{self, message->msgId};
        it = m_pendingAcks.erase(it);
        p_RefreshMarker(key);
    }
}

// Replaces one user's whole reaction set for a message: the old set leaves the totals, then the
// new one is counted in. Going from A, B to B, C, A loses one, B goes down and up again, and C
// gains one.
void ChatMessageListModel::ApplyReactions(const reactions_t& reactions) {
    if (reactions.msgId.empty()) return;
    // Kept only for loaded messages: a peer cannot grow this map with made-up ids.
    const QModelIndex row = IndexOfMessage(reactions.msgId);
    if (!row.isValid()) return;
    auto& state = m_reactions[reactions.msgId];
    auto& entry = state.byUser[reactions.from];
    // An equal time is refused too, so a repeated update changes nothing. A new entry has no valid
    // time and lets its first update through.
    if (entry.time.isValid() && !(entry.time < reactions.time)) return;
    for (const auto& emoji : entry.emojis) {
        if (auto count = state.counts.find(emoji); count != state.counts.end()) {
            if (count->second < 2)
                state.counts.erase(count);
            else
                --count->second;
        }
        if (auto users = state.reactors.find(emoji); users != state.reactors.end()) {
            auto& list = users->second;
            list.erase(std::remove(list.begin(), list.end(), reactions.from), list.end());
            if (list.empty()) state.reactors.erase(users);
        }
    }
    // The bounded list without duplicates is what gets stored, so the next update subtracts
    // exactly what is added here. An empty list withdraws everything, but the entry and its time
    // remain to refuse older updates.
    entry.emojis = ChatMarkersBoundedEmojis(reactions.emojis);
    entry.time = reactions.time;
    for (const auto& emoji : entry.emojis) {
        ++state.counts[emoji];
        state.reactors[emoji].push_back(reactions.from);
    }
    p_EmitRowChanged(row.row());
}

// out is emptied first, so a false result leaves nothing stale in it. A user who withdrew every
// reaction still appears, with an empty list.
bool ChatMessageListModel::GetReactions(const QModelIndex& index,
                                        std::map<UIDBare, std::vector<std::string>>& out) const {
    out.clear();
    if (index.row() < 0 || index.column() < 0 || !index.model()) return false;
    const auto row = p_RowAt(index.row());
    if (!row || !IsMessageItemType(row->Type())) return false;
    const auto* message = dynamic_cast<const ChatMessageData*>(row.get());
    if (!message) return false;
    const auto found = m_reactions.find(message->msgId);
    if (found == m_reactions.end()) return false;
    for (const auto& [user, entry] : found->second.byUser) out[user] = entry.emojis;
    return !out.empty();
}

namespace {

// The row a pin names: by its sender and id when the sender is known.
QModelIndex ChatMarkersPinIndex(const ChatMessageListModel& model, const pinnedMessage& pin) {
    if (pin.msgSender.empty()) return model.IndexOfMessage(pin.msgId);
    return model.IndexOfMessage(UIDBare(pin.msgSender, GetDefaultUserDomain()), pin.msgId);
}

}  // namespace

// Of two pins with the same id the later wins. The reset signal goes last because the pinned proxy
// then reads the new set back from this model.
void ChatMessageListModel::SetPinnedMessages(const std::vector<pinnedMessage>& pins) {
    m_pins.clear();
    m_pins.reserve(pins.size());
    for (const auto& pin : pins)
        if (!pin.msgId.empty()) m_pins[pin.msgId] = pin;
    // Any row may have gained or lost its pin, so all are announced; without rows there is no last
    // index to name.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
    emit pinnedMessagesReset();
}

void ChatMessageListModel::AddOrUpdatePinnedMessage(const pinnedMessage& pin) {
    if (pin.msgId.empty()) return;
    const auto previous = m_pins.find(pin.msgId);
    // Found before the entry is overwritten: the new pin may name another sender for the same id,
    // and then the row that loses the pin must be announced too.
    const QModelIndex before = previous == m_pins.end() ? QModelIndex() : ChatMarkersPinIndex(*this, previous->second);
    m_pins[pin.msgId] = pin;
    if (before.isValid()) p_EmitRowChanged(before.row());
    if (const QModelIndex found = ChatMarkersPinIndex(*this, pin); found.isValid() && found != before)
        p_EmitRowChanged(found.row());
    emit pinnedMessageAddedOrUpdated(pin);
}

void ChatMessageListModel::RemovePinnedMessage(const std::string& msgId) {
    if (msgId.empty()) return;
    const auto found = m_pins.find(msgId);
    if (found == m_pins.end()) return;
    // Looked up before the erase, which invalidates found.
    const QModelIndex row = ChatMarkersPinIndex(*this, found->second);
    m_pins.erase(found);
    if (row.isValid()) p_EmitRowChanged(row.row());
    emit pinnedMessageRemoved(msgId);
}

bool ChatMessageListModel::IsPinned(const std::string& msgId) const { return m_pins.count(msgId) > 0; }

// Reads the message through the index's roles alone, so an index of the pinned proxy works as
// well. On false out is not written; thumbnail is set only for images.
bool ChatMessageListModel::FillReplyReference(ReplyReference& out, const QModelIndex& index) {
    const int kind = index.data(kChatRoleKind).toInt();
    const QVariant rowValue = index.data(kChatRoleRow);
    auto fillSender = [&out](const ChatMessageData& row) {
        out.id = row.msgId;
        const auto jid = row.sender.jid();
        out.to = jid ? jid->bare() : std::string();
        out.senderName = ChatMarkersSenderName(row.sender);
    };
    switch (kind) {
        case kChatItemOwnText:
        case kChatItemRemoteText: {
            const ChatMessageData* row = nullptr;
            const ChatTextFields* text = nullptr;
            // The variant yields a pointer only for the type it stores, so both are tried. The raw
            // pointers stay valid after own and remote are gone because rowValue still holds the
            // object.
            if (auto own = rowValue.value<std::shared_ptr<MessageFromSelfData>>()) row = own.get(), text = own.get();
            else if (auto remote = rowValue.value<std::shared_ptr<MessageFromRemoteData>>())
                row = remote.get(), text = remote.get();
            if (!row) return false;
            fillSender(*row);
            out.messageType = "text";
            out.preview = text->body;
            return true;
        }
        case kChatItemOwnImage:
        case kChatItemRemoteImage: {
            const ChatMessageData* row = nullptr;
            const ImageMessageData* image = nullptr;
            if (auto own = rowValue.value<std::shared_ptr<ImageMessageFromSelfData>>()) row = own.get(), image = own.get();
            else if (auto remote = rowValue.value<std::shared_ptr<ImageMessageFromRemoteData>>())
                row = remote.get(), image = remote.get();
            if (!row) return false;
            fillSender(*row);
            out.messageType = "image";
            out.preview = "[Image]";
            out.thumbnail = image->url + "/thumbnail";
            return true;
        }
        case kChatItemOwnFile:
        case kChatItemRemoteFile: {
            const ChatMessageData* row = nullptr;
            const FileMessageData* file = nullptr;
            if (auto own = rowValue.value<std::shared_ptr<FileMessageFromSelfData>>()) row = own.get(), file = own.get();
            else if (auto remote = rowValue.value<std::shared_ptr<FileMessageFromRemoteData>>())
                row = remote.get(), file = remote.get();
            if (!row) return false;
            fillSender(*row);
            out.messageType = "file";
            out.preview = file->fileName;
            return true;
        }
        default:
            return false;
    }
}

// pinnedAt is not set here, although the pinned list sorts by it: it keeps what out held, as
// msgThumb does for text and files.
bool ChatMessageListModel::FillPinnedMessage(pinnedMessage& out, const QModelIndex& index) {
    const int kind = index.data(kChatRoleKind).toInt();
    const QVariant rowValue = index.data(kChatRoleRow);
    auto fill = [&out](const ChatMessageData& row) {
        out.msgId = row.msgId;
        // Only the account name is stored; ChatMarkersPinIndex adds the default domain again, or
        // goes by id alone when this is empty.
        out.msgSender = row.sender.jid() ? row.sender.account_name() : std::string();
        out.msgAt = row.time;
    };
    switch (kind) {
        case kChatItemOwnText:
        case kChatItemRemoteText: {
            std::shared_ptr<ChatMessageData> row;
            std::string body;
            if (auto own = rowValue.value<std::shared_ptr<MessageFromSelfData>>()) row = own, body = own->body;
            else if (auto remote = rowValue.value<std::shared_ptr<MessageFromRemoteData>>()) row = remote, body = remote->body;
            if (!row) return false;
            fill(*row);
            out.msgType = kPinnedText;
            out.msgPreview = body;
            return true;
        }
        case kChatItemOwnImage:
        case kChatItemRemoteImage: {
            std::shared_ptr<ChatMessageData> row;
            std::string url;
            if (auto own = rowValue.value<std::shared_ptr<ImageMessageFromSelfData>>()) row = own, url = own->url;
            else if (auto remote = rowValue.value<std::shared_ptr<ImageMessageFromRemoteData>>()) row = remote, url = remote->url;
            if (!row) return false;
            fill(*row);
            out.msgType = kPinnedImage;
            out.msgPreview = "[Image]";
            out.msgThumb = url + "/thumbnail";
            return true;
        }
        case kChatItemOwnFile:
        case kChatItemRemoteFile: {
            std::shared_ptr<ChatMessageData> row;
            std::string name;
            if (auto own = rowValue.value<std::shared_ptr<FileMessageFromSelfData>>()) row = own, name = own->fileName;
            else if (auto remote = rowValue.value<std::shared_ptr<FileMessageFromRemoteData>>()) row = remote, name = remote->fileName;
            if (!row) return false;
            fill(*row);
            out.msgType = kPinnedFile;
            out.msgPreview = name;
            return true;
        }
        default:
            return false;
    }
}
