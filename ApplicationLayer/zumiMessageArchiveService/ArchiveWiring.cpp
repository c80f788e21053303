#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"

#include <gloox/message.h>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/ZodeZU.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveIds.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Calls f with the running archive; nothing while it does not run.
template <class F>
void WithArchive(F&& f) {
    if (const auto archive = MessageArchiveService::Instance()) f(*archive);
}

}  // namespace

void RegisterMessageArchive() {
    const auto now = [] { return static_cast<int64_t>(XMPP::GetSynchronizedTimeMs()); };
    DatabaseService::SetClock(now);
    MessageArchiveService::SetClock(now);
    SetDatabaseCompanionRows({ZumiServiceRow<MessageArchiveService>("MessageArchiveService")});

    XMPP::SessionHooks session = XMPP::SessionHooks::Get();
    session.archiveOutgoing = [](const XMPP::ChatReq& r) { WithArchive([&](auto& a) { a.ArchiveMessage(r); }); };
    session.archiveResent = [](const XMPP::ChatReq& r) { WithArchive([&](auto& a) { a.ArchiveResent(r); }); };
    session.archiveIncoming = [](const XMPP::MessageRecv& m) { WithArchive([&](auto& a) { a.ArchiveMessage(m); }); };
    session.archiveIncomingMarker = [](const XMPP::ChatMarkerRecv& m, const std::string& id) {
        WithArchive([&](auto& a) { a.ArchiveReceivedMarker(m, id); });
    };
    session.archiveIncomingReactions = [](const XMPP::ReactionsRecv& r, const std::string& id) {
        WithArchive([&](auto& a) { a.ArchiveReceivedReactions(r, id); });
    };
    session.archiveOutgoingMarker = [](const UID& peer, const std::string& marker, const std::string& id,
                                       const std::string& markedId, const std::string& thread) {
        WithArchive([&](auto& a) { a.ArchiveMarker(peer, marker, id, markedId, thread); });
    };
    session.archiveOutgoingReactions = [](const UID& peer, const std::vector<std::string>& reactions,
                                          const std::string& id, const std::string& reactedId,
                                          const std::string& thread) {
        WithArchive([&](auto& a) { a.ArchiveReactions(peer, reactions, id, reactedId, thread); });
    };
    session.setChatMessageAcked = [](const std::string& peer, const std::string& id) {
        WithArchive([&](auto& a) { a.SetChatMessageAcked(peer, id); });
    };
    session.isRecentChat = [](const std::string& account) {
        const auto archive = MessageArchiveService::Instance();
        return archive && archive->IsInRecentChats(ChatIdToUserId(account));
    };
    session.addRecentChat = [](const std::string& account, uint64_t timeMs) {
        WithArchive([&](auto& a) { a.AddRecentChat(ChatIdToUserId(account), timeMs, false); });
    };
    // A contact notice is kept in the conversation as the contact's message.
    session.storeNotice = [](const XMPP::MessageRecv& m) {
        const auto archive = MessageArchiveService::Instance();
        return archive && archive->ArchiveMessage(m);
    };
    session.onStreamReset = [] { WithArchive([](auto& a) { a.OnStreamReset(); }); };
    session.archivedMessage = [](const std::string& queryId, const XMPP::MsgArchiveMessageResult& r) {
        WithArchive([&](auto& a) { a.NoteArchiveResult(queryId, r); });
    };
    session.archivePageEnd = [](const std::string& queryId, const XMPP::ArchivePageEnd& end) {
        WithArchive([&](auto& a) { a.OnArchivePageEnd(queryId, end); });
    };
    session.chatDeleted = [](const std::string& peer, bool deleted, const std::string&) {
        WithArchive([&](auto& a) { a.OnChatDeleted(peer, deleted); });
    };
    session.connectionLost = [] { WithArchive([](auto& a) { a.OnConnectionLost(); }); };
    session.setRosterDownloaded = [](bool downloaded) {
        WithArchive([&](auto& a) { a.SetRosterDownloaded(downloaded); });
    };
    session.acknowledgePriorityMessages = [](const std::string& peer) {
        WithArchive([&](auto& a) { a.AcknowledgePriorityMessages(peer); });
    };
    session.archiveVisibleChat = [](const std::string& chatId, bool isGroup) {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return false;
        archive->SetChatIdVisible(chatId, isGroup);
        return true;
    };
    MessageArchiveService::SetMarkerSender([](const std::string& peer, const std::string& marker,
                                              const std::string& markedId, const std::string& thread) {
        const auto processor = XMPP::CurrentProcessor();
        const auto session = processor ? processor->Session() : nullptr;
        if (!session) return false;
        session->QueueChatMarker(UID(peer, gloox::JID(CurrentXmppDomain()).server()), marker, markedId, {}, thread);
        return true;
    });
    MessageArchiveService::SetRoomMarkerSender(
        [](const std::string& roomName, const std::string& marker, const std::string& markedId) {
            auto& rooms = XMPP::XmppGroupChatRoom::Instance();
            if (!rooms.Running()) return false;
            rooms.SendChatMarker(roomName, marker, markedId, std::string());
            return true;
        });
    MessageArchiveService::SetAcknowledgementReporter([](const std::string& kind, const std::string& senderMessageId) {
        Json::Value extra(Json::objectValue);
        extra["type"] = kind;
        extra["senderMessageId"] = senderMessageId;
        VavaSendEvent(std::move(extra), "zodezu_event_acknowledge_wr_messages");
    });
    MessageArchiveService::SetSender([](XMPP::Request request) {
        const auto processor = XMPP::CurrentProcessor();
        return processor && processor->Push(std::move(request));
    });
    XMPP::SessionHooks::Set(session);
    MessageArchiveService::SessionCalls calls;
    calls.contactAllowed = [](const std::string& peerBare) {
        const auto processor = XMPP::CurrentProcessor();
        const auto running = processor ? processor->Session() : nullptr;
        return running && running->CheckContactSecurity(gloox::JID(peerBare));
    };
    calls.recentSynced = [] {
        const auto processor = XMPP::CurrentProcessor();
        if (const auto running = processor ? processor->Session() : nullptr) running->SetOneToOneSyncDone(true);
    };
    calls.roomSynced = [](const std::string& roomId) {
        const auto processor = XMPP::CurrentProcessor();
        if (const auto running = processor ? processor->Session() : nullptr) running->SetMUCRoomSynced(roomId);
    };
    calls.requestUnreadCounts = [] {
        if (const auto processor = XMPP::CurrentProcessor())
            processor->SendUnreadCountRequest(XMPP::UnreadCount::ALL, std::string());
    };
    calls.ownStatus = [] {
        // The address book's values: away and idle are not present, unknown counts as present.
        const auto presence = XMPP::SessionHooks::Get().ownPresence;
        if (!presence) return 200;
        switch (presence()) {
            case XMPP::PresenceKind::Available:
            case XMPP::PresenceKind::Chat:
                return 1;
            case XMPP::PresenceKind::Dnd:
                return 7;
            default:
                return 2;
        }
    };
    MessageArchiveService::SetSessionCalls(std::move(calls));

    XMPP::GroupChatHooks rooms = XMPP::GroupChatHooks::Get();
    rooms.archiveRoomMessage = [](const XMPP::GroupChatRoomRecvMessage& m, const gloox::Message& stanza) {
        WithArchive([&](auto& a) {
            std::string markup;
            try {
                markup = ArchiveMarkup(XMPP::ParseReceivedContent(stanza));
            } catch (const XMPP::ContentNumberError&) {
                // The text is kept; only its broken rich part is left out.
            }
            const auto* marker = stanza.findExtension<XMPP::ChatMarker>(XMPP::kExtChatMarker);
            a.ArchiveGroupMessage(m, markup, marker && marker->kind() == "markable");
        });
    };
    rooms.archiveRoomMarker = [](const XMPP::GroupChatRoomRecvChatMarker& m, const std::string& id) {
        WithArchive([&](auto& a) { a.ArchiveGroupMarker(m, id); });
    };
    rooms.archiveRoomReactions = [](const XMPP::GroupChatRoomRecvReactions& r, const std::string& id) {
        WithArchive([&](auto& a) { a.ArchiveGroupReactions(r, id); });
    };
    rooms.archivedRoomMessage = [](const XMPP::ArchivedRoomMessage& m) {
        WithArchive([&](auto& a) { a.OnArchivedRoomMessage(m); });
    };
    rooms.roomArchivePageEnd = [](const std::string& queryId, const std::string&, const XMPP::ArchivePageEnd& end) {
        WithArchive([&](auto& a) { a.OnArchivePageEnd(queryId, end); });
    };
    rooms.newestMessageMs = [](const std::string& roomName) -> std::optional<uint64_t> {
        const auto archive = MessageArchiveService::Instance();
        return archive ? archive->NewestGroupChatMessageMs(roomName) : std::nullopt;
    };
    rooms.knownGroupChats = [] {
        const auto database = DatabaseService::Instance();
        return database ? database->GetAllGroupChats() : std::set<std::string>();
    };
    rooms.addRecentChatIfAbsent = [](const std::string& roomName, uint64_t) {
        WithArchive([&](auto& a) { a.AddRecentGroupChatIfNew(roomName); });
    };
    rooms.forgetRoomSync = [](const std::string& roomName) {
        if (const auto database = DatabaseService::Instance()) database->DeleteMessageSyncRecord(roomName);
    };
    rooms.engageParticipant = [](const std::string& roomName, const std::string& account, uint64_t timeMs) {
        WithArchive([&](auto& a) { a.EngageGroupChatParticipant(roomName, account, timeMs); });
    };
    rooms.roomPersistent = [](const std::string& roomName) -> std::optional<bool> {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return std::nullopt;
        return archive->GetGroupChatPersistent(roomName);
    };
    rooms.storeRoomInfo = [](const std::string& roomName, const std::string& name, bool persistent) {
        WithArchive([&](auto& a) { a.SetGroupChatInfo(roomName, name, persistent); });
    };
    XMPP::GroupChatHooks::Set(rooms);

    // Off the meeting's queue and locks: the acknowledgement reads the database.
    ZumiMeetingClinicMessages clinic;
    clinic.acknowledgePriorityMessages = [](const std::string& accountName) {
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiMeetingUser::AcknowledgeClinicPriorityMessages")
            .submit([accountName] { WithArchive([&](auto& a) { a.AcknowledgeClinicPriorityMessages(accountName); }); });
    };
    ZumiMeetingClinicMessages::Set(std::move(clinic));
}
