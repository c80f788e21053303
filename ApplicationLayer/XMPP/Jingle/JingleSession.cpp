#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"

#include <gloox/clientbase.h>
#include <gloox/gloox.h>
#include <gloox/iq.h>

#include <array>

#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::Jingle {

namespace {

const std::array<std::string, InvalidAction> kActionNames = {
    "content-accept",    "content-add",    "content-modify",   "content-reject",   "content-remove",
    "description-info",  "security-info",  "session-accept",   "session-info",     "session-initiate",
    "session-terminate", "transport-accept", "transport-info", "transport-reject", "transport-replace",
    "source-add",        "source-remove",
};

const std::array<std::string, Session::Reason::InvalidCondition> kConditionNames = {
    "alternative-session", "busy",        "cancel",        "connectivity-error", "decline",
    "expired",             "failed-application", "failed-transport", "general-error", "gone",
    "incompatible-parameters", "media-error", "security-error", "success", "timeout",
    "unsupported-applications", "unsupported-transports",
};

}  // namespace

const std::string& ActionName(Action action) {
    static const std::string none;
    return action >= 0 && action < InvalidAction ? kActionNames[action] : none;
}

Action ActionFromName(const std::string& name) {
    for (size_t i = 0; i < kActionNames.size(); ++i)
        if (kActionNames[i] == name) return static_cast<Action>(i);
    return InvalidAction;
}

// ---- Reason ----

std::string Session::Reason::BuildFilter() { return "jingle/reason"; }

Session::Reason::Reason(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "reason") return;
    const gloox::Tag* conditionElement = nullptr;
    for (const gloox::Tag* child : element->children()) {
        if (child->name() == "text") {
            text_ = child->cdata();
        } else if (child->name() != "sid") {
            // The last condition decides; an unlisted one makes the reason invalid.
            condition_ = InvalidCondition;
            for (size_t i = 0; i < kConditionNames.size(); ++i)
                if (kConditionNames[i] == child->name()) condition_ = static_cast<Condition>(i);
            conditionElement = child;
        }
    }
    if (condition_ == AlternativeSession && conditionElement) sid_ = ChildText(*conditionElement, "sid");
}

Session::Reason::Reason(Condition condition, std::string sid, std::string text)
    : condition_(condition), sid_(std::move(sid)), text_(std::move(text)) {}

std::unique_ptr<gloox::Tag> Session::Reason::tag() const {
    if (condition_ < 0 || condition_ >= InvalidCondition) return nullptr;
    auto t = std::make_unique<gloox::Tag>("reason");
    auto* condition = new gloox::Tag(t.get(), kConditionNames[condition_]);
    if (condition_ == AlternativeSession && !sid_.empty()) new gloox::Tag(condition, "sid", sid_);
    if (!text_.empty()) new gloox::Tag(t.get(), "text", text_);
    return t;
}

// ---- Jingle payload ----

const std::string& Session::Jingle::StaticFilter() {
    static const std::string filter = XMPP::Filter("iq", "jingle", gloox::XMLNS_JINGLE);
    return filter;
}

Session::Jingle::Jingle(const PluginFactory* factory) : gloox::StanzaExtension(kType), factory_(factory) {}

Session::Jingle::Jingle(const gloox::Tag* element, const PluginFactory* factory)
    : gloox::StanzaExtension(kType), factory_(factory) {
    if (!element || element->name() != "jingle") return;
    action_ = ActionFromName(element->findAttribute("action"));
    initiator_ = gloox::JID(element->findAttribute("initiator"));
    responder_ = gloox::JID(element->findAttribute("responder"));
    sid_ = element->findAttribute("sid");
    element_.reset(element->clone());
    if (factory_) plugins_ = factory_->parse(element_.get());
}

Session::Jingle::Jingle(Action action, const gloox::JID& initiator, const gloox::JID& responder, PluginList plugins,
                        std::string sid)
    : gloox::StanzaExtension(kType),
      action_(action),
      sid_(std::move(sid)),
      initiator_(initiator),
      responder_(responder),
      plugins_(std::move(plugins)) {}

Session::Jingle::~Jingle() = default;

gloox::StanzaExtension* Session::Jingle::newInstance(const gloox::Tag* tag) const {
    if (!tag) return nullptr;
    try {
        return new Jingle(tag, factory_);
    } catch (const std::exception& e) {
        LogNotAttached("XMPP::Jingle::Session::Jingle", e.what());
    } catch (...) {
        LogNotAttached("XMPP::Jingle::Session::Jingle", "unknown exception");
    }
    return nullptr;
}

gloox::Tag* Session::Jingle::tag() const {
    if (action_ < 0 || action_ >= InvalidAction || sid_.empty()) return nullptr;
    auto* t = new gloox::Tag("jingle");
    t->setXmlns(gloox::XMLNS_JINGLE);
    t->addAttribute("action", ActionName(action_));
    if (action_ == SessionInitiate && initiator_) t->addAttribute("initiator", initiator_.full());
    if (action_ == SessionAccept && responder_) t->addAttribute("responder", responder_.full());
    t->addAttribute("sid", sid_);
    for (const auto& p : plugins_)
        if (auto child = p->tag()) t->addChild(child.release());
    return t;
}

gloox::StanzaExtension* Session::Jingle::clone() const {
    PluginList plugins;
    for (const auto& p : plugins_)
        if (auto copy = p->clone()) plugins.push_back(std::move(copy));
    auto* copy = new Jingle(action_, initiator_, responder_, std::move(plugins), sid_);
    copy->factory_ = factory_;
    if (element_) copy->element_.reset(element_->clone());
    return copy;
}

// ---- Session ----

Session::Session(SessionManager& manager, const gloox::JID& remote, std::string sid, const gloox::JID& initiator)
    : remote_(remote), sid_(std::move(sid)), manager_(&manager), initiator_(initiator) {}

Session::~Session() = default;

Session::State Session::state() const {
    std::lock_guard g(mutex_);
    return state_;
}

bool Session::accepted() const {
    std::lock_guard g(mutex_);
    return accepted_;
}

gloox::JID Session::initiator() const {
    std::lock_guard g(mutex_);
    return initiator_;
}

gloox::JID Session::responder() const {
    std::lock_guard g(mutex_);
    return responder_;
}

void Session::detach() {
    std::lock_guard g(mutex_);
    manager_ = nullptr;
}

template <class Change>
bool Session::Transition(Change&& change) {
    std::lock_guard g(mutex_);
    return manager_ && change();
}

bool Session::send(Action action, PluginList plugins) {
    SessionManager* manager;
    {
        std::lock_guard g(mutex_);
        manager = manager_;
    }
    return manager && manager->send(shared_from_this(), action, std::move(plugins));
}

bool Session::sessionInitiate(PluginList plugins) {
    const bool go = Transition([&] {
        if (plugins.empty() || !initiator_ || state_ != Ended) return false;
        state_ = Pending;
        return true;
    });
    return go && send(SessionInitiate, std::move(plugins));
}

bool Session::sessionAccept(PluginList plugins) {
    const bool go = Transition([&] {
        if (plugins.empty() || state_ != Pending) return false;
        state_ = Active;
        accepted_ = true;
        return true;
    });
    return go && send(SessionAccept, std::move(plugins));
}

bool Session::sessionTerminate(std::unique_ptr<Reason> reason) {
    SessionManager* manager = nullptr;
    const bool go = Transition([&] {
        if (state_ == Ended) return false;
        state_ = Ended;
        manager = manager_;
        return true;
    });
    if (!go) return false;
    PluginList plugins;
    plugins.push_back(std::move(reason));
    const bool sent = manager->send(shared_from_this(), SessionTerminate, std::move(plugins));
    manager->drop(*this);
    return sent;
}

namespace {

PluginList One(std::unique_ptr<Plugin> plugin) {
    PluginList list;
    if (plugin) list.push_back(std::move(plugin));
    return list;
}

}  // namespace

bool Session::contentModify(std::unique_ptr<Plugin> content) {
    return Transition([&] { return state_ != Ended; }) && send(ContentModify, One(std::move(content)));
}

bool Session::transportInfo(std::unique_ptr<Plugin> plugin) {
    return Transition([&] { return state_ != Ended; }) && send(TransportInfo, One(std::move(plugin)));
}

bool Session::transportAccept(PluginList plugins) {
    return Transition([&] { return state_ != Ended; }) && send(TransportAccept, std::move(plugins));
}

bool Session::sourceAdd(PluginList plugins) {
    return Transition([&] { return state_ != Ended; }) && send(SourceAdd, std::move(plugins));
}

bool Session::sourceRemove(PluginList plugins) {
    return Transition([&] { return state_ != Ended; }) && send(SourceRemove, std::move(plugins));
}

bool Session::contentAdd(PluginList plugins) {
    return !plugins.empty() && Transition([&] { return state_ != Ended; }) && send(ContentAdd, std::move(plugins));
}

bool Session::contentAccept(PluginList plugins) {
    return !plugins.empty() && Transition([&] { return state_ != Ended; }) && send(ContentAccept, std::move(plugins));
}

bool Session::contentReject(PluginList plugins) {
    return !plugins.empty() && Transition([&] { return state_ != Ended; }) && send(ContentReject, std::move(plugins));
}

void Session::handleIq(const gloox::IQ& iq, const Jingle& payload) {
    const Action action = payload.action();
    const bool request = IsRequest(iq);
    SessionManager* manager;
    bool ended = false;
    {
        std::lock_guard g(mutex_);
        manager = manager_;
        if (!manager) return;
        if (request) {
            switch (action) {
                case SessionAccept:
                    state_ = Active;
                    accepted_ = true;
                    responder_ = payload.responder();
                    break;
                case SessionInitiate:
                    state_ = Pending;
                    initiator_ = payload.initiator();
                    if (!responder_) responder_ = manager->client_.jid();
                    break;
                case SessionTerminate:
                    state_ = Ended;
                    ended = true;
                    break;
                default:
                    break;
            }
        }
    }
    if (iq.subtype() == gloox::IQ::Result) return;
    auto self = shared_from_this();
    AnswerResult(manager->client_, iq);  // the acknowledgement leaves before the handler runs
    if (ended) manager->drop(*this);
    if (request)
        manager->handler_.handleSessionAction(action, self, payload);
    else
        manager->handler_.handleSessionActionError(action, self, iq.error());
}

void Session::handleAnswer(const gloox::IQ& iq, Action action) {
    if (iq.subtype() != gloox::IQ::Error) return;
    SessionManager* manager;
    {
        std::lock_guard g(mutex_);
        manager = manager_;
        if (!manager) return;
        if (action == SessionInitiate) state_ = Ended;
    }
    auto self = shared_from_this();
    if (action == SessionInitiate) manager->drop(*this);
    manager->handler_.handleSessionActionError(action, self, iq.error());
}

}  // namespace XMPP::Jingle
