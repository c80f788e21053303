#pragma once
// The call mesh on virtual time: its queue is a list of timed tasks the test runs, and its
// environment records every stanza, query and pack the mesh asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Mesh/ZumiPackCli.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"

namespace meshrig {

class VirtualQueue : public ZumiMeshExecutor {
public:
    void Post(std::function<void()> work, uint32_t delayMs, const std::string&) override {
        std::lock_guard g(lock_);
        if (!stopped_) tasks_.emplace(std::make_pair(now_ + delayMs, seq_++), std::move(work));
    }
    void Notify(std::function<void()> work) override { Post(std::move(work), 0, "notify"); }
    void Background(std::function<void()> work) override { Post(std::move(work), 0, "background"); }
    uint32_t NowMs() override { return now_; }
    void Drain() override { RunDue(); }
    void Stop() override {
        std::lock_guard g(lock_);
        stopped_ = true;
        tasks_.clear();
    }

    // Runs every task due within `ms` from now, in time order; the clock ends at now + ms.
    void RunFor(uint32_t ms) {
        const uint64_t end = uint64_t(now_) + ms;
        while (RunFirstDueBy(end)) {
        }
        now_ = uint32_t(end);
    }
    void RunDue() { RunFor(0); }
    // Runs the first task due now, if any: a case steps through the tasks one change makes.
    bool RunOne() { return RunFirstDueBy(now_); }

private:
    // Runs the first task due by `end`, the clock moved to its time; false when there is none.
    bool RunFirstDueBy(uint64_t end) {
        std::function<void()> work;
        {
            std::lock_guard g(lock_);
            if (tasks_.empty() || tasks_.begin()->first.first > end) return false;
            auto it = tasks_.begin();
            now_ = uint32_t(std::max<uint64_t>(now_, it->first.first));
            work = std::move(it->second);
            tasks_.erase(it);
        }
        work();
        return true;
    }

    std::mutex lock_;
    uint32_t now_ = 1000;
    uint64_t seq_ = 0;
    bool stopped_ = false;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> tasks_;
};

struct Sent {
    std::string kind;  // "request", "end", "response", "reject", "features", "presence", "pack", "test responder",
                       // "analytics" (to: the event's name, exclude: its members as key=value, in key order)
    std::string to;
    std::string sessionId;
    int32_t value = 0;  // request id, end reason, reject flag or opcode
    std::string exclude;
};

class FakeEnv : public ZumiMeshEnvironment {
public:
    UID own;
    std::set<UIDBare> contacts;
    std::set<UID> allowed;  // whom the contact-security rule lets call
    std::map<UIDBare, std::vector<Resource>> resources;
    std::map<UID, int> connection, webrtc;
    // The client kinds peers' resources name (255 when none is set here).
    std::map<UID, uint8_t> kinds;
    std::vector<Sent> sent;
    std::vector<std::pair<UID, FeaturesCallback>> featureQueries;
    // When set, feature queries are answered at once with this result.
    bool answerFeatures = true;
    bool featuresOk = true;
    int featuresCondition = 0;
    std::vector<std::pair<UIDBare, int>> dialing;
    std::vector<UID> disconnected;

    UID OwnUid() override { return own; }
    bool IsContact(const UIDBare& user) override { return contacts.count(user) > 0; }
    // Run as the session is asked whether `sender` may call, as its lock would be held then.
    std::function<void(const UID&)> whileCallAllowedAsked;
    bool IsCallAllowedFrom(const UID& sender) override {
        if (whileCallAllowedAsked) whileCallAllowedAsked(sender);
        return allowed.count(sender) > 0;
    }
    bool autoAccept = false;
    bool IsAutoAcceptCaller(const std::string&) override { return autoAccept; }
    std::set<UID> meetingOccupants, conferenceParticipants;
    bool IsMeetingOccupant(const UID& peer) override { return meetingOccupants.count(peer) > 0; }
    bool peerToPeerRoom = false;
    bool InPeerToPeerMeetingRoom() override { return peerToPeerRoom; }
    bool IsConferenceParticipant(const UID& peer) override { return conferenceParticipants.count(peer) > 0; }
    bool inMeeting = true;
    bool IsInMeeting() override { return inMeeting; }
    std::set<UIDBare> inRunningMeeting;  // users the meeting counts as taking part
    bool IsInRunningMeeting(const UIDBare& user) override { return inRunningMeeting.count(user) > 0; }
    std::vector<Resource> Resources(const UIDBare& user) override {
        auto it = resources.find(user);
        return it == resources.end() ? std::vector<Resource>() : it->second;
    }
    void SendCallRequest(const UIDBare& callee, const std::string& sid, int32_t id) override {
        sent.push_back({"request", callee.ToString(), sid, id, ""});
    }
    // Called (once set) as a withdrawal is sent, on the sender's thread: lets a test act at
    // that point of an operation.
    std::function<void()> onRequestEnd;
    void SendCallRequestEnd(const UIDBare& callee, const std::string& sid, int32_t reason, const UID& ex) override {
        sent.push_back({"end", callee.ToString(), sid, reason, ex.IsNull() ? "" : ex.ToString()});
        if (auto hook = std::exchange(onRequestEnd, nullptr)) hook();
    }
    void SendCallResponse(const UID& caller, bool reject, const std::string& sid, int32_t id) override {
        sent.push_back({"response", caller.ToString(), sid, reject ? 1 : 0, std::to_string(id)});
    }
    void SendCallReject(const UID& caller, uint32_t, uint32_t) override {
        sent.push_back({"reject", caller.ToString(), "", 0, ""});
    }
    void RequestTestResponder(const std::string& ownAccount) override {
        sent.push_back({"test responder", ownAccount, "", 0, ""});
    }
    // Presence queries wait for the test to answer them.
    std::vector<std::pair<UIDBare, PresenceCallback>> presenceQueries;
    void QueryPresence(const UIDBare& user, PresenceCallback callback) override {
        sent.push_back({"presence", user.ToString(), "", 0, ""});
        presenceQueries.emplace_back(user, std::move(callback));
    }
    // As the contact list does: the resource is known from now on.
    void RecordResource(const UIDBare& user, const std::string& resource, int status) override {
        sent.push_back({"record", user.ToString(), resource, status, ""});
        resources[user].push_back({resource, status});
    }
    void RequestAccountInfo(const UIDBare& user) override { sent.push_back({"account info", user.ToString(), "", 0, ""}); }
    void SendAnalyticsEvent(const std::string& name, const std::map<std::string, std::string>& extra) override {
        std::string members;
        for (const auto& [key, value] : extra) members += (members.empty() ? "" : " ") + key + "=" + value;
        sent.push_back({"analytics", name, "", 0, members});
    }
    void QueryFeatures(const UID& peer, FeaturesCallback callback) override {
        sent.push_back({"features", peer.ToString(), "", 0, ""});
        if (answerFeatures)
            callback(featuresOk, {"urn:xmpp:jingle:1"}, featuresCondition);
        else
            featureQueries.emplace_back(peer, std::move(callback));
    }
    // Software-version queries wait for the test to answer them.
    std::vector<std::pair<UID, SoftwareCallback>> softwareQueries;
    void QuerySoftwareVersion(const UID& peer, SoftwareCallback callback) override {
        sent.push_back({"software", peer.ToString(), "", 0, ""});
        softwareQueries.emplace_back(peer, std::move(callback));
    }
    void StoreClientSoftware(const UID& peer, const std::string& os, const std::string& name,
                             const std::string& version) override {
        sent.push_back({"store", peer.ToString(), name + " " + version + " " + os, 0, ""});
    }
    int ConnectionStatus(const UID& peer) override { return connection.count(peer) ? connection[peer] : 0; }
    int WebrtcStatus(const UID& peer) override { return webrtc.count(peer) ? webrtc[peer] : 0; }
    uint8_t PeerEquipmentKind(const UID& peer) override { return kinds.count(peer) ? kinds[peer] : 255; }
    void DisconnectUser(const UID& peer) override { disconnected.push_back(peer); }
    // The peer's camera flag as the mesh last set it; absent when it never did.
    std::map<UID, bool> peerCamera;
    void SetPeerHasCamera(const UID& peer, bool hasCamera) override { peerCamera[peer] = hasCamera; }
    bool SendPack(const UID& peer, ZumiPackData& pack) override {
        sent.push_back({"pack", peer.ToString(), "", int(pack.Opcode()), ""});
        return true;
    }
    // The call's link: "open" (value: initiator), "accept", "unlink" (value: end cause), "reset",
    // "audio-red" (value: RED preferred).
    void OpenCallLink(const UID& peer, bool initiator) override {
        sent.push_back({"open", peer.ToString(), "", initiator ? 1 : 0, ""});
    }
    void AcceptCallLink(const UID& peer) override { sent.push_back({"accept", peer.ToString(), "", 0, ""}); }
    void EndCallLink(const UID& peer, int cause) override { sent.push_back({"unlink", peer.ToString(), "", cause, ""}); }
    void ResetCallLink(const UID& peer) override { sent.push_back({"reset", peer.ToString(), "", 0, ""}); }
    void SetCallLinkAudioRed(const UID& peer, bool prefer) override {
        sent.push_back({"audio-red", peer.ToString(), "", prefer ? 1 : 0, ""});
    }
    void FlushCallLinks() override { sent.push_back({"flush", "", "", 0, ""}); }
    void SetDialingStatus(const UIDBare& user, int status) override { dialing.emplace_back(user, status); }
    // Each box as "caption: text flags".
    std::vector<std::string> boxes;
    void ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        boxes.push_back(caption + ": " + text + " " + std::to_string(flags));
    }
    // Each echo time-out reported, by its elapsed milliseconds.
    std::vector<uint32_t> echoTimeouts;
    void EchoConnectTimedOut(uint32_t elapsedMs) override { echoTimeouts.push_back(elapsedMs); }

    size_t Count(const std::string& kind) const {
        return size_t(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.kind == kind; }));
    }
    std::vector<Sent> Of(const std::string& kind) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.kind == kind) out.push_back(s);
        return out;
    }
};

// One change an observer of the mesh heard.
struct Heard {
    UID uid;
    ZumiMeshCallTypes::callStateChange_t change;
};

// Who the tests' calls are between.
struct MeshIds {
    const UID alice{"alice", "zumi.example", "desk"};
    const UID aliceLaptop{"alice", "zumi.example", "laptop"};
    const UID bobDesk{"bob", "zumi.example", "desk"};
    const UID bobPhone{"bob", "zumi.example", "phone"};
    const UID stranger{"mallory", "zumi.example", "desk"};
    const UID occupant{"room1", "conference.zumi.example", "bob"};
    const UIDBare bob{"bob", "zumi.example"};
};

// A running mesh on virtual time, signed in as alice@zumi.example/desk.
struct MeshRig : MeshIds {
    std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
    std::shared_ptr<VirtualQueue> queue = std::make_shared<VirtualQueue>();
    std::shared_ptr<ZumiMesh> mesh;
    std::vector<Heard> heard;

    MeshRig() {
        env->own = alice;
        env->contacts = {bob};
        env->allowed = {bobDesk, bobPhone, aliceLaptop};  // the session also trusts the own account
        ZumiService<ZumiMesh>::StartService(ZumiMeshSetup{env, queue});
        mesh = ZumiService<ZumiMesh>::Instance();
        mesh->AddCallStateObserver("test", [this](const UID& uid, const ZumiMeshCallTypes::callStateChange_t& c) {
            heard.push_back({uid, c});
        });
    }
    ~MeshRig() {
        if (mesh) mesh->StopService();
    }

    ZumiMeshCallTypes::CallState_t State(const UID& uid) {
        auto user = mesh->GetUser(uid);
        return user ? user->GetCallState() : ZumiMeshCallTypes::CALL_STATE_STARTING;
    }
    std::vector<Heard> HeardOf(const UID& uid) const {
        std::vector<Heard> out;
        for (const Heard& h : heard)
            if (h.uid == uid && h.change != ZumiMeshCallTypes::callStateChange_t{}) out.push_back(h);
        return out;
    }
};

// A received call-control pack from `sender`: written by the pack layer, read back as bytes.
inline std::unique_ptr<ZumiMessage> PackMessage(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    const auto bytes = buffer->ToBytes();
    return ZumiMessage::FromPackBytes(nullptr, 0, bytes->data(), bytes->size());
}

}  // namespace meshrig

// Puts a peer into the states a test starts from without the signalling that leads there.
class ZumiMeshUserTestAccess {
public:
    static void Incoming(ZumiMeshUser& user, ZumiMeshCallTypes::CallState_t state, uint32_t remoteId = 0) {
        user.m_direction = 0;
        user.m_myCallId = user.m_nextMyCallId;
        user.m_remoteCallId = remoteId;
        user.p_SetCallState(state);
    }
    static void SetState(ZumiMeshUser& user, ZumiMeshCallTypes::CallState_t state,
                         ZumiMeshCallTypes::CallError_t error = ZumiMeshCallTypes::ERROR_NONE) {
        user.m_error = error;
        user.p_SetCallState(state);
    }
    static void SetRemoteId(ZumiMeshUser& user, uint32_t id) { user.m_remoteCallId = id; }
    // The peer's client features as its answered query gave them.
    static void KnowFeatures(ZumiMeshUser& user, std::set<std::string> features) {
        std::lock_guard g(user.m_featuresLock);
        user.m_features = std::move(features);
        user.m_bXmppFeaturesDiscovered = true;
    }
    // An outgoing call that is connecting, its features known.
    static void Outgoing(ZumiMeshUser& user) {
        user.m_bXmppFeaturesDiscovered = true;
        user.m_direction = 1;
        user.m_myCallId = user.m_nextMyCallId;
        user.p_SetCallState(ZumiMeshCallTypes::CALL_STATE_CONNECTING);
    }
};
