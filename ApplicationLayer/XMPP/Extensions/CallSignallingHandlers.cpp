#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"

#include <gloox/clientbase.h>
#include <gloox/error.h>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

std::shared_ptr<ZumiMeshCallSignals> Mesh(const char* where) {
    auto mesh = ZumiMeshCallSignals::Get();
    if (!mesh) zumiLog((ZumiFormat("%1%: no call mesh in this build, dropped") % where).str(), 1);
    return mesh;
}

}  // namespace

// ---- CallErrorBounceTable ----

CallErrorBounceTable::CallErrorBounceTable(std::function<uint32_t()> clock) : clock_(std::move(clock)) {}

CallErrorBounceTable& CallErrorBounceTable::Process() {
    static CallErrorBounceTable table([] { return zplat::MonotonicMs32(); });
    return table;
}

void CallErrorBounceTable::PruneLocked(uint32_t now) {
    for (auto it = lastError_.begin(); it != lastError_.end();) {
        if (zplat::ElapsedMs32(it->second, now) > kForgetAfterMs)
            it = lastError_.erase(it);
        else
            ++it;
    }
}

bool CallErrorBounceTable::OnErrorAnswer(uint64_t sender) {
    const uint32_t now = clock_();
    std::lock_guard lock(mutex_);
    PruneLocked(now);  // an entry older than 15 s is gone: this answer starts a new count
    auto it = lastError_.find(sender);
    if (it == lastError_.end()) {
        lastError_.emplace(sender, now);
        return false;
    }
    if (zplat::ElapsedMs32(it->second, now) < kTooSoonMs) return false;
    lastError_.erase(it);
    return true;
}

void CallErrorBounceTable::Forget(uint64_t sender) {
    std::lock_guard lock(mutex_);
    lastError_.erase(sender);
}

size_t CallErrorBounceTable::Size() const {
    std::lock_guard lock(mutex_);
    return lastError_.size();
}

// ---- CallRequestLegacyIqHandler ----

CallRequestLegacyIqHandler::CallRequestLegacyIqHandler(gloox::ClientBase& client, CallSignalSession& session,
                                                       CallErrorBounceTable& bounces)
    : ExtensionIqHandler(client, kExtCallRequestLegacy), session_(session), bounces_(bounces) {}

bool CallRequestLegacyIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::CallRequestIqHandler::handleIq", [&] {
        const auto* request = iq.findExtension<CallRequestLegacy>(kExtCallRequestLegacy);
        if (!request) {
            AnswerResult(client_, iq);
            return true;
        }
        if (!session_.IsCallAllowedFrom(iq.from())) {
            // No answer at all: a stranger learns nothing of this client.
            zumiLog((ZumiFormat("Contact Security: Ignoring call request from %1%") % iq.from().bare()).str(), 1);
            return true;
        }
        const UID sender(iq.from());
        const bool error = iq.subtype() == gloox::IQ::Error;
        if (error) {
            if (!bounces_.OnErrorAnswer(sender.id())) return true;
            zumiLog((ZumiFormat("XMPP::CallRequestIqHandler::handleIq: Error got call Request Iq to %1% ") %
                     sender.user_with_resource())
                        .str(),
                    1);
        } else {
            bounces_.Forget(sender.id());
            zumiLog((ZumiFormat("XMPP::CallRequestIqHandler::handleIq: Got Call Request Iq from %1% remote "
                                "udpAddress: %2%") %
                     sender.user_with_resource() % FormatUdpAddress(request->address()))
                        .str(),
                    2);
        }
        const auto mesh = ZumiMeshCallSignals::Get();
        if (!mesh) {
            if (error)
                zumiLog("XMPP::CallRequestIqHandler::handleIq: no call mesh in this build, dropped", 1);
            else
                Refuse(iq, *request);
            return true;
        }
        session_.RefreshExternalServicesIfStale();

        XMPPCallRequestLegacy_t record;
        record.mine = request->remoteCallId();
        record.theirs = request->myCallId();
        record.caller = sender;
        record.pubName = request->pubName();
        record.status = error ? 0 : 1;
        record.peerValue = request->peer().last;
        record.ppKey = request->ppKey();
        record.address = request->address();
        record.error = error;
        record.peer = request->peer();
        record.holdTime = request->holdTime();
        mesh->OnRecvXMPPCallRequestLegacy(record);
        AnswerResult(client_, iq);  // after the hand-off: the answer means "taken"
        return true;
    });
}

void CallRequestLegacyIqHandler::Refuse(const gloox::IQ& iq, const CallRequestLegacy& request) {
    // Nothing here can take a call: the caller's call ends at once instead of ringing out.
    zumiLog((ZumiFormat("XMPP::CallRequestIqHandler::handleIq: no call service; call request from %1% refused") %
             iq.from().full())
                .str(),
            1);
    if (IsRequest(iq)) {
        gloox::IQ answer(gloox::IQ::Error, iq.from(), iq.id());
        answer.addExtension(new gloox::Error(gloox::StanzaErrorTypeCancel, gloox::StanzaErrorServiceUnavailable));
        client_.send(answer);
    }
    // Our id of the call is the request's remote one.
    auto reject = NewIq(client_, gloox::IQ::Set, iq.from(), new CallReject(request.remoteCallId(), request.myCallId()));
    client_.send(*reject);
}

void CallRequestLegacyIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::CallRequestIqHandler::handleIqID: Got Call Request IqID", 1);
}

// ---- CallResponseIqHandler ----

CallResponseIqHandler::CallResponseIqHandler(gloox::ClientBase& client)
    : ExtensionIqHandler(client, kExtCallResponse) {}

bool CallResponseIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::CallResponseIqHandler::handleIq", [&] {
        const auto* response = iq.findExtension<CallResponse>(kExtCallResponse);
        if (response && !iq.error()) {
            ZumiCallResponseRecord record;
            record.sender = UID(iq.from());
            record.sessionId = response->sessionId();
            record.requestId = response->requestId();
            record.reject = response->reject();
            if (auto mesh = Mesh("XMPP::CallResponseIqHandler::handleIq")) mesh->OnRecvCallResponse(record);
        }
        AnswerResult(client_, iq);
        return true;
    });
}

void CallResponseIqHandler::handleIqID(const gloox::IQ&, int) {}

// ---- CallRejectIqHandler ----

CallRejectIqHandler::CallRejectIqHandler(gloox::ClientBase& client) : ExtensionIqHandler(client, kExtCallReject) {}

bool CallRejectIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::CallRejectIqHandler::handleIq", [&] {
        if (const auto* reject = iq.findExtension<CallReject>(kExtCallReject)) {
            const UID sender(iq.from());
            zumiLog((ZumiFormat("XMPP::CallRejectIqHandler::handleIq: Got Call Reject Iq from %1%") %
                     sender.ToString())
                        .str(),
                    2);
            if (auto mesh = Mesh("XMPP::CallRejectIqHandler::handleIq"))
                mesh->RemoteCancel(sender, ZumiCallId(reject->myCallId(), reject->remoteCallId()));
        }
        AnswerResult(client_, iq);
        return true;
    });
}

void CallRejectIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::CallRejectIqHandler::handleIqID: Got Call Reject IqID", 1);
}

}  // namespace XMPP
