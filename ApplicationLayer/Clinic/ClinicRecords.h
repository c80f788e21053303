#pragma once
// Records of the clinic platforms: the API token of one platform and the platform itself.
// Both are shared and never changed after they are made; a token is replaced as a whole.
#include <cstdint>
#include <memory>
#include <string>

namespace Clinic {

// API token of one clinic platform; times are seconds since 1970-01-01 UTC.
struct Token {
    std::string platform;  // the platform's name, key of the token store
    std::string token;     // sent as "X-ApiToken"
    int64_t expiry = 0;
    std::string refresh_token;
    int64_t refresh_expiry = 0;
};

// Refresh periods of a platform's dashboard, in seconds.
struct PollingInterval {
    int64_t active = 60;
    int64_t inactive = 300;
};

// One clinic platform named by the account's post-login parameters.
struct Platform {
    std::string name;
    std::string api_endpoint;
    int64_t version = 0;
    std::string api_key;  // sent as "X-ApiKey"
    std::string type;
    std::string webroot;
    std::string title;
    std::string session_expired_url_pattern = "/login";
    std::shared_ptr<PollingInterval> polling_interval = std::make_shared<PollingInterval>();
};

}  // namespace Clinic
