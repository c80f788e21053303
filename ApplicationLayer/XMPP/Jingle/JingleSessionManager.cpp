#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"

#include <gloox/clientbase.h>
#include <gloox/disco.h>
#include <gloox/error.h>
#include <gloox/gloox.h>
#include <gloox/iq.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::Jingle {

SessionManager::SessionManager(gloox::ClientBase& client, ExtensionRegistry& registry, SessionHandler& handler)
    : client_(client), registry_(registry), handler_(handler) {
    registered_ = registry_.Register(std::make_unique<Session::Jingle>(&factory_));
    client_.registerIqHandler(this, kExtJingle);
    if (client_.disco()) client_.disco()->addFeature(gloox::XMLNS_JINGLE);
}

SessionManager::~SessionManager() {
    client_.removeIqHandler(this, kExtJingle);
    client_.removeIDHandler(this);
    if (registered_) registry_.Remove(kExtJingle);
    if (client_.disco()) {
        client_.disco()->removeFeature(gloox::XMLNS_JINGLE);
        for (const auto& p : factory_.prototypes())
            for (const auto& feature : p->features())
                client_.disco()->removeFeature(feature);
    }
    std::map<Key, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard g(mutex_);
        sessions.swap(sessions_);
    }
    for (auto& [key, session] : sessions)
        session->detach();
}

void SessionManager::registerPlugin(std::unique_ptr<Plugin> plugin) {
    if (!plugin) return;
    if (client_.disco())
        for (const auto& feature : plugin->features())
            client_.disco()->addFeature(feature);
    factory_.registerPlugin(std::move(plugin));
}

std::shared_ptr<Session> SessionManager::createSession(const gloox::JID& callee, const std::string& sid,
                                                       const gloox::JID& initiator) {
    if (!callee || sid.empty()) return nullptr;
    const gloox::JID& from = initiator.full().empty() ? client_.jid() : initiator;
    std::lock_guard g(mutex_);
    auto& slot = sessions_[Key(callee.full(), sid)];
    if (!slot) slot.reset(new Session(*this, callee, sid, from));
    return slot;
}

std::shared_ptr<Session> SessionManager::findSession(const gloox::JID& remote, const std::string& sid) const {
    std::lock_guard g(mutex_);
    const auto it = sessions_.find(Key(remote.full(), sid));
    return it == sessions_.end() ? nullptr : it->second;
}

void SessionManager::discardSession(const gloox::JID& remote, const std::string& sid) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard g(mutex_);
        const auto it = sessions_.find(Key(remote.full(), sid));
        if (it == sessions_.end()) return;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    session->detach();
}

size_t SessionManager::sessionCount() const {
    std::lock_guard g(mutex_);
    return sessions_.size();
}

void SessionManager::drop(Session& session) {
    {
        std::lock_guard g(mutex_);
        const auto it = sessions_.find(Key(session.remote().full(), session.sid()));
        if (it == sessions_.end() || it->second.get() != &session) return;
        sessions_.erase(it);
    }
    session.detach();
}

bool SessionManager::send(const std::shared_ptr<Session>& session, Action action, PluginList plugins) {
    auto iq = NewIq(client_, gloox::IQ::Set, session->remote(),
                    new Session::Jingle(action, session->initiator(), session->responder(), std::move(plugins),
                                        session->sid()));
    {
        std::lock_guard g(mutex_);
        pending_[iq->id()] = Pending{session, session->remote().full(), action};
    }
    client_.send(*iq, this, action);
    return true;
}

bool SessionManager::handleIq(const gloox::IQ& iq) {
    const auto* payload = iq.findExtension<Session::Jingle>(kExtJingle);
    if (!payload) return false;
    return HandleGuarded("XMPP::Jingle::SessionManager::handleIq", [&] {
        std::shared_ptr<Session> session = findSession(iq.from(), payload->sid());
        if (!session) {
            if (!IsRequest(iq)) return true;  // a stray result or error is never answered
            if (payload->action() != SessionInitiate) {
                const Action action = payload->action();
                zumiLog((ZumiFormat("XMPP::Jingle::SessionManager: %1% from %2% names no session of that peer")
                         % (action == InvalidAction ? "an unknown action" : ActionName(action)) % iq.from().full())
                            .str(),
                        1);
                answerUnknownSession(iq);
                return true;
            }
            if (!iq.from() || payload->sid().empty()) {
                answerBadRequest(iq);
                return true;
            }
            // Decided before anything is made: a refused offer leaves no session behind.
            if (!handler_.admitSession(iq.from(), *payload)) {
                answerError(iq, gloox::StanzaErrorTypeCancel, gloox::StanzaErrorServiceUnavailable);
                return true;
            }
            bool made = false, crowded = false;
            {
                std::lock_guard g(mutex_);
                const Key key(iq.from().full(), payload->sid());
                auto it = sessions_.find(key);
                if (it == sessions_.end()) {
                    const std::string bare = iq.from().bare();
                    size_t held = 0;
                    for (const auto& [k, s] : sessions_)
                        if (s && s->remote().bare() == bare) ++held;
                    if (held >= kMaxSessionsPerPeer) {
                        crowded = true;
                    } else {
                        it = sessions_.emplace(key, std::shared_ptr<Session>(
                                                        new Session(*this, iq.from(), payload->sid(), gloox::JID())))
                                 .first;
                        made = true;
                    }
                }
                if (!crowded) session = it->second;
            }
            if (crowded) {
                zumiLog((ZumiFormat("XMPP::Jingle::SessionManager: %1% holds %2% sessions, its session-initiate %3% "
                                    "is refused")
                         % iq.from().bare() % kMaxSessionsPerPeer % payload->sid())
                            .str(),
                        1);
                answerError(iq, gloox::StanzaErrorTypeWait, gloox::StanzaErrorResourceConstraint);
                return true;
            }
            if (made) handler_.handleIncomingSession(session);
        }
        session->handleIq(iq, *payload);
        return true;
    });
}

void SessionManager::handleIqID(const gloox::IQ& iq, int) {
    HandleGuarded("XMPP::Jingle::SessionManager::handleIqID", [&] {
        Pending pending;
        {
            std::lock_guard g(mutex_);
            const auto it = pending_.find(iq.id());
            if (it == pending_.end()) return true;
            pending = std::move(it->second);
            pending_.erase(it);
        }
        if (iq.from().full() != pending.remote) {
            // gloox matches answers by id alone.
            zumiLog((ZumiFormat("XMPP::Jingle::SessionManager: answer to %1% from %2%, not from the peer, ignored")
                     % ActionName(pending.action) % iq.from().full())
                        .str(),
                    1);
            return true;
        }
        if (auto session = pending.session.lock()) session->handleAnswer(iq, pending.action);
        return true;
    });
}

void SessionManager::answerUnknownSession(const gloox::IQ& iq) {
    gloox::IQ answer(gloox::IQ::Error, iq.from(), iq.id());
    answer.addExtension(new gloox::Error(gloox::StanzaErrorTypeCancel, gloox::StanzaErrorItemNotFound,
                                         new gloox::Tag("unknown-session", "xmlns", gloox::XMLNS_JINGLE_ERRORS)));
    client_.send(answer);
}

void SessionManager::answerBadRequest(const gloox::IQ& iq) {
    answerError(iq, gloox::StanzaErrorTypeModify, gloox::StanzaErrorBadRequest);
}

void SessionManager::answerError(const gloox::IQ& iq, gloox::StanzaErrorType type, gloox::StanzaError condition) {
    gloox::IQ answer(gloox::IQ::Error, iq.from(), iq.id());
    answer.addExtension(new gloox::Error(type, condition));
    client_.send(answer);
}

}  // namespace XMPP::Jingle
