#pragma once
// Events of the login service, published on LoginService::events under their type number.
#include <string>

#include "Tools/Events/ZumiCallbackEvent.h"

namespace LoginEvents {

enum EventId {
    kXMPPSetup = 0,
    kAuthenticated = 1,
    kLoginSucceeded = 2,
    kUriFailed = 3,
    kLoginFailed = 4,
    // No contact directory can be set up in this build: waiting for one would never end.
    kDirectoryUnavailable = 5,
};

enum class FailedReason {
    // The contact directory cannot be set up in this build: the sign-in fails instead of hanging.
    DirectoryUnavailable = 0,
    InvalidLoginData = 1,
    IncorrectCredentials = 2,
    PasswordExpired = 3,
    BadAuthenticationTokens = 4,
    RootedDevice = 5,
    LoginCancelled = 6,
};

// The text told to local programs; empty for values outside the table.
std::string LocalProgramText(FailedReason reason);
// The translated message of the failure event; empty for values without one.
std::string EventMessage(FailedReason reason);

class XMPPSetupEvent : public ZumiCallbackEvent {
public:
    int GetType() const override { return kXMPPSetup; }
};

class DirectoryUnavailableEvent : public ZumiCallbackEvent {
public:
    int GetType() const override { return kDirectoryUnavailable; }
};

class AuthenticatedEvent : public ZumiCallbackEvent {
public:
    explicit AuthenticatedEvent(std::string account) : accountName(std::move(account)) {}
    int GetType() const override { return kAuthenticated; }
    std::string accountName;
};

class LoginSucceededEvent : public ZumiCallbackEvent {
public:
    explicit LoginSucceededEvent(std::string account) : accountName(std::move(account)) {}
    int GetType() const override { return kLoginSucceeded; }
    std::string accountName;
};

class FailedEventBase : public ZumiCallbackEvent {
public:
    FailedEventBase(FailedReason why, std::string text) : reason(why), message(std::move(text)) {}
    FailedReason reason;
    std::string message;
};

class UriFailedEvent : public FailedEventBase {
public:
    using FailedEventBase::FailedEventBase;
    int GetType() const override { return kUriFailed; }
};

class LoginFailedEvent : public FailedEventBase {
public:
    using FailedEventBase::FailedEventBase;
    int GetType() const override { return kLoginFailed; }
};

}  // namespace LoginEvents
