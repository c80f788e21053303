#pragma once
// Push notifications (XEP-0357) through the service's application server: the client runs an
// ad-hoc command (XEP-0050) on its server with the device token; the server answers with the
// address, node and secret of the node that will receive the notifications; the client then
// enables push for that node. The secret never reaches the log.
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace XMPP {

class AccountServicesSession;

// The application identifier the registration hands to the application server.
inline const std::string kPushAppId = "com.zumi.Zumi.Windows";
// The only encryption method the client asks for.
inline const std::string kPushEncryptionMethod = "aes-gcm";

// <command xmlns='http://jabber.org/protocol/commands' node='…' action='execute'> with a
// submit form of "token" and "app-id"; the answer's form names "jid", "node" and "secret".
class PushReg : public Extension<PushReg, kExtPushReg> {
public:
    static constexpr const char* kName = "XMPP::PushReg";
    static std::string BuildFilter();

    // Reads the answer only; enabling is the handler's decision (it sees who sent it).
    explicit PushReg(const gloox::Tag* tag = nullptr);
    PushReg(std::string token, std::string node);

    gloox::Tag* tag() const override;

    const std::string& token() const { return token_; }
    const std::string& jid() const { return jid_; }
    const std::string& node() const { return node_; }
    const std::string& secret() const { return secret_; }
    // The text of an <error/> answer ("" for none).
    const std::string& error() const { return error_; }
    bool isError() const { return isError_; }

private:
    std::string token_;
    std::string jid_;
    std::string node_;
    std::string secret_;
    std::string error_;
    bool isError_ = false;
};

// <enable xmlns='urn:xmpp:push:0' jid='…' node='…' uuid='…'> with the secret in a
// publish-options form. A received one is never read.
class PushEnable : public Extension<PushEnable, kExtPushEnable> {
public:
    static constexpr const char* kName = "XMPP::PushEnable";
    static std::string BuildFilter();

    explicit PushEnable(const gloox::Tag* tag = nullptr);
    PushEnable(std::string jid, std::string node, std::string secret, std::string uuid, std::string encryptionKey,
               std::string encryptionMethod);

    gloox::Tag* tag() const override;

private:
    std::string jid_;
    std::string node_;
    std::string secret_;
    std::string uuid_;
    std::string encryptionKey_;
    std::string encryptionMethod_;
};

// A registration answer that is a result from the account's own server and names an address
// and a node starts the enabling (AccountServicesSession::EnablePush).
class PushRegIqHandler : public ExtensionIqHandler {
public:
    PushRegIqHandler(gloox::ClientBase& client, AccountServicesSession& session);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    AccountServicesSession& session_;
};

// Answers to the enabling: logged.
class PushEnableIqHandler : public ExtensionIqHandler {
public:
    explicit PushEnableIqHandler(gloox::ClientBase& client);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
};

// The requests, on the session's sender thread: IQ set to the account's server.
void SendPushRegistration(gloox::ClientBase& client, const std::string& token, const std::string& node);
void SendPushEnable(gloox::ClientBase& client, const std::string& jid, const std::string& node,
                    const std::string& secret, const std::string& uuid);

}  // namespace XMPP
