#pragma once
// One call peer: the call with one remote resource (a UID with resource), its state machine,
// its 200 ms worker with the time limits, and its client-feature query. All state changes
// run on the mesh's call queue; the public operations post there and return at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"

class ZumiMesh;
struct ZumiPackCliAVData;

class ZumiMeshUser : public ZumiMeshCallTypes, public std::enable_shared_from_this<ZumiMeshUser> {
public:
    ZumiMeshUser(const UID& uid, std::shared_ptr<ZumiMesh> mesh);
    ~ZumiMeshUser();
    ZumiMeshUser(const ZumiMeshUser&) = delete;
    ZumiMeshUser& operator=(const ZumiMeshUser&) = delete;

    const UID& GetUid() const { return m_uid; }
    // The features the peer's client announced, once its feature query has answered; none
    // before.
    std::optional<std::set<std::string>> KnownClientFeatures();

    // Redundant audio (RED) or plain Opus for this call, as the performance sampler decides
    // from the loss the peer reports: the call's link renegotiates its connection with that
    // codec first. The link keeps the choice (and logs a change) once the call negotiated.
    void SetPreferAudioRedCodec(bool prefer);

    // ---- Operations (posted) ----
    // `wanted`, when given, is asked again when the call is placed: what was decided before
    // may have been withdrawn while the call waited its turn.
    void Call(std::function<bool()> wanted = {});
    // A call between two occupants of a room: its signalling goes to the peer's occupant
    // address `remote` and names this side by its own occupant address `own`. Both are kept
    // with the call; a call that is already under way keeps the addresses it has.
    void Call(const UID& remote, const UID& own);
    void AcceptCall();
    void RejectCall();
    void HangUp();
    void CancelCall();
    // The status of the peer's connection changed (the connection observer's entry).
    void OnConnectionStatusChange(int status, int closeReason);
    // The call's signalling: the peer's offer waits for this side (the call rings, or is
    // answered at once when already accepted), and the peer ended the session with a cause.
    void OnSignalledOffer();
    void OnSignalledEnd(CallEndCause_t cause);
    // The peer answered one of the session's actions with an error that says it is not there:
    // a call that has not ended fails with `error` (and is retried).
    void OnSignalledError(CallError_t error);

    // ---- Received call control (on the call queue) ----
    // ids as seen from this side: first the id the peer holds for this side's call, then the
    // peer's own.
    void OnRecvCallStart(ZumiCallId ids, const ZumiPackCliAVData* av, const std::string& roomName);
    void OnRecvCallAccept(ZumiCallId ids, const ZumiPackCliAVData* av);
    void OnRecvCallMiss(uint32_t callId);
    void OnRecvRepairRequest(ZumiCallId ids, const ZumiPackCliAVData* av, const std::string& roomName);
    void OnLostNetworkAccess();
    // The local user was kicked from the meeting's chat room: a call under way ends as kicked
    // (its signalling closed as a normal end).
    void EndAsKicked();

    // ---- Reading (any thread) ----
    CallState_t GetCallState() const { return m_state.load(); }
    int GetDirection() const { return m_direction.load(); }
    // The direction of the call that ended last (1 placed by this side).
    int GetPreviousDirection() const { return m_prevDirection.load(); }
    // When the automatic acceptance of this incoming call began (the call clock); 0: none.
    uint32_t GetAutoAcceptStartMs() const { return m_autoAcceptStartMs.load(); }
    // The cause of the last end and the last error; read them on the call queue.
    CallEndCause_t GetEndCause() const { return m_endCause; }
    CallError_t GetError() const { return m_error; }
    bool IsCallIdle() const;
    bool IsCallAccepted() const;
    uint32_t GetMyCallId() const { return m_myCallId.load(); }
    uint32_t GetRemoteCallId() const { return m_remoteCallId.load(); }
    std::string GetRoomName() const;
    // The address the last call placed from this side was signalled to: the occupant address
    // given to Call, or this peer's own address when none was; and this side's address in that
    // signalling (the null identifier when it is this client's own).
    UID GetCallResourceUid() const;
    UID GetCallOwnResourceUid() const;
    // The peer's call reached this side from its occupant address `remote` in a room, naming
    // this side by `own`: kept as for Call.
    void SetCallResources(const UID& remote, const UID& own);
    std::string GetPreviousRoomName() const;

    // Observers of every transition, called in key order on the call queue with the
    // observer lock held; settled hooks run at the first local acceptance and at every end.
    int AddObserver(std::function<void(const callStateChange_t&)> observer);
    void RemoveObserver(int key);
    int AddSettledHook(std::function<void()> hook);

private:
    friend class ZumiMesh;
    friend class ZumiMeshUserTestAccess;

    // Runs fn on the call queue while this peer lives (after delayMs); dropped once the mesh
    // or its queue is gone. A run of 100 ms or more is logged with its name.
    void Dispatch(std::function<void()> fn, const std::string& name, uint32_t delayMs = 0);

    void p_SetCallState(CallState_t newState);
    void p_Call();
    void p_Accept();
    void p_Connect();
    void p_WorkerTask();
    void p_RetryAfterError();
    // An outgoing call, or an incoming one the user answered, has been trying to connect for
    // longer than it may; the second form also ends it.
    bool p_ConnectTimedOut(uint32_t now) const;
    bool p_EndIfConnectTimedOut(uint32_t now);
    void p_SendCallCancel();
    void p_NotifyCallSettled();
    bool p_QueryCallAcceptance();
    // A new incoming call rings: the local API's client hears of it and, holding a ticket,
    // decides it from a worker of the global queue.
    void p_AskApiClient();
    void p_OnTransportConnected();
    void p_OnConnectionStatusChange(int status, int closeReason);
    void p_OnConnectionLost();
    // The call's connection starts over: its transport is disconnected and connected again
    // and its negotiation forgotten (session, descriptions, waiting source changes).
    void p_ResetWebrtc();
    void p_EndWith(CallEndCause_t cause);
    void p_FixRemoteCallId();
    // A remote end names this side's call: by its exact id, or by 0 while the peer cannot
    // know it yet (no id of the peer's has reached this side).
    bool p_NamesThisCall(uint32_t receiverId) const;
    void p_AnswerEndAgain();
    // The peer's camera byte of a call start or accept, handed to its media user.
    void p_TakePeerCamera(const ZumiPackCliAVData* av);

    // Client features.
    void p_QueryClientFeatures(std::function<void(bool ok, int condition)> callback);
    void p_StartQueryClientFeatures();
    void p_ResetClientFeatures();
    // Reads the peer client's name, version and system once per call, as it comes up.
    void p_QueryClientSoftwareVersion();

    uint32_t Now() const;
    bool IsOwnUid() const;

    const UID m_uid;
    std::weak_ptr<ZumiMesh> m_mesh;

    std::atomic<CallState_t> m_state{CALL_STATE_STARTING};
    CallEndCause_t m_endCause = END_CAUSE_NONE;
    CallError_t m_error = ERROR_NONE;
    uint32_t m_nextMyCallId = 0;
    std::atomic<uint32_t> m_myCallId{0};
    std::atomic<uint32_t> m_remoteCallId{0};
    uint32_t m_requestCallId = 0;
    std::atomic<int> m_direction{0};
    std::atomic<int> m_prevDirection{0};
    std::atomic<bool> m_bAcceptedLocally{false};
    std::atomic<bool> m_bWasEstablished{false};
    uint32_t m_connectStartMs = 0;
    uint32_t m_establishedMs = 0;
    uint32_t m_ringStartMs = 0;
    // Since when an answered incoming call waits for its connection (0: not waiting).
    uint32_t m_answeredWaitMs = 0;
    std::atomic<uint32_t> m_autoAcceptStartMs{0};
    bool m_bErrorRetryPending = false;
    int m_lastConnectionStatus = 0;
    int m_incomingErrorRetries = 0;
    // The one retry without delay of a call to a phone or tablet that was offline (it may be
    // waking to a push) has been used.
    bool m_bImmediateRetryUsed = false;

    mutable std::recursive_mutex m_roomLock;
    std::string m_roomName, m_prevRoomName;
    // The occupant addresses of the call placed last (null: the peer's and this client's own).
    UID m_callResource, m_callOwnResource;

    std::recursive_mutex m_observerLock;
    std::map<int, std::function<void(const callStateChange_t&)>> m_observers;
    int m_nextObserverKey = 0;
    std::recursive_mutex m_settledLock;
    std::map<int, std::function<void()>> m_settledHooks;
    int m_nextSettledKey = 0;

    std::recursive_mutex m_workerLock;
    bool m_bWorkerRunning = false;
    bool m_bWorkerStopRequested = false;

    std::atomic<bool> m_bXmppFeaturesDiscovered{false};
    std::mutex m_featuresLock;
    std::set<std::string> m_features;
    std::vector<std::function<void(bool, int)>> m_pendingFeatureCallbacks;
    bool m_bFeatureQueryInFlight = false;
    uint32_t m_lastFeatureQueryMs = 0;
    // The peer's software version was read during this call (set by the answer's thread).
    std::atomic<bool> m_bSoftwareVersionQueried{false};
};
