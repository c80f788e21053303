#include "ApplicationLayer/TCPAPI/ZumiTcpApiRegistration.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <json/value.h>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiCallTargets.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshApiHooks.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/TCPAPI/AddressBookViewAPI.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"
#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/TCPAPI/ZumiFirstInstanceHandOff.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace {

UID UserOf(const std::string& account) { return UID(account, GetDefaultUserDomain()); }

bool SameAccount(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The call and meeting observers, registered once the core services exist (the session's
// "zumi ready") and kept for the process.
void InitObserver() {
    static std::once_flag once;
    const std::shared_ptr<ZumiMesh> mesh = ZumiMesh::Instance();
    const std::shared_ptr<ZumiMeeting> meeting = ZumiMeeting::Instance();
    if (!mesh || !meeting) return;
    std::call_once(once, [&] {
        mesh->AddCallStateObserver("", [](const UID& uid, const ZumiMesh::callStateChange_t& change) {
            const std::shared_ptr<ZumiMesh> current = ZumiMesh::Instance();
            const std::shared_ptr<ZumiMeshUser> peer = current ? current->GetUser(uid) : nullptr;
            if (!peer) return;
            const std::string account = uid.account_name();
            // A placed call comes up from ringing, or straight from connecting when the callee's
            // client answers before this side has seen it ring.
            const bool cameUp = change.previousState == ZumiMesh::CALL_STATE_RINGING ||
                                change.previousState == ZumiMesh::CALL_STATE_CONNECTING;
            if (change.state == ZumiMesh::CALL_STATE_ESTABLISHED && cameUp && peer->GetDirection() == 1)
                ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyCallAccepted(account); });
            else if (change.state == ZumiMesh::CALL_STATE_ENDED &&
                     change.endCause == ZumiMesh::END_CAUSE_REMOTE_REJECTED)
                ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyCallDeclined(account); });
            else if (change.state == ZumiMesh::CALL_STATE_ENDED && change.endCause == ZumiMesh::END_CAUSE_REMOTE_MISSED)
                ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyCallNotAnswered(account); });
        });
        meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([](const UID& uid, ZumiMeeting::meetingStateChange_t change) {
                if (change.newState != ZumiMeeting::MEETING_ENDED) return;
                // The user's own leaving is not a call of hers that ended: the program hears of
                // the other party's.
                const std::string own = ZumiRuntimeSettings::Instance().signedInAccount.get();
                if (!own.empty() && SameAccount(uid.account_name(), own)) return;
                const std::shared_ptr<ZumiMesh> current = ZumiMesh::Instance();
                const std::shared_ptr<ZumiMeshUser> peer = current ? current->GetUser(uid) : nullptr;
                const std::string reason = peer ? ZumiAPIMessageProcessor::CallEndReason(peer->GetEndCause()) : "";
                const std::string account = uid.account_name();
                ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyCallEnded(account, reason); });
            }));
    });
}

// The notices the program sends by name (login service, welcome machine, tray, session).
void NotifyByName(const std::string& name, const std::string& detail) {
    if (name == "zumi ready") InitObserver();
    ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) {
        // The login service names the account when it knows it; else the session's own.
        if (name == "login successful")
            return p.NotifyLoginSuccessful(detail.empty() ? ZumiRuntimeSettings::Instance().userName.get() : detail);
        if (name == "login failed") return p.NotifyLoginFailed(detail);
        if (name == "local status change") return p.NotifyLocalStatusChange(std::atoi(detail.c_str()));
        return p.NotifyPlain(name);
    });
}

// Who receives the local video is told only to a client of a signed-in account that has the
// API enabled.
class VideoSendingNotices : public ZumiVideoSendingListener {
public:
    bool HasAuthenticatedClient() override {
        const ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        const std::shared_ptr<ZumiApiManager> manager = ZumiApiManager::Instance();
        return manager && manager->HasClient() && !rs.userName.empty() && rs.enableTcpApi;
    }
    void NotifyVideoSendingStart(const std::string& account, const std::string& feed,
                                 const std::string& method) override {
        Send("video sending start", account, feed, method);
    }
    void NotifyVideoSendingMethodChange(const std::string& account, const std::string& feed,
                                        const std::string& method) override {
        Send("video sending method change", account, feed, method);
    }
    void NotifyVideoSendingStop(const std::string& account, const std::string& feed) override {
        Send("video sending stop", account, feed, "");
    }

private:
    void Send(const char* name, const std::string& account, const std::string& feed, const std::string& method) {
        if (!HasAuthenticatedClient()) return;
        ZumiApiManager::Notify(
            [&](ZumiAPIMessageProcessor& p) { return p.NotifyVideoSending(name, account, feed, method); });
    }
};

std::shared_ptr<CAddressBookModel> Model() { return CAddressBookModel::Instance(); }

// The sampler's model of the current sample, through its API view; null while none.
std::shared_ptr<APModel> SampledModel(bool apiView) {
    const auto sampler = APSystem::Instance();
    if (!sampler) return nullptr;
    if (!apiView) return sampler->GetModel();
    const auto view = sampler->GetAPIView();
    return view ? view->GetModel() : nullptr;
}

void FillSamplerServices(ZumiApiServices& s) {
    s.networkStatus = [](Json::Value& n) {
        const auto model = SampledModel(true);
        if (!model) return false;
        const APSystemSnapshot snapshot = model->Snapshot();
        n["firewall traversal"] = snapshot.xmppConnectionType;
        n["relay connection"] = snapshot.relayStatusText;
        n["directory address"] = snapshot.directoryAddress;
        n["measured upload speed"] = snapshot.uploadCapacity;
        n["measured download speed"] = snapshot.downloadCapacity;
        const auto own = snapshot.users.find(UID::myself());
        n["CPU load"] = own == snapshot.users.end() ? 0 : own->second.cpu;
        const auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        n["video bridge connected"] = conference && conference->IsEndpointConnected();
        n["video bridge"] = std::string();
        n["data channel disconnect count"] = 0;
        return true;
    };
    // The detailed text of every user of the current sample.
    s.statisticsText = [](std::string& text) {
        const auto model = SampledModel(true);
        if (!model) return false;
        const APSystemSnapshot snapshot = model->Snapshot();
        for (const auto& [uid, record] : snapshot.users) text += snapshot.GetUserText(uid, true) + "\r\n";
        return true;
    };
    s.statsJson = [](Json::Value& stats) {
        const auto model = SampledModel(false);
        if (!model) return false;
        stats = model->Snapshot().GetStatsJson();
        return true;
    };
}

void FillServices(ZumiApiServices& s) {
    FillSamplerServices(s);
    s.hasClient = [] {
        const std::shared_ptr<ZumiApiManager> manager = ZumiApiManager::Instance();
        return manager && manager->HasClient();
    };
    s.notify = NotifyByName;
    s.notifyShare = [](bool started, const std::string& caller, int session) {
        const auto feed = static_cast<uint8_t>(session);
        ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) {
            return started ? p.NotifyAppshareStarted(caller, feed) : p.NotifyAppshareEnded(caller, feed);
        });
    };
    s.logout = [] { zumiDoLogout(true); };
    s.exitApplication = [] { zumiUI::ExitApplication(); };

    s.callUser = [](const std::string& account) {
        if (const auto mesh = ZumiMesh::Instance()) mesh->CallUser(UserOf(account));
    };
    s.callTargets = [](const std::string& targets) { CallTargets(targets); };
    s.dialOut = [](const std::string& number) { DialOutFromCommand(number); };
    s.hangUpUser = [](const std::string& account) {
        if (const auto mesh = ZumiMesh::Instance()) mesh->HangUpUser(UIDBare(account, GetDefaultUserDomain()));
    };
    s.isInMeeting = [] {
        const auto meeting = ZumiMeeting::Instance();
        return meeting && meeting->IsInMeeting();
    };
    s.countActiveUsers = [] {
        const auto meeting = ZumiMeeting::Instance();
        return meeting ? meeting->CountActiveUsers() : 0;
    };
    s.restoreLocalVideoWindow = [] { GuiRestoreLocalVideoWindowForceForeground(); };
    s.meetingAccounts = [] {
        std::vector<std::string> accounts;
        if (const auto meeting = ZumiMeeting::Instance())
            for (const auto& user : meeting->GetMeetingUsers()) accounts.push_back(user->GetUid().account_name());
        return accounts;
    };
    s.leaveMeeting = [] {
        if (const auto meeting = ZumiMeeting::Instance()) meeting->LeaveMeeting();
    };
    // Every user of the meeting under that account; refused when the local user may not
    // remove one of them (no moderator).
    s.removeMeetingUser = [](const std::string& account) {
        const auto meeting = ZumiMeeting::Instance();
        if (!meeting) return false;
        bool removed = true;
        for (const auto& user : meeting->GetMeetingUsers())
            if (user->GetUid().account_name() == account && !meeting->RemoveUser(user->GetUid())) removed = false;
        return removed;
    };

    s.sendSystemMessage = [](const std::string& account, const std::string& text, bool priority,
                             int32_t alertInterval, uint64_t expiry) {
        XMPP::SendChatRecord record;
        record.to = UIDBare(account, GetDefaultUserDomain());
        record.body = text;
        record.subject = "systemmessage";
        record.thread = "waitingRoom";
        record.priority = priority;
        record.alertInterval = alertInterval;
        record.expiry = expiry;
        if (!XMPP::WithWorker([&](XMPP::xmppWorker& worker) { worker.SendChatMessage(record); }))
            zumiLog("webapi sendSystemMsg: no XMPP session to send it to " + account, 1);
    };
    s.sendChat = [](const std::string& account, const std::string& text) {
        const UIDBare to(account, GetDefaultUserDomain());
        const std::string id = XMPP::NewMessageId();
        if (!XMPP::WithWorker([&](XMPP::xmppWorker& worker) {
                worker.SendChat(to, text, id, "", "");
                // No chat window wrote this one: the open chat learns it as it learns the
                // user's messages from her other devices.
                if (const auto session = worker.GetProcessor()->Session()) {
                    XMPP::MessageRecv own;
                    own.type = XMPP::kMessageChat;
                    own.peer = UID(to);
                    own.body = text;
                    own.messageId = id;
                    own.carbon = true;
                    own.sentHere = true;
                    own.time = XMPP::TimeRecordFromMs(worker.GetProcessor()->SynchronizedTimeMs());
                    session->PushEvent(std::move(own));
                }
            }))
            zumiLog("ZumiAPIMessageProcessor: no XMPP session to send the text to " + account, 1);
    };
    // Group chat rooms: a new persistent room, its invitations and the leaving of one.
    s.createPersistentRoom = [](const std::string& name) {
        return XMPP::XmppGroupChatRoom::Instance().CreatePersistentRoom(name);
    };
    s.inviteToRoom = [](const std::string& room, const std::string& account) {
        XMPP::XmppGroupChatRoom::Instance().InviteToRoom(room, account);
    };
    s.quitRoom = [](const std::string& room) { XMPP::XmppGroupChatRoom::Instance().QuitRoom(room); };
    // Archiving a group chat takes it off the recent chats (into the hidden ones).
    s.isGroupChatInRecentChats = [](const std::string& room) -> std::optional<bool> {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return std::nullopt;
        return archive->IsGroupChatInRecentChats(room);
    };
    s.removeRecentChat = [](const std::string& room) {
        if (const auto archive = MessageArchiveService::Instance()) archive->RemoveRecentChat(room);
    };
    s.openChat = [](const std::string& account) {
        const auto model = Model();
        if (!model) return;
        model->ResolveContact(account, GetDefaultUserDomain(), [account](bool exists) {
            if (exists) zumiUI::OpenChatWithUser(account);
        });
    };

    s.addContact = [](const std::string& account, const std::string& group) {
        const auto model = Model();
        if (!model) return;
        AddressBookViewAPI(model).AddContactToGroup(account, group);
        // The model holds a new contact as pending until the server's roster takes it; the
        // command's answer is about the roster, so it waits (bounded) for that.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!AddressBookViewAPI(model).HasContact(account, GetDefaultUserDomain()) && !gApplicationQuitting &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    s.removeContact = [](const std::string& account) {
        const std::string domain = GetDefaultUserDomain();
        if (const auto model = Model()) model->RemoveContact(AddressBookAccountName(account, domain), domain, false);
    };
    s.hasContact = [](const std::string& account) {
        const auto model = Model();
        return model && AddressBookViewAPI(model).HasContact(account, GetDefaultUserDomain());
    };
    s.addGroup = [](const std::string& group) {
        if (const auto model = Model()) model->AddGroup(group, false);
    };
    s.removeGroup = [](const std::string& group) {
        if (const auto model = Model()) model->RemoveGroup(group);
    };
    s.hasGroup = [](const std::string& group) {
        const auto model = Model();
        return model && AddressBookViewAPI(model).HasGroup(group);
    };
    s.getVCard = [](const std::string& user, ZumiApiServices::VCardAnswer answer) {
        const auto processor = XMPP::CurrentProcessor();
        if (!processor) return false;
        return processor->GetVCard(UIDBare(user, GetDefaultUserDomain()),
                                   [user, answer](bool ok, std::string, std::string, std::string, std::string) {
                                       answer(ok, user, "");
                                   });
    };
    s.presenceQuery = [](const std::string& user, ZumiApiServices::PresenceAnswer answer) {
        const auto processor = XMPP::CurrentProcessor();
        if (!processor) return false;
        return processor->SendPresenceQuery(UIDBare(user, GetDefaultUserDomain()),
                                            [user, answer](std::string, std::string, int status) {
                                                answer(user, status);
                                            });
    };
    s.isRecording = []() -> std::optional<bool> {
        const auto recording = ZumiRecordingService::Instance();
        if (!recording) return std::nullopt;
        return recording->IsRecording();
    };
    s.startRecording = [](const std::string& fileName) {
        if (const auto recording = ZumiRecordingService::Instance())
            recording->StartRecording(fileName.empty() ? nullptr : fileName.c_str());
    };
    s.stopRecording = [] {
        if (const auto recording = ZumiRecordingService::Instance()) recording->StopRecording();
    };
    s.handleIncomingUri = [](const std::string& uri) {
        const auto handle = ZumiHooks().handleIncomingUri;
        if (!ZumiHookPresent(static_cast<bool>(handle), "webapi::handle_incoming_uri")) return false;
        handle(uri);
        return true;
    };
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

void RegisterTcpApi() {
    ZumiHooks().startTcpApi = [](int listenSocket) {
        // The key and the print folder are in place before the first connection is accepted.
        ZumiApiLoadKey();
        std::string printDir;
        ReadClientRegistryStringSilently("PrintDir", printDir);
        ZumiApiSetPrintFolder(printDir);
        ZumiApiManager::Start(listenSocket);
    };
    ZumiHooks().stopTcpApi = [] { ZumiApiManager::Stop(); };
    // A second launch hands its link or its plain text to the running instance.
    ZumiHooks().sendToFirstInstance = [](const std::string& text, uint16_t port) {
        const ZumiCommandLineOptions& options = ZumiCommandLine();
        SendCommandLineToFirstInstance(port, text, options.uriGiven ? options.uri : std::string());
    };
    ZumiHooks().firstInstanceAnswers = [](uint16_t port) { return FirstInstanceAnswers(port); };
    const auto sendingNotices = std::make_shared<VideoSendingNotices>();
    ZumiMediaManager::SetVideoSendingListener(sendingNotices);
    // Who hears the local audio is told under the same rule as who sees the video.
    ZumiAudioServiceHooks audio = ZumiAudioServiceHooks::Get();
    audio.notifyLocalPrograms = [sendingNotices](const std::string& notification, ZumiNetUID id, int channelType) {
        if (!sendingNotices->HasAuthenticatedClient()) return;
        std::string account;
        try {
            account = UID::FromId(id).account_name();
        } catch (const std::exception&) {
            return;  // an id this process no longer knows
        }
        if (account.empty()) return;
        ZumiApiManager::Notify(
            [&](ZumiAPIMessageProcessor& p) { return p.NotifyAudioSending(notification, account, channelType); });
    };
    ZumiAudioServiceHooks::Set(std::move(audio));
    ZumiVideoWindowNotices windows = ZumiVideoWindowNotices::Get();
    windows.windowReady = [](const std::string& account) {
        ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyWindowReady(account); });
    };
    ZumiVideoWindowNotices::Set(std::move(windows));

    ZumiApiServices services = ZumiApiServices::Get();
    FillServices(services);
    ZumiApiServices::Set(std::move(services));

    LoginCollaborators login = LoginCollaborators::Get();
    login.notifyLocalPrograms = NotifyByName;
    LoginCollaborators::Set(std::move(login));

    ZumiMeshApiHooks calls;
    calls.callPending = ZumiApiManager::NotifyCallPending;
    calls.waitDecision = [](int32_t ticket, const std::string& caller) {
        Json::Value answer;
        if (!ZumiApiManager::WaitTicketAnswer(ticket, answer)) return false;
        return answer["command"] == "accept" && answer["target"].isString() &&
               LowerAscii(answer["target"].asString()) == caller;
    };
    calls.callAutoAccepted = [](const std::string& caller) {
        ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyCallAutoAccepted(caller); });
    };
    ZumiMeshApiHooks::Set(std::move(calls));

    // Group chats attached, quit, archived and taken back, by the room's address.
    const auto notifyGroupChat = [](const std::string& notification, const std::string& room) {
        ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyGroupChat(notification, room); });
    };
    XMPP::GroupChatHooks rooms = XMPP::GroupChatHooks::Get();
    rooms.notifyLocalPrograms = notifyGroupChat;
    XMPP::GroupChatHooks::Set(std::move(rooms));
    ArchiveLocalProgramNotices archive = ArchiveLocalProgramNotices::Get();
    archive.notify = notifyGroupChat;
    ArchiveLocalProgramNotices::Set(std::move(archive));

    XMPP::VisitorServices visitor = XMPP::VisitorServices::Get();
    visitor.tcpTextReceived = [previous = visitor.tcpTextReceived](const std::string& account,
                                                                   const std::string& body) {
        if (previous) previous(account, body);
        ZumiApiManager::Notify([&](ZumiAPIMessageProcessor& p) { return p.NotifyTextReceived(account, body); });
    };
    XMPP::VisitorServices::Set(std::move(visitor));
}
