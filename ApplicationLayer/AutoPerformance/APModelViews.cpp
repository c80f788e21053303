/*
 * Carries each performance sample into the model and on to its views, and turns reported audio
 * loss into a choice between redundant and plain audio. The controller stores the sample and then
 * notifies the views on the calling thread, so everything a view does delays the sampler. The
 * audio-loss view is one of them: it gathers its decisions under its own mutex and hands them to
 * the receivers after letting it go. The default receivers look their service up at each call and
 * answer false while there is none.
 */
#include "ApplicationLayer/AutoPerformance/APModelViews.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"

void APModelSystemController::Update(const APSystemSnapshot& snapshot) {
    if (!m_model) return;
    {
        std::lock_guard<std::recursive_mutex> g(m_model->mutex);
        m_model->snapshot = snapshot;
    }
    // The caller's snapshot stays as it is until the views (called here, on this thread) end.
    const APModelChangeSystemUpdate change(snapshot);
    m_model->NotifyViews(&change);
}

APAudioCodecReceivers APAudioCodecReceivers::Defaults() {
    APAudioCodecReceivers r;
    r.meshUser = [](const UID& uid, bool prefer) {
        auto mesh = ZumiService<ZumiMesh>::Instance();
        auto user = mesh ? mesh->GetUser(uid) : nullptr;
        if (!user) return false;
        user->SetPreferAudioRedCodec(prefer);
        return true;
    };
    r.conference = [](bool prefer) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference) return false;
        conference->SetPreferAudioRedCodec(prefer);
        return true;
    };
    return r;
}

APAudioLoss::APAudioLoss(std::function<uint64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

uint64_t APAudioLoss::p_Now() const {
    if (nowMs_) return nowMs_();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(zplat::SteadyNow().time_since_epoch()).count());
}

// Looks up with find rather than operator[], so asking about an unknown user adds no entry to the
// map.
double APAudioLoss::GetAudioLoss(const UID& uid) {
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = lastAudioLoss_.find(uid);
    return it == lastAudioLoss_.end() ? 0.0 : it->second;
}

void APAudioLoss::OnSystemUpdate(const APModelChangeSystemUpdate* change) {
    if (!change) return;
    const APSystemSnapshot& s = change->snapshot;
    std::vector<std::pair<UID, bool>> decisions;
    bool applyConference = false, conferencePrefer = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const uint64_t now = p_Now();
        // The check time moves on even when the sample carries no reported loss, so the next look
        // at the conference is a full period away in either case.
        if (now - conferenceCheckTime_ > kCheckPeriodMs) {
            conferenceCheckTime_ = now;
            if (s.conferenceReportedAudioLoss) {
                const float loss = static_cast<float>(*s.conferenceReportedAudioLoss);
                // Redundant audio is chosen only inside the band, both ends excluded: a loss of
                // 0.2 turns it on, while 0.1 and 0.8 both ask for plain audio.
                conferencePrefer = loss > 0.14f && loss < 0.7f;
                applyConference = true;
            }
        }
        for (const auto& [uid, record] : s.users) {
            lastAudioLoss_[uid] = record.audioLoss;
            // A lastCheck of 0 stands for "never decided". After a decision at 10000 ms, samples
            // up to and including 15000 ms are skipped, and their losses do not enter the window.
            auto found = history_.find(uid);
            // An entry that never decided is looked at with every sample.
            if (found != history_.end() && found->second.lastCheck != 0 &&
                now - found->second.lastCheck <= kCheckPeriodMs)
                continue;
            History& h = history_[uid];
            // A sample without a report empties the window, so "no report" is not mistaken for "no
            // loss" and a decision rests on five reports in a row among the samples looked at.
            if (record.reportedAudioLoss)
                h.window.push_back(*record.reportedAudioLoss);
            else
                h.window.clear();
            // The ring keeps its five values after a decision, so once the period is over a single
            // new report slides the window and decides again. Reports of 0.01, 0.02, 0.09, 0 and 0
            // have 0.09 as their largest, which is above 0.08 and asks for redundant audio.
            if (h.window.size() == 5) {
                const double largest = *std::max_element(h.window.begin(), h.window.end());
                decisions.emplace_back(uid, largest > 0.08);
                h.lastCheck = now;
            }
        }
    }
    // The receivers run with mutex_ released, so a slow service does not hold up GetAudioLoss on
    // other threads.
    const APAudioCodecReceivers receivers = APAudioCodecReceivers::Get();
    for (const auto& [uid, prefer] : decisions) {
        if (receivers.meshUser) {
            receivers.meshUser(uid, prefer);
        } else {
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true)) zumiLog("APAudioLoss: the call's audio codec choice is not in this build", 2);
        }
    }
    if (applyConference) {
        if (receivers.conference) {
            receivers.conference(conferencePrefer);
        } else {
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true))
                zumiLog("APAudioLoss: the conference's audio codec choice is not in this build", 2);
        }
    }
}
