// The sender thread's executor of every request kind: the chat kinds hand over to the
// sending of chat messages; here are the own presence and presence questions, client state,
// the roster, the server's archive, push, sign-in tokens, call signalling, desktop sharing,
// meetings, the session services, the user directory and stanzas given as XML text.
//
// Every IQ sent here has an id; its answer reaches a handler that checks who sent it (the
// tracker's, the archive's, or the handler of the extension's type).
#include <gloox/carbons.h>
#include <gloox/parser.h>
#include <gloox/subscription.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <algorithm>
#include <set>

#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/CountedStanza.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchiveExtensions.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/ZumiSystem.h"

namespace XMPP {

namespace {

// Keeps the first complete element the parser hands over.
class FirstElement : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override {
        if (tag && !root) root.reset(tag->clone());
        else if (tag) extra = true;
    }
    std::unique_ptr<gloox::Tag> root;
    bool extra = false;
};

// Adjacent duplicates dropped: a group equal to the one before it.
gloox::StringList WithoutAdjacentDuplicates(gloox::StringList groups) {
    groups.unique();
    return groups;
}

// No subscription to the contact and no request of ours pending.
bool NotSubscribedTo(int subscription) {
    return subscription == gloox::S10nNone || subscription == gloox::S10nNoneIn || subscription == gloox::S10nFrom;
}

std::string Text(const UID& uid) {
    const auto jid = uid.jid();
    return jid ? jid->full() : std::string();
}

}  // namespace

std::unique_ptr<gloox::Tag> StanzaFromText(const std::string& xml) {
    FirstElement first;
    gloox::Parser parser(&first);
    std::string copy = xml;
    if (parser.feed(copy) >= 0 || !first.root || first.extra) return nullptr;
    const std::string& name = first.root->name();
    if (name != "message" && name != "presence" && name != "iq") return nullptr;
    const std::string ns = first.root->xmlns();
    if (!ns.empty() && ns != gloox::XMLNS_CLIENT) return nullptr;
    // The server stamps the sender; a stated one would only be refused.
    first.root->removeAttribute("from");
    return std::move(first.root);
}

// One executor per kind; the client and its objects exist while it runs.
struct RequestVisitor {
    State& s;

    ZumiClient& client() { return *s.client_; }
    ClientObjects& objects() { return *s.objects_; }
    gloox::JID Server() { return gloox::JID(s.client_->jid().server()); }

    // An IQ whose answer counts only from `answerFrom`; answers are logged.
    void SendTracked(gloox::IQ::IqType type, const gloox::JID& to, gloox::StanzaExtension* extension,
                     IqTracker::Sender answerFrom, const char* what) {
        objects().tracker.Send(NewIq(client(), type, to, extension), std::move(answerFrom),
                               [what](const gloox::IQ& answer) {
                                   const bool refused = answer.subtype() == gloox::IQ::Error;
                                   zumiLog((ZumiFormat(refused ? "XMPP: %1% was refused" : "XMPP: %1% was answered") %
                                            what)
                                               .str(),
                                           refused ? 1 : 2);
                               },
                               what);
    }

    int operator()(NoopReq&) { return 0; }
    int operator()(FunctionReq&) { return 0; }  // run before the visit
    int operator()(EndReq&) { return 0; }
    int operator()(ChatReq& r) { return s.SendChatMessage(r); }
    int operator()(MessageEventReq& r) { return s.SendMessageEvent(r); }
    int operator()(ChatStateReq& r) { return s.SendChatState(r); }
    int operator()(RoomReq& r) { return s.ExecuteRoomRequest(r); }
    int operator()(MUCSendChatReq& r) { return s.SendRoomChat(r); }
    int operator()(MUCChatMarkerReq& r) { return s.SendRoomMarker(r); }
    int operator()(MUCReactionsReq& r) { return s.SendRoomReactions(r); }

    // ---- Reports to the service (an id all the same: the server refuses IQs without one) ----
    int operator()(ReportServiceReq& r) {
        client().send(*NewIq(client(), gloox::IQ::Set, gloox::JID(), new ReportService(r.serviceLog, r.ipAddress, r.type)));
        return 0;
    }
    int operator()(CallLogReq& r) {
        client().send(*NewIq(client(), gloox::IQ::Set, gloox::JID(), new CallLog(r.type, r.destination, r.duration)));
        return 0;
    }

    // ---- Presence and client state ----

    int operator()(PresenceQueryReq& r) {
        zumiLog((ZumiFormat("Requesting presence for %1%") % r.target).str(), 2);
        const auto jid = r.target.jid();
        if (!s.connected_ || !jid || !*jid) return 0;
        client().send(OutgoingPresence(PresenceKind::Available, *jid, "ack"));
        return 0;
    }

    int operator()(SetPresenceReq& r) {
        zumiLog((ZumiFormat("Setting presence to gloox presence %d") % static_cast<int>(r.kind)).str(), 2);
        std::string idleSince;
        if (r.kind == PresenceKind::Away) {
            // An unknown idle time gives no idle element rather than a time 49 days ago.
            const uint32_t idleMs = GetIdleMilliseconds();
            if (idleMs != 0xFFFFFFFFu) {
                const int64_t now = NowMilliseconds(0);
                idleSince = IsoTimeToString(static_cast<uint64_t>(std::max<int64_t>(0, now - idleMs)));
            }
        }
        // While not connected the kind is kept: the on-connect sequence sends the own presence.
        // A kind refused on this connection (invisible, after the server's error) is not kept:
        // probes would be answered with a presence the server refused.
        if (!s.connected_) {
            s.ownPresence_ = static_cast<int>(r.kind);
            return 0;
        }
        // The stream's first available presence: offline storage hands over what it kept.
        const bool handover = r.kind != PresenceKind::Unavailable && r.kind != PresenceKind::Invisible &&
                              s.offlineHandoverDue_.exchange(false);
        if (handover) client().ExpectOfflineMessages();
        if (!objects().ownPresence.Send(r.kind, {}, 0, idleSince)) {
            if (handover) {
                client().CancelOfflineMessages();
                s.offlineHandoverDue_ = true;
            }
            return -1;
        }
        s.ownPresence_ = static_cast<int>(r.kind);
        if (handover) client().AwaitOfflineMessages();
        return 0;
    }

    // Client state indication: nonzas, the one thing written to the stream as text (they are
    // not stanzas, so stream management neither counts nor resends them).
    int operator()(BlockPresenceReq&) {
        zumiLog("Blocking Incoming Presence", 2);
        client().SendNonza("<inactive xmlns='" + XMLNS_CSI + "'/>");
        return 0;
    }

    int operator()(UnblockPresenceReq&) {
        zumiLog("Unblocking Incoming Presence", 2);
        client().SendNonza("<active xmlns='" + XMLNS_CSI + "'/>");
        s.blockPresence_ = false;
        // Presences of rooms were missed while inactive: each room asks for its items again.
        if (const auto refresh = SessionHooks::Get().refreshRoomItems)
            refresh(s);
        else
            zumiLog("XMPP: the rooms' items are refreshed by the rooms, not in this build", 2);
        return 0;
    }

    // ---- Roster ----

    int operator()(SubscribeReq& r) {
        const auto jid = r.contact.jid();
        if (r.contact.IsNull() || !jid) {
            zumiLog((ZumiFormat("RequestVisitor:SubscribeReq - invalid UID %1%") % r.contact).str(), 0);
            return -1;
        }
        RosterManager& roster = objects().roster;
        gloox::RosterItem* item = roster.Item(*jid);
        gloox::StringList groups = item ? item->groups() : gloox::StringList();
        if (!r.group.empty()) {
            groups.push_back(r.group);
            groups = WithoutAdjacentDuplicates(std::move(groups));
        }
        if (item) roster.SetGroups(*jid, groups);
        if (item && !NotSubscribedTo(item->subscription())) {
            zumiLog((ZumiFormat("Adding %1% to group %2%") % r.contact % r.group).str(), 2);
            roster.Add(*jid, groups);
        } else {
            zumiLog((ZumiFormat("Subscribing to %1% in group %2%") % r.contact % r.group).str(), 2);
            if (*jid) {
                roster.Add(*jid, groups);
                roster.Subscribe(*jid, r.message);
            }
        }
        roster.Synchronize();
        return 0;
    }

    void UnsubscribeOne(const gloox::JID& jid, const std::string& group) {
        RosterManager& roster = objects().roster;
        gloox::RosterItem* item = roster.Item(jid);
        if (!item) return;
        gloox::StringList groups;
        if (!group.empty()) {
            groups = item->groups();
            groups.remove(group);
        }
        roster.SetGroups(jid, groups);
        if (groups.empty() || group.empty()) {
            roster.AckSubscriptionRequest(jid, false);
            roster.Remove(jid);
        }
    }

    int operator()(UnsubscribeReq& r) {
        RosterManager& roster = objects().roster;
        if (!r.contact.IsNull()) {
            zumiLog((ZumiFormat("Unsubscribing %1% in group %2%") % r.contact % r.group).str(), 2);
            if (const auto jid = r.contact.jid(); jid && *jid) UnsubscribeOne(*jid, r.group);
        } else {
            zumiLog((ZumiFormat("Removing group %s from roster") % r.group).str(), 2);
            std::vector<gloox::JID> members;
            for (const auto& [bare, item] : roster.Roster()) {
                const gloox::StringList groups = item->groups();
                if (!NotSubscribedTo(item->subscription()) &&
                    std::find(groups.begin(), groups.end(), r.group) != groups.end())
                    members.emplace_back(bare);
            }
            for (const gloox::JID& member : members) UnsubscribeOne(member, r.group);
        }
        roster.Synchronize();
        return 0;
    }

    int operator()(MoveReq& r) {
        const auto jid = r.contact.jid();
        if (r.contact.IsNull() || !jid) {
            zumiLog((ZumiFormat("RequestVisitor:MoveReq - Invalid UID %1%") % r.contact).str(), 0);
            return -1;
        }
        RosterManager& roster = objects().roster;
        gloox::RosterItem* item = roster.Item(*jid);
        gloox::StringList groups = item ? item->groups() : gloox::StringList();
        groups.remove(r.sourceGroup);
        groups.push_back(r.targetGroup);
        groups = WithoutAdjacentDuplicates(std::move(groups));
        if (item) roster.SetGroups(*jid, groups);
        zumiLog((ZumiFormat("Moving %1% from %2% to %3%") % r.contact % r.sourceGroup % r.targetGroup).str(), 2);
        roster.Synchronize();
        return 0;
    }

    int operator()(SubscriptionAckReq& r) {
        objects().roster.AckSubscriptionRequest(r.requester, r.accept);
        return 0;
    }

    // ---- The server's message archive ----

    int operator()(ArchiveStatusReq&) {
        objects().archive.RequestPreferences();
        return 0;
    }

    int operator()(ArchivePreferenceReq& r) {
        objects().archive.SetPreferences(
            MessageArchivePreference(r.defaultPolicy, std::set<std::string>(r.always.begin(), r.always.end()),
                                     std::set<std::string>(r.never.begin(), r.never.end())));
        return 0;
    }

    int operator()(ArchiveChatContentReq& r) {
        const int32_t max = ChatContentQueryMaximum(r.address, r.maximum);
        zumiLog((ZumiFormat("XMPP: requesting chat content of jid %s, before_timestamp: %s after_timestamp: %s "
                            "before_index: %s max num: %d chats only: %d type: %s") %
                 r.address % r.before % r.after % r.beforePosition % max % r.chatsOnly % r.textFilter)
                    .str(),
                2);
        objects().archive.Query(r.Filter(r.address, max, r.chatsOnly, r.latest), gloox::JID(), r.queryId);
        return 0;
    }

    // The markers of a room come from the room's archive, those of a one-to-one chat from the
    // own archive (asked at the own bare address: the server's archive answers nowhere else).
    int operator()(ChatMarkerQueryReq& r) {
        const bool room = !r.room.empty();
        zumiLog((ZumiFormat("XMPP: requesting chat marker for %1% %2% max num: %3%") %
                 (room ? "chat room" : "single chat with") % (room ? r.room : r.peer) % r.maximum)
                    .str(),
                2);
        ArchiveQueryFilter filter;
        filter.max = r.maximum;
        filter.onlyMarker = true;
        if (!room) {
            filter.with = gloox::JID(r.peer).bare();
            objects().archive.Query(filter, gloox::JID(), r.queryId);
            return 0;
        }
        const gloox::JID address(r.room);
        const std::string id = objects().archive.Query(filter, address, r.queryId);
        std::lock_guard<std::mutex> g(s.roomQueriesLock_);
        s.roomQueries_[id] = address.bare();
        return 0;
    }

    int operator()(ArchiveDeleteReq& r) {
        objects().archive.DeleteChat(r.peer);
        return 0;
    }

    int operator()(ArchiveDeleteMUCReq& r) {
        objects().archive.DeleteChat(r.room);
        return 0;
    }

    // ---- Carbons, push, sign-in tokens ----

    int operator()(EnableCarbonsReq&) {
        zumiLog("XMPP: Enable Carbon", 2);
        objects().tracker.Send(NewIq(client(), gloox::IQ::Set, gloox::JID(), new gloox::Carbons(gloox::Carbons::Enable)),
                               objects().tracker.Account(),
                               [](const gloox::IQ& answer) {
                                   const bool enabled = answer.subtype() == gloox::IQ::Result;
                                   zumiLog(enabled ? "XMPP: message carbons enabled"
                                                   : "XMPP: message carbons refused by the server",
                                           enabled ? 2 : 1);
                               },
                               "the carbons request");
        return 0;
    }

    int operator()(PushRegisterReq& r) {
        zumiLog("Register Push Notification", 2);
        SendPushRegistration(client(), r.token, r.node);
        return 0;
    }

    int operator()(PushEnableReq& r) {
        zumiLog((ZumiFormat("Enable Push Notification with encryption method: %1%") % kPushEncryptionMethod).str(), 2);
        SendServerIq(client(), gloox::IQ::Set,
                     new PushEnable(r.service, r.node, r.secret, r.deviceUuid, r.encryptionKey, kPushEncryptionMethod));
        return 0;
    }

    int operator()(LoginTokenReq& r) {
        SendLoginTokenRequest(client(), TokenPair{r.token, r.series});
        return 0;
    }

    int operator()(InvalidateTokenReq& r) {
        SendInvalidateToken(client(), TokenPair{r.token, r.series});
        return 0;
    }

    // ---- Calls, desktop sharing, meetings ----

    int operator()(CallRequestLegacyReq& r) {
        const auto callee = r.callee.jid();
        if (!callee || !*callee) return -1;
        s.RequestExternalServices();
        s.lastCallSignalling_ = GetTickMs();
        zumiLog((ZumiFormat("Sending call request legacy to %1% %2% %3% ip: %4%") % callee->full() % r.myCallId %
                 r.remoteCallId % FormatUdpAddress(r.endpoint))
                    .str(),
                2);
        SendTracked(gloox::IQ::Set, *callee,
                    new CallRequestLegacy(r.publicName, r.myCallId, r.remoteCallId, r.holdTime, r.peerKey, r.endpoint,
                                          r.peer),
                    IqTracker::Exactly(*callee), "the legacy call request");
        return 0;
    }

    int operator()(CallRejectReq& r) {
        const auto caller = r.caller.jid();
        if (!caller || !*caller) return -1;
        s.RequestExternalServices();
        s.lastCallSignalling_ = GetTickMs();
        zumiLog((ZumiFormat("XMPP: Sending CallReject to %1%") % caller->full()).str(), 2);
        SendTracked(gloox::IQ::Set, *caller, new CallReject(r.myCallId, r.remoteCallId), IqTracker::Exactly(*caller),
                    "the call reject");
        return 0;
    }

    int operator()(ShareDesktopReq& r) {
        const auto target = r.target.jid();
        zumiLog((ZumiFormat("XMPP: Sending share desktop request to %1% cancel: %2%") % Text(r.target) % r.cancel).str(),
                2);
        if (!target || !*target) return -1;
        SendTracked(gloox::IQ::Set, *target, new ShareDesktopRequest(r.cancel), IqTracker::Exactly(*target),
                    "the share desktop request");
        return 0;
    }

    int operator()(ShareDesktopResponseReq& r) {
        const auto requester = r.requester.jid();
        zumiLog((ZumiFormat("XMPP: Sending share desktop response to %1% accept: %2%") % Text(r.requester) % r.accept)
                    .str(),
                2);
        if (!requester || !*requester) return -1;
        SendTracked(gloox::IQ::Set, *requester, new ShareDesktopResponse(r.accept), IqTracker::Exactly(*requester),
                    "the share desktop response");
        return 0;
    }

    int operator()(MeetingLeaveReq& r) {
        zumiLog((ZumiFormat("XMPP: Sending meeting ended %1% %2%") % r.meetingId % r.sessionId).str(), 2);
        SendTracked(gloox::IQ::Set, Server(), new MeetingLeave(r.meetingId, r.sessionId), objects().tracker.Server(),
                    "the meeting-ended notice");
        return 0;
    }

    // ---- Session services ----

    int operator()(ExternalServiceDiscoveryReq&) {
        zumiLog("XMPP: External Service Discovery Request", 2);
        objects().turn.Request();
        return 0;
    }

    int operator()(EntityTimeReq& r) {
        s.RequestEntityTime(r.address);
        return 0;
    }

    int operator()(TestResponderReq& r) {
        objects().testResponder.Request(r.accountName);
        return 0;
    }

    int operator()(SearchReq& r) {
        SearchRequest search;
        search.user = r.account;
        search.first = r.first;
        search.last = r.last;
        search.nick = r.nick;
        search.email = r.email;
        search.orgname = r.orgname;
        search.orgunit = r.orgunit;
        objects().search->Search(search, r.requestId, r.result);
        return 0;
    }

    // A stanza given as text goes out as the stanza parsed from it, never as the text: text
    // could close the stream, open a second stanza or carry what the parser would refuse.
    int operator()(XmlMessageReq& r) {
        zumiLog((ZumiFormat("XMPP: sending XML Message: %1%") % r.xml).str(), 2);
        if (!s.connected_) return 0;
        std::unique_ptr<gloox::Tag> stanza = StanzaFromText(r.xml);
        if (!stanza) {
            zumiLog("XMPP: the XML message is not one message, presence or IQ stanza; not sent", 0);
            return -1;
        }
        SendCountedStanza(client(), std::move(stanza));
        return 0;
    }
};

int State::Execute(Request& request) {
    if (auto* function = std::get_if<FunctionReq>(&request)) {
        function->function();  // an empty one is a caller's error, reported by the loop
        return 0;
    }
    if (std::holds_alternative<EndReq>(request)) {
        disconnect(true);
        throw EndException();
    }
    if (!client_ || !objects_) {
        if (const auto* chat = std::get_if<ChatReq>(&request); chat && IsUserChat(*chat))
            ReportChatFailed(*chat, "no connection");
        return 0;
    }
    return std::visit(RequestVisitor{*this}, request);
}

}  // namespace XMPP
