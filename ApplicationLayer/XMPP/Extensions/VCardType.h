#pragma once
// The TYPE element of a received vCard (the kind of account it describes). gloox's own vCard
// reader has no field for it and drops it, so this reads the same element beside it.
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

class VCardType : public Extension<VCardType, kExtVCardType> {
public:
    static constexpr const char* kName = "XMPP::VCardType";
    static std::string BuildFilter();

    explicit VCardType(const gloox::Tag* tag = nullptr);

    gloox::Tag* tag() const override;

    // Empty when the vCard has no TYPE.
    const std::string& type() const { return type_; }

private:
    std::string type_;
};

}  // namespace XMPP
