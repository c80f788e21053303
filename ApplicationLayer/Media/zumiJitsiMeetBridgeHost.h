#pragma once
// The conference's side of the bridge-channel messages: the message operator's host, built on
// the conference service (nicks, source names, participants), the video window service
// (the speaker's outline) and what the conference media gives (the channel, the endpoint, the
// queue). Everything runs on the service queue.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetBridgeStatus.h"
#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"

class ZumiProtoBufConference;

class ZumiJitsiBridgeHostBase : public ZumiJitsiMeetMessageOperator::Host {
public:
    ZumiJitsiBridgeHostBase();
    ~ZumiJitsiBridgeHostBase() override;

    ZumiJitsiMeetMessageOperator& Operator() { return *operator_; }
    ZumiJitsiBridgeStatus& BridgeStatus() { return *status_; }

    // ---- The operator's host ----
    UID UidFromNick(const std::string& nick) override;
    std::string NickOf(const UID& uid) override;
    UID LocalUid() override;
    std::string SourceNameOf(const U_Feed_ID_type& feed) override;
    bool NamesItsSources(const UID& uid) override;
    bool IsConnectedToBridge(const UID& uid) override;
    void WindowStatus(const UID& uid, bool connected, bool dominant, bool inLastN) override;
    void After(std::chrono::milliseconds delay, std::function<void()> work) override { AfterOnQueue(delay, std::move(work)); }
    uint32_t NowMs() override;
    int64_t NowSeconds() override;
    void Connectivity(const UID& uid, bool active) override;
    void EndpointActivity(const UID& uid) override;
    void Protobuf(const UID& uid, const std::string& bytes) override;
    void SenderMaxHeight(unsigned char feedId, int32_t height) override;
    void ForwardedSources(const std::set<std::string>& sources) override;
    void RefreshWindowText(const UID& uid) override;

protected:
    // What the conference media gives.
    virtual bool ChannelConnected() const = 0;
    virtual void AfterOnQueue(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    virtual void RunOnQueue(std::function<void()> work) = 0;
    virtual ZumiAutoRef<ZumiTransportWebRTC> Endpoint() = 0;
    virtual std::string BridgeRegion() = 0;

public:
    // Once, when the conference media is made.
    void RegisterBridgeHooks();

protected:
    // The conference media's moments.
    void BridgeConferenceReset();
    void BridgeParticipantLeft(const UID& uid);
    void BridgeParticipantsChanged();
    // One pass of the statistics loop.
    void BroadcastStats();
    // The channel opened or closed: the protobuf transport may use it, or not.
    void BridgeChannelUp();
    void BridgeChannelDown();

private:
    std::unique_ptr<ZumiJitsiMeetMessageOperator> operator_;
    std::unique_ptr<ZumiJitsiBridgeStatus::Environment> statusEnvironment_;
    std::unique_ptr<ZumiJitsiBridgeStatus> status_;
    bool statsRunning_ = false;
    std::shared_ptr<ZumiProtoBufConference> protobufRoute_;
};
