#pragma once
// Keys and tokens of the deployment. None is compiled into the program: each starts empty,
// the install values give the deployment's default at start-up and the server may replace a
// value for a session. A feature that needs one asks through Require, which fails closed and
// says so in the log while the value is empty.
#include <optional>
#include <string>

class BuiltInSecrets {
public:
    enum class Secret {
        WebServiceKey,  // mixed into the signed query of the web API's link lookup
        SiteToken,      // carried by the web sign-in requests; the server's "siteToken" replaces it
    };

    static std::string Get(Secret secret);
    static void Set(Secret secret, std::string value);
    // The deployment's value: the default from now on, and the value at once.
    static void SetDefault(Secret secret, std::string value);
    // Back to the default.
    static void Reset(Secret secret);

    // The value, or nothing (and a log line naming the secret and the feature) while it is empty.
    static std::optional<std::string> Require(Secret secret, const std::string& feature);

    static const char* Name(Secret secret);
};
