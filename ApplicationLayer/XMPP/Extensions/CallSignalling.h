#pragma once
// The stanza extensions that set up a one-to-one call: the invitation and its withdrawal
// (in messages), the answer, the legacy invitation and the legacy cancellation (in IQs).
#include <gloox/jid.h>

#include <cstdint>
#include <string>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

// <call-request xmlns='zumi:call-request:2'> in a message.
class CallRequest : public Extension<CallRequest, kExtCallRequest> {
public:
    static constexpr const char* kName = "XMPP::CallRequest";
    static std::string BuildFilter();

    explicit CallRequest(const gloox::Tag* tag = nullptr);
    CallRequest(std::string sessionId, std::string sendTime, int32_t requestId);

    gloox::Tag* tag() const override;

    const std::string& sessionId() const { return sessionId_; }
    // UTC, whole seconds, "YYYY-MM-DDThh:mm:ss"; copied as received.
    const std::string& sendTime() const { return sendTime_; }
    int32_t requestId() const { return requestId_; }

private:
    std::string sessionId_;
    std::string sendTime_;
    int32_t requestId_ = 0;
};

// <call-request-end xmlns='zumi:call-request:2'> in a message.
class CallRequestEnd : public Extension<CallRequestEnd, kExtCallRequestEnd> {
public:
    static constexpr const char* kName = "XMPP::CallRequestEnd";
    static std::string BuildFilter();

    explicit CallRequestEnd(const gloox::Tag* tag = nullptr);
    CallRequestEnd(std::string sessionId, std::string sendTime, int32_t endReason, gloox::JID exclude);

    gloox::Tag* tag() const override;

    const std::string& sessionId() const { return sessionId_; }
    const std::string& sendTime() const { return sendTime_; }
    int32_t endReason() const { return endReason_; }
    // The one address the withdrawal does not concern; empty when none.
    const gloox::JID& exclude() const { return exclude_; }

private:
    std::string sessionId_;
    std::string sendTime_;
    int32_t endReason_ = 0;
    gloox::JID exclude_;
};

// <query xmlns='zumi:call-response'> in an IQ.
class CallResponse : public Extension<CallResponse, kExtCallResponse> {
public:
    static constexpr const char* kName = "XMPP::CallResponse";
    static std::string BuildFilter();

    explicit CallResponse(const gloox::Tag* tag = nullptr);
    CallResponse(bool reject, std::string sessionId, int32_t requestId);

    gloox::Tag* tag() const override;

    bool reject() const { return reject_; }
    const std::string& sessionId() const { return sessionId_; }
    int32_t requestId() const { return requestId_; }

private:
    bool reject_ = false;
    std::string sessionId_;
    int32_t requestId_ = 0;
};

// <query xmlns='zumi:call-request'> in an IQ: the older invitation.
class CallRequestLegacy : public Extension<CallRequestLegacy, kExtCallRequestLegacy> {
public:
    static constexpr const char* kName = "XMPP::CallRequestLegacy";
    static std::string BuildFilter();

    explicit CallRequestLegacy(const gloox::Tag* tag = nullptr);
    // The address and peer records travel only inside this process: tag() never writes them.
    CallRequestLegacy(std::string pubName, uint32_t myCallId, uint32_t remoteCallId, uint32_t holdTime,
                      std::string ppKey, ZumiUdpAddressSet address = {}, ZumiLegacyPeerRecord peer = {});

    gloox::Tag* tag() const override;

    const std::string& pubName() const { return pubName_; }  // bytes
    uint32_t myCallId() const { return myCallId_; }
    uint32_t remoteCallId() const { return remoteCallId_; }
    uint32_t holdTime() const { return holdTime_; }
    const std::string& ppKey() const { return ppKey_; }  // bytes
    const ZumiUdpAddressSet& address() const { return address_; }
    const ZumiLegacyPeerRecord& peer() const { return peer_; }

private:
    std::string pubName_;
    uint32_t myCallId_ = 0;
    uint32_t remoteCallId_ = 0;
    uint32_t holdTime_ = 0;
    std::string ppKey_;
    ZumiUdpAddressSet address_;
    ZumiLegacyPeerRecord peer_;
};

// <query xmlns='zumi:call-reject'> in an IQ: ends a legacy call.
class CallReject : public Extension<CallReject, kExtCallReject> {
public:
    static constexpr const char* kName = "XMPP::CallReject";
    static std::string BuildFilter();

    explicit CallReject(const gloox::Tag* tag = nullptr);
    CallReject(uint32_t myCallId, uint32_t remoteCallId);

    gloox::Tag* tag() const override;

    uint32_t myCallId() const { return myCallId_; }
    uint32_t remoteCallId() const { return remoteCallId_; }

private:
    uint32_t myCallId_ = 0;
    uint32_t remoteCallId_ = 0;
};

}  // namespace XMPP
