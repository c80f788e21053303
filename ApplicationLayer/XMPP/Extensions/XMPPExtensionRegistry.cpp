#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"

#include <gloox/capabilities.h>
#include <gloox/clientbase.h>
#include <gloox/error.h>
#include <gloox/softwareversion.h>
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/PinItems.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

// A "//" step outside the predicates: the "//" of a namespace such as "http://…" inside
// [@xmlns='…'] is none.
bool MatchesAtAnyDepth(const std::string& filter) {
    int predicates = 0;
    char quote = 0;
    for (size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++predicates;
        } else if (c == ']') {
            --predicates;
        } else if (predicates == 0 && c == '/' && i + 1 < filter.size() && filter[i + 1] == '/') {
            return true;
        }
    }
    return false;
}

// One path "/stanza/child" or "/stanza/child[@xmlns='ns']" of a filter.
struct ChildStep {
    std::string stanza;
    std::string child;
    std::optional<std::string> ns;
};

bool IsPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':')) return false;
    return true;
}

std::optional<ChildStep> ParseChildStep(const std::string& path) {
    if (path.size() < 4 || path[0] != '/') return std::nullopt;
    const size_t slash = path.find('/', 1);
    if (slash == std::string::npos) return std::nullopt;
    ChildStep step;
    step.stanza = path.substr(1, slash - 1);
    const size_t bracket = path.find('[', slash);
    step.child = path.substr(slash + 1, bracket == std::string::npos ? std::string::npos : bracket - slash - 1);
    if (!IsPlainName(step.stanza) || !IsPlainName(step.child)) return std::nullopt;
    if (bracket == std::string::npos) return step;
    static const std::string open = "[@xmlns='";
    static const std::string close = "']";
    if (path.compare(bracket, open.size(), open) != 0 || path.size() < bracket + open.size() + close.size() ||
        path.compare(path.size() - close.size(), close.size(), close) != 0)
        return std::nullopt;
    std::string ns = path.substr(bracket + open.size(), path.size() - close.size() - bracket - open.size());
    if (ns.find_first_of("'[]") != std::string::npos) return std::nullopt;
    step.ns = std::move(ns);
    return step;
}

// The paths of a filter that names direct children of a stanza only (a union of such paths);
// none when any part of it is something else.
std::optional<std::vector<ChildStep>> ChildStepsOf(const std::string& filter) {
    std::vector<ChildStep> steps;
    size_t from = 0;
    for (;;) {
        const size_t bar = filter.find('|', from);
        const auto step = ParseChildStep(filter.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (!step) return std::nullopt;
        steps.push_back(*step);
        if (bar == std::string::npos) return steps;
        from = bar + 1;
    }
}

}  // namespace

// The prototypes the registry matches itself, by stanza name, child name and namespace. At
// most one route claims a child: a prototype whose paths overlap one already routed goes to
// gloox instead, so a child never needs two extensions from the one call gloox makes per match.
struct ExtensionRegistry::RouteTable {
    struct Route {
        std::optional<std::string> ns;
        int type;
    };
    using ByChild = std::map<std::string, std::vector<Route>, std::less<>>;

    bool Overlaps(const std::vector<ChildStep>& steps) const {
        for (const ChildStep& step : steps) {
            const auto stanza = routes.find(step.stanza);
            if (stanza == routes.end()) continue;
            const auto child = stanza->second.find(step.child);
            if (child == stanza->second.end()) continue;
            for (const Route& route : child->second)
                if (!route.ns || !step.ns || *route.ns == *step.ns) return true;
        }
        return false;
    }
    void Add(std::unique_ptr<gloox::StanzaExtension> prototype, const std::vector<ChildStep>& steps) {
        const int type = prototype->extensionType();
        for (const ChildStep& step : steps) routes[step.stanza][step.child].push_back({step.ns, type});
        prototypes[type] = std::move(prototype);
    }
    bool Remove(int type) {
        if (!prototypes.erase(type)) return false;
        for (auto& [stanza, children] : routes)
            for (auto& [child, list] : children)
                std::erase_if(list, [type](const Route& r) { return r.type == type; });
        return true;
    }
    // The extension for one child of a stanza, or null.
    gloox::StanzaExtension* Attach(const gloox::Tag* child) const {
        const gloox::Tag* stanza = child ? child->parent() : nullptr;
        if (!stanza) return nullptr;
        const auto byStanza = routes.find(stanza->name());
        if (byStanza == routes.end()) return nullptr;
        const auto byChild = byStanza->second.find(child->name());
        if (byChild == byStanza->second.end()) return nullptr;
        for (const Route& route : byChild->second) {
            if (route.ns && !child->hasAttribute("xmlns", *route.ns)) continue;
            const auto prototype = prototypes.find(route.type);
            return prototype == prototypes.end() ? nullptr : prototype->second->newInstance(child);
        }
        return nullptr;
    }

    // Register and Remove change the table while the receiving thread reads it.
    mutable std::mutex lock;
    std::map<std::string, ByChild, std::less<>> routes;
    std::map<int, std::unique_ptr<gloox::StanzaExtension>> prototypes;
    bool installed = false;
};

namespace {

// The one prototype gloox matches for the routed ones: every direct child of a stanza.
class ChildRouter : public gloox::StanzaExtension {
public:
    explicit ChildRouter(std::shared_ptr<ExtensionRegistry::RouteTable> table)
        : gloox::StanzaExtension(kExtChildRouter), table_(std::move(table)) {}
    const std::string& filterString() const override {
        static const std::string filter = "/*/*";
        return filter;
    }
    gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override {
        std::lock_guard<std::mutex> g(table_->lock);
        return table_->Attach(tag);
    }
    gloox::Tag* tag() const override { return nullptr; }
    gloox::StanzaExtension* clone() const override { return new ChildRouter(table_); }

private:
    std::shared_ptr<ExtensionRegistry::RouteTable> table_;
};

}  // namespace

ExtensionRegistry::ExtensionRegistry(gloox::ClientBase& client)
    : client_(client), routes_(std::make_shared<RouteTable>()) {
    // gloox registered its own readers of a stanza's error, entity capabilities and software
    // version when the client was made, and parses each one's filter again for every stanza
    // (the error's, a union of four paths, costs the most): those it has are matched here.
    // The others it keeps (ping, service discovery, resource binding) cannot be made outside it.
    Adopt(std::make_unique<gloox::Error>());
    Adopt(std::make_unique<gloox::Capabilities>());
    Adopt(std::make_unique<gloox::SoftwareVersion>());
}

void ExtensionRegistry::Adopt(std::unique_ptr<gloox::StanzaExtension> prototype) {
    const int type = prototype->extensionType();
    // Only one the registry would match itself; gloox keeps the rest, and one another
    // registry of this client has taken already.
    if (!ChildStepsOf(prototype->filterString())) return;
    {
        std::lock_guard<std::mutex> g(routes_->lock);
        if (routes_->Overlaps(*ChildStepsOf(prototype->filterString()))) return;
    }
    if (!client_.removeStanzaExtension(type)) return;
    Register(std::move(prototype));
}

bool ExtensionRegistry::Register(std::unique_ptr<gloox::StanzaExtension> prototype) {
    if (!prototype) return false;
    const int type = prototype->extensionType();
    if (types_.count(type)) {
        zumiLog((ZumiFormat("XMPP::ExtensionRegistry: type %1% is already registered, refused") % type).str(), 0);
        return false;
    }
    if (MatchesAtAnyDepth(prototype->filterString())) {
        zumiLog((ZumiFormat("XMPP::ExtensionRegistry: the filter of type %1% matches at any depth, refused") % type)
                    .str(),
                0);
        return false;
    }
    if (const auto steps = ChildStepsOf(prototype->filterString())) {
        bool install = false;
        {
            std::lock_guard<std::mutex> g(routes_->lock);
            if (!routes_->Overlaps(*steps)) {
                routes_->Add(std::move(prototype), *steps);
                install = !routes_->installed;
                routes_->installed = true;
            }
        }
        if (!prototype) {
            if (install) client_.registerStanzaExtension(new ChildRouter(routes_));
            types_.insert(type);
            return true;
        }
    }
    client_.registerStanzaExtension(prototype.release());
    types_.insert(type);
    return true;
}

bool ExtensionRegistry::Remove(int type) {
    if (!types_.erase(type)) return false;
    {
        std::lock_guard<std::mutex> g(routes_->lock);
        if (routes_->Remove(type)) return true;
    }
    client_.removeStanzaExtension(type);
    return true;
}

bool ExtensionRegistry::Routes(int type) const {
    std::lock_guard<std::mutex> g(routes_->lock);
    return routes_->prototypes.count(type) != 0;
}

void RegisterReceivedExtensions(ExtensionRegistry& registry) {
    registry.Register<StanzaId>();
    registry.Register<CallRequestLegacy>();
    registry.Register<CallRequest>();
    registry.Register<CallRequestEnd>();
    registry.Register<CallResponse>();
    registry.Register<CallReject>();
    registry.Register<ChatMarker>();
    registry.Register<Reactions>();
    registry.Register<JitsiJsonMessage>();
    registry.Register<Pin>();
    registry.Register<PinItems>();
    registry.Register<MessagePriority>();
    registry.Register<WaitingRoom>();
    registry.Register<PresenceAdditions>();
}

}  // namespace XMPP
