/*
 * Builds and parses small IQ payloads and runs two request handlers over them. The payload classes
 * turn child elements into strings in their tag constructors and back into XML in tag(). The test
 * responder handler sends a request, accepts only an answer its request tracker recognises, and
 * passes the result to the session as a user id. The software version handler keeps a
 * mutex-guarded map of open queries by IQ id, from which each answer takes its callback. The same
 * handler answers version queries from others once Answer has been called.
 */
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"

#include <gloox/clientbase.h>
#include <gloox/disco.h>
#include <gloox/error.h>
#include <gloox/softwareversion.h>
#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

const std::string kResponderQuery = "query";
const std::string kTestResponder = "testresponder";
const std::string kServiceLog = "service-log";
const std::string kIpAddress = "ip-address";
const std::string kTypeElement = "type";
const std::string kDestination = "dest-zumiid";
const std::string kDuration = "duration";

// The Tag constructor that takes a parent attaches the new child to it, and the parent then owns
// and deletes it, so the pointer is not kept. Empty text adds no element at all.
void AddTextChild(gloox::Tag* parent, const std::string& name, const std::string& text) {
    if (!text.empty()) new gloox::Tag(parent, name, text);
}

}  // namespace

// ---- TestResponder ----

std::string TestResponder::BuildFilter() { return Filter("iq", kResponderQuery, XMLNS_ZUMI_TEST_RESPONDER); }

TestResponder::TestResponder(const gloox::Tag* tag) {
    if (!tag) return;
    // An error child ends the parsing, so text_ stays empty and the error text goes only to the
    // log.
    if (tag->findChild("error")) {
        zumiLog((ZumiFormat("TestResponder: error getting token %1%") % ChildText(*tag, "error")).str(), 0);
        return;
    }
    text_ = ChildText(*tag, kTestResponder);
}

gloox::Tag* TestResponder::tag() const {
    gloox::Tag* t = NewElement(kResponderQuery, XMLNS_ZUMI_TEST_RESPONDER);
    AddTextChild(t, kTestResponder, text_);
    return t;
}

// ---- ReportService ----

std::string ReportService::BuildFilter() { return Filter("iq", kResponderQuery, XMLNS_ZUMI_REPORT_SERVICE); }

ReportService::ReportService(const gloox::Tag* tag) {
    if (!tag) return;
    serviceLog_ = ChildText(*tag, kServiceLog);
    ipAddress_ = ChildText(*tag, kIpAddress);
    type_ = ChildText(*tag, kTypeElement);
}

ReportService::ReportService(std::string serviceLog, std::string ipAddress, std::string type)
    : serviceLog_(std::move(serviceLog)), ipAddress_(std::move(ipAddress)), type_(std::move(type)) {}

// Fields that are empty are left out, so a report with only a type becomes a query with a single
// type child.
gloox::Tag* ReportService::tag() const {
    gloox::Tag* t = NewElement(kResponderQuery, XMLNS_ZUMI_REPORT_SERVICE);
    AddTextChild(t, kServiceLog, serviceLog_);
    AddTextChild(t, kIpAddress, ipAddress_);
    AddTextChild(t, kTypeElement, type_);
    return t;
}

// ---- CallLog ----

std::string CallLog::BuildFilter() { return Filter("iq", kResponderQuery, XMLNS_ZUMI_CALL_LOG); }

CallLog::CallLog(const gloox::Tag* tag) {
    if (!tag) return;
    type_ = ChildText(*tag, kTypeElement);
    destination_ = ChildText(*tag, kDestination);
    duration_ = ChildText(*tag, kDuration);
}

CallLog::CallLog(std::string type, std::string destination, std::string duration)
    : type_(std::move(type)), destination_(std::move(destination)), duration_(std::move(duration)) {}

gloox::Tag* CallLog::tag() const {
    gloox::Tag* t = NewElement(kResponderQuery, XMLNS_ZUMI_CALL_LOG);
    AddTextChild(t, kDestination, destination_);
    AddTextChild(t, kDuration, duration_);
    AddTextChild(t, kTypeElement, type_);
    return t;
}

// ---- TestResponderIqHandler ----

TestResponderIqHandler::TestResponderIqHandler(gloox::ClientBase& client, AccountServicesSession& session)
    : ExtensionIqHandler(client, kExtTestResponder), session_(session) {}

std::string TestResponderIqHandler::Request(const std::string& accountName) {
    return requests_.Send(client_, gloox::IQ::Get, new TestResponder(accountName));
}

// Reached only for an answer that requests_ has accepted. An error, or a result without the
// extension, is logged and the session hears nothing.
void TestResponderIqHandler::Apply(const gloox::IQ& iq) {
    const auto* answer = iq.findExtension<TestResponder>(kExtTestResponder);
    if (iq.subtype() != gloox::IQ::Result || !answer) {
        zumiLog("XMPP::TestResponderIqHandler: the test responder request failed", 1);
        return;
    }
    zumiLog((ZumiFormat("XMPP::TestResponderIqHandler::handleIq: Got TestResponder Iq test responder %1%") %
             answer->text())
                .str(),
            2);
    // The answer holds an address while the session expects a user id, so it is converted with the
    // account's own server as the reference.
    session_.OnTestResponder(AddressToUserId(answer->text(), client_.jid().server()));
}

bool TestResponderIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::TestResponderIqHandler::handleIq", [&] {
        // Take comes first because it decides whether this stanza belongs to a request of ours;
        // Apply does not check the sender again.
        if (requests_.Take(client_, iq)) {
            Apply(iq);
            return true;
        }
        // Nobody asks this client for a test responder, and an answer nobody waits for (or
        // from anyone but the own server) is dropped.
        zumiLog((ZumiFormat("XMPP::TestResponderIqHandler::handleIq: unrequested test responder from %1% ignored") %
                 iq.from().full())
                    .str(),
                1);
        AnswerForbidden(client_, iq);
        return true;
    });
}

// The context is ignored: a tracked answer goes through the same request check as one delivered by
// extension type.
void TestResponderIqHandler::handleIqID(const gloox::IQ& iq, int) { handleIq(iq); }

// ---- SoftwareVersionIqHandler ----

SoftwareVersionIqHandler::SoftwareVersionIqHandler(gloox::ClientBase& client)
    : ExtensionIqHandler(client, gloox::ExtVersion) {}

std::string SoftwareVersionIqHandler::Query(const gloox::JID& peer, Callback callback) {
    auto iq = NewIq(client_, gloox::IQ::Get, peer, new gloox::SoftwareVersion());
    {
        // The entry is stored before the IQ is sent, since the answer may arrive on the receiving
        // thread before send returns. The lock is released first, so it is not held during the
        // send.
        std::lock_guard lock(mutex_);
        waiting_[iq->id()] = Waiting{peer, std::move(callback)};
    }
    // Tracked, so that an error answer without the query reaches us too.
    client_.send(*iq, this, 0);
    return iq->id();
}

// Counts the queries not yet resolved; an answer dropped for its sender does not lower the number.
size_t SoftwareVersionIqHandler::Pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

// Matches an answer to its query by id, then by sender, and runs the callback after the mutex is
// released. The mutex is not recursive, so a callback that calls Query or Pending would deadlock
// if it ran under the lock. Because the entry is erased first, a second delivery of the same
// answer finds nothing and the callback runs once.
void SoftwareVersionIqHandler::Resolve(const gloox::IQ& iq) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(iq.id());
        if (it == waiting_.end()) return;
        // Full addresses are compared, resource included, so another device of the same account
        // does not count. The entry stays in the map, and the peer that was asked can still
        // answer.
        if (iq.from() != it->second.peer) {
            zumiLog((ZumiFormat("XMPP::SoftwareVersionIqHandler: answer from %1% for a query to %2%, dropped") %
                     iq.from().full() % it->second.peer.full())
                        .str(),
                    1);
            return;
        }
        // Moved out before the erase, which destroys the stored callback together with its entry.
        callback = std::move(it->second.callback);
        waiting_.erase(it);
    }
    const auto* version = iq.findExtension<gloox::SoftwareVersion>(gloox::ExtVersion);
    // The subtype is tested as well as the extension because an error answer may echo the query,
    // and its version element would then look like a result.
    if (iq.subtype() == gloox::IQ::Error || iq.error() || !version)
        callback(false, "", "", "");
    else
        callback(true, version->os(), version->name(), version->version());
}

void SoftwareVersionIqHandler::Answer(std::string name, std::string version, std::string system,
                                      std::function<bool(const gloox::JID&)> showSystem) {
    name_ = std::move(name);
    version_ = std::move(version);
    system_ = std::move(system);
    showSystem_ = std::move(showSystem);
    // gloox's disco would answer first, and with everything.
    if (client_.disco()) client_.removeIqHandler(client_.disco(), gloox::ExtVersion);
}

bool SoftwareVersionIqHandler::AnswerQuery(const gloox::IQ& iq) {
    // showSystem_ also works as the switch: until Answer sets it, queries are reported as not
    // handled.
    if (!showSystem_ || iq.subtype() != gloox::IQ::Get) return false;  // gloox refuses a set
    const bool system = showSystem_(iq.from());
    // The reply repeats the asker's id and goes to the asker's full address, which is how the
    // other side matches it to its query.
    gloox::IQ answer(gloox::IQ::Result, iq.from(), iq.id());
    // Name and version go to every asker; one refused by showSystem_ gets an empty system string
    // in its place. The answer takes ownership of the extension.
    answer.addExtension(new gloox::SoftwareVersion(name_, version_, system ? system_ : std::string()));
    client_.send(answer);
    return true;
}

bool SoftwareVersionIqHandler::handleIq(const gloox::IQ& iq) {
    // Requests and answers share this entry point. A request returns the result of AnswerQuery,
    // while an answer is reported as handled even when Resolve drops it.
    if (IsRequest(iq))
        return HandleGuarded("XMPP::SoftwareVersionIqHandler::handleIq", [&] { return AnswerQuery(iq); });
    return HandleGuarded("XMPP::SoftwareVersionIqHandler::handleIq", [&] {
        Resolve(iq);
        return true;
    });
}

void SoftwareVersionIqHandler::handleIqID(const gloox::IQ& iq, int) {
    zumiLog("XMPP::SoftwareVersionIqHandler::handleIqID", 1);
    HandleGuarded("XMPP::SoftwareVersionIqHandler::handleIqID", [&] {
        Resolve(iq);
        return true;
    });
}

}  // namespace XMPP
