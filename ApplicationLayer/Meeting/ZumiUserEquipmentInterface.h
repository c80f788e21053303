#pragma once
// Peers' equipment descriptions as the meetings parse them; they register themselves in the slot.
#include <cstdint>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"

// Capability bit of a peer that understands protobuf messages.
constexpr uint32_t kZumiCapabilityProtobuf = 0x0800;

class ZumiUserEquipmentInterface : public ZumiHookSlot<ZumiUserEquipmentInterface> {
public:
    virtual ~ZumiUserEquipmentInterface() = default;
    // The capability word of the user's equipment: the local one for the own user, else
    // the one parsed from the user's XMPP resource.
    virtual uint32_t GetUserCapabilities(const UID& uid) = 0;
};
