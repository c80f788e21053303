#include "ApplicationLayer/Mesh/ZumiCallTargets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// A dial-out waits this long for the moderator role; a later role is no longer taken for it.
constexpr std::chrono::seconds kDialOutWait{3};

// Everything a dial-out needs but the meeting itself: an ordinary meeting, the user moderates
// its conference, and dial-out is allowed.
bool MayDialOut(ZumiMeeting& meeting) {
    if (meeting.GetMeetingMode() != 0 || ZumiRuntimeSettings::Instance().disableDialOut) return false;
    const auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    return conference && conference->IsUserModerator(UID::myself());
}

}  // namespace

std::vector<ZumiCallTarget> SplitCallTargets(const std::string& targets) {
    std::vector<ZumiCallTarget> out;
    size_t start = 0;
    while (start <= targets.size()) {
        const size_t end = std::min(targets.find('&', start), targets.size());
        const std::string entry = targets.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry.size() >= 128) continue;
        if (entry.rfind("tel:", 0) == 0)
            out.push_back({true, entry.substr(4)});
        else
            out.push_back({false, entry});
    }
    return out;
}

void CallTargets(const std::string& targets) {
    for (const ZumiCallTarget& target : SplitCallTargets(targets)) {
        if (target.phone) {
            DialOutFromCommand(target.name);
            continue;
        }
        if (const auto mesh = ZumiMesh::Instance()) mesh->CallUser(UID(target.name, GetDefaultUserDomain()));
    }
}

void DialOutFromCommand(const std::string& number) {
    const auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) {
        zumiLog("DialOutFromCommand: no meeting service, the number is not dialled", 1);
        return;
    }
    if (meeting->IsInMeeting() && MayDialOut(*meeting)) {
        meeting->DialOut(number);
        return;
    }
    zumiLog((ZumiFormat("The request to dial out phone number %1% is postponed until getting moderator role") % number)
                .str(),
            2);
    // Taken by whichever comes first, the role or the end of the wait.
    struct Waiting {
        std::atomic<bool> done{false};
        std::atomic<int> observer{0};
    };
    auto waiting = std::make_shared<Waiting>();
    const std::weak_ptr<ZumiMeeting> weak = meeting;
    waiting->observer = meeting->AddAffiliationRoleCallback(
        ZumiMeeting::RoleCallback([weak, waiting, number](const UID& user, const affiliationRoleChange_t&) {
            const auto m = weak.lock();
            if (!m || waiting->done || !user.IsSameUser(UID::myself()) || !MayDialOut(*m)) return;
            if (waiting->done.exchange(true)) return;
            m->DialOut(number);
            // Not from within the meeting's own call of its observers.
            zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "DialOutFromCommand")
                .submit([weak, waiting] {
                    if (const auto meeting = weak.lock()) meeting->RemoveAffiliationRoleCallback(waiting->observer);
                });
        }));
    if (!meeting->IsInMeeting()) meeting->StartMeeting();
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "DialOutFromCommand")
        .after(kDialOutWait)
        .submit([weak, waiting, number] {
            if (!waiting->done.exchange(true))
                zumiLog((ZumiFormat("Dismissing dialing out phone number %1% because more than 3 seconds has passed "
                                    "since the request") %
                         number)
                            .str(),
                        2);
            // Also after a dial: a role that came before the observer's id was known left it in place.
            if (const auto m = weak.lock()) m->RemoveAffiliationRoleCallback(waiting->observer);
        });
}
