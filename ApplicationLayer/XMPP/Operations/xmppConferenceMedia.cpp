// The media of a video-bridge conference. The focus of the joined room opens a Jingle session
// with the bridge's offer in Plan B form; it is rewritten to one m-line per remote stream and
// handed to the conference endpoint, whose answer goes back as session-accept (the first
// time) or as source changes (afterwards). The focus is always the offerer: an offer the
// endpoint makes of its own (a local track came) is announced as source changes and answered
// here from the focus's last offer. Remote tracks reach their participants by msid, through the
// owners the focus names in its sources.
//
// Everything that touches this state runs on the conference service's queue (Post), so none
// of it needs a lock; the Jingle receive thread and the WebRTC threads only read and post.
#include "ApplicationLayer/XMPP/Operations/xmppConferenceMedia.h"

#include <gloox/jid.h>
#include <gloox/tag.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <sstream>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiJitsiMeetFeedTable.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"
#include "ApplicationLayer/Media/zumiJitsiMeetBridgeHost.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshNegotiation.h"
#include "ApplicationLayer/XMPP/Jingle/JingleBridge.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleHandlerSlot.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "Network/WebRTC/ZumiSdpConversions.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Platform/Random.h"
#include "Tools/URL/zumiWebSocket.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {

namespace J = XMPP::Jingle;

// The audio service's channel kind of a conference participant.
constexpr int kBridgeAudioChannel = 3;

std::shared_ptr<ZumiJitsiMeetService> Conference() { return ZumiService<ZumiJitsiMeetService>::Instance(); }

std::string NegotiationText(const char* type, const zrtc::SessionDescriptionInterface& d) {
    std::string sdp;
    d.ToString(&sdp);
    Json::Value v;
    v["type"] = type;
    v["sdp"] = sdp;
    return Json::FastWriter().write(v);
}

std::string RandomTrackId(int n) { return ZumiJitsiMeetService::RandomAlphanumeric(n); }

// msid -> owner nick, source name and SSRC, from the sources of a Jingle element that carry
// the bridge's owner information.
struct TrackOwners {
    std::map<std::string, std::string> owners, sourceNames, ssrcs;
};

TrackOwners ParseTrackOwners(const gloox::Tag& jingle) {
    TrackOwners out;
    for (const gloox::Tag* content : jingle.findChildren("content")) {
        const gloox::Tag* description = content->findChild("description");
        if (!description) continue;
        for (const gloox::Tag* source : description->findChildren("source")) {
            const gloox::Tag* info = source->findChild("ssrc-info");
            if (!info) continue;
            std::string msid;
            for (const gloox::Tag* p : source->findChildren("parameter"))
                if (p->findAttribute("name") == "msid") msid = p->findAttribute("value");
            const std::string owner = info->findAttribute("owner");
            const gloox::JID ownerJid(owner);
            out.owners[msid] = ownerJid && !ownerJid.resource().empty() ? ownerJid.resource() : owner;
            const std::string name = source->findAttribute("name");
            if (!name.empty()) out.sourceNames[msid] = name;
            const std::string ssrc = source->findAttribute("ssrc");
            if (!ssrc.empty() && ssrc != "0") out.ssrcs[msid] = ssrc;
        }
    }
    return out;
}

class ConferenceMedia;

// The endpoint's negotiation: each call is posted to the conference's queue.
class EndpointNegotiationHandler : public ZumiTransportWebrtcNegotiationHandlerInterface {
public:
    explicit EndpointNegotiationHandler(std::weak_ptr<ConferenceMedia> media) : media_(std::move(media)) {}
    void HandleSdp(SDP_TYPE type, const std::string& sdp) override;
    void HandleIceCandidate(const std::string& candidate, bool isPrivateAddress, const std::string& protocol) override;
    void OnIceConnectionConnected(const std::string& information) override;
    void OnIceConnectionFailed(const std::string& information) override;
    void OnIceConnectionDisconnected() override;
    void OnProcessOfferAnswerComplete() override;

private:
    std::weak_ptr<ConferenceMedia> media_;
};

class EndpointStreamObserver : public ZumiTransportWebRTC::ReceiveStreamObserverInterface {
public:
    explicit EndpointStreamObserver(std::weak_ptr<ConferenceMedia> media) : media_(std::move(media)) {}
    void OnAddStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override;
    void OnRemoveStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override;
    void OnStreamChanged(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override;

private:
    std::weak_ptr<ConferenceMedia> media_;
};

// The bridge channel's two transports: the WebSocket the focus names, and the endpoint's data
// channel. Each callback only posts to the conference's queue.
class BridgeWebSocketObserver : public ZumiWebSocketCallback, public std::enable_shared_from_this<BridgeWebSocketObserver> {
public:
    BridgeWebSocketObserver(std::weak_ptr<ConferenceMedia> media, uint64_t generation)
        : media_(std::move(media)), generation_(generation) {}
    void onConnected() override;
    void onClosed(const std::string& reason) override;
    void onMessage(const std::string& text) override;
    void onError(const std::string& text) override;
    std::atomic<bool> active{true};

private:
    std::weak_ptr<ConferenceMedia> media_;
    const uint64_t generation_;
};

// One per endpoint: a replaced endpoint's channel may report its close after the new one
// opened, and must not close the new one's.
class BridgeDataChannelObserver : public ZumiTransportWebrtcDataChannelObserverInterface {
public:
    BridgeDataChannelObserver(std::weak_ptr<ConferenceMedia> media, uint64_t endpoint)
        : media_(std::move(media)), endpoint_(endpoint) {}
    void OnMessage(const zrtc::DataBuffer& buffer) override;
    void OnDataChannelConnected(const std::string& label) override;
    void OnDataChannelDisconnected(const std::string& label) override;

private:
    std::weak_ptr<ConferenceMedia> media_;
    const uint64_t endpoint_;  // the endpoint's number among the conference's endpoints
};

class ConferenceMedia : public J::ConferenceSessionHandler,
                        public ZumiJitsiBridgeHostBase,
                        public std::enable_shared_from_this<ConferenceMedia> {
public:
    ConferenceMedia()
        : negotiation_({[this](const std::string& message) {
                            zumiLog((ZumiFormat("[Jitsi Meet] offer to the endpoint, %1% bytes") % message.size()).str(), 2);
                            if (!endpoint_) return false;
                            // A change of the session: refused while the endpoint makes its own
                            // offer or runs an exchange, it waits here, in order, for that one's
                            // end. A new session's offer (nothing negotiated yet) has no one
                            // here to keep it: the endpoint keeps it.
                            return negotiation_.RemoteDescription() ? endpoint_->OnRecvNegotiationOrRefuse(message)
                                                                    : endpoint_->OnRecvNegotiation(message);
                        },
                        [this] { p_Rejoin("more source changes waiting than are kept"); },
                        [this](const std::string& why) { p_Rejoin("the focus's description would hold " + why); }}) {
        negotiation_.SetPlanB(true);
    }

    // Runs `work` on the conference's queue.
    void Post(std::function<void(ConferenceMedia&, ZumiJitsiMeetService&)> work) {
        auto conference = Conference();
        if (!conference) return;
        std::weak_ptr<ConferenceMedia> weak = weak_from_this();
        conference->Post([weak, work = std::move(work)](ZumiJitsiMeetService& s) {
            if (auto self = weak.lock()) work(*self, s);
        });
    }

    // ---- The Jingle slot (the session's receive thread) ----

    bool ownsAddress(const gloox::JID& from) override {
        auto conference = Conference();
        if (!conference) return false;
        const std::string room = conference->GetMeetingJid();
        // The joined room's occupants, and any other address that only a conference uses; a
        // participant calling this user directly through the room (two left alone) places a
        // peer call, whose rules decide on it.
        if (!room.empty() && from.bare() == room)
            return IsFocus(from) || ZumiJitsiMeetService::ParticipantBehindOccupant(from).IsNull();
        const std::string focusUser = GetFocusUser();
        return ZumiJitsiMeetService::IsJitsiRoom(from.bare()) || (!focusUser.empty() && from.username() == focusUser);
    }

    // Only the focus of the joined room, as its real address showed it, opens the session.
    bool admitSession(const gloox::JID& from, const J::Session::Jingle&) override {
        if (IsFocus(from)) return true;
        zumiLog("[Jitsi Meet] Jingle session refused: " + from.full() + " is not the focus of the joined room", 1);
        return false;
    }

    void handleIncomingSession(const std::shared_ptr<J::Session>&) override {}

    void handleSessionActionError(J::Action action, const std::shared_ptr<J::Session>&,
                                  const gloox::Error* error) override {
        zumiLog((ZumiFormat("[Jitsi Meet] Jingle error %1% %2%") % int(action) % (error ? error->text() : std::string()))
                    .str(),
                0);
    }

    void handleSessionAction(J::Action action, const std::shared_ptr<J::Session>& session,
                             const J::Session::Jingle& jingle) override {
        if (!session) return;
        const gloox::JID from = session->remote();
        if (!IsFocus(from)) {
            zumiLog("[Jitsi Meet] Jingle " + J::ActionName(action) + " from " + from.full() +
                        " ignored: not the focus of the joined room",
                    1);
            return;
        }
        std::shared_ptr<gloox::Tag> tag(jingle.embeddedTag() ? jingle.embeddedTag()->clone() : jingle.tag());
        if (!tag) return;
        switch (action) {
            case J::SessionAccept:
                zumiLog("[Jitsi Meet] receive session-accept " + jingle.sid(), 2);
                return;
            case J::SessionInitiate:
            case J::TransportReplace: p_ReceiveOffer(action, from, jingle, tag); return;
            case J::SourceAdd:
                zumiLog("[Jitsi Meet] receive source-add " + jingle.sid() + " " + tag->xml(), 2);
                if (!tag->children().size()) {
                    zumiLog("[Jitsi Meet] source-add is empty, ignoring", 2);
                    return;
                }
                Post([tag](ConferenceMedia& m, ZumiJitsiMeetService& s) { m.p_AddOrRemoveSource(s, J::SourceAdd, tag); });
                return;
            case J::SourceRemove:
                zumiLog("[Jitsi Meet] receive source-remove " + jingle.sid() + " " + tag->xml(), 2);
                Post([tag](ConferenceMedia& m, ZumiJitsiMeetService& s) {
                    m.p_AddOrRemoveSource(s, J::SourceRemove, tag);
                });
                return;
            default:
                zumiLog((ZumiFormat("jingle session action not handled %1%") % int(action)).str(), 2);
                zumiLog(tag->xml(), 2);
                return;
        }
    }

    // ---- The service's hooks (its queue, its state lock held) ----

    void EndpointMade(ZumiTransportWebRTC* endpoint) {
        endpoint_ = ZumiAutoRef<ZumiTransportWebRTC>(endpoint);
        if (!handler_) handler_ = std::make_shared<EndpointNegotiationHandler>(weak_from_this());
        if (!streams_) streams_ = std::make_shared<EndpointStreamObserver>(weak_from_this());
        // One sending audio and one sending video section from the start: the focus's first
        // offer is answered with every section on the one bundled transport, and the local
        // tracks take those sections over.
        endpoint->SetMediaSectionsUpFront(true);
        endpoint->SetNegotiationHandler(handler_);
        endpoint->SetReceiveStreamObserver(streams_);
        dataChannel_ = std::make_shared<BridgeDataChannelObserver>(weak_from_this(), ++endpointNumber_);
        endpoint->AddDataChannelObserver(dataChannel_);
        // The local audio: made once, given to every endpoint; it goes onto the connection
        // after the first exchange, and the endpoint's offer for it is answered here.
        if (!audioTrack_ && g_peerConnectionFactory) {
            auto source = g_peerConnectionFactory->CreateAudioSource(zrtc::AudioOptions());
            audioTrack_ = g_peerConnectionFactory->CreateAudioTrack(RandomTrackId(10), source.get());
        }
        if (audioTrack_) {
            endpoint->AddAudioTrack(audioTrack_);
            p_EnableLocalAudio();
        }
        endpoint->Connect();
    }

    void BroadcastChanged(bool on) {
        broadcast_ = on;
        p_EnableLocalAudio();
    }

    // The local audio carries the microphone only while the broadcast runs and the microphone
    // is not muted (as its one mute state holds it); otherwise it sends silence.
    void p_EnableLocalAudio() {
        if (!audioTrack_) return;
        const bool on = broadcast_ && !ZumiLocalMediaMute::Instance().IsMuted(ZumiLocalMediaMute::Medium::kMicrophone);
        audioTrack_->set_enabled(on);
        zumiLog(std::string("[Jitsi Meet] local audio to the bridge ") + (on ? "on" : "off"), 2);
    }

    bool IsCurrentEndpoint(uint64_t number) const { return endpoint_ && number == endpointNumber_; }
    // Once this side opened its channel on the endpoint, that one is the bridge channel: a
    // channel the other side opened beside it (a bridge's own, say) neither opens nor closes it.
    bool IsBridgeChannel(const std::string& label) const {
        return ownChannelEndpoint_ != endpointNumber_ || label == kBridgeChannelLabel;
    }

    void EndpointFigures(Json::Value& figures) {
        figures["bridgeRegion"] = bridgeRegion_;
        figures["isDataChannel"] = !useWebSocket_;
        figures["webSocketURL"] = wsUrl_;
        figures["connectedCount"] = iceReports_[0];
        figures["failedCount"] = iceReports_[1];
        figures["disconnectedCount"] = iceReports_[2];
        figures["bridgeChannelRecvCount"] = Json::UInt64(messagesReceived_);
        figures["bridgeChannelDisconnectCount"] = disconnects_;
    }

    void EndpointGone(ZumiTransportWebRTC* endpoint) {
        if (!useWebSocket_) p_OnChannelDisconnected();
        if (streams_) endpoint->RemoveReceiveStreamObserver(streams_);
        if (audioTrack_) endpoint->RemoveAudioTrack(audioTrack_);
        if (endpoint_.get() == endpoint) endpoint_ = ZumiAutoRef<ZumiTransportWebRTC>();
        // The endpoint's streams go with it; their tracks leave their participants.
        CleanUpAllStreams();
        negotiation_.SetOfferAnswerInProgress(false);
        pendingTransportAccept_ = false;
    }

    void ConferenceReset() {
        // The session is over with the conference; the focus opens a new one on the next join.
        const std::string sid = sid_;
        const gloox::JID focus = focus_;
        sid_.clear();
        if (!sid.empty())
            if (auto processor = CurrentProcessor()) processor->DiscardJingleSession(UID(focus), sid);
        negotiation_.Reset();
        local_.reset();
        pendingTransportAccept_ = false;
        // Each meeting reports up to three of each kind of ICE event.
        std::fill(std::begin(iceReports_), std::end(iceReports_), 0);
        CleanUpAllStreams();
        owners_ = TrackOwners{};
        msidToEndpoint_.clear();
        // The next conference uses the data channel until its focus names a WebSocket.
        if (ws_) p_StopBridgeWebSocket();
        p_OnChannelDisconnected();
        channelConnected_ = false;
        useWebSocket_ = false;
        wsUrl_.clear();
        if (auto conference = Conference()) conference->p_SetBridgeWebSocketUrl({});
        wsFailures_ = 0;
        disconnects_ = 0;
        backoff_ = kFirstBackoff;
        messagesReceived_ = 0;
        knownBridgeSsrcs_.clear();
        BridgeConferenceReset();
    }

    void ParticipantLeft(const UID& uid) {
        BridgeParticipantLeft(uid);
        auto video = userVideo_.find(uid);
        if (video != userVideo_.end()) {
            for (const auto& [track, feed] : video->second) NotifyVideo(uid, track, feed, false);
            userVideo_.erase(video);
        }
        auto audio = userAudio_.find(uid);
        if (audio != userAudio_.end()) {
            if (auto callAudio = ZumiCallAudioInterface::Get())
                for (const auto& track : audio->second) callAudio->RemoveRemoteAudioTrack(uid, track);
            userAudio_.erase(audio);
        }
        for (auto it = msidToEndpoint_.begin(); it != msidToEndpoint_.end();)
            it = it->second == uid ? msidToEndpoint_.erase(it) : std::next(it);
    }

    void ParticipantsChanged() {
        RebuildTrackOwners();
        BridgeParticipantsChanged();
    }

    // ---- Negotiation (the queue) ----

    void p_HandleSdp(ZumiJitsiMeetService& s, bool offer, const std::string& sdp) {
        if (offer) {
            if (negotiation_.OfferAnswerInProgress()) {
                zumiLog("[Jitsi Meet] discarding offer because already processing an offer", 1);
                // Kept pending, it would stand in the way of every later exchange; what it
                // carried (a screen share's new section, say) is offered again once the
                // running cycle ends.
                if (endpoint_) endpoint_->PostponeLocalOffer(sdp);
                return;
            }
            if (endpoint_ && !endpoint_->IsLocalPendingOffer(sdp)) {
                zumiLog("[Jitsi Meet] discarding generated offer. offer was discarded at webrtc transport (most likely "
                        "due to being polite peer). " +
                            sdp,
                        1);
                return;
            }
        }
        zrtc::SdpParseError error;
        ZumiSdpPtr d(zrtc::CreateSessionDescription(offer ? zrtc::SdpType::kOffer : zrtc::SdpType::kAnswer, sdp, &error));
        if (!d) {
            zumiLog("[Jitsi Meet] Error parsing sdp", 0);
            return;
        }
        const ZumiSdpPtr planB = ConvertToPlanB(d.get());
        if (!planB) {
            zumiLog("[Jitsi Meet] Error converting sdp to plan B", 0);
            return;
        }
        zumiLog((ZumiFormat("[Jitsi Meet] generated unified sdp %1% %2%") % (offer ? "offer" : "answer") % sdp)
                    .str(),
                2);
        zumiLog((ZumiFormat("[Jitsi Meet] converted to plan B sdp %1% %2%") % (offer ? "offer" : "answer") %
                 SummarizeSessionDescription(planB.get()))
                    .str(),
                2);
        if (sid_.empty()) {
            if (offer && endpoint_) endpoint_->AbandonLocalOffer(sdp);
            return;
        }
        const std::string nick = gloox::JID(s.GetMyOccupantJid()).resource();
        if (!offer) {
            p_TellFocusOfLocalDescription(nick, d, planB);
            if (pendingTransportAccept_) p_SendTransportAccept(nick);
            return;
        }
        // The endpoint's own offer: answered here from the focus's last offer. The focus hears
        // of its sources only once the endpoint has taken that answer: refused, the offer is
        // made again later, and a source-add sent for it now would stand for sources that
        // never go out, removed again by the next description the endpoint makes.
        if (!endpoint_) return;
        const ZumiSdpPtr remote = CloneSessionDescription(negotiation_.RemoteDescription().get());
        if (!remote) {
            endpoint_->AbandonLocalOffer(sdp);
            return;
        }
        p_ApplyAudioCodecPreference(remote);
        ZumiSdpPtr unified = ConvertToUnifiedPlan(remote, negotiation_.AppliedRemoteDescription());
        ZumiSdpPtr answer =
            unified ? EnsureUnifiedPlanMLinesMatchOffer(unified, d.get(), negotiation_.AppliedRemoteDescription().get())
                    : nullptr;
        if (!answer) {
            p_Rejoin("the focus's offer does not match the endpoint's own offer");
            return;
        }
        ZumiSdpPtr copy = CloneSessionDescription(answer.get());
        if (!copy || !copy->description()) {
            zumiLog("[Jitsi Meet] failed to clone session description " + sdp, 0);
            return;
        }
        for (auto& info : copy->description()->transport_infos)
            info.description.connection_role = zrtc::ConnectionRole::PASSIVE;
        // The sections the endpoint holds are the answer's only once it takes it: refused, the
        // next description given to the endpoint is laid out on the one it still has.
        const ZumiSdpPtr applied = negotiation_.AppliedRemoteDescription();
        negotiation_.SetAppliedRemoteDescription(answer);
        negotiation_.SetOfferAnswerInProgress(true);
        zumiLog("[Jitsi Meet] applying remote sdp answer " + SummarizeSessionDescription(copy.get()), 2);
        if (!endpoint_->OnRecvNegotiation(NegotiationText("answer", *copy))) {
            // An exchange of the focus's took the endpoint meanwhile (its offer won over this
            // one): this offer is made again once that exchange has ended.
            zumiLog("[Jitsi Meet] the endpoint did not take the local answer; its offer is made again later", 1);
            endpoint_->PostponeLocalOffer(sdp);
            negotiation_.SetAppliedRemoteDescription(applied);
            negotiation_.SetOfferAnswerInProgress(false);
            return;
        }
        p_TellFocusOfLocalDescription(nick, d, planB);
    }

    // The focus learns what the endpoint's new local description `d` (`planB` converted)
    // changes of this participant's sources, or, for the first, the session's accept.
    void p_TellFocusOfLocalDescription(const std::string& nick, const ZumiSdpPtr& d, const ZumiSdpPtr& planB) {
        auto processor = CurrentProcessor();
        const UID focus(focus_);
        if (local_) {
            const ZumiSdpPtr previous = ConvertToPlanB(local_.get());
            J::PluginList removed = SourceChangesToJingle(previous, planB, false);
            if (!removed.empty() && processor) {
                SetJitsiSourceNames(nick, removed);
                zumiLog("[Jitsi Meet] sending source-remove", 2);
                processor->SendJingleSourceRemove(focus, sid_, std::move(removed));
            }
            J::PluginList added = SourceChangesToJingle(planB, previous, false);
            if (!added.empty() && processor) {
                SetJitsiSourceNames(nick, added);
                zumiLog("[Jitsi Meet] sending source-add", 2);
                processor->SendJingleSourceAdd(focus, sid_, std::move(added));
            }
        } else {
            J::PluginList contents = SessionDescriptionToJingle(*planB, JingleRole::kResponder, JingleDataContent::kFocus);
            SetJitsiSourceNames(nick, contents);
            zumiLog("[Jitsi Meet] sending session-accept " + sid_, 2);
            if (processor) processor->SendJingleSessionAccept(focus, sid_, std::move(contents));
        }
        local_ = d;
    }

    void p_SendTransportAccept(const std::string& nick) {
        pendingTransportAccept_ = false;
        const ZumiSdpPtr planB = local_ ? ConvertToPlanB(local_.get()) : nullptr;
        if (!planB) return;
        J::PluginList contents = SessionDescriptionToJingleTransports(*planB, false);
        SetJitsiSourceNames(nick, contents);
        zumiLog("[Jitsi Meet] sending transport-accept " + sid_, 2);
        if (auto processor = CurrentProcessor()) processor->SendJingleTransportAccept(UID(focus_), sid_, std::move(contents));
    }

    void p_SendCandidate(std::shared_ptr<std::unique_ptr<J::Content>> content) {
        if (sid_.empty()) return;
        if (auto processor = CurrentProcessor()) processor->SendJingleTransportInfo(UID(focus_), sid_, std::move(*content));
    }

    // RED first while the loss sampling asks for it, else Opus.
    static void p_ApplyAudioCodecPreference(const ZumiSdpPtr& description) {
        auto service = ZumiService<ZumiJitsiMeetService>::Instance();
        if (service && service->GetPreferAudioRedCodec())
            PreferRedCodec(description);
        else
            PreferOpusCodec(description);
    }

    // The audio codec preference changed: the focus's last offer, reordered, goes to the
    // endpoint again; while an exchange runs it waits for that exchange's end. The
    // negotiation reorders what the endpoint is handed as well: the rewrite to one m-line per
    // stream keeps the sections' codec order of the description the endpoint already holds.
    void ReapplyRemoteDescription() {
        if (!endpoint_ || !negotiation_.RemoteDescription()) return;
        auto service = ZumiService<ZumiJitsiMeetService>::Instance();
        negotiation_.ReapplyWithAudioCodec(service && service->GetPreferAudioRedCodec());
        if (!negotiation_.OfferAnswerInProgress())
            zumiLog("[Jitsi Meet] the endpoint did not take the offer with the new audio codec", 0);
    }

    void p_OfferAnswerComplete() {
        // The queued source changes go over as one offer (or the bounds end the session).
        negotiation_.ApplyQueuedSourceAddRemove();
    }

    void p_IceEvent(ZumiJitsiMeetService& s, int kind, const std::string& information) {
        if (kind == 0) p_OpenBridgeDataChannel();
        static const char* const kNames[] = {"zodezu_event_video_bridge_connected", "zodezu_event_video_bridge_failure",
                                             "zodezu_event_video_bridge_disconnected"};
        if (iceReports_[kind]++ >= 3) return;
        Json::Value extra(Json::objectValue);
        if (kind != 2) extra["remoteIceCandidates"] = information;
        extra["meetingJid"] = s.GetMeetingJid();
        extra["bridgeRegion"] = bridgeRegion_;
        extra["octoEnabled"] = s.IsOctoEnabled();
        extra["bridgeCount"] = s.GetBridgeCount();
        if (kind == 2)
            if (const std::string remote = s.GetRemoteCandidateInfo(); !remote.empty()) extra["remoteIceCandidate"] = remote;
        extra["isDataChannel"] = !useWebSocket_;
        extra["webSocketURL"] = wsUrl_;
        if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendAnalyticsEvent(kNames[kind], extra);
    }

    // ---- The bridge channel (the queue) ----

    // The data channel is the client's to open: a bridge waits for it, and one that opens a
    // channel of its own as well has two, either of which carries the messages. It is made once
    // the focus's offer is answered: webrtcbin answers a channel made before that on a
    // transport of its own, outside the bundle, and the bridge refuses the answer.
    static constexpr const char* kBridgeChannelLabel = "JVB data channel";
    //
    // A channel not open 10 s after it was asked for is asked for again, twice at most; the
    // first of them that opens carries the messages. A bridge whose data side stalls gets a new
    // stream to answer on, and the meeting is not left without a bridge channel for its whole
    // length.
    static constexpr int kBridgeChannelTries = 3;
    void p_OpenBridgeDataChannel(int attempt = 1) {
        if (useWebSocket_ || !endpoint_) return;
        if (attempt == 1 && ownChannelEndpoint_ == endpointNumber_) return;
        ownChannelEndpoint_ = endpointNumber_;
        zrtc::DataChannelInit init;
        init.ordered = true;
        init.protocol = "http://jitsi.org/protocols/colibri";
        endpoint_->OpenDataChannel(kBridgeChannelLabel, init);
        if (attempt >= kBridgeChannelTries) return;
        const uint64_t endpoint = endpointNumber_;
        AfterOnQueue(std::chrono::seconds(10), [this, endpoint, attempt] {
            if (channelConnected_ || useWebSocket_ || !IsCurrentEndpoint(endpoint)) return;
            zumiLog("[Jitsi Meet] the bridge channel did not open within 10 s: asking for it again", 1);
            p_OpenBridgeDataChannel(attempt + 1);
        });
    }

    void p_AddBridgeWebSocket(const std::string& url) {
        zumiLog("ZumiJitsiMeetService::p_addBridgeWebSocket: " + url, 2);
        if (ZumiRuntimeSettings::Instance().forceUseDataChannel) return;
        useWebSocket_ = true;
        wsFailures_ = 0;
        backoff_ = kFirstBackoff;
        if (!wsUrl_.empty()) {
            zumiLog("ZumiJitsiMeetService::p_addBridgeWebSocket: stop existing web socket: " + wsUrl_, 2);
            p_StopBridgeWebSocket();
        }
        wsUrl_ = url;
        if (auto conference = Conference()) conference->p_SetBridgeWebSocketUrl(url);
        p_StartBridgeWebSocket();
    }

    void p_StartBridgeWebSocket() {
        if (!useWebSocket_ || wsUrl_.empty()) {
            zumiLog((ZumiFormat("ZumiJitsiMeetService::p_startBridgeWebSocket return, use web socket:%1% URL:%2%") %
                     useWebSocket_ % wsUrl_)
                        .str(),
                    0);
            return;
        }
        if (ws_) return;
        std::smatch m;
        static const std::regex kUrl("wss://(.*?):([0-9]*)(/.*?)");
        if (!std::regex_match(wsUrl_, m, kUrl)) return;
        const std::string host = m[1], port = m[2], path = m[3];
        if (port.empty() || port.size() > 5 || std::stoul(port) > 65535) {
            zumiLog((ZumiFormat("ZumiJitsiMeetService::p_startBridgeWebSocket invalid port: %1% error: %2%") % port %
                     "not a port number")
                        .str(),
                    1);
            return;
        }
        wsObserver_ = std::make_shared<BridgeWebSocketObserver>(weak_from_this(), ++wsGeneration_);
        ws_ = std::make_shared<ZumiWebSocketManager>();
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_startBridgeWebSocket url:%1% port:%2% path:%3%") % host % port %
                 path)
                    .str(),
                2);
        ws_->Connect(host, port, path, wsObserver_);
    }

    void p_StopBridgeWebSocket() {
        if (!ws_) {
            zumiLog("ZumiJitsiMeetService::p_stopBridgeWebSocket return", 0);
            return;
        }
        zumiLog("ZumiJitsiMeetService::p_stopBridgeWebSocket", 2);
        if (wsObserver_) wsObserver_->active = false;
        wsObserver_.reset();
        ws_->Close();
        ws_.reset();
    }

    void p_OnWebSocketConnected(uint64_t generation) {
        if (generation != wsGeneration_) return;
        p_OnChannelConnected();
    }

    // A close of the current WebSocket: three in a row that never opened end the tries (one
    // event); otherwise it is opened again after a wait that doubles from 1 s to 30 s and
    // starts again from 1 s once a channel stayed open for a minute. Reopened at once, a
    // server that accepts and closes would be hammered without a pause.
    void p_OnWebSocketClosed(ZumiJitsiMeetService& s, uint64_t generation) {
        if (generation != wsGeneration_) return;
        bool reconnect = true;
        if (!channelConnected_) {
            if (++wsFailures_ >= 3) {
                Json::Value extra(Json::objectValue);
                extra["meetingJid"] = s.GetMeetingJid();
                extra["webSocketURL"] = wsUrl_;
                zumiLog("[Jitsi Meet] the bridge's WebSocket closed three times without opening", 0);
                if (auto env = ZumiJitsiMeetEnvironment::Get())
                    env->SendAnalyticsEvent("zodezu_event_video_bridge_web_socket_fail", extra);
                reconnect = false;
            }
        } else if (zplat::MonotonicMs32() - connectedSinceMs_ >= 60000) {
            backoff_ = kFirstBackoff;
        }
        p_StopBridgeWebSocket();
        p_OnChannelDisconnected();
        if (!reconnect || !endpoint_) return;
        const auto wait = backoff_;
        backoff_ = std::min(backoff_ * 2, kLastBackoff);
        zumiLog((ZumiFormat("[Jitsi Meet] bridge WebSocket reopened in %1% ms") % wait.count()).str(), 2);
        std::weak_ptr<ConferenceMedia> weak = weak_from_this();
        const uint64_t expected = wsGeneration_;
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "BridgeWebSocketReopen")
            .after(wait)
            .submit([weak, expected] {
                if (auto m = weak.lock())
                    m->Post([expected](ConferenceMedia& media, ZumiJitsiMeetService&) {
                        // A new URL or the end of the conference came meanwhile.
                        if (media.wsGeneration_ != expected || media.ws_) return;
                        media.p_StartBridgeWebSocket();
                    });
            });
    }

    void p_OnChannelConnected() {
        if (!endpoint_ || channelConnected_) return;
        zumiLog("ZumiJitsiMeetService::OnBridgeChannelConnected", 2);
        channelConnected_ = true;
        wsFailures_ = 0;
        connectedSinceMs_ = lastMessageMs_ = zplat::MonotonicMs32();
        BridgeChannelUp();
        Operator().OnChannelConnected();
    }

    void p_OnChannelDisconnected() {
        if (!endpoint_ || !channelConnected_) return;
        zumiLog("ZumiJitsiMeetService::OnBridgeChannelDisconnected", 2);
        channelConnected_ = false;
        BridgeChannelDown();
        Operator().OnChannelClosed();
        ++disconnects_;
        connectedSinceMs_ = 0;
        Json::Value extra(Json::objectValue);
        if (auto conference = Conference()) extra["meetingJid"] = conference->GetMeetingJid();
        extra["millisecondsSinceLastDataChannelEvent"] = Json::UInt(zplat::MonotonicMs32() - lastMessageMs_);
        extra["isDataChannel"] = !useWebSocket_;
        extra["webSocketURL"] = wsUrl_;
        if (auto env = ZumiJitsiMeetEnvironment::Get())
            env->SendAnalyticsEvent("zodezu_event_video_bridge_channel_disconnected", extra);
    }

    void p_OnBridgeMessage(const std::string& text) {
        Json::Value v;
        std::string errors;
        if (!zplat::ParseJson(text, v, &errors, zplat::kMessageJsonLimits) || !v.isObject()) {
            zumiLog("[Jitsi Meet] unreadable bridge message " + errors, 0);
            return;
        }
        lastMessageMs_ = zplat::MonotonicMs32();
        const Json::Value& cls = v["colibriClass"];
        const std::string kind = cls.isString() ? cls.asString() : std::string();
        if (++messagesReceived_ <= 1 || kind == "ServerHello")
            zumiLog("[Jitsi Meet] bridge message " + kind.substr(0, 64) + " over the " +
                        (useWebSocket_ ? "WebSocket" : "data channel"),
                    2);
        Operator().p_OnMessage(text);
    }

    // ---- The bridge host (the queue) ----

    bool SendToBridge(const std::string& text) override { return p_SendToBridge(text); }
    bool ChannelConnected() const override { return channelConnected_; }
    void AfterOnQueue(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::weak_ptr<ConferenceMedia> weak = weak_from_this();
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "JitsiMeetBridgeDelay")
            .after(delay)
            .submit([weak, work = std::move(work)] {
                if (auto m = weak.lock()) m->Post([work](ConferenceMedia&, ZumiJitsiMeetService&) { work(); });
            });
    }
    void RunOnQueue(std::function<void()> work) override {
        Post([work = std::move(work)](ConferenceMedia&, ZumiJitsiMeetService&) { work(); });
    }
    ZumiAutoRef<ZumiTransportWebRTC> Endpoint() override { return endpoint_; }
    std::string BridgeRegion() override { return bridgeRegion_; }

    // A source map of the bridge: known SSRCs move to their new owners, new ones are added
    // as a source-add the client makes up, as if the focus had sent it.
    void SourceMap(const Json::Value& mapped, bool audio) override {
        std::vector<ZumiBridgeMappedSource> fresh;
        bool remapped = false;
        for (const auto& e : mapped) {
            ZumiBridgeMappedSource s = ReadBridgeMappedSource(e);
            if (knownBridgeSsrcs_.count(s.ssrc)) {
                std::string msid;
                for (const auto& [m, ssrc] : owners_.ssrcs)
                    if (ssrc == s.ssrc) {
                        msid = m;
                        break;
                    }
                if (msid.empty()) {
                    zumiLog("Remote track for SSRC=" + s.ssrc + " hasn't been created yet, not processing the source map",
                            2);
                    continue;
                }
                if (owners_.owners[msid] == s.owner && owners_.sourceNames[msid] == s.source) continue;
                owners_.owners[msid] = s.owner;
                owners_.sourceNames[msid] = s.source;
                remapped = true;
                // The participant that had the slot is told again as it is: what showed of it
                // under this SSRC (a mute, a feed's kind) belongs to the new owner now.
                if (auto conference = Conference()) conference->p_MediaNotifyUserState(msidToEndpoint_[msid]);
                continue;
            }
            knownBridgeSsrcs_.insert(s.ssrc);
            for (const auto& [m, name] : owners_.sourceNames)
                if (name == s.source) {
                    const std::string old = m;
                    owners_.owners.erase(old);
                    owners_.sourceNames.erase(old);
                    break;
                }
            fresh.push_back(std::move(s));
        }
        if (fresh.empty()) {
            (void)remapped;
            RebuildTrackOwners();
            return;
        }
        std::shared_ptr<gloox::Tag> tag =
            FabricateJitsiSourceAdd(fresh, audio, audio ? audioMsidCounter_ : videoMsidCounter_);
        if (!tag) {
            zumiLog("[Jitsi Meet] a source map names an SSRC that is no number; nothing added", 0);
            return;
        }
        zumiLog("[Jitsi Meet] fabricated source-add " + tag->xml(), 2);
        if (auto conference = Conference()) p_AddOrRemoveSource(*conference, J::SourceAdd, tag);
    }

    // One text on the bridge channel; false when it has no way to go.
    bool p_SendToBridge(const std::string& text) {
        if (useWebSocket_) {
            if (!channelConnected_ || !ws_) return false;
            if (ZumiRuntimeSettings::Instance().bridgeChannelVerbose)
                zumiLog("JitsiWebSocketObserver::p_SendMessageToBridge: " + text, 2);
            ws_->Send(text);
            return true;
        }
        if (!endpoint_) return false;
        endpoint_->SendRaw(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), false, ZumiSendDescriptor{});
        return true;
    }

    // ---- Remote streams (the queue) ----

    void p_AddStream(const zrtc::scoped_refptr<zrtc::MediaStreamInterface>& stream) {
        if (!stream || streamsSeen_.count(stream.get())) return;
        auto& info = streamsSeen_[stream.get()];
        info.stream = stream;
        // An audio track plays only once the audio service has it.
        for (const auto& track : stream->GetAudioTracks()) track->set_enabled(false);
        p_OnTrackChange(info);
    }

    void p_ChangeStream(const zrtc::scoped_refptr<zrtc::MediaStreamInterface>& stream) {
        auto it = stream ? streamsSeen_.find(stream.get()) : streamsSeen_.end();
        if (it == streamsSeen_.end()) {
            p_AddStream(stream);
            return;
        }
        p_OnTrackChange(it->second);
    }

    void p_RemoveStream(const zrtc::scoped_refptr<zrtc::MediaStreamInterface>& stream) {
        auto it = stream ? streamsSeen_.find(stream.get()) : streamsSeen_.end();
        if (it == streamsSeen_.end()) return;
        StreamInfo& info = it->second;
        for (const auto& track : info.videoTracks) DropVideoTrack(track);
        for (const auto& track : info.audioTracks) DropAudioTrack(track);
        streamsSeen_.erase(it);
    }

private:
    struct RefLess {
        template <class T>
        bool operator()(const zrtc::scoped_refptr<T>& a, const zrtc::scoped_refptr<T>& b) const {
            return a.get() < b.get();
        }
    };
    using VideoRef = zrtc::scoped_refptr<zrtc::VideoTrackInterface>;
    using AudioRef = zrtc::scoped_refptr<zrtc::AudioTrackInterface>;
    struct Feed {
        unsigned char feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        // The participant announced the feed muted: it holds no track meanwhile.
        bool muted = false;
        bool SamePlace(const Feed& o) const { return feedId == o.feedId && feedType == o.feedType; }
    };
    struct StreamInfo {
        zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream;
        std::set<VideoRef, RefLess> videoTracks;
        std::set<AudioRef, RefLess> audioTracks;
    };

    bool IsFocus(const gloox::JID& from) {
        auto conference = Conference();
        if (!conference) return false;
        const std::string focus = conference->GetFocusOccupant();
        return !focus.empty() && from.full() == focus;
    }

    void p_Rejoin(const std::string& why) {
        zumiLog("[Jitsi Meet] " + why + ": rejoining the conference room", 0);
        // Run after the current step: the rejoin tears down what the step still uses.
        Post([](ConferenceMedia&, ZumiJitsiMeetService& s) { s.p_MediaRejoin(); });
    }

    // The focus's offer: read on the receive thread, acted on on the queue.
    void p_ReceiveOffer(J::Action action, const gloox::JID& from, const J::Session::Jingle& jingle,
                        const std::shared_ptr<gloox::Tag>& tag) {
        const bool replace = action == J::TransportReplace;
        zumiLog((ZumiFormat(replace ? "[Jitsi Meet] receive transport-replace %1% %2% "
                                    : "[Jitsi Meet] receive session-initiate %1% %2% ") %
                 jingle.sid() % int(action))
                    .str(),
                2);
        std::string error;
        ZumiSdpPtr d = JingleToSessionDescription("offer", jingle, JingleRole::kInitiator, &error);
        if (!d || !d->description()) {
            zumiLog("[Jitsi Meet] the focus's offer does not convert: " + error, 0);
            return;
        }
        for (auto& info : d->description()->transport_infos) {
            if (replace)
                info.description.connection_role = zrtc::ConnectionRole::ACTPASS;
            else if (info.description.connection_role != zrtc::ConnectionRole::ACTPASS)
                zumiLog("[Jitsi Meet] Received non actpass setup role in session-init", 0);
        }
        std::string region, bridgeSession;
        if (const auto* bridge = jingle.findPlugin<J::JitsiBridgeSession>()) {
            region = bridge->region();
            bridgeSession = bridge->id();
            zumiLog("[Jitsi Meet] bridge region: " + region, 2);
        }
        const std::string sid = jingle.sid();
        const std::string url = GetBridgeWebSocketUrl(jingle);
        Post([=](ConferenceMedia& m, ZumiJitsiMeetService& s) {
            m.p_ApplyOffer(s, replace, from, sid, d, tag, region, bridgeSession, url);
        });
    }

    void p_ApplyOffer(ZumiJitsiMeetService& s, bool replace, const gloox::JID& from, const std::string& sid,
                      const ZumiSdpPtr& offer, const std::shared_ptr<gloox::Tag>& tag, const std::string& region,
                      const std::string& bridgeSession, const std::string& url) {
        // Still the focus: the room may have been left since the action was read.
        if (s.GetFocusOccupant() != from.full()) {
            zumiLog("[Jitsi Meet] the focus's offer came from a room left since; dropped", 1);
            return;
        }
        if (sid != sid_) {
            if (!sid_.empty())
                if (auto processor = CurrentProcessor()) processor->DiscardJingleSession(UID(focus_), sid_);
            sid_ = sid;
        }
        focus_ = from;
        if (!url.empty()) {
            if (url == wsUrl_)
                zumiLog("ZumiJitsiMeetService::handleSessionAction: Same bridge socket: " + url, 2);
            else
                p_AddBridgeWebSocket(url);
        }
        // Old tracks leave their feeds; the owners the new offer names take over.
        UpdateTrackOwners(*tag);
        DetachAllVideoTracks();
        bridgeRegion_ = region;
        bridgeSession_ = bridgeSession;
        s.p_OnSessionInitiated(sid);
        if (s.GetMeetingJid().empty()) {
            zumiLog(replace ? "Meeting id is null. Received transport replace but not yet join any meeting"
                            : "Meeting id is null. Received session initiate but not yet join any meeting",
                    0);
            negotiation_.SetRemoteDescription(offer);
            return;
        }
        if (replace) {
            s.p_MediaReplaceEndpoint();
            pendingTransportAccept_ = true;
        } else if (s.HasEndpoint()) {
            // A session negotiated before is replaced, with a new endpoint whose answer is
            // the new session's accept.
            if (local_) {
                s.p_MediaReplaceEndpoint();
                local_.reset();
            }
        } else {
            zumiLog("Endpoint is null. Received session initiate and join meeting.", 2);
            s.p_MediaEnsureEndpoint();
        }
        if (!endpoint_) {
            zumiLog("[Jitsi Meet] no endpoint for the focus's offer", 0);
            negotiation_.SetRemoteDescription(offer);
            return;
        }
        // A new endpoint starts from the focus's offer alone.
        negotiation_.Reset();
        p_ApplyAudioCodecPreference(offer);
        if (!negotiation_.Negotiate(offer, replace ? "transport-replace" : "session-initiate"))
            zumiLog("[Jitsi Meet] the endpoint did not take the focus's offer", 0);
    }

    // The owner (occupant nick) a source element of the focus names for its SSRC.
    static std::string SourceOwner(const gloox::Tag& source) {
        const gloox::Tag* info = source.findChild("ssrc-info");
        if (!info) return {};
        const std::string owner = info->findAttribute("owner");
        const gloox::JID jid(owner);
        return jid && !jid.resource().empty() ? jid.resource() : owner;
    }

    // A removal takes away only sources of the owner it names: the focus passes on what a
    // participant asks to remove under that participant's name, and one naming another's
    // SSRCs must not take the other's voice and picture from view while it still sends.
    // What is left of the element, or null when nothing is.
    std::shared_ptr<gloox::Tag> p_OwnSourcesOnly(const std::shared_ptr<gloox::Tag>& jingle) const {
        std::map<std::string, std::string> ownerOfSsrc;
        for (const auto& [msid, ssrc] : owners_.ssrcs)
            if (auto owner = owners_.owners.find(msid); owner != owners_.owners.end()) ownerOfSsrc[ssrc] = owner->second;
        std::shared_ptr<gloox::Tag> out(jingle->clone());
        bool anyLeft = false;
        for (gloox::Tag* content : out->findChildren("content")) {
            gloox::Tag* description = content->findChild("description");
            if (!description) continue;
            std::set<std::string> refused;
            for (gloox::Tag* source : description->findChildren("source")) {
                const std::string ssrc = source->findAttribute("ssrc");
                const auto known = ownerOfSsrc.find(ssrc);
                if (known == ownerOfSsrc.end() || known->second == SourceOwner(*source)) {
                    anyLeft = true;
                    continue;
                }
                zumiLog("[Jitsi Meet] source-remove of SSRC " + ssrc + " refused: it names " + SourceOwner(*source) +
                            " as its owner, the source is " + known->second + "'s",
                        1);
                refused.insert(ssrc);
                description->removeChild(source);
                delete source;
            }
            // A group of a refused source goes with it.
            for (gloox::Tag* group : description->findChildren("ssrc-group")) {
                bool touches = false;
                for (const gloox::Tag* member : group->findChildren("source"))
                    touches = touches || refused.count(member->findAttribute("ssrc"));
                if (!touches) continue;
                description->removeChild(group);
                delete group;
            }
        }
        return anyLeft ? out : nullptr;
    }

    void p_AddOrRemoveSource(ZumiJitsiMeetService&, J::Action action, std::shared_ptr<gloox::Tag> tag) {
        const char* name = action == J::SourceAdd ? "source-add" : "source-remove";
        if (!negotiation_.RemoteDescription()) return;
        if (!endpoint_) {
            zumiLog((ZumiFormat("[Jitsi Meet] receive %1% but endpoint is null") % name).str(), 0);
            return;
        }
        if (action == J::SourceRemove && !(tag = p_OwnSourcesOnly(tag))) return;
        const auto result = negotiation_.OnRemoteSourceChange(action, *tag);
        if (result == ZumiMeshNegotiation::kDropped) return;
        if (result == ZumiMeshNegotiation::kQueued)
            zumiLog((ZumiFormat("[Jitsi Meet] queued %1% action, curr queue size:%2% due to process offer cycle busy") %
                     name % negotiation_.QueuedCount())
                        .str(),
                    2);
        if (result == ZumiMeshNegotiation::kReset) return;
        // The owners follow the focus's word at once; the tracks they own appear only once
        // the description that carries them has been negotiated.
        if (action == J::SourceAdd)
            AddTrackOwners(*tag);
        else
            RemoveTrackOwners(*tag);
    }

    // ---- Owners ----

    void UpdateTrackOwners(const gloox::Tag& jingle) {
        const TrackOwners parsed = ParseTrackOwners(jingle);
        for (const auto& [k, v] : parsed.owners) owners_.owners[k] = v;
        for (const auto& [k, v] : parsed.sourceNames) owners_.sourceNames[k] = v;
        for (const auto& [k, v] : parsed.ssrcs) owners_.ssrcs[k] = v;
        RebuildTrackOwners();
    }
    void AddTrackOwners(const gloox::Tag& jingle) {
        const TrackOwners parsed = ParseTrackOwners(jingle);
        owners_.owners.insert(parsed.owners.begin(), parsed.owners.end());
        owners_.sourceNames.insert(parsed.sourceNames.begin(), parsed.sourceNames.end());
        owners_.ssrcs.insert(parsed.ssrcs.begin(), parsed.ssrcs.end());
        RebuildTrackOwners();
    }
    void RemoveTrackOwners(const gloox::Tag& jingle) {
        const TrackOwners parsed = ParseTrackOwners(jingle);
        for (const auto& [k, v] : parsed.owners) owners_.owners.erase(k);
        for (const auto& [k, v] : parsed.sourceNames) owners_.sourceNames.erase(k);
        for (const auto& [k, v] : parsed.ssrcs) owners_.ssrcs.erase(k);
        RebuildTrackOwners();
    }

    void RebuildTrackOwners() {
        auto conference = Conference();
        msidToEndpoint_.clear();
        if (conference) {
            for (const auto& [msid, nick] : owners_.owners) {
                const UID uid = conference->GetUserIdByNick(nick);
                if (!uid.IsNull()) msidToEndpoint_[msid] = uid;
            }
            // The service answers the statistics and feed questions from the same owners: every
            // owned source, named or not (an older peer names none), and nothing the focus
            // removed since.
            conference->p_SetTrackOwners(msidToEndpoint_, owners_.sourceNames);
        }
        for (auto& [key, info] : streamsSeen_) p_OnTrackChange(info);
    }

    UID OwnerOf(const std::string& streamId, const std::string& trackId) const {
        auto it = msidToEndpoint_.find(streamId + " " + trackId);
        return it == msidToEndpoint_.end() ? UID() : it->second;
    }

    // The feed of a video track: by the source name the focus gave its msid (a desktop source
    // announced as feed 0 is feed 100), else by the track id's own form, else feed 0.
    Feed FeedOf(const UID& uid, const std::string& streamId, const std::string& trackId) {
        Feed feed;
        auto conference = Conference();
        const auto name = owners_.sourceNames.find(streamId + " " + trackId);
        std::string nick;
        unsigned char id = 0;
        if (name != owners_.sourceNames.end() && ZumiJitsiMeetService::ParseVideoSourceName(name->second, &nick, &id)) {
            feed.feedId = id;
            unsigned char tableId = 0;
            FeedType_t type = kFeedTypeMainCamera;
            bool muted = false;
            if (conference && conference->GetUserFeedInfo(uid, name->second, &tableId, &type, &muted)) {
                feed.feedId = tableId;
                feed.feedType = type;
                feed.muted = muted;
            } else {
                feed.feedType = id == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera;
            }
            return feed;
        }
        ZumiJitsiMeetService::ParseTrackLabel(trackId, &feed.feedId, &feed.feedType);
        // A participant without source names tells a screen share in its camera's place by the
        // older video type element: its one video is then its desktop's feed 100.
        if (conference && feed.feedId == 0)
            for (const auto& f : conference->GetUserFeedTable(uid))
                if (f.feedId == ZumiJitsiFeedTable::kDesktopOnMainFeed && f.feedType == kFeedTypeScreenShare &&
                    f.sourceName.empty()) {
                    feed.feedId = f.feedId;
                    feed.feedType = f.feedType;
                }
        return feed;
    }

    void NotifyVideo(const UID& uid, const VideoRef& track, const Feed& feed, bool added) {
        auto conference = Conference();
        if (!conference) return;
        zumiLog((ZumiFormat("[Jitsi Meet] video track %1% %2% feed %3% type %4% %5%") % track->id() % uid.ToString() %
                 int(feed.feedId) % int(feed.feedType) % (added ? "added" : "removed"))
                    .str(),
                2);
        conference->RaiseObservers([&](JitsiMeetObserverInterface& o) {
            if (added)
                o.OnVideoTrackAdded(uid, track, feed.feedId, feed.feedType);
            else
                o.OnVideoTrackRemoved(uid, track, feed.feedId, feed.feedType);
        });
    }

    void DropVideoTrack(const VideoRef& track) {
        for (auto& [uid, tracks] : userVideo_) {
            auto it = tracks.find(track);
            if (it == tracks.end()) continue;
            NotifyVideo(uid, track, it->second, false);
            tracks.erase(it);
        }
    }
    void DropAudioTrack(const AudioRef& track) {
        auto callAudio = ZumiCallAudioInterface::Get();
        for (auto& [uid, tracks] : userAudio_)
            if (tracks.erase(track) && callAudio) {
                zumiLog("[Jitsi Meet] audio track " + track->id() + " of " + uid.ToString() + " removed", 2);
                callAudio->RemoveRemoteAudioTrack(uid, track);
            }
    }

    // What the meeting's selective mode lets in from a participant (everything in ordinary
    // meetings).
    ZumiJitsiMeetSelectiveModeManager::MediaFlags Received(const UID& uid) {
        auto conference = Conference();
        return conference ? conference->GetParticipantMediaFlags(uid) : ZumiJitsiMeetSelectiveModeManager::MediaFlags{};
    }

    void p_OnTrackChange(StreamInfo& info) {
        const std::string streamId = info.stream->id();
        std::set<VideoRef, RefLess> videoNow;
        if (streamId != "mixedmslabel")
            for (const auto& track : info.stream->GetVideoTracks()) {
                videoNow.insert(track);
                info.videoTracks.insert(track);
                const UID uid = OwnerOf(streamId, track->id());
                // A held track stays while its feed does; a feed muted, or moved by the
                // participant's source information (a desktop on feed 0 goes to feed 100),
                // gives its track up, and the stream keeps it until the feed is back.
                const Feed feed = uid.IsNull() ? Feed{} : FeedOf(uid, streamId, track->id());
                // Neither of the participant's media let in: none of its streams is received.
                const bool shown = !uid.IsNull() && Received(uid).receiveVideo;
                if (shown) {
                    auto& held = userVideo_[uid];
                    auto it = held.find(track);
                    if (it != held.end() && it->second.SamePlace(feed) && !feed.muted) continue;
                }
                DropVideoTrack(track);
                if (!shown || feed.muted) continue;
                userVideo_[uid][track] = feed;
                NotifyVideo(uid, track, feed, true);
            }
        for (auto it = info.videoTracks.begin(); it != info.videoTracks.end();) {
            if (videoNow.count(*it)) {
                ++it;
                continue;
            }
            DropVideoTrack(*it);
            it = info.videoTracks.erase(it);
        }
        std::set<AudioRef, RefLess> audioNow;
        auto callAudio = ZumiCallAudioInterface::Get();
        for (const auto& track : info.stream->GetAudioTracks()) {
            audioNow.insert(track);
            info.audioTracks.insert(track);
            const UID uid = OwnerOf(streamId, track->id());
            // A participant the selective mode does not let the user hear loses its audio track.
            const bool heard = !uid.IsNull() && Received(uid).receiveAudio;
            if (heard && userAudio_[uid].count(track)) continue;
            DropAudioTrack(track);
            if (!heard) {
                // Not played: a track that came with a change of its stream starts enabled.
                track->set_enabled(false);
                continue;
            }
            userAudio_[uid].insert(track);
            zumiLog("[Jitsi Meet] audio track " + track->id() + " of " + uid.ToString() + " added", 2);
            if (callAudio) {
                callAudio->CreateChannelForUser(uid, kBridgeAudioChannel);
                callAudio->AddRemoteAudioTrack(uid, track);
            }
        }
        for (auto it = info.audioTracks.begin(); it != info.audioTracks.end();) {
            if (audioNow.count(*it)) {
                ++it;
                continue;
            }
            DropAudioTrack(*it);
            it = info.audioTracks.erase(it);
        }
    }

    void DetachAllVideoTracks() {
        for (auto& [uid, tracks] : userVideo_)
            for (const auto& [track, feed] : tracks) NotifyVideo(uid, track, feed, false);
        userVideo_.clear();
        // Examined again when the new owners are known: the streams stay.
        for (auto& [key, info] : streamsSeen_) info.videoTracks.clear();
    }

    void CleanUpAllStreams() {
        for (auto& [uid, tracks] : userVideo_)
            for (const auto& [track, feed] : tracks) NotifyVideo(uid, track, feed, false);
        userVideo_.clear();
        auto callAudio = ZumiCallAudioInterface::Get();
        for (auto& [uid, tracks] : userAudio_)
            for (const auto& track : tracks)
                if (callAudio) callAudio->RemoveRemoteAudioTrack(uid, track);
        userAudio_.clear();
        streamsSeen_.clear();
    }

    static constexpr std::chrono::milliseconds kFirstBackoff{1000};
    static constexpr std::chrono::milliseconds kLastBackoff{30000};

    ZumiMeshNegotiation negotiation_;
    ZumiAutoRef<ZumiTransportWebRTC> endpoint_;
    std::shared_ptr<BridgeDataChannelObserver> dataChannel_;
    uint64_t endpointNumber_ = 0;
    uint64_t ownChannelEndpoint_ = 0;  // the endpoint whose data channel this side opened
    std::shared_ptr<ZumiWebSocketManager> ws_;
    std::shared_ptr<BridgeWebSocketObserver> wsObserver_;
    uint64_t wsGeneration_ = 0;
    bool useWebSocket_ = false;
    std::string wsUrl_;
    bool channelConnected_ = false;
    int wsFailures_ = 0;
    int disconnects_ = 0;
    uint32_t connectedSinceMs_ = 0;
    uint32_t lastMessageMs_ = 0;
    uint64_t messagesReceived_ = 0;
    std::chrono::milliseconds backoff_ = kFirstBackoff;
    std::shared_ptr<EndpointNegotiationHandler> handler_;
    std::shared_ptr<EndpointStreamObserver> streams_;
    AudioRef audioTrack_;
    bool broadcast_ = false;
    std::string sid_;
    gloox::JID focus_;
    ZumiSdpPtr local_;
    bool pendingTransportAccept_ = false;
    std::string bridgeRegion_, bridgeSession_;
    int iceReports_[3] = {0, 0, 0};
    TrackOwners owners_;
    std::map<std::string, UID> msidToEndpoint_;
    std::map<zrtc::MediaStreamInterface*, StreamInfo> streamsSeen_;
    std::map<UID, std::map<VideoRef, Feed, RefLess>> userVideo_;
    std::map<UID, std::set<AudioRef, RefLess>> userAudio_;
    std::set<std::string> knownBridgeSsrcs_;
    int32_t audioMsidCounter_ = 0, videoMsidCounter_ = 0;
};

void EndpointNegotiationHandler::HandleSdp(SDP_TYPE type, const std::string& sdp) {
    if (auto m = media_.lock())
        m->Post([offer = type == kOffer, sdp](ConferenceMedia& media, ZumiJitsiMeetService& s) {
            media.p_HandleSdp(s, offer, sdp);
        });
}

void EndpointNegotiationHandler::HandleIceCandidate(const std::string& message, bool isPrivateAddress,
                                                    const std::string& protocol) {
    if (isPrivateAddress && protocol == "tcp") return;
    std::string unreadable, line;
    auto candidate = zrtc::CandidateFromMessage(message, &unreadable, &line);
    if (!candidate) {
        zumiLog("[Jitsi Meet] HandleIceCandidate parse ice candidate fail " +
                    (unreadable.empty() ? message : message.substr(0, 512) + " " + unreadable),
                0);
        return;
    }
    const std::string mid = candidate->sdp_mid();
    zumiLog("[Jitsi Meet] local ice: " + line, 2);
    J::PluginList transport;
    transport.push_back(std::make_unique<J::ICEUDP>(std::string(), std::string(),
                                                    J::ICEUDP::CandidateList{CandidateToJingle(*candidate)}));
    auto content = std::make_unique<J::Content>(mid, std::move(transport), J::Content::CInitiator, J::Content::SBoth);
    content->setBundle(true);
    auto box = std::make_shared<std::unique_ptr<J::Content>>(std::move(content));
    if (auto m = media_.lock())
        m->Post([box](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_SendCandidate(box); });
}

void EndpointNegotiationHandler::OnIceConnectionConnected(const std::string& information) {
    if (auto m = media_.lock())
        m->Post([information](ConferenceMedia& media, ZumiJitsiMeetService& s) { media.p_IceEvent(s, 0, information); });
}
void EndpointNegotiationHandler::OnIceConnectionFailed(const std::string& information) {
    if (auto m = media_.lock())
        m->Post([information](ConferenceMedia& media, ZumiJitsiMeetService& s) { media.p_IceEvent(s, 1, information); });
}
void EndpointNegotiationHandler::OnIceConnectionDisconnected() {
    if (auto m = media_.lock())
        m->Post([](ConferenceMedia& media, ZumiJitsiMeetService& s) { media.p_IceEvent(s, 2, std::string()); });
}
void EndpointNegotiationHandler::OnProcessOfferAnswerComplete() {
    zumiLog("[Jitsi Meet] OnProcessOfferAnswerComplete", 2);
    if (auto m = media_.lock()) m->Post([](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_OfferAnswerComplete(); });
}

void EndpointStreamObserver::OnAddStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (auto m = media_.lock())
        m->Post([stream](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_AddStream(stream); });
}
void EndpointStreamObserver::OnRemoveStream(ZumiTransportWebRTC*,
                                            zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (auto m = media_.lock())
        m->Post([stream](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_RemoveStream(stream); });
}
void EndpointStreamObserver::OnStreamChanged(ZumiTransportWebRTC*,
                                             zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (auto m = media_.lock())
        m->Post([stream](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_ChangeStream(stream); });
}

void BridgeWebSocketObserver::onConnected() {
    zumiLog("JitsiWebSocketObserver::onConnected", 2);
    if (auto m = media_.lock())
        m->Post([g = generation_](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_OnWebSocketConnected(g); });
}
void BridgeWebSocketObserver::onClosed(const std::string& reason) {
    zumiLog((ZumiFormat("JitsiWebSocketObserver::onClosed %1% Active: %2%") % reason % active.load()).str(), 2);
    if (!active) return;
    if (auto m = media_.lock())
        m->Post([g = generation_](ConferenceMedia& media, ZumiJitsiMeetService& s) { media.p_OnWebSocketClosed(s, g); });
}
void BridgeWebSocketObserver::onMessage(const std::string& text) {
    if (ZumiRuntimeSettings::Instance().bridgeChannelVerbose) zumiLog("JitsiWebSocketObserver::onMessage " + text, 2);
    if (auto m = media_.lock())
        m->Post([text](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_OnBridgeMessage(text); });
}
void BridgeWebSocketObserver::onError(const std::string& text) {
    zumiLog("JitsiWebSocketObserver::onError " + text, 1);
}

void BridgeDataChannelObserver::OnMessage(const zrtc::DataBuffer& buffer) {
    if (buffer.binary) {
        zumiLog("JitsiDataChannelObserver: Got binary data channel message.", 0);
        return;
    }
    if (auto m = media_.lock())
        m->Post([text = buffer.data](ConferenceMedia& media, ZumiJitsiMeetService&) { media.p_OnBridgeMessage(text); });
}
void BridgeDataChannelObserver::OnDataChannelConnected(const std::string& label) {
    zumiLog("JitsiDataChannelObserver::OnDataChannelConnected: " + label, 2);
    if (auto m = media_.lock())
        m->Post([endpoint = endpoint_, label](ConferenceMedia& media, ZumiJitsiMeetService&) {
            if (media.IsCurrentEndpoint(endpoint) && media.IsBridgeChannel(label)) media.p_OnChannelConnected();
        });
}
void BridgeDataChannelObserver::OnDataChannelDisconnected(const std::string& label) {
    zumiLog("JitsiDataChannelObserver::OnDataChannelDisconnected: " + label, 2);
    if (auto m = media_.lock())
        m->Post([endpoint = endpoint_, label](ConferenceMedia& media, ZumiJitsiMeetService&) {
            if (!media.IsCurrentEndpoint(endpoint))
                zumiLog("[Jitsi Meet] a replaced endpoint's data channel closed", 2);
            else if (media.IsBridgeChannel(label))
                media.p_OnChannelDisconnected();
        });
}

std::shared_ptr<ConferenceMedia>& ConferenceMediaTable() {
    // Never destroyed: a late call of another static's end finds it still there.
    static auto* media = new std::shared_ptr<ConferenceMedia>(std::make_shared<ConferenceMedia>());
    return *media;
}

}  // namespace

void RegisterConferenceMedia() {
    std::shared_ptr<ConferenceMedia> media = ConferenceMediaTable();
    J::ConferenceSessionHandler::Set(media);
    ZumiConferenceMediaHooks hooks;
    std::weak_ptr<ConferenceMedia> weak = media;
    hooks.endpointMade = [weak](ZumiTransportWebRTC* endpoint) {
        if (auto m = weak.lock()) m->EndpointMade(endpoint);
    };
    hooks.endpointGone = [weak](ZumiTransportWebRTC* endpoint) {
        if (auto m = weak.lock()) m->EndpointGone(endpoint);
    };
    hooks.endpointFigures = [weak](Json::Value& figures) {
        if (auto m = weak.lock()) m->EndpointFigures(figures);
    };
    hooks.conferenceReset = [weak] {
        if (auto m = weak.lock()) m->ConferenceReset();
    };
    hooks.participantLeft = [weak](const UID& uid) {
        if (auto m = weak.lock()) m->ParticipantLeft(uid);
    };
    hooks.participantsChanged = [weak] {
        if (auto m = weak.lock()) m->ParticipantsChanged();
    };
    hooks.sendToBridge = [weak](const std::string& text) {
        auto m = weak.lock();
        return m && m->SendToBridge(text);
    };
    hooks.reapplyRemoteDescription = [weak] {
        if (auto m = weak.lock()) m->ReapplyRemoteDescription();
    };
    hooks.broadcastChanged = [weak](bool on) {
        if (auto m = weak.lock()) m->BroadcastChanged(on);
    };
    hooks.localAudioMuteChanged = [weak] {
        if (auto m = weak.lock()) m->p_EnableLocalAudio();
    };
    ZumiConferenceMediaHooks::Set(std::move(hooks));
    media->RegisterBridgeHooks();
}

}  // namespace XMPP
