#pragma once
// The saved sign-in as the login service reaches it. The settings files that hold these
// values ("config.json", "configA.json") register a store; they seal the secrets themselves.
// While none is registered reads give the defaults and writes are dropped with a log line.
#include <memory>
#include <string>

class LoginSettingsStore {
public:
    enum class Key {
        RememberedUsername,  // stored lower-cased
        AuthToken,
        AuthSeries,
        LoginUuid,
        DeviceUuid,
        RestoredUsername,
        RestoredAuthToken,
        RestoredAuthSeries,
    };
    virtual ~LoginSettingsStore() = default;
    virtual std::string Get(Key key) = 0;
    // Stores and saves.
    virtual void Set(Key key, const std::string& value) = 0;
    virtual bool StaySignedIn() = 0;

    static std::shared_ptr<LoginSettingsStore> Registered();
    static void Register(std::shared_ptr<LoginSettingsStore> store);

    // Through the registered store, or the defaults.
    static std::string Read(Key key);
    static void Write(Key key, const std::string& value);
    static bool ReadStaySignedIn();  // true when no store is registered
};
