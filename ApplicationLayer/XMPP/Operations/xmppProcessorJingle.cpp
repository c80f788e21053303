// The Jingle actions of peer calls: each call queues a closure that looks the session up in the
// client's session table on the sender thread and has it send the action.
#include <memory>
#include <utility>

#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {

// An empty JID is not rejected at this point, as it is for the call stanzas; it travels into the
// closure, and the lookup there has to cope with it.
gloox::JID JingleJidOf(const UID& user) {
    const auto jid = user.jid();
    return jid ? *jid : gloox::JID();
}

// The closures must be copyable; the plugins they carry are not.
template <class T>
std::shared_ptr<T> JingleBox(T value) {
    // Copies of a closure share this one box, and the actions below move the contents out of it. A
    // closure is therefore good for a single run: a second one would find only the moved-from
    // value.
    return std::make_shared<T>(std::move(value));
}

}  // namespace

// Unlike the other actions, this one creates its session instead of looking it up. The remote UID
// is captured beside its JID so that the error line can still name the user when the JID is empty.
void Processor::SendJingleSessionInitiate(const UID& remote, const UID& initiator, const std::string& sid,
                                          Jingle::PluginList plugins) {
    const gloox::JID to = JingleJidOf(remote), from = JingleJidOf(initiator);
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to, from, sid, box, remote](State& session) {
            zumiLog((ZumiFormat("sending session initiate to user %1% %2%") % to.full() % sid).str(), 2);
            session.WithJingle([&](Jingle::SessionManager* manager) {
                // The three conditions guard createSession together, as && binds tighter than the
                // conditional operator. A missing manager, an empty JID, an empty sid and a null
                // result from createSession all end in the same error line.
                auto s = manager && to && !sid.empty() ? manager->createSession(to, sid, from) : nullptr;
                if (!s) {
                    zumiLog((ZumiFormat("[jingle][session-initiate] unable to create jingle session for uid:%1% "
                                        "session_id:%2%") %
                             remote.ToString() % sid)
                                .str(),
                            0);
                    return;
                }
                // Ended is the state in which a session has nothing under way, so an initiate may
                // start from it. In another state, or with an empty plugin list, nothing is sent
                // and nothing is logged, though createSession has already run.
                if (!box->empty() && s->state() == Jingle::Session::Ended) s->sessionInitiate(std::move(*box));
            });
        },
        "jingle session-initiate");
}

namespace {

// Finds the session and runs `send` on it; the error line names the action when there is none.
void JingleOnSession(State& session, const gloox::JID& to, const std::string& sid, const char* action,
                     const std::function<void(Jingle::Session&)>& send) {
    // A missing manager and an unknown session are treated alike: one error line, and the action
    // is dropped. The send callback is taken by reference and its lambdas capture the caller's
    // locals, so it must run before WithJingle returns.
    session.WithJingle([&](Jingle::SessionManager* manager) {
        auto s = manager ? manager->findSession(to, sid) : nullptr;
        if (!s) {
            zumiLog((ZumiFormat("[jingle][%1%] unable to find jingle session for session_id:%2%") % action % sid).str(),
                    0);
            return;
        }
        send(*s);
    });
}

}  // namespace

// Answers a session the peer has started, which is why it must be found and never created here.
void Processor::SendJingleSessionAccept(const UID& remote, const std::string& sid, Jingle::PluginList plugins) {
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "session_accept", [&](Jingle::Session& s) {
                // Accepting is valid only while the session is Pending. A repeated accept, or one
                // that arrives after the session has ended, is ignored without a log line, as is
                // an empty plugin list.
                if (!box->empty() && s.state() == Jingle::Session::Pending) s.sessionAccept(std::move(*box));
            });
        },
        "jingle session-accept");
}

// Neither the session's state nor an empty list is checked here, unlike in session-accept; the
// list is handed to the session as it is.
void Processor::SendJingleSourceAdd(const UID& remote, const std::string& sid, Jingle::PluginList plugins) {
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "source_add", [&](Jingle::Session& s) { s.sourceAdd(std::move(*box)); });
        },
        "jingle source-add");
}

// Mirrors SendJingleSourceAdd. Since both use the same queue, an add followed by a remove keeps
// that order.
void Processor::SendJingleSourceRemove(const UID& remote, const std::string& sid, Jingle::PluginList plugins) {
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "source_remove",
                            [&](Jingle::Session& s) { s.sourceRemove(std::move(*box)); });
        },
        "jingle source-remove");
}

void Processor::SendJingleTransportInfo(const UID& remote, const std::string& sid,
                                        std::unique_ptr<Jingle::Plugin> plugin) {
    // The box here holds a single unique_ptr rather than a list, so moving from *box passes on the
    // plugin's ownership and leaves a null pointer behind.
    auto box = JingleBox(std::move(plugin));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "transport_info",
                            [&](Jingle::Session& s) { s.transportInfo(std::move(*box)); });
        },
        "jingle transport-info");
}

// The list is moved out of the box only once the session has been found; if it is not, the plugins
// are freed with the closure.
void Processor::SendJingleTransportAccept(const UID& remote, const std::string& sid, Jingle::PluginList plugins) {
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "transport_accept",
                            [&](Jingle::Session& s) { s.transportAccept(std::move(*box)); });
        },
        "jingle transport-accept");
}

// Takes one content rather than a list, so like transport-info it boxes a single unique_ptr.
void Processor::SendJingleContentModify(const UID& remote, const std::string& sid,
                                        std::unique_ptr<Jingle::Plugin> content) {
    auto box = JingleBox(std::move(content));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "content_modify",
                            [&](Jingle::Session& s) { s.contentModify(std::move(*box)); });
        },
        "jingle content-modify");
}

// The action name given to JingleOnSession appears only in its error line, while the hyphenated
// one labels the queued request; keep both in step when copying this pattern.
void Processor::SendJingleContentAdd(const UID& remote, const std::string& sid, Jingle::PluginList plugins) {
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "content_add", [&](Jingle::Session& s) { s.contentAdd(std::move(*box)); });
        },
        "jingle content-add");
}

// Answers a content-add within a running session; session-accept is the separate answer to the
// initiate.
void Processor::SendJingleContentAccept(const UID& remote, const std::string& sid, Jingle::PluginList plugins) {
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "content_accept",
                            [&](Jingle::Session& s) { s.contentAccept(std::move(*box)); });
        },
        "jingle content-accept");
}

void Processor::SendJingleContentReject(const UID& remote, const std::string& sid, Jingle::PluginList plugins,
                                        Jingle::Session::Reason::Condition reason) {
    // The reason is appended as one more plugin, after the contents, so two contents give a list
    // of three. It must happen before the boxing, which moves the list away.
    plugins.push_back(std::make_unique<Jingle::Session::Reason>(reason));
    auto box = JingleBox(std::move(plugins));
    PushWithSession(
        [to = JingleJidOf(remote), sid, box](State& session) {
            JingleOnSession(session, to, sid, "content_reject",
                            [&](Jingle::Session& s) { s.contentReject(std::move(*box)); });
        },
        "jingle content-reject");
}

// The reason is a plain value that the closure can copy, so no box is needed and the Reason plugin
// is built at the moment of sending.
void Processor::SendJingleSessionTerminate(const UID& remote, const std::string& sid,
                                           Jingle::Session::Reason::Condition reason) {
    PushWithSession(
        [to = JingleJidOf(remote), sid, reason](State& session) {
            JingleOnSession(session, to, sid, "session_terminate", [&](Jingle::Session& s) {
                // Logged before the state check, so a terminate for an already ended session
                // leaves this line although nothing is sent.
                zumiLog((ZumiFormat("[jingle][session_terminate] remote:%1% initiator:%2% %3%") % s.remote().full() %
                         s.initiator().full() % int(reason))
                            .str(),
                        0);
                // An Ended session has nothing left to close, so a second terminate does not reach
                // the peer.
                if (s.state() != Jingle::Session::Ended)
                    s.sessionTerminate(std::make_unique<Jingle::Session::Reason>(reason));
            });
        },
        "jingle session-terminate");
}

// Goes to the manager directly instead of through JingleOnSession, so an unknown session logs no
// error here. It is queued like the actions, so a terminate requested earlier still finds its
// session.
void Processor::DiscardJingleSession(const UID& remote, const std::string& sid) {
    PushWithSession(
        [to = JingleJidOf(remote), sid](State& session) {
            session.WithJingle([&](Jingle::SessionManager* manager) {
                if (manager) manager->discardSession(to, sid);
            });
        },
        "jingle discard");
}

}  // namespace XMPP
