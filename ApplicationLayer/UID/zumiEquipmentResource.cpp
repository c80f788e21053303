/*
 * Tells by prefix and length which kind of client a resource text names, and keeps the focus user
 * name, which can be replaced at run time, behind a lock.
 */
#include "ApplicationLayer/UID/zumiEquipmentResource.h"

#include <mutex>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

constexpr char kDesktopPrefix[] = "zumi-";
constexpr char kMeetingPrefix[] = "zumimeet-";
constexpr char kWebPrefix[] = "zumiweb";
constexpr size_t kEncodedRecordLength = 28;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "zumi-" and the encoded record, or the plain form "zumi-desktop...".
bool IsDesktopForm(const std::string& resource) {
    // The text must already start with the prefix: compare throws when it is shorter than five
    // characters. "zumi-" and 28 characters make 33; "zumi-desktop2" passes by its word instead.
    const size_t prefixLength = sizeof kDesktopPrefix - 1;
    return resource.size() == prefixLength + kEncodedRecordLength ||
           resource.compare(prefixLength, 7, "desktop") == 0;
}

struct FocusUser {
    std::mutex lock;
    std::string name = zumi::constants::kInitialFocusUserName;
};

FocusUser& Focus() {
    static FocusUser focus;
    return focus;
}

}  // namespace

namespace EquipmentResource {

std::string FixedDesktop() { return "zumi-AAAABcADAgAEAAcAHAABACIEI/oA"; }

bool IsKnown(const std::string& resource) {
    if (resource.empty()) return true;
    // A text starting with "zumi-" is decided here; when its form is wrong, the web and focus
    // checks below are not tried.
    if (StartsWith(resource, kDesktopPrefix)) return IsDesktopForm(resource);
    if (StartsWith(resource, kMeetingPrefix))
        return resource.size() == sizeof kMeetingPrefix - 1 + kEncodedRecordLength;
    if (StartsWith(resource, kWebPrefix)) return true;
    // Every text begins with an empty name: an empty focus user names no focus.
    const std::string focus = GetFocusUser();
    return !focus.empty() && StartsWith(resource, focus);
}

bool IsDesktop(const std::string& resource) {
    // Other prefixes are a quiet false; only a "zumi-" text of unexpected form is logged.
    if (!StartsWith(resource, kDesktopPrefix)) return false;
    if (IsDesktopForm(resource)) return true;
    zumiLog((ZumiFormat("EquipmentResource string begins with 'zumi-' but is not what we expected: '%s'") % resource)
                .str(),
            1);
    return false;
}

}  // namespace EquipmentResource

void SetFocusUser(const std::string& name) {
    FocusUser& focus = Focus();
    std::lock_guard<std::mutex> guard(focus.lock);
    focus.name = name;
}

std::string GetFocusUser() {
    FocusUser& focus = Focus();
    std::lock_guard<std::mutex> guard(focus.lock);
    // The return value is copied while the lock is held, so a SetFocusUser on another thread
    // cannot change it under the caller.
    return focus.name;
}
