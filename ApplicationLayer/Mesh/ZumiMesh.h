#pragma once
// The service behind one-to-one calls: one call peer per remote resource, the outgoing call
// requests that announce a call to every resource of the callee, the answers to requests
// from others, the call-control packs from the network, and the observers of call states.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/Mesh/ZumiMeshEnvironment.h"
#include "ApplicationLayer/Mesh/ZumiMeshInterface.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiService.h"

class ZumiMeshUser;
class ZumiMessage;
struct ZumiPackCliAVData;

// What the mesh is started with; empty members take the program's own (the environment
// registered by the XMPP side, the queue "zumi_call_service").
struct ZumiMeshSetup {
    std::shared_ptr<ZumiMeshEnvironment> environment;
    std::shared_ptr<ZumiMeshExecutor> executor;
};

class ZumiMesh : public ZumiService<ZumiMesh>,
                 public ZumiMeshCallTypes,
                 public ZumiMeshInterface,
                 public ZumiMeshCallSignals {
    friend class ZumiService<ZumiMesh>;

public:
    ~ZumiMesh() override;

    // ---- Peers ----
    std::shared_ptr<ZumiMeshUser> GetUser(const UID& uid);
    std::shared_ptr<ZumiMeshUser> CreateUser(const UID& uid);
    std::map<UID, std::shared_ptr<ZumiMeshUser>> GetUsers();
    void ClearUsers();

    // ---- Placing calls ----
    // The call decision; runs on the caller's thread. Returns 0. A clinic visit's page names
    // the visit it calls for, so the clinic takes that visit rather than the member's first.
    int CallUser(const UID& uid, const std::string& visitId = std::string());
    void CallResource(const UID& resource);
    void StopCall(const UIDBare& user);
    void HangUpUser(const UIDBare& user);
    void HangUpAll();
    void HangUp(const UID& uid);

    // ---- Received (any thread; the work runs on the call queue) ----
    void OnRecvCallRequest(const XMPPCallRequest_t& request) override;
    void OnRecvCallResponse(const ZumiCallResponseRecord& response) override;
    void OnRecvXMPPCallRequestLegacy(const XMPPCallRequestLegacy_t& request) override;
    // ids as on the wire: first the sender's call id, then the receiver's.
    void RemoteHangup(const UID& uid, const ZumiCallId& ids);
    void RemoteCancel(const UID& uid, const ZumiCallId& ids) override;
    void CallReject(const UID& uid, const ZumiCallId& ids);
    // The callee's answer (its session-accept) of a call this side placed to `resource`. The
    // first of the user's clients to answer takes the call: the request ends and the others
    // are cancelled at once, before any of them connects. Another client answering after it
    // gets false: its answer is not taken and its call is cancelled. Any thread.
    bool OnCallAnswered(const UID& resource);
    void Process(ZumiMessage* message) override;
    // The pack of one message from `sender` (the remote user of the connection it came on).
    void ProcessPack(const ZumiMessage& message, const UID& sender);
    std::optional<int> GetUserCallState(const UID& uid) override;
    void LostNetworkAccess() override;
    // Every call under way with another resource starts its connection over (its old
    // session's signalling went with the old stream); ended calls and the own id are left.
    void OnXmppNewStream() override;
    void EndAllCalls() override;

    // ---- Observers ----
    // callStateChange_t (the peer's record, copied unchanged) comes with ZumiMeshCallTypes.
    using CallStateObserver = std::function<void(const UID&, const callStateChange_t&)>;
    using SettledObserver = std::function<void(const UID&)>;
    int AddCallStateObserver(const std::string& name, CallStateObserver observer);
    void RemoveCallStateObserver(int id);
    int AddCallSettledObserver(const std::string& name, SettledObserver observer);
    void RemoveCallSettledObserver(int id);

    // The sender rule of everything that can start, answer or end a call: never the user's
    // own account, and only whom the contact-security rule for calls lets in.
    bool IsAllowedCaller(const UID& sender);

    std::shared_ptr<ZumiMeshEnvironment> Env() const;
    ZumiMeshExecutor& Exec() const { return *executor_; }

protected:
    void OnStop() override;

private:
    explicit ZumiMesh(ZumiMeshSetup setup);

    struct CallRequestRecord {
        std::string sessionId;
        int32_t requestId = 1;
        uint32_t startMs = 0;
        bool repeatPending = false;  // one repetition is queued: a second press starts no second chain
    };

    void Post(std::function<void()> work, const std::string& name, uint32_t delayMs = 0);
    std::shared_ptr<ZumiMesh> Self();
    void p_ResolveAndCallUserResources(const UIDBare& user);
    void p_CallKnownResources(const UIDBare& user);
    // A resource called for the user's open call request: placed only while the request is
    // still open when its turn comes (the user may have refused it, or answered elsewhere).
    // Every way a resource of the user comes up (the known ones, a presence answer, a call
    // response) goes through here, so the rule of who is rung holds for all of them. False
    // when the resource is not called.
    bool p_CallRequestedResource(const UID& resource);
    bool p_PlaceCall(const UID& resource, bool requested);
    bool p_HasCallRequest(const UIDBare& user);
    void p_OnPresence(const UIDBare& user, const std::string& resource, int status);
    void p_EndCallRequest(const UIDBare& user, int32_t reason, const UID& exclude);
    void p_StopCall(const UIDBare& user, int32_t reason, const UID& exclude);
    // Cancels the calls of the user's other resources while `resource` still holds the call
    // (established, or answered first and still under way).
    void HangUpOtherResources(const UID& resource);
    // The resource of the user that already holds the call (established, or with
    // `establishedOnly` false still under way after answering first); none: `resource` takes it.
    UID p_ClaimCall(const UID& resource, bool establishedOnly);
    void p_LogLateAnswer(const UID& resource, const UID& first);
    void CallPreCheck(const UID& resource);
    void p_OnUserCallStateChange(const UID& resource, const callStateChange_t& change);
    // Ends the peer's call with `cause` when it is active and `matches`; without a peer, drops
    // the user's connection.
    void p_RemoteEnd(const UID& uid, const char* name, std::function<bool(ZumiMeshUser&)> matches,
                     CallEndCause_t cause);
    void p_HandlePack(uint16_t opcode, const UID& sender, ZumiCallId local, const ZumiPackCliAVData& av,
                      const std::string& roomName);

    std::shared_ptr<ZumiMeshEnvironment> environment_;
    std::shared_ptr<ZumiMeshExecutor> executor_;

    std::recursive_mutex usersLock_;
    std::map<UID, std::shared_ptr<ZumiMeshUser>> users_;
    std::map<UID, int> userObserverIds_;

    // Observers by id (counting from 1) with their names; called in id order from a copy,
    // with the table's lock held, so a callback may add or remove observers of its table.
    template <class Callback>
    struct ObserverTable {
        std::recursive_mutex lock;
        std::map<int, std::pair<Callback, std::string>> entries;
        int nextId = 1;
        int Add(const std::string& name, Callback callback) {
            std::lock_guard g(lock);
            entries.emplace(nextId, std::make_pair(std::move(callback), name));
            return nextId++;
        }
        void Remove(int id) {
            std::lock_guard g(lock);
            entries.erase(id);
        }
        template <class... Args>
        void CallAll(const Args&... args) {
            std::lock_guard g(lock);
            const auto copy = entries;
            for (const auto& [id, entry] : copy) entry.first(args...);
        }
    };
    ObserverTable<CallStateObserver> callStateObservers_;
    ObserverTable<SettledObserver> settledObservers_;

    std::recursive_mutex callRequestLock_;
    std::unordered_map<UIDBare, CallRequestRecord> callRequests_;
    std::unordered_set<UIDBare> resolving_;
    // The resource whose call came up first, per user, while that call lasts.
    std::unordered_map<UIDBare, UID> answeredBy_;
};

// The start row of the service table: starts the mesh on the program's queue and
// environment and fills the call hook slots.
void ZumiStartMesh();
