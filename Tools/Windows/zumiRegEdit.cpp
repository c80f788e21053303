#include "Tools/Windows/zumiRegEdit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "Platform/Autostart.h"
#include "Platform/Debugger.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/BoundedCopy.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// The registry's buffers: 260 UTF-16 units for the raw value and for its expanded form.
constexpr size_t kValueUnits = 260;
constexpr size_t kValueBytes = kValueUnits * 2;

// UTF-16 units a UTF-8 text takes; a stray byte counts as one replacement character.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        if (c >= 0xF0 && c <= 0xF4) length = 4;
        else if (c >= 0xE0) length = 3;
        else if (c >= 0xC2 && c < 0xE0) length = 2;
        bool valid = length > 1 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) length = 1;
        units += (valid && length == 4) ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

bool ReadClientRegistryValue(zplat::Hive hive, const std::string& name, char* out, int size) {
    if (out == nullptr) throw std::invalid_argument("Parameter out_value is null.");
    if (size < 1) throw std::invalid_argument("Parameter size is not positive.");
    const char* hiveName = hive == zplat::Hive::CurrentUser ? "HKCU" : "HKLM";

    zplat::RegValue value;
    const zplat::RegStatus status = zplat::Registry::Read(hive, kClientRegistryKey, name, value);
    if (status == zplat::RegStatus::HiveCorrupt) {
        zumiLog((ZumiFormat("Registry hive %1% unreadable, read as empty: %2%") % hiveName %
                 zplat::Registry::LastError()).str(), 0);
        return false;
    }
    if (status != zplat::RegStatus::Ok) return false;

    // The query offers the smaller of the caller's size and the 520-byte buffer; a text
    // that does not fit with its terminator is not found.
    const size_t budget = std::min(static_cast<size_t>(size), kValueBytes);
    if ((value.type == zplat::RegType::String || value.type == zplat::RegType::ExpandString) &&
        (Utf16Units(value.text) + 1) * 2 > budget) {
        return false;
    }

    switch (value.type) {
        case zplat::RegType::ExpandString: {
            const std::string expanded = zplat::Registry::ExpandEnvironment(value.text);
            if (Utf16Units(expanded) + 1 > kValueUnits) {
                zumiLog((ZumiFormat("Error expanding REG_EXPAND_SZ for registry entry %s") % name).str(), 0);
                break;  // found, with an empty text
            }
            CopyToFixed(expanded, out, static_cast<size_t>(size));
            break;
        }
        case zplat::RegType::String:
            CopyToFixed(value.text, out, static_cast<size_t>(size));
            break;
        default:
            zumiLog((ZumiFormat("Error retrieving value for registry entry %s due to incorrect type: %d") % name %
                     static_cast<unsigned>(value.type)).str(), 0);
            return false;
    }
    zumiLog((ZumiFormat("Found value %s for registry key %s in %s.") % out % name % hiveName).str(), 2);
    return true;
}

bool ReadClientRegistryString(const char* name, char* out, int size) {
    if (out == nullptr) throw std::invalid_argument("Parameter out_value is null.");
    if (name == nullptr) throw std::invalid_argument("Parameter name is null.");
    if (size < 1) throw std::invalid_argument("Parameter size is not positive.");
    std::memset(out, 0, static_cast<size_t>(size));
    if (ReadClientRegistryValue(zplat::Hive::LocalMachine, name, out, size)) return true;
    return ReadClientRegistryValue(zplat::Hive::CurrentUser, name, out, size);
}

bool ReadClientRegistryStringSilently(const char* name, std::string& out) {
    if (name == nullptr) return false;
    for (zplat::Hive hive : {zplat::Hive::LocalMachine, zplat::Hive::CurrentUser}) {
        zplat::RegValue value;
        if (zplat::Registry::Read(hive, kClientRegistryKey, name, value) != zplat::RegStatus::Ok) continue;
        if (value.type == zplat::RegType::String) {
            out = value.text;
            return true;
        }
        if (value.type == zplat::RegType::ExpandString) {
            out = zplat::Registry::ExpandEnvironment(value.text);
            return true;
        }
    }
    return false;
}

bool WriteRegistryValue(const std::string& key) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        zumiLog((ZumiFormat("Browser emulation value under %1% not needed on this platform") % key).str(), 2);
    }
    return true;
}

void SetAutoLaunchOn(const std::string& folder) {
    const std::string executable = zplat::ExecutablePath();
    zumiLog((ZumiFormat("AutoLaunch on for %1% (program folder %2%)") % executable % folder).str(), 2);
    switch (zplat::SetAutoLaunchOn(executable)) {
        case zplat::AutostartStatus::Ok:
            break;
        case zplat::AutostartStatus::NoLocation:
            ZUMI_ASSERT(false && "AutoLaunch open key failed\n");
            break;
        default:
            zplat::DebuggerWrite("AutoLaunch set key failed\n");
            break;
    }
}

void SetAutoLaunchOff() {
    switch (zplat::SetAutoLaunchOff()) {
        case zplat::AutostartStatus::Ok:
            break;
        case zplat::AutostartStatus::NoLocation:
            zumiLog("AutoLaunch open key failed", 0);
            break;
        default:
            zumiLog("AutoLaunch del key failed", 0);
            break;
    }
}
