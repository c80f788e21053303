#pragma once
// Registers extension prototypes with one gloox client. gloox silently replaces a
// prototype whose type number is already registered, and matches "//" filters at a cost
// that grows with the nesting depth of each stanza: this registry refuses both.
//
// gloox parses every prototype's filter again for every stanza it receives (its XPath is
// never kept parsed), which with some fifty prototypes costs more than the rest of a chat
// message's reading. A prototype whose filter names only direct children of the stanza
// ("/message/x[@xmlns='…']", or a union of such) is therefore not handed to gloox: one
// filter of the registry's own ("/*/*") hands each child over, and the registry finds the
// prototype for it by the stanza's, the child's and the namespace's names. The extensions
// attached are the same as gloox's own matching gives. Other filters, and one that would
// claim a child another routed prototype claims already, go to gloox as before. gloox's own
// prototypes of that kind which can be made outside it are taken over the same way.
#include <memory>
#include <set>

namespace gloox {
class ClientBase;
class StanzaExtension;
}  // namespace gloox

namespace XMPP {

class ExtensionRegistry {
public:
    // The registry must not outlive the client.
    explicit ExtensionRegistry(gloox::ClientBase& client);

    // Hands the prototype to the client. False (with a log line; the prototype is deleted)
    // when its type number is already registered through this registry or its filter holds "//".
    bool Register(std::unique_ptr<gloox::StanzaExtension> prototype);
    template <class T>
    bool Register() {
        return Register(std::make_unique<T>());
    }

    // Removes the prototype of that type from the client. False when none was registered here.
    bool Remove(int type);
    bool Has(int type) const { return types_.count(type) != 0; }

    // Whether the prototype of that type is matched by the registry rather than by gloox.
    bool Routes(int type) const;

    struct RouteTable;

private:
    // Takes over one of gloox's own prototypes (by its type) when gloox has it and its filter
    // names children only; otherwise leaves it with gloox.
    void Adopt(std::unique_ptr<gloox::StanzaExtension> prototype);

    gloox::ClientBase& client_;
    std::set<int> types_;
    // Shared with the router prototype, which the client owns.
    std::shared_ptr<RouteTable> routes_;
};

// Every received extension of ours, in the order the session registers them.
void RegisterReceivedExtensions(ExtensionRegistry& registry);

}  // namespace XMPP
