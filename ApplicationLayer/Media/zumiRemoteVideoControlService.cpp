#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

std::mutex& RemoteControlSeamsLock() {
    static std::mutex lock;
    return lock;
}
std::optional<ZumiRemoteVideoControlService::Seams>& RemoteControlSeamsSlot() {
    static std::optional<ZumiRemoteVideoControlService::Seams> seams;
    return seams;
}

std::string RvcLowerDeviceId(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

ZumiRemoteVideoControlService::Seams ZumiRemoteVideoControlService::DefaultSeams() {
    Seams s;
    s.participantRole = [](const UID& uid) { return ZumiMeetingRoleOf(uid); };
    s.cameraSettings = [] { return GetEffectiveVideoSettings(); };
    s.knownCameras = [] {
        std::set<std::string> ids;
        if (auto devices = ZumiVideoDeviceService::Instance())
            for (const auto& [id, camera] : devices->Cameras()) ids.insert(camera.deviceId.empty() ? id : camera.deviceId);
        return ids;
    };
    s.cameraLabel = [](uint8_t feedId) { return GetAuxCameraDisplayName(feedId); };
    s.setCameraFeedEnabled = [](uint8_t feedId, bool enable) {
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SetAuxCameraFeedEnabled(feedId, enable, 0);
    };
    s.showRemoteCameras = [](const UID& uid, const CameraMap& cameras) {
        CameraState state;
        state.cameras = cameras;
        zumiUI::SetCameraInfo(uid, state);
    };
    s.meetingUsers = [] {
        std::vector<std::pair<UID, int>> users;
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return users;
        const UID me = UID::myself();
        for (const auto& user : meeting->GetMeetingUsers()) {
            if (!user || user->GetUid() == me) continue;
            const std::optional<int> role = ZumiMeetingRoleOf(user->GetUid());
            if (role) users.emplace_back(user->GetUid(), *role);
        }
        return users;
    };
    s.capabilities = [](const UID& uid) {
        auto equipment = ZumiUserEquipmentInterface::Get();
        return equipment ? equipment->GetUserCapabilities(uid) : 0u;
    };
    s.send = [](const zumi::media::proto::MediaMessage& message, const std::vector<UID>& to, bool direct) {
        auto transport = ZumiNetworkManager::GetProtobufTransport();
        if (!transport) return;
        std::vector<ZumiNetUID> ids;
        for (const UID& uid : to) ids.push_back(uid.id());
        transport->SendMessage(kZumiProtobufMedia, message, ids, direct);
    };
    s.reachable = [](const UID& uid) {
        auto transport = ZumiNetworkManager::GetProtobufTransport();
        return transport && transport->HasRoute(uid.id());
    };
    s.nowMs = [] { return zplat::MonotonicMs32(); };
    return s;
}

bool ZumiRemoteVideoControlService::IsAcceptableCameraList(const std::vector<std::pair<uint32_t, std::string>>& cameras) {
    if (cameras.size() > kMaxRemoteCameras) return false;
    auto validUtf8 = [](const std::string& text) {
        size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
            if (n == 0 || i + n > text.size()) return false;
            uint32_t cp = n == 1 ? c : c & (0x7f >> n);
            for (size_t k = 1; k < n; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                if ((b & 0xc0) != 0x80) return false;
                cp = (cp << 6) | (b & 0x3f);
            }
            // Overlong forms, surrogates and values past Unicode's end are not UTF-8.
            if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
                (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += n;
        }
        return true;
    };
    for (const auto& [id, label] : cameras)
        if (id == 0 || id > kZumiMaxCameraFeedId || label.size() > kMaxRemoteCameraLabel || !validUtf8(label))
            return false;
    return true;
}

void ZumiRemoteVideoControlService::SetSeamsForTesting(std::optional<Seams> seams) {
    std::lock_guard g(RemoteControlSeamsLock());
    RemoteControlSeamsSlot() = std::move(seams);
}

ZumiRemoteVideoControlService::ZumiRemoteVideoControlService() {
    {
        std::lock_guard g(RemoteControlSeamsLock());
        seams_ = RemoteControlSeamsSlot() ? *RemoteControlSeamsSlot() : DefaultSeams();
    }
    if (auto meeting = ZumiMeeting::Instance())
        meetingCallbackId_ = meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                if (change.newState != ZumiMeetingTypes::MEETING_ENDED) return;
                if (auto service = Instance()) service->ForgetUser(uid);
            }));
}

namespace {
// The conference tells of participants whose media reaches the bridge: they get our list.
class RvcConferenceObserver : public JitsiMeetObserverInterface {
public:
    void OnJitsiBridgeConnectionChanged(UID uid, bool active) override {
        if (!active) return;
        auto service = ZumiRemoteVideoControlService::Instance();
        if (!service) return;
        service->SendHeldCameraSelects();
        service->SendCameraDeviceInfo(uid);
    }
    void OnJitsiBridgeConnectionStabilized() override {
        auto service = ZumiRemoteVideoControlService::Instance();
        if (!service) return;
        service->SendHeldCameraSelects();
        service->SendCameraDeviceInfo();
    }
};
}  // namespace

void ZumiRemoteVideoControlService::InitObservers() {
    if (!queue_) queue_ = std::make_shared<zmt::dispatch::sequential_queue>("ZumiRemoteVideoControlService");
    if (!conferenceObserver_) {
        conferenceObserver_ = std::make_shared<RvcConferenceObserver>();
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->AddObserver(conferenceObserver_);
    }
    if (!roleCallbackId_)
        if (auto meeting = ZumiMeeting::Instance())
            roleCallbackId_ = meeting->AddAffiliationRoleCallback(
                ZumiMeeting::RoleCallback([](const UID& uid, const affiliationRoleChange_t& change) {
                    if (change.newRole == change.oldRole) return;
                    if (auto service = Instance()) service->SendCameraDeviceInfo(uid);
                }));
    if (feedConnections_.empty())
        if (auto feeds = ZumiVideoFeedService::Instance()) {
            auto again = [] {
                if (auto service = Instance()) service->SendCameraDeviceInfo();
                return true;
            };
            feedConnections_.push_back(feeds->CameraFeedRemoteControlChanged.Connect([again](unsigned char, int) { return again(); }));
            feedConnections_.push_back(feeds->CameraFeedSettingsChanged.Connect([again](unsigned char, int) { return again(); }));
            feedConnections_.push_back(feeds->AuxCameraFeedAdded.Connect([again](unsigned char) { return again(); }));
            feedConnections_.push_back(feeds->CameraFeedDeviceArrived.Connect([again](unsigned char) { return again(); }));
            feedConnections_.push_back(feeds->CameraFeedDeviceRemoved.Connect([again](unsigned char) { return again(); }));
            feedConnections_.push_back(feeds->CameraFeedActivated.Connect([again](unsigned char) { return again(); }));
            feedConnections_.push_back(feeds->CameraFeedDeactivated.Connect([again](unsigned char) { return again(); }));
        }
    // The windows' menus switch a participant's offered camera through this service.
    RemoteParticipantHooks hooks = RemoteParticipantHooks::Get();
    hooks.requestRemoteCamera = [](const UID& user, uint8_t feedId, bool on) {
        if (auto service = Instance()) service->SendCameraRemoteSelect(feedId, on, user);
    };
    hooks.remoteCameraActive = [](const UID& user, uint8_t feedId) {
        const auto manager = ZumiMediaConnectionManager::Instance();
        const auto media = manager ? manager->FindUser(user) : nullptr;
        return media && media->HasFeed(feedId);
    };
    RemoteParticipantHooks::Set(std::move(hooks));
}

void ZumiRemoteVideoControlService::SendList(const std::vector<UID>& to, const CameraMap& cameras) {
    if (to.empty() || !seams_.send) return;
    std::string names;
    for (const UID& uid : to) names += " " + uid.ToString();
    zumiLog((ZumiFormat("ZumiRemoteVideoControlService: %1% camera(s) offered to%2%") % cameras.size() % names).str(), 2);
    zumi::media::proto::MediaMessage message;
    auto* list = message.mutable_camera_list();
    for (const auto& [id, label] : cameras) {
        auto* camera = list->add_cameras();
        camera->set_id(id);
        camera->set_label(label);
    }
    seams_.send(message, to, false);
}

void ZumiRemoteVideoControlService::SendCameraDeviceInfo() {
    if (!queue_) queue_ = std::make_shared<zmt::dispatch::sequential_queue>("ZumiRemoteVideoControlService");
    std::weak_ptr<ZumiRemoteVideoControlService> weak =
        std::static_pointer_cast<ZumiRemoteVideoControlService>(shared_from_this());
    zmt::dispatch::mouth(*queue_, "ZumiRemoteVideoControlService::SendCameraDeviceInfo").submit([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::set<UID> moderators, others;
        if (self->seams_.meetingUsers)
            for (const auto& [uid, role] : self->seams_.meetingUsers()) (role == ZUMI_ROLE_MODERATOR ? moderators : others).insert(uid);
        self->SendList({moderators.begin(), moderators.end()}, self->OfferedCameras(ZUMI_ROLE_MODERATOR));
        self->SendList({others.begin(), others.end()}, self->OfferedCameras(ZUMI_ROLE_PARTICIPANT));
    });
}

void ZumiRemoteVideoControlService::SendCameraDeviceInfo(const UID& uid) {
    if (!queue_) queue_ = std::make_shared<zmt::dispatch::sequential_queue>("ZumiRemoteVideoControlService");
    std::weak_ptr<ZumiRemoteVideoControlService> weak =
        std::static_pointer_cast<ZumiRemoteVideoControlService>(shared_from_this());
    zmt::dispatch::mouth(*queue_, "ZumiRemoteVideoControlService::SendCameraDeviceInfo").submit([weak, uid] {
        auto self = weak.lock();
        if (!self || uid == UID::myself()) return;
        const std::optional<int> role = self->seams_.participantRole ? self->seams_.participantRole(uid) : std::nullopt;
        if (!role) return;
        // Only a client that reads the lists gets one.
        if (!self->seams_.capabilities || !(self->seams_.capabilities(uid) & kZumiCapabilityProtobuf)) return;
        self->SendList({uid}, self->OfferedCameras(*role));
    });
}

void ZumiRemoteVideoControlService::SendCameraRemoteSelect(uint8_t feedId, bool enable, const UID& uid) {
    if (!seams_.send || uid.IsNull()) return;
    // While our bridge channel reconnects nothing reaches the participant: the user's choice
    // waits for the channel instead of being lost.
    if (seams_.reachable && !seams_.reachable(uid)) {
        {
            std::lock_guard g(lock_);
            heldSelects_[{uid, feedId}] = HeldSelect{enable, seams_.nowMs ? seams_.nowMs() : 0u};
        }
        zumiLog((ZumiFormat("ZumiRemoteVideoControlService::SendCameraRemoteSelect: feed %1% %2% of %3% held, no way "
                            "to him now") %
                 int(feedId) % (enable ? "on" : "off") % uid.ToString())
                    .str(),
                1);
        return;
    }
    {
        std::lock_guard g(lock_);
        heldSelects_.erase({uid, feedId});
    }
    SendSelect(feedId, enable, uid);
}

void ZumiRemoteVideoControlService::SendHeldCameraSelects() {
    std::map<std::pair<UID, uint8_t>, HeldSelect> held;
    {
        std::lock_guard g(lock_);
        held.swap(heldSelects_);
    }
    if (held.empty()) return;
    // The ways are asked outside the lock: they take the network's own.
    const uint32_t now = seams_.nowMs ? seams_.nowMs() : 0u;
    std::vector<std::pair<std::pair<UID, uint8_t>, bool>> due;
    for (auto it = held.begin(); it != held.end();) {
        const auto& [key, select] = *it;
        if (now - select.sinceMs > kHeldSelectMs) {
            zumiLog((ZumiFormat("ZumiRemoteVideoControlService: the held switch of feed %1% of %2% is dropped, no way "
                                "to him came within %3% s") %
                     int(key.second) % key.first.ToString() % (kHeldSelectMs / 1000))
                        .str(),
                    1);
            it = held.erase(it);
        } else if (!seams_.reachable || seams_.reachable(key.first)) {
            due.emplace_back(key, select.enable);
            it = held.erase(it);
        } else {
            ++it;
        }
    }
    {
        std::lock_guard g(lock_);
        // A newer request made meanwhile stands over the one held.
        for (auto& [key, select] : held) heldSelects_.try_emplace(key, select);
    }
    for (const auto& [key, enable] : due) SendSelect(key.second, enable, key.first);
}

void ZumiRemoteVideoControlService::SendSelect(uint8_t feedId, bool enable, const UID& uid) {
    zumi::media::proto::MediaMessage message;
    auto* select = message.mutable_camera_select();
    select->set_id(feedId);
    select->set_enabled(enable);
    zumiLog((ZumiFormat("ZumiRemoteVideoControlService::SendCameraRemoteSelect: feed %1% %2% of %3%") % int(feedId) %
             (enable ? "on" : "off") % uid.ToString())
                .str(),
            2);
    seams_.send(message, {uid}, true);
}

void ZumiRemoteVideoControlService::OnStop() {
    if (meetingCallbackId_)
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveMeetingStateCallback(meetingCallbackId_);
    meetingCallbackId_ = 0;
    if (roleCallbackId_)
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveAffiliationRoleCallback(roleCallbackId_);
    roleCallbackId_ = 0;
    feedConnections_.clear();
    if (conferenceObserver_)
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->RemoveObserver(conferenceObserver_.get());
    conferenceObserver_.reset();
    std::lock_guard g(lock_);
    remoteCameras_.clear();
    heldSelects_.clear();
}

void ZumiRemoteVideoControlService::ForgetUser(const UID& uid) {
    std::lock_guard g(lock_);
    remoteCameras_.erase(uid);
    std::erase_if(heldSelects_, [&](const auto& entry) { return entry.first.first == uid; });
}

void ZumiRemoteVideoControlService::OnRemoteCameraList(const UID& uid, const CameraMap& cameras) {
    zumiLog((ZumiFormat("ZumiRemoteVideoControlService: %1% offers %2% camera(s)") % uid.ToString() % cameras.size()).str(), 2);
    {
        std::lock_guard g(lock_);
        remoteCameras_[uid] = cameras;
    }
    if (seams_.showRemoteCameras) seams_.showRemoteCameras(uid, cameras);
}

ZumiRemoteVideoControlService::CameraMap ZumiRemoteVideoControlService::GetRemoteCameras(const UID& uid) {
    std::lock_guard g(lock_);
    auto it = remoteCameras_.find(uid);
    return it == remoteCameras_.end() ? CameraMap() : it->second;
}

ZumiRemoteVideoControlService::CameraMap ZumiRemoteVideoControlService::OfferedCameras(int role) {
    CameraMap offered;
    const VideoDeviceSettingsMap settings = seams_.cameraSettings ? seams_.cameraSettings() : VideoDeviceSettingsMap();
    std::set<std::string> known;
    if (seams_.knownCameras)
        for (const std::string& id : seams_.knownCameras()) known.insert(RvcLowerDeviceId(id));
    for (const auto& [feedId, setting] : settings) {
        if (feedId == 0 || feedId > kZumiMaxCameraFeedId) continue;
        if (!setting.devicePath || setting.devicePath->empty()) continue;
        if (!setting.remotePermission || *setting.remotePermission == DisallowRemote) continue;
        if (*setting.remotePermission == ModeratorsOnly && role != ZUMI_ROLE_MODERATOR) continue;
        if (!known.count(RvcLowerDeviceId(*setting.devicePath))) continue;
        offered[feedId] = seams_.cameraLabel ? seams_.cameraLabel(feedId) : std::string();
    }
    return offered;
}

void ZumiRemoteVideoControlService::OnRemoteCameraSelect(uint8_t feedId, bool enable, const UID& from) {
    const std::optional<int> role = seams_.participantRole ? seams_.participantRole(from) : std::nullopt;
    // Only a participant may switch, and only a camera we offer him as he is now.
    if (!role || !OfferedCameras(*role).count(feedId)) {
        zumiLog((ZumiFormat("ZumiRemoteVideoControlService::OnRemoteCameraSelect: feed %1% not offered to %2%, refused") %
                 int(feedId) % from.ToString())
                    .str(),
                1);
        return;
    }
    zumiLog((ZumiFormat("ZumiRemoteVideoControlService::OnRemoteCameraSelect: feed %1% %2% by %3%") % int(feedId) %
             (enable ? "on" : "off") % from.ToString())
                .str(),
            2);
    if (seams_.setCameraFeedEnabled) seams_.setCameraFeedEnabled(feedId, enable);
}
