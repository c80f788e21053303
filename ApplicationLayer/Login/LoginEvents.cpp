#include "ApplicationLayer/Login/LoginEvents.h"

#include "Tools/Localization/CLocalizedStringManager.h"

namespace LoginEvents {

std::string LocalProgramText(FailedReason reason) {
    switch (reason) {
        case FailedReason::InvalidLoginData: return "Invalid login data";
        case FailedReason::IncorrectCredentials: return "Wrong username/password combination";
        case FailedReason::PasswordExpired: return "Password expired";
        case FailedReason::BadAuthenticationTokens: return "Bad authentication tokens";
        case FailedReason::RootedDevice: return "Rooted device";
        case FailedReason::LoginCancelled: return "Login cancelled";
        default: return {};
    }
}

std::string EventMessage(FailedReason reason) {
    switch (reason) {
        case FailedReason::InvalidLoginData:
            return tr("Invalid login data", "[invalid_login_data] Invalid login data error message");
        case FailedReason::IncorrectCredentials:
            return tr("Incorrect username or password",
                      "[incorrect_username_or_password] Incorrect username/password login error message");
        case FailedReason::PasswordExpired:
            return tr("Password expired", "[password_expired] Password expired error message");
        case FailedReason::BadAuthenticationTokens:
            return tr("Please relogin", "[request_retry_login] Request retry login error message");
        case FailedReason::LoginCancelled: return tr("Login cancelled", "[login_cancelled] login cancelled message");
        case FailedReason::DirectoryUnavailable:
            return tr("Sign-in could not be completed:\nthis version of Zumi cannot connect to the chat service.",
                      "sign-in failure when the chat service connection is missing");
        default: return {};
    }
}

}  // namespace LoginEvents
