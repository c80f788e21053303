/*
 * Builds and reads the XMPP resource string that carries a client's equipment record.
 * ProbeEquipmentDescription gathers the description, Generate lays it out as bytes, adds a random
 * tag and Base64-encodes the record behind "zumi-", and Parse goes the other way for a received
 * string. State between calls lives in the settings object: it keeps the last resource together
 * with the seven words it was made from, and its lock is held only while those are read or
 * written.
 */
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"

#include <sys/random.h>

#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "Platform/Screen.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// The same record the meetings describe this client with.
constexpr uint32_t kDesktopCapabilities1 = kZumiLocalCapabilities;
constexpr uint32_t kDesktopCapabilities2 = kZumiLocalCapabilities2;
constexpr uint16_t kDesktopFlags = kZumiLocalEquipmentFlags;

// Least significant byte first, whatever the machine's own order: 1920 (0x0780) is stored as 80
// 07.
void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Get32(const uint8_t* at) {
    uint32_t v = 0;
    // Runs from the highest byte down, so the first byte ends up lowest: 01 02 00 00 reads as
    // 0x201, which is 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// rfind from position 0 can match only at the very start, so a long text is not searched through.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

uint32_t RandomTag() {
    uint32_t tag = 0;
    // getrandom on the kernel's pool; a short read (never seen below 256 bytes) retries.
    while (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
    }
    return tag;
}

}  // namespace

std::array<uint8_t, EquipmentDescription::kSize> EquipmentDescription::Bytes() const {
    std::array<uint8_t, kSize> b{};
    // The fields fill 2+2+4+4+2 = 14 bytes without gaps. FromBytes reads the same offsets, so the
    // two must change together.
    Put16(&b[0], screenWidth);
    Put16(&b[2], screenHeight);
    Put32(&b[4], capabilities1);
    Put32(&b[8], capabilities2);
    Put16(&b[12], flags);
    return b;
}

// Reads 14 bytes from `b` without knowing its length; the caller must supply that many.
EquipmentDescription EquipmentDescription::FromBytes(const uint8_t* b) {
    EquipmentDescription d;
    d.screenWidth = Get16(b);
    d.screenHeight = Get16(b + 2);
    d.capabilities1 = Get32(b + 4);
    d.capabilities2 = Get32(b + 8);
    d.flags = Get16(b + 12);
    return d;
}

std::array<uint16_t, 7> EquipmentDescription::Words() const {
    const auto b = Bytes();
    std::array<uint16_t, 7> words{};
    // A 32-bit mask becomes two words, lower half first: capabilities1 lies in bytes 4 to 7 and so
    // in words 2 and 3.
    for (size_t i = 0; i < words.size(); ++i) words[i] = Get16(&b[2 * i]);
    return words;
}

EquipmentRecord EquipmentRecord::Empty() {
    EquipmentRecord r;
    // Byte 20 is the kind. 255 is neither 2 nor 3, so IsMobile is false for an unusable resource.
    r.bytes[20] = kKindNotParsed;
    return r;
}

// The tag follows 2 reserved and 14 description bytes, hence offset 16.
uint32_t EquipmentRecord::tag() const { return Get32(bytes.data() + 16); }

EquipmentDescription ProbeEquipmentDescription() {
    EquipmentDescription d;
    if (!zplat::VirtualScreenSize(d.screenWidth, d.screenHeight))
        zumiLog("EquipmentDescription: no display, screen size 0x0", 1);
    d.capabilities1 = kDesktopCapabilities1;
    d.capabilities2 = kDesktopCapabilities2;
    d.flags = kDesktopFlags;
    return d;
}

namespace EquipmentResource {

bool HasClientPrefix(const std::string& resource) {
    return StartsWith(resource, "zumi-") || StartsWith(resource, "zumiweb-") || StartsWith(resource, "zumimeet-");
}

EquipmentRecord Parse(const std::string& resource) {
    EquipmentRecord record = EquipmentRecord::Empty();
    // Tested first because "zumi-desktop" also passes the prefix check, and "desktop" would then
    // be decoded as Base64.
    if (resource == kPlainDesktop) return record;
    if (!HasClientPrefix(resource)) {
        zumiLog("Warning: " + resource + " is not a valid format for a zumi EquipmentResource string", 1);
        return record;
    }
    // Each accepted prefix ends at its first dash, so the payload starts right after it.
    const std::vector<uint8_t> decoded = Base64Decode(resource.substr(resource.find('-') + 1));
    if (decoded.size() < EquipmentRecord::kSize) {
        zumiLog("Resource string too small", 0);
        return record;
    }
    // Newer clients may append fields; the known prefix still reads.
    if (decoded.size() > EquipmentRecord::kSize)
        zumiLog("Warning: " + resource + " is a newer version of EquipmentResource than this release", 1);
    std::copy_n(decoded.begin(), EquipmentRecord::kSize, record.bytes.begin());
    return record;
}

bool IsMobile(const std::string& resource) {
    const uint8_t kind = Parse(resource).kind();
    return kind == 2 || kind == 3;
}

std::string Generate(const EquipmentDescription& description, ZumiConfig& config) {
    // The words decide whether the saved resource still fits: a new screen size or capability
    // gives a new one.
    const std::array<uint16_t, 7> words = description.Words();
    {
        std::lock_guard<std::recursive_mutex> g(config.lock);
        if (config.resourceCaps == words && !config.resource.empty()) {
            zumiLog("Using saved EquipmentResource: " + config.resource, 2);
            return config.resource;
        }
    }
    EquipmentRecord record;
    const auto descriptionBytes = description.Bytes();
    // Bytes 0 and 1 stay zero from the record's initializer.
    std::copy(descriptionBytes.begin(), descriptionBytes.end(), record.bytes.begin() + 2);
    Put32(record.bytes.data() + 16, RandomTag());
    record.bytes[20] = 0;
    zumiLog((ZumiFormat("size %d, %d, %d") % EquipmentRecord::kSize % EquipmentDescription::kSize % 4).str(), 2);
    const std::string resource = "zumi-" + Base64Encode(record.bytes.data(), record.bytes.size());
    {
        std::lock_guard<std::recursive_mutex> g(config.lock);
        // Words and resource change under one hold of the lock, so a reader never pairs new words
        // with an old resource.
        config.resourceCaps = words;
        config.resource = resource;
        config.Save();
    }
    zumiLog("Generated EquipmentResource: " + resource, 2);
    return resource;
}

std::string Generate(const EquipmentDescription& description) { return Generate(description, ZumiConfig::Instance()); }

std::string TestResource() { return FixedDesktop(); }

}  // namespace EquipmentResource
