#pragma once
// <query xmlns='jabber:iq:roster' ver='…'> (RFC 6121, roster versioning): the roster request,
// the server's roster, and its pushes. The session's roster manager reads and writes it in
// place of gloox's, which knows no version and takes pushes from anyone.
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

class RosterQuery : public Extension<RosterQuery, kExtRosterQuery> {
public:
    static constexpr const char* kName = "XMPP::RosterQuery";
    static std::string BuildFilter();

    struct Item {
        std::string jid;
        std::string name;
        std::string subscription;  // none, to, from, both, remove
        std::string ask;           // "subscribe" while a request of ours is pending
        std::vector<std::string> groups;
    };

    // Null: the empty query.
    explicit RosterQuery(const gloox::Tag* tag = nullptr);
    // A request carrying `ver` (written also when empty, which asks for the whole roster);
    // without version support the attribute is left out.
    RosterQuery(std::string version, bool withVersion);
    // A set of one item (an addition, a change, or subscription "remove").
    explicit RosterQuery(Item item);

    gloox::Tag* tag() const override;

    bool hasVersion() const { return hasVersion_; }
    const std::string& version() const { return version_; }
    const std::vector<Item>& items() const { return items_; }

private:
    bool hasVersion_ = false;
    std::string version_;
    std::vector<Item> items_;
};

}  // namespace XMPP
