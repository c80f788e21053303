#pragma once
// <query xmlns='jabber:iq:private'> (XEP-0049): one element the server keeps for the account.
// The session reads and stores its database key through it with IQs of its own, so that an
// answer counts only from the account itself (gloox's private XML hands on answers from anyone
// who guessed the id).
#include <memory>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

class PrivateStorage : public Extension<PrivateStorage, kExtPrivateStorage> {
public:
    static constexpr const char* kName = "XMPP::PrivateStorage";
    static std::string BuildFilter();

    // Reads the stored element (the query's first child element); null: the empty query.
    explicit PrivateStorage(const gloox::Tag* tag = nullptr);
    // A request (an empty `name` in `ns`) or a store (the element itself); takes a copy.
    explicit PrivateStorage(const gloox::Tag& element);
    PrivateStorage(const PrivateStorage& other);
    PrivateStorage& operator=(const PrivateStorage&) = delete;

    gloox::Tag* tag() const override;

    // Null when the query held no element.
    const gloox::Tag* element() const { return element_.get(); }

private:
    std::unique_ptr<gloox::Tag> element_;
};

}  // namespace XMPP
