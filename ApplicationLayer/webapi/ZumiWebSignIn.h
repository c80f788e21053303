#pragma once
// The network manager's sign-in operations: the identity exchange with the service's web
// sign-in, and the XMPP contact directory through which the login service signs in.
#include <json/value.h>

#include <functional>
#include <optional>
#include <string>

#include "ApplicationLayer/Login/LoginData.h"

namespace zmt {
class URL_GETer;
}

class ZumiWebSignIn {
public:
    // Deployment values; an empty one makes the operations that need it fail closed.
    static void SetIdentityHost(const std::string& host);
    // The install value "IdentityHost" (else the service's built-in host), and from then on
    // the server's "identityUrl".
    static void RegisterSettings();
    static std::string IdentityHost();
    // The Google OAuth client id, sent as "client_id": the install value "GoogleClientId"
    // (read without a log line, so it also serves while the program loads) unless
    // SetGoogleClientId gave one; empty when neither exists.
    static std::string GoogleClientId();
    static void SetGoogleClientId(const std::string& clientId);
    // "https://" + the identity host (a host given with https kept as is); empty when the
    // host is empty or names another scheme.
    static std::string IdentityBaseUrl();

    // What a sign-in answer gives when its "status" is the number 200. Text members of
    // another type are logged with their key and read as empty.
    struct SignInReply {
        std::string email, token, series;
        bool newUser = false;
    };
    static std::optional<SignInReply> ReadSignInReply(const Json::Value& reply);

    // Posts body to url (https only) and stores the XMPP credentials on success.
    static bool AuthenticateWith(const std::string& url, const Json::Value& body, bool& newUser);
    static bool AuthenticateWithProvider(const std::string& provider, const Json::Value& body, bool& newUser);
    static bool SignInWithToken(const std::string& token, bool& newUser);

    using DirectoryCallback = std::function<void(int status, void* data)>;
    // 0 once the directory is usable; negative when no XMPP directory is in this build.
    static int SetupContactDirectory(DirectoryCallback callback, void* data);
    // 0, or negative without a directory.
    static int Login(const LoginData& record);
    static void RequestAccountInfo(const std::string& first, const std::string& second,
                                   std::function<void(bool)> callback);

    // Tests: applied to every getter made here (trusting a test CA); forgetting the directory.
    static void SetGetterPreparer(std::function<void(zmt::URL_GETer&)> prepare);
    static void PrepareGetter(zmt::URL_GETer& getter);
    static void ResetForTesting();
};
