/*
 * Starts and stops the incoming ring and the ring-back tone by reading the meeting's user counts
 * afresh at each notice, so no call state is kept here that could go stale. Meeting-state changes
 * can start or stop either sound; a settled call can only end the ring. While a call still rings,
 * a delayed task on the executor asks for the ring again, and that chain ends by itself once the
 * count is zero.
 */
#include "ApplicationLayer/Mesh/ZumiCallAlertService.h"

#include <chrono>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/ZumiCallUIQueue.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIAlerts.h"

namespace {
constexpr uint32_t kCallAlertRingRecheckMs = 1000;
}

ZumiCallAlertService::ZumiCallAlertService(ZumiCallAlertSetup setup)
    : m_mesh(setup.mesh), m_meeting(setup.meeting), m_executor(std::move(setup.executor)) {
    // The registrations hold the service weakly: a notice after the stop finds nothing.
    std::weak_ptr<ZumiCallAlertService> weak =
        std::static_pointer_cast<ZumiCallAlertService>(shared_from_this());
    // A missing mesh or meeting leaves its id at 0, which OnStop takes as nothing to withdraw.
    if (setup.mesh)
        m_settledObserverId = setup.mesh->AddCallSettledObserver("mesh user call alert", [weak](const UID& uid) {
            if (auto self = weak.lock()) self->OnCallSettled(uid);
        });
    if (setup.meeting)
        m_meetingCallbackId = setup.meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([weak](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                if (auto self = weak.lock()) self->OnMeetingStateChange(uid, change);
            }));
}

ZumiCallAlertService::~ZumiCallAlertService() = default;

void ZumiCallAlertService::OnStop() {
    if (auto mesh = m_mesh.lock(); mesh && m_settledObserverId) mesh->RemoveCallSettledObserver(m_settledObserverId);
    if (auto meeting = m_meeting.lock(); meeting && m_meetingCallbackId)
        meeting->RemoveMeetingStateCallback(m_meetingCallbackId);
    // With the ids back at 0 a second stop withdraws nothing.
    m_settledObserverId = m_meetingCallbackId = 0;
}

ZumiMeetingTypes::MeetingUserCounts ZumiCallAlertService::Counts() {
    auto meeting = m_meeting.lock();
    return meeting ? meeting->GetMeetingUserCounts() : ZumiMeetingTypes::MeetingUserCounts{};
}

// The ring renews itself: a call ringing at 0 ms plays and posts a check for 1000 ms; if
// `connecting` is still 1 then, it plays again and posts for 2000 ms. At 0 the early return posts
// nothing, so the chain ends. It does not silence the ring; p_StopRingIfNeeded does.
void ZumiCallAlertService::p_CheckShouldPlayRing() {
    // `connecting` counts the incoming calls that ring and are not yet accepted.
    if (Counts().connecting == 0) return;
    {
        std::lock_guard g(m_lock);
        // One check is pending at a time: a second call that rings at 400 ms asks for the sound
        // but adds no second chain.
        if (!m_ringCheckScheduled && m_executor) {
            m_ringCheckScheduled = true;
            std::weak_ptr<ZumiCallAlertService> weak =
                std::static_pointer_cast<ZumiCallAlertService>(shared_from_this());
            m_executor->Post(
                [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    {
                        // Cleared before the check below, which would otherwise find a check still
                        // pending and post no further one.
                        std::lock_guard g(self->m_lock);
                        self->m_ringCheckScheduled = false;
                    }
                    self->p_CheckShouldPlayRing();
                },
                kCallAlertRingRecheckMs, "ZumiCallAlertService::p_CheckShouldPlayRing");
        }
    }
    zumiUI::PlayAlert(zumiUI::kAlertIncomingRing, -1);
}

void ZumiCallAlertService::p_PlayRingbackIfNeeded() {
    // `calling` counts the accounts called by outgoing calls that still connect.
    const auto counts = Counts();
    if (counts.running == 0 && counts.calling > 0) zumiUI::PlayAlert(zumiUI::kAlertOutgoingRingback, -1);
}

// The exact opposite of the condition that starts the tone. Of two accounts called, one giving up
// leaves running 0 and calling 1, and the tone goes on; one answering makes running 1 and ends it,
// though the other still connects.
void ZumiCallAlertService::p_StopRingbackIfNeeded() {
    const auto counts = Counts();
    if (counts.running == 0 && counts.calling > 0) return;
    zumiUI::StopAlert(zumiUI::kAlertOutgoingRingback);
}

void ZumiCallAlertService::p_StopRingIfNeeded() {
    // With two calls ringing, the end of one leaves the count at 1 and the ring on.
    if (Counts().connecting == 0) zumiUI::StopAlert(zumiUI::kAlertIncomingRing);
}

void ZumiCallAlertService::OnMeetingStateChange(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change) {
    auto mesh = m_mesh.lock();
    auto peer = mesh ? mesh->GetUser(uid) : nullptr;
    switch (change.newState) {
        case ZumiMeetingTypes::MEETING_CONNECTING:
            if (peer && peer->GetDirection() != 0) p_PlayRingbackIfNeeded();
            break;
        case ZumiMeetingTypes::MEETING_RINGING:
            if (!peer) break;
            if (peer->GetDirection() == 0)
                p_CheckShouldPlayRing();
            else
                p_PlayRingbackIfNeeded();
            break;
        case ZumiMeetingTypes::MEETING_RUNNING:
        case ZumiMeetingTypes::MEETING_ERROR:
        case ZumiMeetingTypes::MEETING_ENDED:
            // No peer is needed to stop: the counts decide, so this works for a user the mesh does
            // not know.
            p_StopRingbackIfNeeded();
            p_StopRingIfNeeded();
            break;
        default: break;
    }
}

void ZumiCallAlertService::OnCallSettled(const UID&) { p_StopRingIfNeeded(); }

void ZumiStartCallAlertService() {
    zumiUI::AlertConditions conditions;
    conditions.inMeeting = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->GetMeetingUserCounts().running != 0;
    };
    conditions.muteAlertsInCall = [] {
        ZumiConfigUser& config = ZumiConfigUser::Instance();
        std::lock_guard g(config.lock);
        return config.muteAlertsInCall;
    };
    conditions.classicRingtone = [] {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        return config.classicRingtone;
    };
    conditions.ringOnDefaultDevice = [] {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        return config.audioRingOnDefaultDevice;
    };
    conditions.nowMs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    // Set before the service starts, so that its first alert already finds them.
    zumiUI::AlertConditions::Set(std::move(conditions));
    ZumiService<ZumiCallAlertService>::StartService(ZumiCallAlertSetup{
        ZumiService<ZumiMesh>::Instance(), ZumiService<ZumiMeeting>::Instance(),
        MakeCallUIQueue(zmt::dispatch::global_sequential_queue(), false)});
}
