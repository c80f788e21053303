/*
 * Asks a service for its disco#info features through an IQ extension used only for sending, then
 * reads the feature list out of the answer and searches it.
 */
#include "ApplicationLayer/XMPP/Extensions/ServerFeatures.h"

#include <gloox/disco.h>
#include <gloox/iq.h>
#include <gloox/tag.h>

#include <algorithm>

namespace XMPP {

// The string is static because callers get a reference that must outlive the call.
const std::string& DiscoInfoQuery::filterString() const {
    static const std::string none;
    return none;
}

gloox::Tag* DiscoInfoQuery::tag() const {
    auto* t = new gloox::Tag("query");
    t->setXmlns(gloox::XMLNS_DISCO_INFO);
    return t;
}

gloox::StringList FeaturesOf(const gloox::IQ& answer) {
    const auto* info = answer.findExtension<gloox::Disco::Info>(gloox::ExtDiscoInfo);
    return info ? info->features() : gloox::StringList();
}

// An empty feature name never matches, whatever the list holds.
bool ListsFeature(const gloox::StringList& features, const std::string& feature) {
    return !feature.empty() && std::find(features.begin(), features.end(), feature) != features.end();
}

}  // namespace XMPP
