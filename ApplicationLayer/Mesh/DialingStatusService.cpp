#include "ApplicationLayer/Mesh/DialingStatusService.h"

#include <algorithm>

#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "UIAbstraction/zumiUICalls.h"

std::string CallUIContactName(const std::string& account) {
    const auto name = ZumiCallUINames::Get().contactName;
    return name ? name(account) : account;
}

DialingStatusService::DialingStatusService(DialingStatusSetup setup)
    : m_mesh(setup.mesh), m_meeting(setup.meeting), m_setup(std::move(setup)) {
    m_setup.mesh.reset();
    m_setup.meeting.reset();
    if (!m_setup.display) m_setup.display = zumiUI::DialingStatus;
}

DialingStatusService::~DialingStatusService() = default;

std::string DialingStatusService::AccountKey(const std::string& account) {
    std::string key = account;
    for (char& c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
    }
    return key;
}

void DialingStatusService::InitObservers() {
    if (m_meetingCallbackId != 0 || !Meeting()) return;
    std::weak_ptr<DialingStatusService> weak = std::static_pointer_cast<DialingStatusService>(shared_from_this());
    m_meetingCallbackId = Meeting()->AddMeetingStateCallback(
        ZumiMeeting::StateCallback([weak](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
            if (auto self = weak.lock()) self->OnMeetingStateChange(uid, change);
        }));
}

void DialingStatusService::OnStop() {
    if (Meeting() && m_meetingCallbackId) Meeting()->RemoveMeetingStateCallback(m_meetingCallbackId);
    m_meetingCallbackId = 0;
}

void DialingStatusService::StartDialing(const UIDBase& user) {
    const std::string key = AccountKey(user.account_name());
    std::lock_guard g(m_lock);
    p_RemoveResourcesOf(key);
    m_accountStatus.erase(key);
    m_answered.erase(key);
}

void DialingStatusService::p_RemoveResourcesOf(const std::string& key) {
    std::erase_if(m_resourceStatus, [&](const auto& entry) { return AccountKey(entry.first.account_name()) == key; });
}

EDialingStatus DialingStatusService::p_RecomputeAccount(const std::string& key) {
    EDialingStatus code = DIALING_STATUS_NONE;
    for (const auto& [uid, status] : m_resourceStatus)
        if (AccountKey(uid.account_name()) == key) code = std::max(code, status);
    m_accountStatus[key] = code;
    return code;
}

void DialingStatusService::SetDialingStatus(const UID& resource, EDialingStatus code) {
    std::lock_guard g(m_lock);
    if (code == DIALING_STATUS_CONNECTING && m_answered.count(AccountKey(resource.account_name()))) return;
    auto it = std::lower_bound(m_resourceStatus.begin(), m_resourceStatus.end(), resource.id(),
                               [](const auto& entry, uint64_t id) { return entry.first.id() < id; });
    if (it != m_resourceStatus.end() && it->first.id() == resource.id())
        it->second = code;
    else
        m_resourceStatus.insert(it, {resource, code});
    const std::string key = AccountKey(resource.account_name());
    DisplayDialingStatus(key, p_RecomputeAccount(key));
}

void DialingStatusService::SetDialingStatus(const std::string& account, EDialingStatus code) {
    const std::string key = AccountKey(account);
    std::lock_guard g(m_lock);
    if (code == DIALING_STATUS_CONNECTING && m_answered.count(key)) return;
    auto it = m_accountStatus.find(key);
    const EDialingStatus old = it == m_accountStatus.end() ? DIALING_STATUS_NONE : it->second;
    if (old == code) return;
    m_accountStatus[key] = code;
    DisplayDialingStatus(key, code);
}

void DialingStatusService::Reset() {
    std::lock_guard g(m_lock);
    for (const auto& [account, code] : m_accountStatus) m_setup.display(account, DIALING_STATUS_DONE, "", "");
    m_accountStatus.clear();
    m_resourceStatus.clear();
    m_answered.clear();
}

void DialingStatusService::DisplayDialingStatus(const std::string& account, EDialingStatus code) {
    auto hasWindow = m_setup.hasVideoWindow;
    auto show = m_setup.display;
    auto task = [account, code, hasWindow, show] {
        const bool windowThere = hasWindow ? hasWindow(account) : [&] {
            auto windows = ZumiVideoWindowService::Instance();
            return windows && windows->FindMainWindowByAccount(account) >= 0;
        }();
        if (code != DIALING_STATUS_DONE && windowThere) {
            // The callee's video window is there: it takes the row's place.
            show(account, DIALING_STATUS_DONE, CallUIContactName(account), "");
            return;
        }
        const std::string name = CallUIContactName(account);
        switch (code) {
            case DIALING_STATUS_NONE:
            case DIALING_STATUS_DONE: show(account, DIALING_STATUS_DONE, name, ""); break;
            case DIALING_STATUS_OFFLINE:
                show(account, code, name, tr("Offline", "[connection_user_is_offline] User is offline."));
                break;
            case DIALING_STATUS_DID_NOT_ANSWER:
                show(account, code, name, tr("Unable to take your call", "[didntAnswer] Dialing status"));
                break;
            case DIALING_STATUS_CONNECTING:
                show(account, code, name, tr("Connecting...", "[connecting] Connecting Message"));
                break;
            default: break;  // no row changes for a code outside the table
        }
    };
    if (m_setup.dispatch) {
        m_setup.dispatch(std::move(task));
    } else if (auto ui = ZumiMeetingUserUIService::Instance()) {
        ui->Dispatch(std::move(task));
    }
}

void DialingStatusService::OnMeetingStateChange(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change) {
    switch (change.newState) {
        case ZumiMeetingTypes::MEETING_CONNECTING: {
            auto peer = Mesh() ? Mesh()->GetUser(uid) : nullptr;
            if (!peer || peer->GetDirection() == 1) SetDialingStatus(uid, DIALING_STATUS_CONNECTING);
            break;
        }
        case ZumiMeetingTypes::MEETING_RINGING: SetDialingStatus(uid, DIALING_STATUS_CONNECTING); break;
        case ZumiMeetingTypes::MEETING_RUNNING: {
            // The callee answered: the row goes. The same key form as everywhere else, so a
            // resource stored under another spelling of the account goes too.
            const std::string key = AccountKey(uid.account_name());
            std::lock_guard g(m_lock);
            p_RemoveResourcesOf(key);
            DisplayDialingStatus(key, DIALING_STATUS_DONE);
            m_accountStatus.erase(key);
            m_answered.insert(key);
            break;
        }
        case ZumiMeetingTypes::MEETING_ERROR:
            if (change.detail == ZumiMeshCallTypes::ERROR_USER_OFFLINE ||
                change.detail == ZumiMeshCallTypes::ERROR_QUERY_XMPP_FEATURES_FAILED)
                SetDialingStatus(uid, DIALING_STATUS_OFFLINE);
            else
                SetDialingStatus(uid, DIALING_STATUS_DID_NOT_ANSWER);
            break;
        case ZumiMeetingTypes::MEETING_ENDED: {
            if (change.reason == ZumiMeetingTypes::LEFT_REMOTE_REJECT ||
                change.reason == ZumiMeetingTypes::LEFT_REMOTE_MISSED) {
                SetDialingStatus(uid, DIALING_STATUS_DID_NOT_ANSWER);
                break;
            }
            std::lock_guard g(m_lock);
            std::erase_if(m_resourceStatus, [&](const auto& entry) { return entry.first.id() == uid.id(); });
            const std::string key = AccountKey(uid.account_name());
            DisplayDialingStatus(key, p_RecomputeAccount(key));
            break;
        }
        default: break;
    }
}

void ZumiStartDialingStatusService() {
    ZumiService<DialingStatusService>::StartService(
        DialingStatusSetup{ZumiService<ZumiMesh>::Instance(), ZumiService<ZumiMeeting>::Instance(), {}, {}, {}});
}
