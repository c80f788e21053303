#pragma once
// The client's copy of the conference's breakout-room layout: the rooms with their
// participants, as the server's breakout-rooms component announces them, or, while it says
// nothing, one main room built from the conference's own participants. Observers get the
// least series of additions, removals and updates that turns the old layout into the new.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Meeting/BreakoutRoomsUpdate.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

class BreakoutRoomsObserverInterface {
public:
    virtual ~BreakoutRoomsObserverInterface() = default;
    virtual void OnAddRoom(const std::string& roomJid, const std::string& name, bool isMainRoom) = 0;
    virtual void OnRemoveRoom(const std::string& roomJid) = 0;
    virtual void OnAddParticipantToRoom(const std::string& participantJid, const std::string& displayName,
                                        const BreakoutRoomsParticipantInfo_t& participant, const std::string& role,
                                        const std::string& roomJid) = 0;
    virtual void OnRemoveParticipantFromRoom(const std::string& participantJid, const std::string& roomJid) = 0;
    virtual void OnUpdateParticipant(const std::string& participantJid, const std::string& displayName,
                                     const BreakoutRoomsParticipantInfo_t& participant, const std::string& role,
                                     const std::string& roomJid) = 0;
    virtual void OnClearEverything() = 0;
};

class ZumiBreakoutRooms;

// Follows the conference's participants for the locally built main room.
class ZumiMeetingUserActivityObserver : public JitsiMeetObserverInterface {
public:
    explicit ZumiMeetingUserActivityObserver(ZumiBreakoutRooms* service) : service_(service) {}
    void OnUserJoin(const std::unordered_set<UIDBase>& users) override;
    void OnUserLeft(const UID& uid) override;
    void OnUserAffiliationRoleChanged(const UID& uid, int32_t newAffiliation, int32_t oldAffiliation, int32_t newRole,
                                      int32_t oldRole, const std::string& text) override;
    void OnUserDisplayNickChanged(const UID& uid, const std::string& nick) override;
    void Detach() { service_ = nullptr; }

private:
    ZumiBreakoutRooms* service_;
};

class ZumiBreakoutRooms : public ZumiService<ZumiBreakoutRooms> {
    friend class ZumiService<ZumiBreakoutRooms>;

public:
    ~ZumiBreakoutRooms() override;

    // Run each time the server's components list the breakout-rooms host.
    void Init();

    void AddObserver(const std::shared_ptr<BreakoutRoomsObserverInterface>& observer);
    void RemoveObserver(const BreakoutRoomsObserverInterface* observer);
    void p_GetInitialBreakoutRoomsUpdate(const std::shared_ptr<BreakoutRoomsObserverInterface>& observer);

    // One layout from the component; ignored unless it lists the conference room joined now.
    void UpdateBreakoutRoomsState(const BreakoutRoomsMap& rooms);
    void Reset();
    void SetMoving(bool moving);

    std::string GetMainRoomJid();
    std::string GetRoomName(const std::string& roomJid);
    std::vector<std::string> GetRoomParticipants(const std::string& roomJid);
    bool HasRoom(const std::string& roomJid);
    bool IsUserModerator(const std::string& jid);
    bool IsMoving();
    bool HasBreakoutStateReceived();
    bool HasBreakoutRoomsState() { return HasBreakoutStateReceived(); }
    int GetParticipantCount();
    // Reserves the next room number at once.
    std::string GetNextRoomName();

    // The conference's participant events.
    void p_OnUserJoin(const UID& uid);
    void p_OnUserLeft(const UID& uid);
    void p_OnUserRoleChanged(const UID& uid, int32_t newRole);
    void p_OnUserDisplayNickChanged(const UID& uid, const std::string& name);

    // The entries of the XMPP side that this service answers.
    void RegisterMeetingHooks();

    // The number that follows "<prefix> #" in a room name; none without the pattern or digits.
    static std::optional<int> RoomNumberIn(const std::string& name, const std::string& prefix);

protected:
    void OnStop() override;

private:
    ZumiBreakoutRooms();

    std::vector<std::shared_ptr<BreakoutRoomsObserverInterface>> p_LiveObservers();
    void p_SendAddRoom(const std::string& jid, const std::string& name, bool isMainRoom);
    void p_SendRemoveRoom(const std::string& jid);
    void p_SendAddParticipantToRoom(const std::string& participantJid, const std::string& displayName,
                                    const BreakoutRoomsParticipantInfo_t& record, const std::string& role,
                                    const std::string& roomJid);
    void p_SendRemoveParticipantFromRoom(const std::string& participantJid, const std::string& roomJid);
    void p_SendUpdateParticipant(const std::string& participantJid, const std::string& displayName,
                                 const BreakoutRoomsParticipantInfo_t& record, const std::string& role,
                                 const std::string& roomJid);
    void p_SendClearEverything();
    std::shared_ptr<BreakoutRoomsRoomInfo_t> p_OnlyLocalMainRoom();

    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    BreakoutRoomsMap rooms_;
    std::shared_ptr<ZumiMeetingUserActivityObserver> conferenceObserver_;
    std::vector<std::weak_ptr<BreakoutRoomsObserverInterface>> observers_;
    std::string roomNamePrefix_;
    std::recursive_mutex roomsLock_;
    std::recursive_mutex observersLock_;
    std::set<int> usedRoomNumbers_;
    bool moving_ = false;
    bool breakoutStateReceived_ = false;
    int participantCount_ = 0;
    bool hooksRegistered_ = false;
    int observerRegistrations_ = 0;
};

// The start row.
void ZumiStartBreakoutRooms();
