#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

#include <gloox/clientbase.h>
#include <gloox/error.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

std::unique_ptr<gloox::IQ> NewIq(gloox::ClientBase& client, gloox::IQ::IqType type, const gloox::JID& to,
                                 gloox::StanzaExtension* extension) {
    auto iq = std::make_unique<gloox::IQ>(type, to, client.getID());
    if (extension) iq->addExtension(extension);
    return iq;
}

void LogHandlerException(const char* where, const std::string& what) {
    zumiLog((ZumiFormat("%1%: exception: %2%") % where % what).str(), 0);
}

bool IsRequest(const gloox::IQ& iq) { return iq.subtype() == gloox::IQ::Get || iq.subtype() == gloox::IQ::Set; }

void AnswerResult(gloox::ClientBase& client, const gloox::IQ& iq) {
    if (!IsRequest(iq)) return;
    gloox::IQ answer(gloox::IQ::Result, iq.from(), iq.id());
    client.send(answer);
}

void AnswerForbidden(gloox::ClientBase& client, const gloox::IQ& iq) {
    if (!IsRequest(iq)) return;
    gloox::IQ answer(gloox::IQ::Error, iq.from(), iq.id());
    answer.addExtension(new gloox::Error(gloox::StanzaErrorTypeAuth, gloox::StanzaErrorForbidden));
    client.send(answer);
}

ExtensionIqHandler::ExtensionIqHandler(gloox::ClientBase& client, int extensionType)
    : client_(client), type_(extensionType) {
    client_.registerIqHandler(this, type_);
}

ExtensionIqHandler::~ExtensionIqHandler() {
    client_.removeIqHandler(this, type_);
    client_.removeIDHandler(this);
}

}  // namespace XMPP
