/*
 * Sends the user's own presence and watches for the server's refusal of an invisible one. Send
 * notes the id of an invisible presence before it goes out, and handlePresence compares incoming
 * error presences with that id. A match turns invisibility off for later calls and tells the
 * caller through the callback. The noted id and the offered flag are shared between threads under
 * mutex_.
 */
#include "ApplicationLayer/XMPP/Extensions/OwnPresence.h"

#include <gloox/client.h>
#include <gloox/presence.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

OwnPresence::OwnPresence(gloox::ClientBase& client, NotApplied notApplied)
    : client_(client), notApplied_(std::move(notApplied)) {
    client_.registerPresenceHandler(this);
}

OwnPresence::~OwnPresence() {
    client_.removePresenceHandler(this);
}

void OwnPresence::SuppressInitialPresence(gloox::Client& client) {
    // gloox sends the presence stored in the client once connected; storing an unavailable one
    // keeps it from announcing the user.
    client.setPresence(gloox::Presence::Unavailable, 0);
}

bool OwnPresence::InvisibleOffered() const {
    std::lock_guard lock(mutex_);
    return invisibleOffered_;
}

bool OwnPresence::Send(PresenceKind kind, const std::string& status, int priority, const std::string& idleSince) {
    if (kind == PresenceKind::Probe || kind == PresenceKind::Error || kind == PresenceKind::Invalid) {
        zumiLog((ZumiFormat("XMPP::OwnPresence::Send: kind %1% is no own presence") % static_cast<int>(kind)).str(),
                0);
        return false;
    }
    const bool invisible = kind == PresenceKind::Invisible;
    OutgoingPresence presence(kind, gloox::JID(), SanitizeOutgoingText(status, "presence status"), priority);
    presence.setId(client_.getID());
    presence.setIdleSince(idleSince);
    {
        std::lock_guard lock(mutex_);
        if (invisible && !invisibleOffered_) {
            zumiLog("XMPP::OwnPresence::Send: the server refused invisible presences on this connection; status not "
                    "applied",
                    1);
            return false;
        }
        // Stored before sending, because the error may arrive on the receive thread before send
        // returns. Another kind of presence clears the id, so a late refusal of a replaced
        // invisible presence no longer matches.
        invisibleId_ = invisible ? presence.id() : std::string();
    }
    client_.send(presence);
    return true;
}

void OwnPresence::handlePresence(const gloox::Presence& presence) {
    // The empty id must be turned away here: invisibleId_ is empty while no invisible presence is
    // pending, and the two would compare equal.
    if (presence.subtype() != gloox::Presence::Error || presence.id().empty()) return;
    if (!FromOwnServer(presence.from())) return;
    {
        std::lock_guard lock(mutex_);
        if (presence.id() != invisibleId_) return;
        invisibleId_.clear();
        invisibleOffered_ = false;  // not offered again on this connection
    }
    zumiLog("XMPP::OwnPresence: the server refused the invisible presence; status not applied", 1);
    // Called after the lock is released, so the callback may call Send or InvisibleOffered, which
    // take the same non-recursive mutex.
    if (notApplied_) notApplied_(PresenceKind::Invisible);
}

bool OwnPresence::FromOwnServer(const gloox::JID& from) const {
    const gloox::JID& self = client_.jid();
    // For a client signed in as a@b/c, an empty sender, b, a@b and a@b/d pass; b/x and other users
    // don't.
    return from.full().empty() || from.full() == self.server() || from.bare() == self.bare();
}

}  // namespace XMPP
