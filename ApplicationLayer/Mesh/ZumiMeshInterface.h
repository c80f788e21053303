#pragma once
// The call mesh as the network manager reaches it; the mesh registers itself in the slot.
#include <optional>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"

class ZumiMessage;

constexpr int CALL_STATE_ENDED = 5;

class ZumiMeshInterface : public ZumiHookSlot<ZumiMeshInterface> {
public:
    virtual ~ZumiMeshInterface() = default;
    // A received call-control message; takes ownership.
    virtual void Process(ZumiMessage* message) = 0;
    // The call state of the mesh user of uid; none when the mesh knows no such user.
    virtual std::optional<int> GetUserCallState(const UID& uid) = 0;
    // Posts the ending of the calls that lost the network on the mesh's queue.
    virtual void LostNetworkAccess() = 0;
    // Sign-out and shutdown: every call request withdrawn, every call hung up, no peer kept.
    // Returns once the hang-ups are with the session (bounded), so that the session, stopped
    // next, still sends them.
    virtual void EndAllCalls() {}
};
