/*
 * Relays chat events from core threads to the single chats pane attached at a time. An emitter
 * asks Ready() and then emits a signal on the hub, and Qt carries the arguments to the slots the
 * pane connected. The lock guards the pane pointer and the set of dropped kinds, while an atomic
 * flag mirrors whether a pane is there so that emitters need not lock.
 */
#include "Windows/Chat/ChatsHub.h"

#include <QMetaType>

#include "Tools/Debug/zumiLog.h"

ChatsHub& ChatsHub::Instance() {
    // Leaked on purpose: worker threads may still emit while static objects are destroyed.
    static ChatsHub* hub = new ChatsHub();
    return *hub;
}

ChatsHub::ChatsHub() { RegisterMetaTypes(); }

void ChatsHub::RegisterMetaTypes() {
    // The initialiser of a function-local static runs once even when threads race, so repeated
    // calls register nothing again. A type used in a signal but absent here may fail to be queued
    // to another thread.
    static const bool registered = [] {
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<XMPP::ChatState>("XMPP::ChatState");
        qRegisterMetaType<XMPP::ChatMarkerRecv>("XMPP::ChatMarkerRecv");
        qRegisterMetaType<chatMarker_t>("chatMarker_t");
        qRegisterMetaType<XMPP::MessageExtensionStylingData>("XMPP::MessageExtensionStylingData");
        qRegisterMetaType<UIDBare>("UIDBare");
        qRegisterMetaType<FileMessageData>("FileMessageData");
        qRegisterMetaType<XMPP::GroupChatRoomRecvPresence>("XMPP::GroupChatRoomRecvPresence");
        qRegisterMetaType<std::set<UIDBare>>("std::set<UIDBare>");
        qRegisterMetaType<uiGroupChatInfo_t>("uiGroupChatInfo_t");
        qRegisterMetaType<std::vector<UIDBare>>("std::vector<UIDBare>");
        qRegisterMetaType<XMPP::GroupChatRoomOccupant>("GroupChatRoomOccupant");
        qRegisterMetaType<XMPP::OccupantChange>("GroupChatRoomOccupantChange");
        qRegisterMetaType<ChatItemId_t>("ChatItemId_t");
        qRegisterMetaType<reactions_t>("reactions_t");
        qRegisterMetaType<ResultChatMessage>("ResultChatMessage");
        qRegisterMetaType<std::function<void()>>("std::function<void()>");
        qRegisterMetaType<XMPP::PinnedMessagesRecv>("XMPP::PinnedMessagesRecv");
        qRegisterMetaType<XMPP::PublishedPinnedMessageRecv>("XMPP::PublishedPinnedMessageRecv");
        qRegisterMetaType<XMPP::RetractedPinnedMessageRecv>("XMPP::RetractedPinnedMessageRecv");
        qRegisterMetaType<XMPP::GroupChatRoomRecvPinnedMessages>("XMPP::GroupChatRoomRecvPinnedMessages");
        qRegisterMetaType<XMPP::GroupChatRoomRecvPublishedPinnedMessage>(
            "XMPP::GroupChatRoomRecvPublishedPinnedMessage");
        qRegisterMetaType<XMPP::GroupChatRoomRecvRetractedPinnedMessage>(
            "XMPP::GroupChatRoomRecvRetractedPinnedMessage");
        return true;
    }();
    (void)registered;
}

void ChatsHub::AttachPane(QObject* pane) {
    if (!pane) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        pane_ = pane;
        // Forgetting the dropped kinds lets each be logged once more after this pane has gone.
        droppedKinds_.clear();
        paneAttached_.store(true, std::memory_order_release);
    }
    // Backstop for a pane that does not detach itself: its destruction does.
    connect(pane, &QObject::destroyed, this, [this](QObject* gone) { DetachPane(gone); }, Qt::DirectConnection);
    zumiLog("ChatsHub: chats pane attached", 2);
}

void ChatsHub::DetachPane(QObject* pane) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The pointer check keeps a late call for an older pane from detaching its successor: if B
        // attached after A, A's destruction ends here and B stays.
        if (!pane || pane_ != pane) return;
        pane_ = nullptr;
        paneAttached_.store(false, std::memory_order_release);
    }
    // Every connection hub -> pane goes now, under Qt's own locks, so an emission that races
    // with this either was queued before (and the pane's destruction discards it) or finds no
    // receiver.
    disconnect(this, nullptr, pane, nullptr);
    // This also removes the destroyed backstop made in AttachPane, so an explicit detach is not
    // followed by a second one.
    disconnect(pane, nullptr, this, nullptr);
    zumiLog("ChatsHub: chats pane detached", 2);
}

bool ChatsHub::Ready(const char* kind) {
    // With a pane attached the answer costs one atomic read; the acquire pairs with the release
    // stores in AttachPane and DetachPane.
    if (paneAttached_.load(std::memory_order_acquire)) return true;
    bool first;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The second member of insert's result is true only for a kind not yet in the set, so
        // repeats stay silent.
        first = droppedKinds_.insert(kind ? kind : "").second;
    }
    if (first) zumiLog(std::string("ChatsHub: no chats pane, ") + (kind ? kind : "") + " dropped", 1);
    return false;
}
