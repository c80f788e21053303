#pragma once
// The parameters that the web API gives before anybody signs in: servers, the sign-in
// provider, the minimum and latest client versions and a few switches. Fetched once per
// run on "com.zumi.ZumiPreLoginParametersQueue"; waiters are released once they are applied
// or when the client shuts down.
#include <json/value.h>

#include <functional>
#include <string>

// Posts "Get pre-login parameters." for webApiBaseUrl + "/api/pre_settings".
void GetPreLoginParametersTask();
// Fetches until an answer with "winMinVersion" arrives (or shutdown), stores and applies it.
// After kServiceUnreachableAfter failed attempts in a row it delivers true to
// kServiceUnreachableTarget, and false once an answer arrives after that.
void getPreLoginParameters(const std::string& url);
inline constexpr unsigned kServiceUnreachableAfter = 3;
inline constexpr char kServiceUnreachableTarget[] = "Welcome.serviceUnreachable";
// Keeps one received answer (null when it did not parse) for handlePreLoginParameters and
// for the post-login fetch.
void StorePreLoginParameters(const Json::Value& json);
void handlePreLoginParameters();
// False when the running version is below the minimum (a forced update is due).
bool ExecuteForcedUpdate(const Json::Value& params);
// What runs the required update of a minimum version (the UI's dialog, returning once it has
// ended; false when it did not run, as in a second instance, which hands over and ends anyway);
// while none is set or it does not run, the user is only told in a message box.
void SetRequiredUpdateRunner(std::function<bool(unsigned minimum)> runner);
void HandleUpdateParameters(const Json::Value& params, bool isPreLogin);
// True once the parameters are applied; false when the client shut down first.
bool WaitForPreLoginParameters();
// Shutdown: ends the fetch and releases every waiter.
void StopPreLoginParameters();

Json::Value GetPreLoginParameters();
bool PreLoginParametersLoaded();
bool XmppServerFromPreLogin();
// A domain given by other means (the command line) takes effect only while the service's
// pre-login settings named none; the check and the change are one step, so settings that
// arrive meanwhile on their own thread are never overwritten.
void SetXmppDomainUnlessFromPreLogin(const std::string& domain);
std::string GetPresenceServer();

// A key counts when its value is neither null nor an empty array or object.
bool IsParameterPresent(const Json::Value& params, const char* key);

// "-test_upgrade_ver": the latest version to report instead of the server's (0: none).
void SetTestUpgradeVersion(int version);

// Windows facts that choose among the "winUpdateVersion..." keys; all false on this platform.
struct UpdatePlatform {
    bool windows10Wow64 = false;  // Windows 10.0 or later, 32-bit program on 64-bit Windows
    bool windows8x64 = false;     // Windows 6.2 or later, 64-bit
    bool windows7 = false;        // Windows 6.1 or later
};
const char* ChooseUpdateVersionKey(const Json::Value& params, const UpdatePlatform& platform);

void SetRunningVersionForTesting(int buildNumber);  // negative: the program's own
void ResetPreLoginParametersForTesting();
