#pragma once
// The objects of the session that live exactly as long as one gloox client.
#include <gloox/privacymanager.h>
#include <gloox/privatexml.h>
#include <gloox/pubsubmanager.h>
#include <gloox/search.h>
#include <gloox/vcardmanager.h>

#include <memory>

namespace XMPP {

// Destroyed before the client.
struct ClientObjects {
    std::unique_ptr<gloox::PubSub::Manager> pubSub;
    std::unique_ptr<gloox::PrivateXML> privateXml;
    std::unique_ptr<gloox::VCardManager> vcards;
    std::unique_ptr<gloox::Search> search;
    std::unique_ptr<gloox::PrivacyManager> privacy;
};

}  // namespace XMPP
