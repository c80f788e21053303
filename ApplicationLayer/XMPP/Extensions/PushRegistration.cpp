/*
 * Builds the two push requests and handles their answers. SendPushRegistration sends a PushReg
 * with the device token; the answer is parsed into another PushReg, and PushRegIqHandler checks
 * its sender before it passes address, node and secret to the session's EnablePush. SendPushEnable
 * sends the PushEnable that switches push on for such a node, and the answer to that is only
 * logged. Parsing has no side effects, so the decision to act stays in the handler.
 */
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"

#include <gloox/clientbase.h>
#include <gloox/dataform.h>
#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPDataForms.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

// ---- PushReg ----

std::string PushReg::BuildFilter() { return Filter("iq", "command", XMLNS_COMMANDS); }

// An error child ends the reading, so an error answer never carries an address, node or secret.
// isError_ is kept apart from error_ because the error's text may be empty.
PushReg::PushReg(const gloox::Tag* tag) {
    if (!tag) return;
    if (tag->findChild("error")) {
        isError_ = true;
        error_ = ChildText(*tag, "error");
        return;
    }
    if (const gloox::Tag* x = tag->findChild("x")) {
        const gloox::DataForm form(x);  // another namespace gives a form without fields
        jid_ = FirstValue(form, "jid");
        node_ = FirstValue(form, "node");
        secret_ = FirstValue(form, "secret");
    }
}

// node_ has two roles: here it is the node attribute of the command to run, while in a parsed
// answer it is the node that will receive the notifications.
PushReg::PushReg(std::string token, std::string node) : token_(std::move(token)), node_(std::move(node)) {}

gloox::Tag* PushReg::tag() const {
    gloox::Tag* t = NewElement("command", XMLNS_COMMANDS);
    AddAttributeIfNotEmpty(*t, "node", node_);
    t->addAttribute("action", "execute");
    FormFields fields;
    // Without a token the field is left out rather than sent empty; the form then holds only the
    // app-id.
    if (!token_.empty()) fields.emplace_back("token", token_);
    fields.emplace_back("app-id", kPushAppId);
    t->addChild(NewSubmitForm(fields));
    return t;
}

// ---- PushEnable ----

std::string PushEnable::BuildFilter() { return Filter("iq", "enable", XMLNS_PUSH); }

// The tag is ignored, so an extension made from a received element has all its fields empty.
PushEnable::PushEnable(const gloox::Tag*) {}

PushEnable::PushEnable(std::string jid, std::string node, std::string secret, std::string uuid,
                       std::string encryptionKey, std::string encryptionMethod)
    : jid_(std::move(jid)), node_(std::move(node)), secret_(std::move(secret)), uuid_(std::move(uuid)),
      encryptionKey_(std::move(encryptionKey)), encryptionMethod_(std::move(encryptionMethod)) {}

gloox::Tag* PushEnable::tag() const {
    gloox::Tag* t = NewElement("enable", XMLNS_PUSH);
    AddAttributeIfNotEmpty(*t, "jid", jid_);
    AddAttributeIfNotEmpty(*t, "node", node_);
    AddAttributeIfNotEmpty(*t, "uuid", uuid_);
    // The secret travels as a publish option inside the form, not as an attribute; with no secret
    // there is no form at all.
    if (!secret_.empty()) t->addChild(NewSubmitForm({{"FORM_TYPE", XMLNS_PUBSUB_PUBLISH_OPTIONS}, {"secret", secret_}}));
    AddAttributeIfNotEmpty(*t, "encryption_key", encryptionKey_);
    AddAttributeIfNotEmpty(*t, "encryption_method", encryptionMethod_);
    return t;
}

// ---- handlers ----

PushRegIqHandler::PushRegIqHandler(gloox::ClientBase& client, AccountServicesSession& session)
    : ExtensionIqHandler(client, kExtPushReg), session_(session) {}

// False leaves a request unhandled, while an answer is reported as handled even when it is refused
// or incomplete.
bool PushRegIqHandler::handleIq(const gloox::IQ& iq) {
    if (IsRequest(iq)) return false;  // nobody runs commands on this client
    return HandleGuarded("XMPP::PushRegIqHandler::handleIq", [&] {
        zumiLog("XMPP::PushRegIqHandler::handleIq: Got Push Reg Iq", 2);
        const auto* answer = iq.findExtension<PushReg>(kExtPushReg);
        // The sender is checked before the content is used, so an answer refused here can neither
        // start the enabling nor get its error text logged.
        if (!answer || RefusedNotOwnServer(client_, iq, "XMPP::PushRegIqHandler::handleIq")) return true;
        if (answer->isError()) {
            zumiLog((ZumiFormat("Error registering for push notification %1%") % answer->error()).str(), 0);
        } else if (iq.subtype() == gloox::IQ::Result && !answer->jid().empty() && !answer->node().empty()) {
            // Only the address and the node are required. The secret may be empty here, in which
            // case PushEnable::tag() writes no options form.
            session_.EnablePush(answer->jid(), answer->node(), answer->secret());
        }
        return true;
    });
}

void PushRegIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::PushRegIqHandler::handleIqID: Got Push Reg IqID", 1);
}

PushEnableIqHandler::PushEnableIqHandler(gloox::ClientBase& client) : ExtensionIqHandler(client, kExtPushEnable) {}

bool PushEnableIqHandler::handleIq(const gloox::IQ& iq) {
    if (IsRequest(iq)) return false;
    zumiLog("XMPP::PushEnableIqHandler::handleIq: Got Push Enable Iq", 2);
    return true;
}

void PushEnableIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::PushEnableIqHandler::handleIqID: Got Push Enable IqID", 1);
}

// ---- requests ----

void SendPushRegistration(gloox::ClientBase& client, const std::string& token, const std::string& node) {
    zumiLog("Register Push Notification", 2);
    SendServerIq(client, gloox::IQ::Set, new PushReg(token, node));
}

void SendPushEnable(gloox::ClientBase& client, const std::string& jid, const std::string& node,
                    const std::string& secret, const std::string& uuid) {
    zumiLog((ZumiFormat("Enable Push Notification with encryption method: %1%") % kPushEncryptionMethod).str(), 2);
    SendServerIq(client, gloox::IQ::Set, new PushEnable(jid, node, secret, uuid, "", kPushEncryptionMethod));
}

}  // namespace XMPP
