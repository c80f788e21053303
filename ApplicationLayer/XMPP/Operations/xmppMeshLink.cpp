#include "ApplicationLayer/XMPP/Operations/xmppMeshLink.h"

#include <gloox/error.h>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/XMPP/Operations/xmppAddressBookLink.h"
#include "ApplicationLayer/AddressBook/CAutoAcceptService.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiCallTesterService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshEnvironment.h"
#include "ApplicationLayer/Mesh/ZumiTestCall.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/Operations/xmppMeshJingle.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/ZodeZU.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiTransportInterface.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace XMPP {
namespace {

class MeshLink : public ZumiMeshEnvironment {
public:
    UID OwnUid() override { return UID::myself(); }

    bool IsContact(const UIDBare& user) override {
        auto model = CAddressBookModel::Instance();
        return model && !user.IsNull() && model->IsContact(user.account_name(), user.server(), true);
    }

    bool IsCallAllowedFrom(const UID& sender) override {
        const auto processor = CurrentProcessor();
        const auto session = processor ? processor->Session() : nullptr;
        const auto jid = sender.jid();
        return session && jid && *jid && session->IsCallAllowed(*jid);
    }

    bool IsAutoAcceptCaller(const std::string& accountName) override {
        ZumiAutoAcceptInputs in;
        {
            ZumiConfigUser& user = ZumiConfigUser::Instance();
            std::lock_guard<std::recursive_mutex> g(user.lock);
            in.userSwitchOn = user.autoAccept;
            in.acceptAll = user.autoAcceptAll;
        }
        in.webAccepts = [accountName] { return webapi::auto_accept_call(accountName); };
        const UID own = UID::myself();
        in.isContact = !own.IsNull() && IsContact(UIDBare(accountName, own.server()));
        in.listed = [accountName] {
            auto service = CAutoAcceptService::Instance();
            return service && service->IsAutoAccept(accountName);
        };
        return ZumiIsAutoAcceptCaller(accountName, in);
    }

    bool ContactsKnown() override {
        const auto model = CAddressBookModel::Instance();
        return model && model->RosterApplied();
    }

    bool IsMeetingOccupant(const UID& peer) override {
        auto chat = ZumiService<ZumiMeetingChat>::Instance();
        return chat && !peer.IsNull() && chat->GetUserRole(peer) != ZUMI_ROLE_INVALID;
    }

    bool InPeerToPeerMeetingRoom() override {
        auto chat = ZumiService<ZumiMeetingChat>::Instance();
        return chat && chat->IsPeerToPeerRoom();
    }

    bool IsConferenceParticipant(const UID& peer) override {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && !peer.IsNull() && conference->HasUser(peer);
    }

    bool IsInMeeting() override {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->IsInMeetingNow();
    }

    bool IsInRunningMeeting(const UIDBare& user) override {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting || user.IsNull() || !user.jid()) return false;
        const auto found = meeting->FindMeetingUserByAccount(user.account_name());
        return found && found->GetState() == ZumiMeetingTypes::MEETING_RUNNING;
    }

    bool TakesAsTestCall(const UID& peer) override {
        auto tester = CallTesterService::Instance();
        return tester && tester->OnIncomingCall(peer);
    }

    std::vector<Resource> Resources(const UIDBare& user) override {
        std::vector<Resource> out;
        auto model = CAddressBookModel::Instance();
        if (!model || user.IsNull()) return out;
        std::vector<std::string> names;
        model->GetResources(names, user.account_name(), user.server(), false);
        for (const std::string& name : names)
            out.push_back({name, int(model->GetStatus(user.account_name(), user.server(), name))});
        return out;
    }

    void SendCallRequest(const UIDBare& callee, const std::string& sessionId, int32_t requestId) override {
        if (const auto processor = CurrentProcessor()) processor->SendCallRequest(callee, sessionId, requestId);
    }
    void RequestTestResponder(const std::string& ownAccount) override {
        if (const auto processor = CurrentProcessor()) processor->SendTestResponderRequest(ownAccount);
    }
    void SendCallRequestEnd(const UIDBare& callee, const std::string& sessionId, int32_t reason,
                            const UID& exclude) override {
        if (const auto processor = CurrentProcessor())
            processor->SendCallRequestEnd(callee, sessionId, reason, exclude);
    }
    void SendCallResponse(const UID& caller, bool reject, const std::string& sessionId, int32_t requestId) override {
        if (const auto processor = CurrentProcessor())
            processor->SendCallResponse(caller, reject, sessionId, requestId);
    }
    void SendCallReject(const UID& caller, uint32_t myCallId, uint32_t remoteCallId) override {
        if (const auto processor = CurrentProcessor())
            processor->SendCallReject(UIDBare(caller), myCallId, remoteCallId);
    }

    void QueryPresence(const UIDBare& user, PresenceCallback callback) override {
        const auto processor = CurrentProcessor();
        if (!processor) return;
        processor->SendPresenceQuery(user, [callback](std::string, std::string resource, int status) {
            callback(resource, status);
        });
    }

    void RecordResource(const UIDBare& user, const std::string& resource, int status) override {
        auto model = CAddressBookModel::Instance();
        // Only contacts are called; a stranger is not planted in the list by a presence answer.
        if (!model || user.IsNull() || resource.empty() || !IsContact(user)) return;
        model->SetContactStatus(user.account_name(), user.server(), EContactStatus(status), resource, false);
    }

    void RequestAccountInfo(const UIDBare& user) override {
        auto directory = AccountDirectory();
        if (directory && !user.IsNull()) directory->RequestAccountInfo(user.account_name(), user.server(), [](bool) {});
    }

    void QueryFeatures(const UID& peer, FeaturesCallback callback) override {
        const auto processor = CurrentProcessor();
        if (!processor) {
            callback(false, {}, 0);
            return;
        }
        processor->GetUserFeatures(peer, [callback](bool ok, const std::set<std::string>& features,
                                                    const gloox::Error* error) {
            callback(ok, features, error ? int(error->error()) : 0);
        });
    }

    void QuerySoftwareVersion(const UID& peer, SoftwareCallback callback) override {
        const auto processor = CurrentProcessor();
        if (!processor) {
            callback(false, {}, {}, {});
            return;
        }
        processor->GetClientSoftwareInfo(peer, [callback](bool ok, const std::string& os, const std::string& name,
                                                          const std::string& version) {
            callback(ok, os, name, version);
        });
    }
    void StoreClientSoftware(const UID& peer, const std::string& os, const std::string& name,
                             const std::string& version) override {
        if (auto context = ZumiNetworkManager::GetOrCreateUserContext(peer)) context->SetClientInfo({os, name, version});
        zumiLog((ZumiFormat("[Zumi Mesh] client of %1%: %2% %3% on %4%") % peer.ToString() % name % version % os).str(),
                2);
    }

    int ConnectionStatus(const UID& peer) override {
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(peer));
        return connection ? int(connection->GetStatus()) : 0;
    }
    int WebrtcStatus(const UID& peer) override { return MeshJingleTransportStatus(peer); }
    uint8_t PeerEquipmentKind(const UID& peer) override {
        const auto jid = peer.jid();
        return jid ? EquipmentResource::Parse(jid->resource()).kind() : EquipmentRecord::kKindNotParsed;
    }
    void SetPeerHasCamera(const UID& peer, bool hasCamera) override {
        auto users = ZumiMediaConnectionManager::Instance();
        if (auto user = users ? users->GetOrCreateUser(peer) : nullptr) user->hasCamera = hasCamera;
    }
    void OpenCallLink(const UID& peer, bool initiator) override {
        // The demo contact answers no Jingle: its connection carries the echo test of this
        // process, which starts with the connection and tells the call when it is up.
        if (peer.IsEchoDemo()) {
            if (auto connection =
                    ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::FindOrCreateUserConnection(peer)))
                connection->Connect();
            return;
        }
        MeshJingleOpen(peer, initiator);
    }
    void AcceptCallLink(const UID& peer) override { MeshJingleAccept(peer); }
    void EndCallLink(const UID& peer, int endCause) override { MeshJingleEnd(peer, endCause); }
    void ResetCallLink(const UID& peer) override { MeshJingleReset(peer); }
    void SetCallLinkAudioRed(const UID& peer, bool prefer) override { MeshJinglePreferAudioRed(peer, prefer); }
    void FlushCallLinks() override { MeshJingleFlush(); }
    void DisconnectUser(const UID& peer) override { ZumiNetworkManager::DisconnectUser(peer); }
    bool SendPack(const UID& peer, ZumiPackData& pack) override {
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        return ZumiNetworkManager::SendToUser(peer, buffer) >= 0;
    }
    void SendAnalyticsEvent(const std::string& name, const std::map<std::string, std::string>& extra) override {
        Json::Value members(Json::objectValue);
        for (const auto& [key, value] : extra) members[key] = value;
        VavaSendEvent(std::move(members), name);
    }

    // The mesh reports per account (a bare address): the account's row shows the code.
    void SetDialingStatus(const UIDBare& user, int status) override {
        zumiLog((ZumiFormat("[Zumi Mesh] dialing status of %1%: %2%") % user.ToString() % status).str(), 2);
        if (auto dialing = DialingStatusService::Instance())
            dialing->SetDialingStatus(user.account_name(), static_cast<EDialingStatus>(status));
    }
    void StartDialing(const UIDBare& user) override {
        if (auto dialing = DialingStatusService::Instance()) dialing->StartDialing(user);
    }
    void ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        zplat::MessageBox(flags, text, caption);
    }
    void EchoConnectTimedOut(uint32_t elapsedMs) override {
        std::string urls;
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(UID::EchoDemo()));
        if (connection) {
            auto transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportWebRTCEcho));
            if (auto* echo = dynamic_cast<ZumiTransportWebRTCEcho*>(transport.get())) urls = echo->GetTurnServers();
        }
        Json::Value extra(Json::objectValue);
        extra["ice_urls"] = urls;
        extra["timeoutMilliseconds"] = Json::UInt(elapsedMs);
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiMeshUser").submit([extra] {
            VavaSendEvent(extra, zumi::constants::kEventEchoConnectionTimeout);
        });
    }
};

}  // namespace

void RegisterMeshLink() {
    ZumiMeshEnvironment::Set(std::make_shared<MeshLink>());
    RegisterMeshJingle();
    // The test user the service's test responder named is called at a lowered camera quality.
    SessionHooks session = SessionHooks::Get();
    session.callTestUser = CallTestUser;
    SessionHooks::Set(std::move(session));
}

}  // namespace XMPP
