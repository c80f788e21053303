#pragma once
// Registers extension prototypes with one gloox client. gloox silently replaces a
// prototype whose type number is already registered, and matches "//" filters at a cost
// that grows with the nesting depth of each stanza: this registry refuses both.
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

private:
    gloox::ClientBase& client_;
    std::set<int> types_;
};

// Every received extension of ours, in the order the session registers them.
void RegisterReceivedExtensions(ExtensionRegistry& registry);

}  // namespace XMPP
