#pragma once
// The room queries of multi-user chat (XEP-0045) that gloox keeps private to its own room
// class: the admin query (affiliation and role items, sent and listed), the owner query
// (configuration form, destroy) and the status codes of the user element, which gloox reads
// only in part (it drops 104, "the configuration changed").
#include <gloox/dataform.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

// "none", "outcast", "member", "owner", "admin"; "" for the invalid value. And back
// (AffiliationInvalid for any other text).
std::string AffiliationName(gloox::MUCRoomAffiliation affiliation);
gloox::MUCRoomAffiliation AffiliationFromName(const std::string& name);
// "none", "visitor", "participant", "moderator"; "" for the invalid value. And back.
std::string RoleName(gloox::MUCRoomRole role);
gloox::MUCRoomRole RoleFromName(const std::string& name);

class MucAdminQuery : public Extension<MucAdminQuery, kExtMucAdmin> {
public:
    static constexpr const char* kName = "XMPP::MucAdminQuery";
    static constexpr size_t kMaxItems = 5000;
    static std::string BuildFilter();

    struct Item {
        gloox::JID jid;
        std::string nick;
        gloox::MUCRoomAffiliation affiliation = gloox::AffiliationInvalid;
        gloox::MUCRoomRole role = gloox::RoleInvalid;
        std::string reason;
    };

    // An answer: its items (beyond kMaxItems, the rest is ignored).
    explicit MucAdminQuery(const gloox::Tag* tag = nullptr);
    explicit MucAdminQuery(std::vector<Item> items) : items_(std::move(items)) {}

    gloox::Tag* tag() const override;
    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<Item> items_;
};

class MucOwnerQuery : public Extension<MucOwnerQuery, kExtMucOwner> {
public:
    static constexpr const char* kName = "XMPP::MucOwnerQuery";
    static std::string BuildFilter();

    // An answer (the room's form, when it holds one).
    explicit MucOwnerQuery(const gloox::Tag* tag = nullptr);
    // A request for the form (no form), or a configuration to submit.
    explicit MucOwnerQuery(std::shared_ptr<const gloox::DataForm> form) : form_(std::move(form)) {}
    // The room is destroyed.
    static MucOwnerQuery Destroy();

    gloox::Tag* tag() const override;
    const gloox::DataForm* form() const { return form_.get(); }
    bool destroy() const { return destroy_; }

private:
    std::shared_ptr<const gloox::DataForm> form_;
    bool destroy_ = false;
};

// The status codes of a room's user element on a message or presence (read only).
class MucStatusCodes : public Extension<MucStatusCodes, kExtMucStatus> {
public:
    static constexpr const char* kName = "XMPP::MucStatusCodes";
    static constexpr int kConfigurationChanged = 104;
    static constexpr int kSelf = 110;
    static std::string BuildFilter();

    explicit MucStatusCodes(const gloox::Tag* tag = nullptr);
    explicit MucStatusCodes(std::set<int> codes) : codes_(std::move(codes)) {}

    gloox::Tag* tag() const override;
    bool Has(int code) const { return codes_.count(code) != 0; }
    const std::set<int>& codes() const { return codes_; }

private:
    std::set<int> codes_;
};

}  // namespace XMPP
