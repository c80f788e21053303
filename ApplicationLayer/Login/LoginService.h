#pragma once
// Decides which credentials the client signs in with and in which order the sign-in steps
// run, and turns the outcome into login events.
#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Login/LoginData.h"
#include "ApplicationLayer/Login/LoginEvents.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

class LoginService : public ZumiService<LoginService> {
public:
    struct OrgInfo {
        std::string orgId, name, connection, clientId, provider, configuration, loginUrl, type, domain;
        bool ephemeral = false;
    };
    struct Credentials {
        std::string userName, password, token, series;
    };

    LoginService();
    ~LoginService() override;

    void ContactDirectory();
    static void OnDirectoryStatus(int status, void* data);
    void BeginLogin(const Credentials* record);
    void OnSuccess();
    void OnFailed(LoginEvents::FailedReason reason);
    void Logout();
    bool UriSetupLogin(const std::function<void()>& deferred, const std::function<void()>& immediate);
    void LoadStoredCredentials();
    static OrgInfo OrgInfoForUser(const std::string& userName);
    // The organisation look-up's answer (any JSON value); members of the wrong type are
    // logged with their key and skipped.
    static OrgInfo ReadOrgInfo(const Json::Value& reply);
    void OnStop() override;

    // The device type and brand copied into every sign-in request.
    void SetDeviceInfo(const std::string& type, const std::string& brand);
    // Whether a welcome window is shown; without one the remembered user name signs in.
    void SetLoginFromWindow(bool fromWindow);
    // The running sign-in took the password the user gave it just now (the welcome window, the
    // local API), not a kept sign-in, a restored one or the command line's.
    bool SignedInWithGivenPassword();
    ZumiCallbackEventSource events;

    // Tests: waits until the tasks posted so far on the service queue have run.
    void DrainForTesting();

private:
    void DoLogin();  // mutex held
    bool PrepareLoginData(LoginData& record);
    void p_OnFailed(LoginEvents::FailedReason reason);
    std::weak_ptr<LoginService> WeakSelf();
    void Publish(int id, ZumiCallbackEvent& event);

    std::recursive_mutex mutex_;
    bool loginFromWindow = true;
    std::string extraLogin1 = "pc";
    std::string extraLogin2;
    bool directoryReady_ = false;
    bool directoryUnavailable_ = false;
    bool m_loginStarted = false;
    bool m_loggedIn = false;
    bool givenPassword_ = false;
    bool stopping_ = false;
    Credentials creds_;
    std::mutex eventsLock_;
    bool eventsClosed_ = false;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
};

// The one sign-out entry. Clearing the saved sign-in forgets the stored token and series;
// deleting local data is a separate, explicit choice.
void zumiDoLogout(bool clearSavedSignIn, bool deleteLocalData = false);
// Read by the network manager's sign-out and the XMPP session.
bool zumiDeleteLocalDataRequested();
void zumiClearDeleteLocalDataRequest();
