#pragma once
// The clinic platforms the user is signed in to, each with its API token, for the services
// that call a platform's web API on the user's behalf. The clinic sign-in registers where
// they come from; until it does there are none.
#include <functional>
#include <memory>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"

namespace Clinic {

struct SignedInPlatform {
    Platform platform;
    std::shared_ptr<const Token> token;  // none: the platform is skipped
};

using PlatformsProvider = std::function<std::vector<SignedInPlatform>()>;

void SetPlatformsProvider(PlatformsProvider provider);
std::vector<SignedInPlatform> SignedInPlatforms();

}  // namespace Clinic
