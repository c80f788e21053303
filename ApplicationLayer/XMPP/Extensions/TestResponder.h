#pragma once
// Small server and peer exchanges: the demo test responder (zumi:test-responder), the
// software version of a peer (XEP-0092), and two reports the client can send to its server
// (zumi:report-service, zumi:call-log).
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace XMPP {

class AccountServicesSession;

// <query xmlns='zumi:test-responder'><testresponder>…</testresponder></query>: in the query
// the signed-in account name; in the answer the responder's address, or "unavailable".
class TestResponder : public Extension<TestResponder, kExtTestResponder> {
public:
    static constexpr const char* kName = "XMPP::TestResponder";
    static std::string BuildFilter();

    explicit TestResponder(const gloox::Tag* tag = nullptr);
    explicit TestResponder(std::string text) : text_(std::move(text)) {}

    gloox::Tag* tag() const override;

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// <query xmlns='zumi:report-service'>: service log, IP address, type. Only ever sent.
class ReportService : public Extension<ReportService, kExtReportService> {
public:
    static constexpr const char* kName = "XMPP::ReportService";
    static std::string BuildFilter();

    explicit ReportService(const gloox::Tag* tag = nullptr);
    ReportService(std::string serviceLog, std::string ipAddress, std::string type);

    gloox::Tag* tag() const override;

    const std::string& serviceLog() const { return serviceLog_; }
    const std::string& ipAddress() const { return ipAddress_; }
    const std::string& type() const { return type_; }

private:
    std::string serviceLog_;
    std::string ipAddress_;
    std::string type_;
};

// <query xmlns='zumi:call-log'>: type, destination user, duration (written with the type
// last). Only ever sent.
class CallLog : public Extension<CallLog, kExtCallLog> {
public:
    static constexpr const char* kName = "XMPP::CallLog";
    static std::string BuildFilter();

    explicit CallLog(const gloox::Tag* tag = nullptr);
    CallLog(std::string type, std::string destination, std::string duration);

    gloox::Tag* tag() const override;

    const std::string& type() const { return type_; }
    const std::string& destination() const { return destination_; }
    const std::string& duration() const { return duration_; }

private:
    std::string type_;
    std::string destination_;
    std::string duration_;
};

// Asks the own server for the demo test responder and hands its answer to the session as a
// user id. Only the answer to a request of ours counts, and only from the own server: a test
// responder named by anyone else would make the client call that user.
class TestResponderIqHandler : public ExtensionIqHandler {
public:
    TestResponderIqHandler(gloox::ClientBase& client, AccountServicesSession& session);
    // The request, on the session's sender thread: IQ get to the account's server, tracked.
    // Returns its id.
    std::string Request(const std::string& accountName);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    void Apply(const gloox::IQ& iq);

    AccountServicesSession& session_;
    OwnServerRequests requests_;
};

// Software-version queries and their answers, matched by the query's id and the address
// asked; and, once Answer is called, the answers to the queries other clients send us (in
// place of gloox's disco, which would tell anyone the operating system).
class SoftwareVersionIqHandler : public ExtensionIqHandler {
public:
    // (success, operating system, name, version); called once, on the receiving thread.
    using Callback = std::function<void(bool, const std::string&, const std::string&, const std::string&)>;

    explicit SoftwareVersionIqHandler(gloox::ClientBase& client);

    // Asks `peer` for its software version (IQ get with a fresh id). `callback` gets the
    // answer from `peer`; an error, or a result without a version, is a failure. Answers from
    // any other address, and answers nobody waits for, are dropped. Returns the id.
    std::string Query(const gloox::JID& peer, Callback callback);
    // Answers every query with `name` and `version`, and with `system` only where `showSystem`
    // accepts the asker: meeting rooms show real addresses to everyone in them, and the
    // system's name and build are nobody's business but the user's contacts'.
    void Answer(std::string name, std::string version, std::string system,
                std::function<bool(const gloox::JID& asker)> showSystem);
    size_t Pending() const;

    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    struct Waiting {
        gloox::JID peer;
        Callback callback;
    };
    void Resolve(const gloox::IQ& iq);
    bool AnswerQuery(const gloox::IQ& iq);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Waiting> waiting_;
    std::string name_, version_, system_;
    std::function<bool(const gloox::JID&)> showSystem_;  // set once, before the client connects
};

}  // namespace XMPP
