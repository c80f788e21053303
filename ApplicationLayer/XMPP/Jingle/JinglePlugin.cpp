/*
 * Holds what the Jingle plugins share: the tree of child plugins, copying, and the factory that
 * finds plugins in received XML. The factory keeps a prototype and a compiled filter for each
 * registered plugin, runs the filters on an element and asks the prototype to build an object for
 * each match. An object built this way may hand its own element back to the factory through
 * parseChildren, so a whole tree is read by recursion.
 */
#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

#include <optional>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::Jingle {

Plugin::~Plugin() = default;

std::unique_ptr<Plugin> Plugin::newInstance(const gloox::Tag* element) const {
    auto made = parse(element, factory_);
    // The new object gets the prototype's factory as well, so that it can serve newInstance() in
    // turn.
    if (made) made->factory_ = factory_;
    return made;
}

std::unique_ptr<Plugin> Plugin::clone() const {
    // Read back without a factory, then copy the children: a plugin built by hand has no
    // factory to find its children again, and a received one may hold children that no
    // registered prototype would find in the rebuilt element.
    auto element = tag();
    // The copy passes through XML, so a field that tag() does not write, or the constructor does
    // not read, is lost in a clone.
    auto copy = parse(element.get(), nullptr);
    if (!copy) return nullptr;
    copy->factory_ = factory_;
    for (const auto& child : plugins_)
        copy->addPlugin(child->clone());
    return copy;
}

void Plugin::addPlugin(std::unique_ptr<Plugin> plugin) {
    // Dropping null here lets clone() and appendChildTags() dereference every child unchecked.
    if (plugin) plugins_.push_back(std::move(plugin));
}

// The first match wins; the pointer still belongs to the list and is valid only as long as the
// plugin stays in it.
const Plugin* FindPlugin(const PluginList& plugins, int type) {
    for (const auto& p : plugins)
        if (p->pluginType() == type) return p.get();
    return nullptr;
}

void Plugin::parseChildren(const gloox::Tag& element, const PluginFactory* factory) {
    if (factory) factory->addPlugins(*this, &element);
}

void Plugin::appendChildTags(gloox::Tag& tag) const {
    for (const auto& p : plugins_)
        if (auto child = p->tag()) tag.addChild(child.release());
}

void LogParseFailure(const char* where, const char* what) {
    zumiLog((ZumiFormat("XMPP::Jingle: a plugin of %1% was not read: %2%") % where % what).str(), 1);
}

// A filter of the form "step/step[@attr='value']…" is matched by walking children directly:
// gloox re-parses the expression on every call, and the factory runs once per element of
// every received Jingle stanza. Any other form is left to gloox.
struct PluginFactory::Filter {
    struct Step {
        std::string name;
        std::string attribute;  // empty: no condition
        std::string value;
    };
    std::string text;
    // Empty when Compile gave up on the expression; Select then passes the text to gloox.
    std::optional<std::vector<Step>> steps;

    explicit Filter(const std::string& filter) : text(filter), steps(Compile(filter)) {}

    // Splits at slashes and cuts each step into a name and an optional condition:
    // "jingle/group[@xmlns='a/b']" gives "jingle" with no condition, then "group" with xmlns and
    // "a/b".
    static std::optional<std::vector<Step>> Compile(const std::string& filter) {
        std::vector<Step> out;
        size_t pos = 0;
        while (true) {
            // The next "/" outside a quoted value (namespaces hold slashes).
            size_t slash = pos;
            bool quoted = false;
            for (; slash < filter.size() && (quoted || filter[slash] != '/'); ++slash)
                if (filter[slash] == '\'') quoted = !quoted;
            if (slash == filter.size()) slash = std::string::npos;
            const std::string step = filter.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
            Step s;
            const size_t bracket = step.find('[');
            s.name = step.substr(0, bracket);
            // An empty name comes from a leading, doubled or trailing slash; the listed characters
            // belong to richer expressions. Both are left to gloox.
            if (s.name.empty() || s.name.find_first_of("*@()|'=]") != std::string::npos) return std::nullopt;
            if (bracket != std::string::npos) {
                // [@attr='value']
                const std::string cond = step.substr(bracket);
                const size_t eq = cond.find("='");
                // Seven is the length of the shortest condition accepted, [@a=''].
                if (cond.size() < 7 || cond.compare(0, 2, "[@") != 0 || eq == std::string::npos ||
                    cond.compare(cond.size() - 2, 2, "']") != 0)
                    return std::nullopt;
                s.attribute = cond.substr(2, eq - 2);
                // The 4 stands for the opening =' and the closing ']. For [@id='x'] the size is 9
                // and eq is 4, so the attribute is 2 characters from index 2 and the value 1
                // character from index 6.
                s.value = cond.substr(eq + 2, cond.size() - eq - 4);
                if (s.attribute.empty() || s.value.find('\'') != std::string::npos) return std::nullopt;
            }
            out.push_back(std::move(s));
            if (slash == std::string::npos) break;
            pos = slash + 1;
        }
        return out;
    }

    static bool Matches(const gloox::Tag& tag, const Step& step) {
        if (tag.name() != step.name) return false;
        return step.attribute.empty() || tag.hasAttribute(step.attribute, step.value);
    }

    // Step 0 is tested against the context tag itself, and only later steps against children.
    // "jingle/content" therefore finds nothing when run on a content element.
    void Collect(const gloox::Tag& tag, size_t depth, std::vector<const gloox::Tag*>& out) const {
        if (!Matches(tag, (*steps)[depth])) return;
        if (depth + 1 == steps->size()) {
            out.push_back(&tag);
            return;
        }
        for (const gloox::Tag* child : tag.children())
            Collect(*child, depth + 1, out);
    }

    std::vector<const gloox::Tag*> Select(const gloox::Tag& context) const {
        if (!steps) {
            const gloox::ConstTagList found = context.findTagList(text);
            return {found.begin(), found.end()};
        }
        std::vector<const gloox::Tag*> out;
        Collect(context, 0, out);
        return out;
    }
};

// Defined here because destroying the owned filters needs the complete Filter type.
PluginFactory::PluginFactory() = default;
PluginFactory::~PluginFactory() = default;

void PluginFactory::registerPlugin(std::unique_ptr<Plugin> prototype) {
    if (!prototype) return;
    prototype->factory_ = this;
    // filters_ and prototypes_ run in parallel: parse() pairs them by index, so both must grow
    // together.
    filters_.push_back(std::make_unique<Filter>(prototype->filterString()));
    prototypes_.push_back(std::move(prototype));
}

PluginList PluginFactory::parse(const gloox::Tag* element) const {
    PluginList out;
    if (!element) return out;
    // Results are grouped by registration order, then by document order. An element matched by two
    // prototypes yields two plugins.
    for (size_t i = 0; i < prototypes_.size(); ++i)
        for (const gloox::Tag* match : filters_[i]->Select(*element))
            if (auto made = prototypes_[i]->newInstance(match)) out.push_back(std::move(made));
    return out;
}

void PluginFactory::addPlugins(Plugin& target, const gloox::Tag* element) const {
    for (auto& p : parse(element))
        target.addPlugin(std::move(p));
}

}  // namespace XMPP::Jingle
