#pragma once
// The XMPP contact directory as the sign-in reaches it. The XMPP subsystem registers a
// provider; while none is registered the sign-in fails at the directory step.
#include <functional>
#include <memory>
#include <string>

#include "ApplicationLayer/Login/LoginData.h"

class XMPPContactDirInterface {
public:
    virtual ~XMPPContactDirInterface() = default;
    // Every later status change of the directory (1: usable).
    virtual void SetStatusCallback(std::function<void(int)> callback) = 0;
    // Starts the XMPP session with the record; negative on failure.
    virtual int Login(const LoginData& record) = 0;
    virtual void RequestAccountInfo(const std::string& first, const std::string& second, bool flag,
                                    std::function<void(bool)> callback) = 0;
    // Signs the XMPP session out; with wait, returns once it is out.
    virtual void Logout(bool wait) = 0;
    // The XMPP client port.
    virtual int GetDefaultPort() = 0;
    // The server the directory signs in to, fixed at the first question for the process.
    virtual std::string GetServer() = 0;
    // Whether the account exists, by its vCard; timedOut when the server did not answer.
    virtual void CheckAccountExists(const std::string& account, const std::string& server,
                                    std::function<void(bool exists, bool timedOut)> callback) = 0;
    // 100 while the XMPP session is connected, else 10 (also before the session exists).
    virtual int GetConnectionStatus() = 0;
};

class XMPPSignInProvider {
public:
    virtual ~XMPPSignInProvider() = default;
    // XMPP::Setup: puts the XMPP server's proxy into the connection table.
    virtual void Setup() = 0;
    // True once Setup has finished.
    virtual bool SetupDone() = 0;
    virtual std::shared_ptr<XMPPContactDirInterface> CreateDirectory() = 0;

    static std::shared_ptr<XMPPSignInProvider> Registered();
    static void Register(std::shared_ptr<XMPPSignInProvider> provider);
};
