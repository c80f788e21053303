#pragma once
// A Jingle session (XEP-0166 with the extra actions source-add and source-remove), its IQ
// payload and termination reason, and the interface through which the layer reports.
//
// Sessions live in a SessionManager (JingleSessionManager.h) that creates them; they are held
// by shared pointers, so a handler may keep one after the manager dropped it. A session that
// ended, or that the manager discarded, sends nothing any more.
#include <gloox/error.h>
#include <gloox/iq.h>
#include <gloox/jid.h>
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>

#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

enum Action : int {
    ContentAccept,
    ContentAdd,
    ContentModify,
    ContentReject,
    ContentRemove,
    DescriptionInfo,
    SecurityInfo,
    SessionAccept,
    SessionInfo,
    SessionInitiate,
    SessionTerminate,
    TransportAccept,
    TransportInfo,
    TransportReject,
    TransportReplace,
    SourceAdd,
    SourceRemove,
    InvalidAction,
};

// "session-initiate" and so on; empty for InvalidAction.
const std::string& ActionName(Action action);
// InvalidAction for a name that is not listed.
Action ActionFromName(const std::string& name);

class SessionManager;

class Session : public std::enable_shared_from_this<Session> {
public:
    enum State { Ended, Pending, Active };
    class Jingle;
    class Reason;

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Each returns false and sends nothing when its condition fails or the session is no
    // longer in its manager; the plugins are dropped then. Otherwise the action goes to the
    // remote JID in an IQ set with a fresh id, and its answer is tracked.
    bool sessionInitiate(PluginList plugins);  // not empty, initiator valid, Ended -> Pending
    bool sessionAccept(PluginList plugins);    // not empty, Pending -> Active
    bool sessionTerminate(std::unique_ptr<Reason> reason);  // not Ended -> Ended (and dropped)
    bool contentModify(std::unique_ptr<Plugin> content);    // these four: not Ended
    bool transportInfo(std::unique_ptr<Plugin> plugin);
    bool transportAccept(PluginList plugins);
    bool sourceAdd(PluginList plugins);
    bool sourceRemove(PluginList plugins);
    bool contentAdd(PluginList plugins);     // these three: not empty, not Ended
    bool contentAccept(PluginList plugins);
    bool contentReject(PluginList plugins);  // the contents, then the reason

    const std::string& sid() const { return sid_; }
    const gloox::JID& remote() const { return remote_; }
    State state() const;
    // Whether the session was ever accepted (sent or received). A received terminate ends the
    // session before its handler runs, so its state no longer tells a call that was up from
    // one refused while it rang.
    bool accepted() const;
    gloox::JID initiator() const;
    gloox::JID responder() const;

private:
    friend class SessionManager;
    Session(SessionManager& manager, const gloox::JID& remote, std::string sid, const gloox::JID& initiator);

    // A received IQ of this session (the manager matched sender and sid): updates the state,
    // acknowledges a request, then reports to the handler.
    void handleIq(const gloox::IQ& iq, const Jingle& payload);
    // The answer to an action this session sent.
    void handleAnswer(const gloox::IQ& iq, Action action);

    bool send(Action action, PluginList plugins);
    // Whether the session may send now, after `change` (run under the lock) agreed.
    template <class Change>
    bool Transition(Change&& change);
    void detach();  // the manager dropped the session

    const gloox::JID remote_;
    const std::string sid_;
    mutable std::mutex mutex_;
    SessionManager* manager_;  // null once the manager dropped the session
    State state_ = Ended;
    bool accepted_ = false;
    gloox::JID initiator_;
    gloox::JID responder_;
};

// The termination reason (plugin type 4).
class Session::Reason : public PluginOf<Session::Reason, kPluginReason> {
public:
    enum Condition {
        AlternativeSession,
        Busy,
        Cancel,
        ConnectivityError,
        Decline,
        Expired,
        FailedApplication,
        FailedTransport,
        GeneralError,
        Gone,
        IncompatibleParameters,
        MediaError,
        SecurityError,
        Success,
        Timeout,
        UnsupportedApplications,
        UnsupportedTransports,
        InvalidCondition,
    };

    static std::string BuildFilter();
    explicit Reason(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    explicit Reason(Condition condition, std::string sid = {}, std::string text = {});

    std::unique_ptr<gloox::Tag> tag() const override;  // null for InvalidCondition

    Condition condition() const { return condition_; }
    const std::string& sid() const { return sid_; }  // of the alternative session
    const std::string& text() const { return text_; }

private:
    Condition condition_ = InvalidCondition;
    std::string sid_;
    std::string text_;
};

// The <jingle/> payload of an IQ (extension type 34). A received one holds its plugins, read
// by the factory of the manager's prototype.
class Session::Jingle : public gloox::StanzaExtension {
public:
    static constexpr int kType = kExtJingle;
    static const std::string& StaticFilter();

    // The prototype the manager registers: what it reads gets its plugins from `factory`.
    explicit Jingle(const PluginFactory* factory = nullptr);
    // Reads an element named "jingle"; any other leaves action invalid and sid empty.
    Jingle(const gloox::Tag* element, const PluginFactory* factory);
    // For sending: takes the plugins.
    Jingle(Action action, const gloox::JID& initiator, const gloox::JID& responder, PluginList plugins,
           std::string sid);
    ~Jingle() override;

    Action action() const { return action_; }
    const std::string& sid() const { return sid_; }
    const gloox::JID& initiator() const { return initiator_; }
    const gloox::JID& responder() const { return responder_; }
    const PluginList& plugins() const { return plugins_; }
    const Plugin* findPlugin(int type) const { return FindPlugin(plugins_, type); }
    template <class T>
    const T* findPlugin() const {
        return static_cast<const T*>(findPlugin(T::kType));
    }

    const std::string& filterString() const override { return StaticFilter(); }
    gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override;  // never throws
    // Null when the action is invalid or the sid empty. "initiator" goes only into
    // session-initiate, "responder" only into session-accept.
    gloox::Tag* tag() const override;
    // Every field and a clone of every plugin.
    gloox::StanzaExtension* clone() const override;
    // The received element (null in a payload built for sending).
    gloox::Tag* embeddedTag() const override { return element_.get(); }

private:
    const PluginFactory* factory_ = nullptr;
    Action action_ = InvalidAction;
    std::string sid_;
    gloox::JID initiator_;
    gloox::JID responder_;
    PluginList plugins_;
    std::unique_ptr<gloox::Tag> element_;
};

// How the layer reports. The payload and the error belong to the received IQ and live only for
// the call: keep a clone.
class SessionHandler {
public:
    virtual ~SessionHandler() = default;
    virtual void handleSessionAction(Action action, const std::shared_ptr<Session>& session,
                                     const Session::Jingle& jingle) = 0;
    // An error answer to an action the session sent, or a received Jingle IQ of type error.
    virtual void handleSessionActionError(Action action, const std::shared_ptr<Session>& session,
                                          const gloox::Error* error) = 0;
    // A session-initiate from `from` that would make a new session: refused, it is answered
    // "service-unavailable" (which tells a stranger nothing) and nothing is kept of it.
    virtual bool admitSession(const gloox::JID& from, const Session::Jingle& jingle) { return true; }
    // A session-initiate made a new session; its action follows.
    virtual void handleIncomingSession(const std::shared_ptr<Session>& session) = 0;
};

}  // namespace XMPP::Jingle
