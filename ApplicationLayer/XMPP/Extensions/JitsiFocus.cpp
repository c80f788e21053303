/*
 * Converts the Jitsi focus conference element to and from a gloox tag and matches answers to the
 * requests waiting for them. A request is entered with addRequest before its IQ goes to Send,
 * because Resolve drops an answer whose id is not in requests_. Both IQ entry points lead to
 * Resolve, which removes the entry and runs one of its callbacks; RetireStale and the destructor
 * end entries with onFailure, and Forget ends them silently. mutex_ guards requests_, and
 * callbacks run after it is released.
 */
#include "ApplicationLayer/XMPP/Extensions/JitsiFocus.h"

#include <gloox/clientbase.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace F = FocusNames;

std::string JitsiFocusIq::BuildFilter() { return "/iq/" + F::kConference + "[@xmlns='" + XMLNS_JITSI_FOCUS + "']"; }

JitsiFocusIq::JitsiFocusIq(const gloox::Tag* tag) {
    // No tag, or a tag of another name or namespace, leaves the fields at their defaults.
    if (!tag || tag->name() != F::kConference || tag->xmlns() != XMLNS_JITSI_FOCUS) return;
    room = tag->findAttribute(F::kRoom);
    focusJid = tag->findAttribute(F::kFocusJid);
    sessionId = tag->findAttribute(F::kSessionId);
    machineUid = tag->findAttribute(F::kMachineUid);
    identity = tag->findAttribute(F::kIdentity);
    // hasReady keeps an absent attribute apart from a false one, so tag() writes it only if it was
    // there. Any value but the exact text "true" counts as false, "1" included.
    if (tag->hasAttribute(F::kReady)) {
        hasReady = true;
        ready = tag->findAttribute(F::kReady) == "true";
    }
    for (const gloox::Tag* child : tag->findChildren(F::kProperty))
        properties_.push_back({child->findAttribute(F::kName), child->findAttribute(F::kValue)});
}

gloox::Tag* JitsiFocusIq::tag() const {
    gloox::Tag* t = NewElement(F::kConference, XMLNS_JITSI_FOCUS);
    // The pairs hold references to the members, not copies, so the table is valid only within this
    // call. Empty values are left out of the element.
    const std::pair<const std::string&, const std::string&> attributes[] = {{F::kRoom, room},
                                                                             {F::kFocusJid, focusJid},
                                                                             {F::kSessionId, sessionId},
                                                                             {F::kMachineUid, machineUid},
                                                                             {F::kIdentity, identity}};
    for (const auto& [name, value] : attributes)
        if (!value.empty()) t->addAttribute(name, value);
    if (hasReady) t->addAttribute(F::kReady, ready ? "true" : "false");
    for (const Property& p : properties_) {
        // The constructor attaches the new tag to t, which owns it from then on, so it must not be
        // deleted here.
        auto* property = new gloox::Tag(t, F::kProperty);
        if (!p.name.empty()) property->addAttribute(F::kName, p.name);
        if (!p.value.empty()) property->addAttribute(F::kValue, p.value);
    }
    return t;
}

std::map<std::string, std::string> JitsiFocusIq::propertyMap() const {
    std::map<std::string, std::string> map;
    // emplace keeps the first value of a repeated name: x=1 followed by x=2 gives 1.
    for (const Property& p : properties_) map.emplace(p.name, p.value);
    return map;
}

JitsiFocusIqHandler::JitsiFocusIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry)
    : ExtensionIqHandler(client, kExtFocusConference), registry_(registry) {
    registry_.Register<JitsiFocusIq>();
}

// The id handler is removed first, so that gloox no longer delivers answers to an object being
// destroyed. The waiting requests are swapped out under the lock and failed outside it.
JitsiFocusIqHandler::~JitsiFocusIqHandler() {
    client_.removeIDHandler(this);
    registry_.Remove(kExtFocusConference);
    std::map<std::string, Waiting> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(requests_);
    }
    // The client goes: no answer can come any more.
    for (auto& [id, waiting] : left)
        if (waiting.onFailure) waiting.onFailure();
}

bool JitsiFocusIqHandler::addRequest(const std::string& id, const gloox::JID& focus, OnReady onReady,
                                     OnFailure onFailure) {
    std::lock_guard lock(mutex_);
    // A duplicate id leaves the first request untouched; the new callbacks are discarded without
    // being run.
    if (requests_.count(id)) return false;
    requests_.emplace(id, Waiting{std::chrono::steady_clock::now(), focus, std::move(onReady), std::move(onFailure)});
    return true;
}

// Neither callback runs. False means the id was not waiting: never added, or already answered or
// given up.
bool JitsiFocusIqHandler::Forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    return requests_.erase(id) != 0;
}

// A request made at second 10 with a maxWait of 30 is given up once now reaches second 40. The
// entries are moved out under the lock and their callbacks run after it, so a callback may call
// addRequest at once.
size_t JitsiFocusIqHandler::RetireStale(std::chrono::steady_clock::time_point now, std::chrono::seconds maxWait) {
    std::vector<Waiting> stale;
    {
        std::lock_guard lock(mutex_);
        for (auto it = requests_.begin(); it != requests_.end();) {
            if (now - it->second.since >= maxWait) {
                zumiLog("JitsiFocusIqHandler: no answer to conference request " + it->first + ", given up", 1);
                stale.push_back(std::move(it->second));
                it = requests_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Waiting& waiting : stale)
        if (waiting.onFailure) waiting.onFailure();
    return stale.size();
}

// Passing this as the handler makes gloox deliver the answer to handleIqID by its id; the context
// 0 is ignored there.
void JitsiFocusIqHandler::Send(gloox::IQ& iq) { client_.send(iq, this, 0); }

size_t JitsiFocusIqHandler::Pending() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void JitsiFocusIqHandler::Resolve(const gloox::IQ& iq) {
    Waiting waiting;
    {
        std::lock_guard lock(mutex_);
        auto it = requests_.find(iq.id());
        if (it == requests_.end()) {
            // Given up or forgotten (a rejoin asked anew): its answer starts nothing.
            zumiLog("JitsiFocusIqHandler: answer to conference request " + iq.id() + " that no longer waits, dropped",
                    2);
            return;
        }
        // Only the bare addresses are compared, so the focus may answer from another resource. On
        // a mismatch the entry stays and the right sender can still answer.
        if (iq.from().bare() != it->second.focus.bare()) {
            zumiLog((ZumiFormat("JitsiFocusIqHandler: answer from %1% for a request to %2%, dropped") %
                     iq.from().full() % it->second.focus.full())
                        .str(),
                    1);
            return;
        }
        // Taken out before any callback runs, so a second answer with this id finds nothing and
        // each request ends only once.
        waiting = std::move(it->second);
        requests_.erase(it);
    }
    const auto* answer = iq.findExtension<JitsiFocusIq>(kExtFocusConference);
    // A result that is not ready, or that lacks the conference element, counts as a failure just
    // like an error.
    if (iq.subtype() == gloox::IQ::Result && answer && answer->ready) {
        const auto properties = answer->propertyMap();
        const auto transcriber = properties.find("sipDialTranscriber");
        // A missing property and any value but "true" both mean false.
        const bool sipDialTranscriber = transcriber != properties.end() && transcriber->second == "true";
        zumiLog((ZumiFormat("JitsiFocusIqHandler::handleIq: room ID: %1% SIP Dial Transcriber: %2%") % answer->room %
                 (sipDialTranscriber ? 1 : 0))
                    .str(),
                2);
        if (waiting.onReady) waiting.onReady(sipDialTranscriber);
    } else if (waiting.onFailure) {
        waiting.onFailure();
    }
}

bool JitsiFocusIqHandler::handleIq(const gloox::IQ& iq) {
    if (IsRequest(iq)) return false;  // nobody asks this client for a conference
    return HandleGuarded("XMPP::JitsiFocusIqHandler::handleIq", [&] {
        Resolve(iq);
        return true;
    });
}

// No test for requests is needed, as gloox calls this only with the result or error for a tracked
// id.
void JitsiFocusIqHandler::handleIqID(const gloox::IQ& iq, int) {
    HandleGuarded("XMPP::JitsiFocusIqHandler::handleIqID", [&] {
        Resolve(iq);
        return true;
    });
}

}  // namespace XMPP
