#pragma once
// The base of every Jingle payload element (a plugin) and the factory that turns the children
// of a received element into plugins.
//
// A plugin class derives from PluginOf<Self, kPluginXxx> and gives:
//   static std::string BuildFilter();       // "<context>/<element>[@xmlns='…']": the first step
//                                           // names the element the factory is run on
//   explicit Self(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
//                                           // null: the empty prototype; a factory parses children
//   std::unique_ptr<gloox::Tag> tag() const override;
#include <gloox/tag.h>

#include <memory>
#include <string>
#include <vector>

namespace XMPP::Jingle {

// Type numbers by which readers find a plugin among its parent's children.
enum PluginType : int {
    kPluginContent = 1,
    kPluginICEUDP = 3,
    kPluginReason = 4,
    kPluginGroup = 6,
    kPluginDescription = 7,
    kPluginDTLS = 8,
    kPluginDTLS_SCTP = 9,
    kPluginSource = 10,
    kPluginSourceGroup = 11,
    kPluginRIDGroup = 12,
    kPluginSourceInfo = 13,
    kPluginRTPExt = 14,
    kPluginRTPFeedback = 15,
    kPluginBridgeSession = 16,
    kPluginWebSocket = 17,
    kPluginIceState = 18,
    kPluginP2PSession = 19,
    kPluginSourceHeight = 20,
    kPluginMediaStreamId = 21,
};

class Plugin;
class PluginFactory;
using PluginList = std::vector<std::unique_ptr<Plugin>>;

// The first plugin of `type` in the list, or null.
const Plugin* FindPlugin(const PluginList& plugins, int type);

class Plugin {
public:
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // What the client announces through service discovery for this plugin.
    virtual std::vector<std::string> features() const { return {}; }
    virtual const std::string& filterString() const = 0;
    // The element with the child plugins' elements, or null when there is nothing valid to send.
    virtual std::unique_ptr<gloox::Tag> tag() const = 0;

    // A plugin of the same class read from `element`, its children parsed by this plugin's
    // factory (none when it has no factory). Null only when reading failed.
    std::unique_ptr<Plugin> newInstance(const gloox::Tag* element) const;
    // An equal plugin with equal children, whether or not this one came from a factory.
    std::unique_ptr<Plugin> clone() const;

    void addPlugin(std::unique_ptr<Plugin> plugin);  // ignores null
    const Plugin* findPlugin(int type) const { return FindPlugin(plugins_, type); }
    template <class T>
    const T* findPlugin() const {
        return static_cast<const T*>(findPlugin(T::kType));
    }
    const PluginList& plugins() const { return plugins_; }
    int pluginType() const { return type_; }
    const PluginFactory* factory() const { return factory_; }

protected:
    explicit Plugin(int type) : type_(type) {}

    // A new plugin of this class read from `element` (null: the empty one); `factory`, when
    // given, parses its child plugins. Never throws.
    virtual std::unique_ptr<Plugin> parse(const gloox::Tag* element, const PluginFactory* factory) const = 0;

    // Lets `factory` (when given) add the plugins it finds under `element` as children.
    void parseChildren(const gloox::Tag& element, const PluginFactory* factory);
    // Appends the element of each child plugin, in order.
    void appendChildTags(gloox::Tag& tag) const;

private:
    friend class PluginFactory;
    PluginList plugins_;
    const PluginFactory* factory_ = nullptr;
    int type_;
};

void LogParseFailure(const char* where, const char* what);

template <class Self, int Type>
class PluginOf : public Plugin {
public:
    static constexpr int kType = Type;

    static const std::string& StaticFilter() {
        static const std::string filter = Self::BuildFilter();
        return filter;
    }
    const std::string& filterString() const final { return StaticFilter(); }

protected:
    PluginOf() : Plugin(Type) {}

    std::unique_ptr<Plugin> parse(const gloox::Tag* element, const PluginFactory* factory) const final {
        try {
            return std::make_unique<Self>(element, factory);
        } catch (const std::exception& e) {
            LogParseFailure(StaticFilter().c_str(), e.what());
        } catch (...) {
            LogParseFailure(StaticFilter().c_str(), "unknown exception");
        }
        return nullptr;
    }
};

// An ordered list of prototypes, owned. Plugins it makes point back to it: it must outlive
// them where they make new instances.
class PluginFactory {
public:
    PluginFactory();
    ~PluginFactory();
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    // Takes the prototype (null is ignored); it and what it parses point to this factory.
    void registerPlugin(std::unique_ptr<Plugin> prototype);

    // The plugins under `element`: for each prototype in registration order, each element its
    // filter selects with `element` as the context node, in document order.
    PluginList parse(const gloox::Tag* element) const;
    void addPlugins(Plugin& target, const gloox::Tag* element) const;

    const std::vector<std::unique_ptr<Plugin>>& prototypes() const { return prototypes_; }

private:
    struct Filter;
    std::vector<std::unique_ptr<Plugin>> prototypes_;
    std::vector<std::unique_ptr<Filter>> filters_;  // one per prototype
};

}  // namespace XMPP::Jingle
