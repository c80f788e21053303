#pragma once
// <time xmlns='urn:xmpp:time'/> of XEP-0202 (Entity Time): the empty element is the query,
// the answer carries the entity's time-zone offset and UTC time, kept as received texts.
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

class EntityTimeStanza : public Extension<EntityTimeStanza, kExtEntityTime> {
public:
    static constexpr const char* kName = "XMPP::EntityTimeStanza";
    static std::string BuildFilter();

    // Null: the empty instance (prototype and query).
    explicit EntityTimeStanza(const gloox::Tag* tag = nullptr);

    gloox::Tag* tag() const override;

    const std::string& tzo() const { return tzo_; }
    const std::string& utc() const { return utc_; }
    // True when the parsed element had a "utc" child.
    bool valid() const { return m_valid; }

private:
    std::string tzo_;
    std::string utc_;
};

}  // namespace XMPP
