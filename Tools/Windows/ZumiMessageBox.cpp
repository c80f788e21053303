#include "Tools/Windows/ZumiMessageBox.h"

#include <atomic>

#include "Platform/MessageBox.h"
#include "Tools/Windows/ZumiSystem.h"

namespace {
std::atomic<bool> g_rightToLeft{false};
}

void SetUiRightToLeft(bool rightToLeft) { g_rightToLeft = rightToLeft; }
bool UiRightToLeft() { return g_rightToLeft; }

unsigned EffectiveMessageBoxFlags(unsigned flags) {
    return g_rightToLeft ? flags | zplat::kBoxRightToLeft | zplat::kBoxRightAligned : flags;
}

int ShowMessageBox(void* /*owner*/, const std::string& text, const std::string& caption, unsigned flags) {
    // The presenter places a box over the active window; the owner is not needed for that.
    InstallPlatformLogHook();
    return zplat::MessageBox(EffectiveMessageBoxFlags(flags), text, caption);
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return ShowMessageBox(nullptr, text, caption, flags);
}

int ShowOwnedMessageBox(const std::function<void*()>& owner, const std::string& text, const std::string& caption,
                        unsigned flags) {
    InstallPlatformLogHook();
    return zplat::MessageBox(EffectiveMessageBoxFlags(flags), text, caption, owner);
}
