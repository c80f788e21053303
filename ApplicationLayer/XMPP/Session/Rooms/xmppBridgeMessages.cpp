/*
 * Acts on JSON messages of the breakout-rooms and room-metadata components by calling the
 * application's meeting hooks. HandleBridgeJsonMessage compares the sender with the discovered
 * host and then picks the update, move or rejected-move handler by event name. HandleMove goes
 * through an ordered series of checks and ends by ignoring the command, refusing it, trying again
 * a second later or calling moveToRoom. Nothing is stored here between messages: a waiting move
 * carries its JSON, context and seconds waited inside the queued function.
 */
#include "ApplicationLayer/XMPP/Session/Rooms/xmppBridgeMessages.h"

#include "ApplicationLayer/Meeting/BreakoutRoomsUpdate.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

const std::string kJitsiSuffix = "_jitsi";
const std::string kAdHocRoomSuffix = "__jitsi";

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test must come first: for a text shorter than the ending the unsigned subtraction
    // would wrap round.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Member(const Json::Value& json, const char* key) { return zplat::JsonString(json, key).value_or(""); }

// From the discovered component (any address on its domain, which only it can send from).
bool FromComponent(const gloox::JID& from, const std::string& host) { return !host.empty() && from.server() == host; }

void Refuse(const BridgeMessageContext& context, const std::string& room, const std::string& requester,
            const std::string& reason) {
    // The reason is joined on after formatting, so it is never read as part of the format text.
    zumiLog((ZumiFormat("Rejecting move-to-room command for room: %1%, requesterJid: %2%, reason: ") % room % requester)
                    .str() +
                reason,
            2);
    if (context.rejectMove) context.rejectMove(requester, room, reason);
}

void HandleUpdate(const Json::Value& json, const BridgeMessageContext& context, const MeetingHooks& hooks) {
    std::string why;
    auto update = BreakoutRoomsUpdate_t::Parse(json, context.hiddenDomain, context.maxBreakoutRooms, &why);
    if (!update) {
        zumiLog("XMPP: breakout rooms update dropped: " + why, 1);
        return;
    }
    if (!MeetingHookPresent(hooks.breakoutRoomsUpdate, "breakout rooms update")) return;
    hooks.breakoutRoomsUpdate(update->rooms);
}

// `waited`: the seconds this move has waited for the contact list so far.
void HandleMove(const Json::Value& json, const BridgeMessageContext& context, const MeetingHooks& hooks, int waited = 0) {
    const std::string room = Member(json, "roomJid");
    const std::string requester = Member(json, "requesterJid");
    const std::string subject = Member(json, "subject");
    // A waiting move runs through here again every second; only the first pass logs its receipt.
    if (waited == 0)
        zumiLog((ZumiFormat("Received move-to-room msg for room: %1% from requesterJid: %2%, subject: %3%") % room %
                 requester % subject)
                    .str(),
                2);
    const bool adHoc = subject == kAdHocMoveSubject;
    // A missing or malformed "roomJid" gives an address that tests false, and the move is refused
    // as incompatible.
    const gloox::JID roomJid(room);
    // Only rooms of this service's conferences: the component's word is not enough to send the
    // user to a room on another server.
    if (!roomJid || roomJid.server() != context.conferenceHost) {
        Refuse(context, room, requester, kRejectIncompatibleMeeting);
        return;
    }
    // Two forms of the room from here on: `room` as sent is compared, displayed and quoted in
    // refusals, while `target` is the one joined.
    const std::string target = MoveTargetRoom(room);
    // A missing hook ends the move without a refusal to the requester.
    if (!MeetingHookPresent(hooks.isInMeeting, "move-to-room: meeting state") ||
        !MeetingHookPresent(hooks.moveToRoom, "move-to-room"))
        return;
    if (!hooks.isInMeeting()) {
        zumiLog("Received move-to-room command but currently not in a meeting", 2);
        if (!adHoc) {
            zumiLog("Ignoring move-to-room command as it is a normal breakout room move", 2);
            return;
        }
        if (!MeetingHookPresent(hooks.isCallAutoAccepted, "move-to-room: auto-accepted calls")) return;
        if (hooks.isCallAutoAccepted(UID(gloox::JID(requester)).account_name())) {
            hooks.moveToRoom(target);
            return;
        }
        // Before the contact list has arrived nobody reads as a contact: the move is decided
        // again each second until it has, for a while.
        if (hooks.contactsKnown && !hooks.contactsKnown() && context.postInASecond &&
            waited < kMoveWaitsForContactsSeconds) {
            // Passes 0 to 19 queue another one; pass 20 falls through to the refusal below.
            if (waited == 0) zumiLog("move-to-room: the contact list has not arrived yet; the move waits for it", 2);
            // The JSON and context are captured by value because the caller's objects may be gone
            // in a second. The hooks are fetched anew, and the whole decision runs again,
            // including whether a meeting has started meanwhile.
            context.postInASecond([json, context, waited] { HandleMove(json, context, MeetingHooks::Get(), waited + 1); });
            return;
        }
        Refuse(context, room, requester, kRejectPermissionDenied);
        return;
    }
    // Without the hook the current room is "", which equals no valid room, so the move goes on to
    // the permission checks.
    const std::string current = hooks.meetingJid ? hooks.meetingJid() : std::string();
    if (current == room) {
        zumiLog((ZumiFormat("Ignoring move-to-room command as local user is already on room: %1%") % room).str(), 2);
        return;
    }
    auto notify = [&] {
        if (!MeetingHookPresent(hooks.showBreakoutRoomsNotification, "breakout rooms notification")) return;
        const std::string name = hooks.breakoutRoomDisplayName ? hooks.breakoutRoomDisplayName(room) : std::string();
        hooks.showBreakoutRoomsNotification(name);
    };
    // Compared as full addresses: a request from this very sign-in needs no permission, while one
    // from the user's other device goes through the owner check below.
    if (!context.ownJid.empty() && requester == context.ownJid) {
        hooks.moveToRoom(target);
        notify();
        return;
    }
    const std::set<std::string> owners = hooks.owners ? hooks.owners() : std::set<std::string>();
    // An empty list cannot tell an owner from a stranger, so an ad-hoc move is ignored rather than
    // refused. A normal move goes on, since the moderator hook may still allow it.
    if (adHoc && owners.empty()) {
        zumiLog("Ignoring move-to-room command as it is an ad-hoc move and ownersList is still empty", 2);
        return;
    }
    // Owners are matched by bare address, so the requester's device does not matter; the moderator
    // hook gets the address as sent.
    const bool allowed = owners.count(gloox::JID(requester).bare()) != 0 ||
                         (hooks.isBreakoutModerator && hooks.isBreakoutModerator(requester));
    if (!allowed) {
        Refuse(context, room, requester, kRejectPermissionDenied);
        return;
    }
    // Extra conditions for leaving one ad-hoc room for another: the command must be recent, the
    // new room must be ad hoc too, and the user must not be in a call.
    if (adHoc && EndsWith(gloox::JID(current).username(), kAdHocRoomSuffix)) {
        if (context.delaySeconds != 0) {
            zumiLog((ZumiFormat("Received msg has delayed delivery, msgTime: %1%, currentTime: %2%t") %
                     context.delaySeconds % context.nowSeconds)
                        .str(),
                    2);
            // Unsigned: a stamp from the future counts as timed out too.
            if (context.nowSeconds - context.delaySeconds > 60) {
                // Exactly 60 seconds still passes: at time 1000 a stamp of 940 goes on and 939 is
                // refused.
                Refuse(context, room, requester, kRejectTimedOut);
                return;
            }
        }
        if (!EndsWith(roomJid.username(), kAdHocRoomSuffix)) {
            Refuse(context, room, requester, kRejectIncompatibleMeeting);
            return;
        }
        if (hooks.userInCall && hooks.userInCall()) {
            Refuse(context, room, requester, kRejectUserInACall);
            return;
        }
    }
    // Called before moveToRoom, while the meeting is still the old room.
    if (hooks.carryRoomInfo) hooks.carryRoomInfo(room);
    hooks.moveToRoom(target);
    if (!adHoc) notify();
}

void HandleRejectedMove(const Json::Value& json, const BridgeMessageContext& context, const MeetingHooks& hooks) {
    const std::string participant = Member(json, "participantJid");
    const std::string reason = Member(json, "reason");
    zumiLog((ZumiFormat("Received reject-move msg from participantJid: %1%") % participant).str(), 2);
    if (!MeetingHookPresent(hooks.hasMoveRequest, "reject-move: clinic moves") || !context.post) return;
    const std::string account = UID(gloox::JID(participant)).account_name();
    // Copied out of the context so that the queued function does not depend on the caller's
    // object.
    auto dropAffiliation = context.dropAffiliation;
    context.post([hooks, account, participant, reason, dropAffiliation] {
        // The meeting is read when the queued work runs, not when the message came in, so the
        // request is looked up for the room the user is in by then.
        const std::string room = hooks.meetingJid ? hooks.meetingJid() : std::string();
        // A refusal that matches no open request is dropped here, and no box is shown for it.
        if (!hooks.hasMoveRequest(account, room)) return;
        if (hooks.failMoveRequest) hooks.failMoveRequest(account, room, reason);
        if (dropAffiliation) dropAffiliation(gloox::JID(participant).bare(), room);
        std::optional<std::string> name = hooks.trackedUserName ? hooks.trackedUserName(account) : std::nullopt;
        if (!name) name = tr("Zumi User", "[userOfUnknownName] Placeholder for unknown user name");
        const std::string text = (ZumiFormat(tr("User %1% can not accept your call. %2%", "")) % *name %
                                  MoveRejectReasonText(reason))
                                     .str();
        if (MeetingHookPresent(hooks.showCallFailedBox, "reject-move: call failed box"))
            hooks.showCallFailedBox(text, tr("Call Failed", "[call_failed]"));
    });
}

}  // namespace

std::string MoveTargetRoom(const std::string& roomJid) {
    gloox::JID jid(roomJid);
    std::string node = jid.username();
    if (!EndsWith(node, kJitsiSuffix)) return jid.full();
    // Takes six characters off: "abc_jitsi" becomes "abc", and the ad-hoc "abc__jitsi" becomes
    // "abc_".
    node.resize(node.size() - kJitsiSuffix.size());
    jid.setUsername(node);
    return jid.full();
}

std::string MoveRejectReasonText(const std::string& reason) {
    if (reason == kRejectTimedOut) return tr("The user did not respond.", "");
    if (reason == kRejectPermissionDenied) return tr("You do not have permission to move the user into your call.", "");
    if (reason == kRejectUserInACall) return tr("The user is already in a call and can not join your meeting.", "");
    if (reason == kRejectIncompatibleMeeting) return tr("Please end the current call and call the user again.", "");
    return {};
}

void HandleBridgeJsonMessage(const Json::Value& json, const BridgeMessageContext& context) {
    // Keeps null, which stands for text that was not JSON, and arrays away from the member
    // lookups.
    if (!json.isObject()) return;
    const std::string type = Member(json, "type");
    const MeetingHooks hooks = MeetingHooks::Get();
    if (type == kBreakoutRooms) {
        // A host that has not been discovered yet is "" and matches no sender, so messages are
        // ignored until it is known.
        if (!FromComponent(context.from, context.breakoutHost)) {
            zumiLog("XMPP: breakout rooms message from " + context.from.full() + " ignored: not the component", 1);
            return;
        }
        const std::string event = Member(json, "event");
        if (event == kBreakoutUpdate)
            HandleUpdate(json, context, hooks);
        else if (event == kBreakoutMoveToRoom)
            HandleMove(json, context, hooks);
        else if (event == kBreakoutRejectMove)
            HandleRejectedMove(json, context, hooks);
        return;
    }
    if (type == kRoomMetadata) {
        if (!FromComponent(context.from, context.metadataHost)) {
            zumiLog("XMPP: room metadata from " + context.from.full() + " ignored: not the component", 1);
            return;
        }
        if (MeetingHookPresent(hooks.setRoomMetaData, "room metadata")) hooks.setRoomMetaData(json);
    }
}

}  // namespace XMPP
