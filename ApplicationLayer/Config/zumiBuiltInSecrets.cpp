/*
 * Holds each deployment secret as a current value beside a default, in a slot with its own mutex,
 * so work on one secret does not hold up another. Values go in and come out as copies, and a
 * caller's copy does not follow later changes. SetDefault has to run before Reset can bring back
 * anything but an empty value.
 */
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"

#include <array>
#include <mutex>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Must match the number of Secret values, because SlotOf indexes the array without a range check.
constexpr size_t kSecretCount = 2;

struct Slot {
    std::mutex lock;
    std::string value;
    std::string defaultValue;
};

// Function-local so a setting applied during static initialisation finds it built.
std::array<Slot, kSecretCount>& Slots() {
    static std::array<Slot, kSecretCount> slots;
    return slots;
}

Slot& SlotOf(BuiltInSecrets::Secret secret) { return Slots()[static_cast<size_t>(secret)]; }

}  // namespace

std::string BuiltInSecrets::Get(Secret secret) {
    Slot& slot = SlotOf(secret);
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.value;
}

void BuiltInSecrets::Set(Secret secret, std::string value) {
    Slot& slot = SlotOf(secret);
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.value = std::move(value);
}

void BuiltInSecrets::SetDefault(Secret secret, std::string value) {
    Slot& slot = SlotOf(secret);
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.defaultValue = value;
    // The default is copied first and the text moved second; the other way round the default would
    // get a moved-from string.
    slot.value = std::move(value);
}

void BuiltInSecrets::Reset(Secret secret) {
    Slot& slot = SlotOf(secret);
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.value = slot.defaultValue;
}

std::optional<std::string> BuiltInSecrets::Require(Secret secret, const std::string& feature) {
    // One copy is both tested and returned, so a Set on another thread cannot empty it in between.
    std::string value = Get(secret);
    if (value.empty()) {
        zumiLog((ZumiFormat("BuiltInSecrets: %1% is not configured; %2% is refused") % Name(secret) % feature).str(),
                0);
        return std::nullopt;
    }
    return value;
}

const char* BuiltInSecrets::Name(Secret secret) {
    switch (secret) {
        case Secret::WebServiceKey: return "web-service key";
        case Secret::SiteToken: return "site token";
    }
    return "unknown secret";
}
