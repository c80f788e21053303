#pragma once
// The XMPP contact directory through which signing in reaches the XMPP session. The address
// book registers a factory in the slot; the network manager creates one directory from it.
#include <functional>
#include <memory>
#include <string>

#include "ApplicationLayer/Network/ZumiHookSlot.h"

// The sign-in record handed to the XMPP session.
struct LoginData {
    std::string userName;
    std::string password;
    std::string xmppToken;
    std::string xmppSerial;
    std::string resourceKind;
    std::string extra;
};

class XMPPContactDirInterface {
public:
    virtual ~XMPPContactDirInterface() = default;
    // Status 1: usable.
    virtual void SetStatusCallback(std::function<void(int status)> callback) = 0;
    virtual void Login(const LoginData& record) = 0;
    virtual void RequestAccountInfo(const std::string& first, const std::string& second, bool flag,
                                    std::function<void(bool)> callback) = 0;
    virtual void Stop() = 0;
};

class XMPPContactDirFactory : public ZumiHookSlot<XMPPContactDirFactory> {
public:
    virtual ~XMPPContactDirFactory() = default;
    // True once the XMPP set-up has put its proxy into the connection table.
    virtual bool IsXMPPSetupDone() = 0;
    virtual std::unique_ptr<XMPPContactDirInterface> Create() = 0;
};
