#pragma once
// The XMPP resource that tells peers what kind of client signed in: "zumi-desktop", or a
// client prefix followed by the Base64 of a 21-byte equipment record.
#include <array>
#include <cstdint>
#include <string>

#include "ApplicationLayer/UID/zumiEquipmentResource.h"

class ZumiConfig;

// What a client can do: screen size, two capability masks and flags. Little-endian on the wire.
struct EquipmentDescription {
    uint16_t screenWidth = 0;
    uint16_t screenHeight = 0;
    uint32_t capabilities1 = 0;
    uint32_t capabilities2 = 0;
    uint16_t flags = 0;

    static constexpr size_t kSize = 14;
    std::array<uint8_t, kSize> Bytes() const;
    static EquipmentDescription FromBytes(const uint8_t* bytes);
    // As seven 16-bit numbers, the form the settings file keeps.
    std::array<uint16_t, 7> Words() const;
    bool operator==(const EquipmentDescription&) const = default;
};

// Reserved (2), description (14), random tag (4), kind (1).
struct EquipmentRecord {
    static constexpr size_t kSize = 21;
    static constexpr uint8_t kKindNotParsed = 255;
    std::array<uint8_t, kSize> bytes{};

    // All zero with kind 255: the record of an unusable resource.
    static EquipmentRecord Empty();
    uint8_t kind() const { return bytes[20]; }
    EquipmentDescription description() const { return EquipmentDescription::FromBytes(bytes.data() + 2); }
    uint32_t tag() const;
    bool operator==(const EquipmentRecord&) const = default;
};

// This desktop client's description: the virtual screen's size and its fixed capabilities.
EquipmentDescription ProbeEquipmentDescription();

namespace EquipmentResource {

inline const char kPlainDesktop[] = "zumi-desktop";

// Begins with "zumi-", "zumiweb-" or "zumimeet-".
bool HasClientPrefix(const std::string& resource);

// Never fails: an unusable resource gives the empty record, with a log line saying why.
EquipmentRecord Parse(const std::string& resource);
// Kind 2 or 3.
bool IsMobile(const std::string& resource);
// The resource saved in the configuration when it was made for the same description;
// otherwise a new one with a fresh random tag, which is then saved.
std::string Generate(const EquipmentDescription& description, ZumiConfig& config);
std::string Generate(const EquipmentDescription& description);
// The fixed resource used with "-fixed_resource".
std::string TestResource();

}  // namespace EquipmentResource
