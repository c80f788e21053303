/*
 * Keeps one process-wide source of signed-in platforms behind a mutex; asking for the list runs
 * the registered function anew, and without one the list is empty.
 */
#include "ApplicationLayer/Clinic/ClinicPlatforms.h"

#include <mutex>

namespace Clinic {
namespace {
std::mutex& ProviderLock() {
    static std::mutex lock;
    return lock;
}
PlatformsProvider& Provider() {
    static PlatformsProvider provider;
    return provider;
}
}  // namespace

void SetPlatformsProvider(PlatformsProvider provider) {
    std::lock_guard<std::mutex> g(ProviderLock());
    Provider() = std::move(provider);
}

std::vector<SignedInPlatform> SignedInPlatforms() {
    PlatformsProvider provider;
    {
        std::lock_guard<std::mutex> g(ProviderLock());
        // Copied so that the provider runs unlocked and may itself call SetPlatformsProvider.
        provider = Provider();
    }
    return provider ? provider() : std::vector<SignedInPlatform>{};
}

}  // namespace Clinic
