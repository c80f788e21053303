#pragma once
// A clinic platform that the account may work with, as the post-login parameters
// describe it ("modules"); the clinic services read it from the runtime settings.
#include <cstdint>
#include <string>

namespace Clinic {

class Platform {
public:
    std::string name;
    std::string apiEndpoint;
    std::string apiKey;
    std::string title;
    std::string type;
    uint64_t version = 0;
    std::string webroot;
    std::string sessionExpiredUrlPattern;
    uint32_t activeDashboardPollingSeconds = 60;
    uint32_t inactiveDashboardPollingSeconds = 300;
};

}  // namespace Clinic
