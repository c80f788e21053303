/*
 * Connects the clinic code to the rest of the program by filling tables of callbacks that other
 * parts call: XMPP, login, calls, notifications, recording, printing and the conference.
 * RegisterClinic is the entry point and also runs the two smaller registrations. Tables with slots
 * owned by others are read with Get, changed and written back with Set, so the other slots
 * survive. The callbacks look up their service at each call and fall back to a neutral answer, a
 * log line or nothing when it is absent, so they may be registered before the services start.
 */
#include "ApplicationLayer/Clinic/Service/ClinicRegistration.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <json/writer.h>

#include <atomic>
#include <locale>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Clinic/ClinicCallHooks.h"
#include "ApplicationLayer/Clinic/ClinicSnapshotUpload.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/ZodeZU.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Tools/Debug/zumiLog.h"
#include "Platform/MessageBox.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUINotifications.h"

namespace {

// The first flag says that a worker is signing in, the second that a sign-in is still owed.
// Together they merge requests: three calls during one running sign-in lead to one more round, not
// three.
std::atomic<bool> gSignInRunning{false};
std::atomic<bool> gSignInAgain{false};

// One sign-in at a time, on a worker: the requests block. A sign-in asked for meanwhile runs
// once more afterwards, so the newest XMPP token is the one used.
void SignInToClinics() {
    // Raised before the check of the running flag, so that a call which returns at the next line
    // has already left its request for the worker. The first caller's own round is started by the
    // same flag.
    gSignInAgain = true;
    if (gSignInRunning.exchange(true)) return;
    // Taken on the calling thread, so the worker waits for the parameters of the login that asked
    // for the sign-in and not of one that began later. If the wait fails, no platform is
    // contacted.
    const uint64_t session = PostLoginSession();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicAPI::loginAllPlatforms").submit([session] {
        // The platforms come with the account's parameters.
        if (WaitForPostLoginParameters(session)) {
            // The flag is cleared before the round starts, so a request that arrives during the
            // round sets it again and causes another.
            while (gSignInAgain.exchange(false)) {
                ClinicAPI::loginAllPlatforms();
                // Visits are fetched only if the clinic service exists after the sign-in, since it
                // is the service that keeps the lists.
                if (ClinicAPIService::Instance()) ClinicAPI::fetchVisits(ClinicAPI::kWaitingRoomName);
            }
        }
        gSignInRunning = false;
    });
}

}  // namespace

void RegisterClinicNotificationActions() {
    NotificationActionHooks actions = NotificationActionHooks::Get();
    // Takes over only the "upload_file" action and hands the rest to the handler that was
    // registered before, which is captured by copy before the slot is overwritten. Without that
    // forwarding, the actions of other features would stop working.
    actions.run = [other = actions.run](const Json::Value& action, const std::string& notificationId) {
        if (!action.isObject() || action.get("action", "").asString() != "upload_file") {
            if (other) other(action, notificationId);
            return;
        }
        // Both values come from the notification's JSON and may be missing or of another type. A
        // path that is no string becomes empty and metadata that is no object becomes an empty
        // object, so the worker gets values of the expected kind.
        const Json::Value& path = action["savePath"];
        const std::string savePath = path.isString() ? path.asString() : std::string();
        const Json::Value metadata = action["metaData"].isObject() ? action["metaData"] : Json::Value(Json::objectValue);
        // The upload tells the user how it went with a notice of its own.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicAPI::uploadFile").submit([savePath, metadata] {
            ClinicAPI::uploadFile(savePath, metadata);
        });
    };
    NotificationActionHooks::Set(std::move(actions));
}

// Lets the XMPP side settle the move requests that ClinicAPIService keeps. A request is found by
// the patient's account together with the room, so both must be the same as when the move was
// begun.
void RegisterClinicMoveAnswers() {
    XMPP::MeetingHooks meeting = XMPP::MeetingHooks::Get();
    meeting.hasMoveRequest = [](const std::string& account, const std::string& room) {
        auto service = ClinicAPIService::Instance();
        return service && service->hasPendingMoveRequest(account, room);
    };
    meeting.failMoveRequest = [](const std::string& account, const std::string& room, const std::string& reason) {
        if (auto service = ClinicAPIService::Instance()) service->setMoveRequestFailed(account, room, reason);
    };
    meeting.completeMoveRequest = [](const std::string& account, const std::string& room) {
        auto service = ClinicAPIService::Instance();
        // The completion is passed on only for a move that is still pending, so that someone who
        // enters the room without having been asked to move is not reported as moved.
        if (service && service->hasPendingMoveRequest(account, room)) service->setMoveRequestCompleted(account, room);
    };
    // Gives the full name from the visit list. No service, no visit for the account, no member in
    // the visit or an empty name all give no value, which leaves the choice of another name to the
    // caller.
    meeting.trackedUserName = [](const std::string& account) -> std::optional<std::string> {
        auto service = ClinicAPIService::Instance();
        const auto visit = service ? service->findVisitByMember(account) : nullptr;
        if (!visit || !visit->member || visit->member->full_name.empty()) return std::nullopt;
        return visit->member->full_name;
    };
    meeting.showCallFailedBox = [](const std::string& text, const std::string& caption) {
        // The box blocks until it is answered, so it is shown from a worker and the caller goes on
        // at once.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "reject-move: call failed box").submit([text, caption] {
            ShowMessageBox(text, caption, zplat::kBoxForeground);
        });
    };
    XMPP::MeetingHooks::Set(std::move(meeting));
    // Leaving the conference ends the moves into it: nobody is left there to receive the
    // patient, and the platform is not told of a time-out for a room that is gone.
    ZumiConferenceLeaveNotices notices;
    notices.conferenceLeft = [] {
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicAPIService::clearMoveRequests").submit([] {
            // The service is looked up when the step runs, not when the conference was left, so a
            // clinic sign-out in between is harmless to this step.
            if (auto service = ClinicAPIService::Instance()) service->clearMoveRequests();
        });
    };
    ZumiConferenceLeaveNotices::Set(std::move(notices));
}

// Needs to run before the login, since both the sign-in and the sign-out of the clinic platforms
// are reached only through the slots set here.
void RegisterClinic() {
    RegisterClinicNotificationActions();
    XMPP::VisitorServices visitor = XMPP::VisitorServices::Get();
    // The same function is also set in the session hooks below. Both triggers may fire close
    // together; the flags in SignInToClinics merge them.
    visitor.clinicSignIn = SignInToClinics;
    // A live waiting-room message names the call its sender waits in: the user's tag (which the call
    // records published for the web commands carry) and the call statistics of that user carry it
    // until it expires.
    visitor.waitingRoomTag = [](const std::string& account, const std::string& callId, int64_t expiryMs) {
        // The expiry arrives in milliseconds and is stored in whole seconds, rounded down: 90500
        // becomes 90. The tag and the call statistics get the same value, so both lapse together.
        webapi::setUsernameTag(account, callId, expiryMs / 1000);
        auto* custom = new CallQualityCommands::SetCustomCallUUID;
        custom->account = account;
        custom->uuid = callId;
        custom->expiry = expiryMs / 1000;
        // The command is allocated with new and passed on as a bare pointer; it is not used here
        // after this call.
        CallQuality::Queue(custom);
    };
    XMPP::VisitorServices::Set(std::move(visitor));

    XMPP::SessionHooks session = XMPP::SessionHooks::Get();
    session.clinicSignIn = SignInToClinics;
    XMPP::SessionHooks::Set(std::move(session));

    RegisterClinicMoveAnswers();

    LoginCollaborators login = LoginCollaborators::Get();
    login.clinicSignOut = [] { ClinicAPI::logoutAllPlatformsAsync(); };
    LoginCollaborators::Set(std::move(login));

    ClinicCallHooks calls;
    calls.handleCallVisit = [](const UIDBare& callee, const std::string& visitId) {
        auto service = ClinicAPIService::Instance();
        // Without the clinic service the answer is true and no visit is looked up.
        return !service || service->handleCallVisit(callee, visitId);
    };
    calls.visitAllowsRecording = [](const std::string& roomName) {
        auto service = ClinicAPIService::Instance();
        const auto visit = service ? service->findVisitByMeetingRoom(roomName) : nullptr;
        // Both recording settings must be on: with recording enabled but manual control off the
        // answer is false. A room that belongs to no known visit, or a missing service, also gives
        // false.
        return visit && visit->zm && visit->zm->recording_enabled && visit->zm->recording_manual_control;
    };
    ClinicCallHooks::Set(std::move(calls));

    ClinicAPI::ClinicCollaborators clinic = ClinicAPI::ClinicCollaborators::Get();
    // Fills in the general collaborators first; the slots assigned below come afterwards and
    // therefore win where both set the same one.
    ClinicAPI::FillProgramCollaborators(clinic);
    clinic.sendEvent = [](const std::string& name, const Json::Value& data) { VavaSendEvent(data, name); };
    // The call statistics name a visit's meeting by the clinic's domain.
    clinic.setMeetingOrigin = ZumiRTCStatsService::SetMeetingIdOrigin;
    clinic.addPatient = [](const std::string& account, const std::string& first, const std::string& last) {
        auto book = CAddressBookModel::Instance();
        // Adds a temporary contact only for an account that the address book does not hold yet, so
        // the names of an existing contact are not overwritten by those of the visit.
        if (book && !book->IsContact(account, GetDefaultUserDomain(), true))
            book->UpdateTemporaryContact(account, GetDefaultUserDomain(), first, last, "api", false);
    };
    clinic.uploadResultNotice = [](const std::string& path, const std::string& text) {
        zumiUI::ShowFileUploadNotification(path, text);
    };
    // The archive's messages are reduced to pairs of peer and message id, which keeps the clinic
    // code free of the archive's types. The next slot turns such pairs back into the archive's
    // form, in the same order. Without an archive the list is empty.
    clinic.newPriorityMessages = [] {
        ClinicAPI::PriorityMessages out;
        if (auto archive = MessageArchiveService::Instance())
            for (const auto& m : archive->GetClinicNewPriorityMessages()) out.emplace_back(m.peer, m.senderMessageId);
        return out;
    };
    clinic.acknowledgeMessagesNotInDashboard = [](const std::string& platform, const ClinicAPI::PriorityMessages& messages,
                                                  const std::set<std::string>& waiting) {
        auto archive = MessageArchiveService::Instance();
        if (!archive) return;
        std::vector<MessageArchiveService::ClinicPriorityMessage> list;
        for (const auto& [peer, id] : messages) list.push_back({peer, id});
        archive->AcknowledgeClinicPriorityMessagesNotInDashboard(platform, list, waiting);
    };
    clinic.acknowledgePatientPriorityMessages = [](const std::string& patient) {
        if (auto archive = MessageArchiveService::Instance()) archive->AcknowledgeClinicPriorityMessages(patient);
    };
    clinic.acknowledgeAllPriorityMessages = [] {
        // The same archive method as above, but without a patient, which makes it cover all of
        // them.
        if (auto archive = MessageArchiveService::Instance()) archive->AcknowledgeClinicPriorityMessages();
    };
    ClinicAPI::ClinicCollaborators::Set(std::move(clinic));

    // A saved snapshot is offered for upload to the patient of the visit being served.
    ClinicSnapshotUpload snapshot;
    // An empty target is returned unless there is a service, a current visit and a clinic endpoint
    // in that visit's metadata. The order matters: the endpoint test reads the metadata that the
    // call before it has filled in. The metadata travels as JSON text.
    snapshot.target = [] {
        ClinicSnapshotUpload::Target target;
        if (!ClinicAPIService::Instance()) return target;
        Json::Value metadata;
        std::string name;
        if (!ClinicAPI::getCurrentVisitMetaDataAndName(metadata, name) || !ClinicAPI::hasClinicEndpoint(metadata))
            return target;
        Json::StreamWriterBuilder writer;
        target.name = name;
        target.metadata = Json::writeString(writer, metadata);
        return target;
    };
    ClinicSnapshotUpload::Set(std::move(snapshot));

    // A document printed for the visit being served goes to the patient's record.
    ZumiApiServices api = ZumiApiServices::Get();
    // Fills the caller's metadata and reports whether there is a current visit; the patient's name
    // is not needed here and is dropped.
    api.currentVisit = [](Json::Value& metadata) {
        std::string name;
        return ClinicAPIService::Instance() && ClinicAPI::getCurrentVisitMetaDataAndName(metadata, name);
    };
    api.uploadToVisit = [](const std::string& path, const Json::Value& metadata) {
        ClinicAPI::uploadFile(path, metadata);
    };
    api.setVisitMetaData = [](const std::string& text) { ClinicAPI::setVisitMetaDataFromText(text); };
    // A call through the dashboard reaches a patient it lists among the platform's visits. Only a
    // user of a dashboard platform (its name begins with the platform's) is called that way: any
    // other name finds the waiting room's placeholder, and a colleague is called at once.
    api.clinicUserInDashboard = [](const std::string& user) -> std::optional<bool> {
        const auto platform = ClinicAPI::FindPlatform(user);
        if (!platform || platform->type != "clinic_dashboard" || !ClinicAPI::clinicDashboardEnabled())
            return std::nullopt;
        const auto service = ClinicAPIService::Instance();
        // The listed accounts are in the lower-cased form of a JID's node.
        return service &&
               service->getVisitUserIds(platform->name).count(boost::algorithm::to_lower_copy(user, std::locale::classic())) != 0;
    };
    ZumiApiServices::Set(std::move(api));

    ClinicConferenceHooks conference = ClinicConferenceHooks::Get();
    conference.showMessage = [](const std::string& title, const std::string& text, bool systemModal) {
        unsigned flags = zplat::kBoxForeground;
        if (systemModal) flags |= zplat::kBoxSystemModal;
        // The hook takes title and then text, while ShowMessageBox wants the text first, so the
        // two change places here.
        ShowMessageBox(text, title, flags);
    };
    // A visit's meeting is joined through the program's own meeting.
    conference.joinMeetingByRoomJid = [](const std::string& meetingId) {
        auto meeting = ZumiMeeting::Instance();
        std::string joined;
        if (!meeting || !meeting->JoinMeetingByRoomJid(meetingId, &joined))
            zumiLog("ClinicAPIService: the visit's meeting could not be joined", 1);
    };
    // A provider already in a meeting brings the patient into it: the patient is made a member of
    // the provider's room and asked to move there until seen in it.
    conference.meetingRuns = [] { return ZumiMeeting::Instance() != nullptr; };
    conference.isInMeeting = [] {
        auto meeting = ZumiMeeting::Instance();
        return meeting && meeting->IsInMeeting();
    };
    conference.isAdHocMeeting = [] {
        auto meeting = ZumiMeeting::Instance();
        return meeting && meeting->IsAdHocMeeting();
    };
    conference.meetingJid = [] {
        auto service = ZumiService<ZumiJitsiMeetService>::Instance();
        return service ? service->GetMeetingJid() : std::string();
    };
    conference.participantAccounts = [] {
        std::set<std::string> accounts;
        // Collected as a set of account names, so a person present with two devices counts once
        // and can be compared with a visit's member whatever the device.
        if (auto service = ZumiService<ZumiJitsiMeetService>::Instance())
            for (const UID& uid : service->GetUserIds()) accounts.insert(uid.account_name());
        return accounts;
    };
    conference.setAffiliation = [](const std::string& jid, bool member, const std::string& roomJid) {
        // True makes the user a member of the room, false takes the affiliation away again.
        // Without an XMPP session only a log line is written, and as the slot returns nothing, the
        // caller cannot tell.
        if (auto processor = XMPP::CurrentProcessor())
            processor->MUCSetAffiliation(jid, member ? gloox::AffiliationMember : gloox::AffiliationNone, roomJid,
                                         nullptr);
        else
            zumiLog("ClinicAPIService: no XMPP session for the room membership", 1);
    };
    conference.moveUserToRoom = [](const UIDBare& callee, const std::string& roomJid) {
        if (auto processor = XMPP::CurrentProcessor())
            processor->MoveUserToRoom(callee, roomJid);
        else
            zumiLog("ClinicAPIService: no XMPP session for the room move", 1);
    };
    conference.leaveMeeting = [] {
        if (auto meeting = ZumiMeeting::Instance()) meeting->LeaveMeeting();
    };
    // The braces fill the join information by position, so the order of the four values must
    // follow that struct's fields.
    conference.setVisitMeetingInfo = [](const std::string& roomJid, const std::string& chatRoom,
                                        const std::string& overrideUrl, bool hideJoinInfo) {
        if (auto service = ZumiService<ZumiJitsiMeetService>::Instance())
            service->SetMeetingJoinInfo({roomJid, chatRoom, overrideUrl, hideJoinInfo});
    };
    conference.contactResources = [](const std::string& account, const std::string& server) {
        std::vector<std::string> resources;
        if (auto book = CAddressBookModel::Instance()) book->GetResources(resources, account, server, false);
        return resources;
    };
    conference.presenceQuery = [](const UIDBare& who, std::function<void(const std::string&, int)> answer) {
        // Without a session the result is false and the callback will not be called, so a caller
        // must not wait for answers in that case. The callback is copied into the handler because
        // replies come after this function has returned, and the first value of a reply is left
        // out, as the hook promises only resource and status.
        auto processor = XMPP::CurrentProcessor();
        return processor && processor->SendPresenceQuery(who, [answer](std::string, std::string resource, int status) {
                   answer(resource, status);
               });
    };
    conference.sendChat = [](const UIDBare& to, const std::string& subject, const std::string& body) {
        if (auto processor = XMPP::CurrentProcessor())
            processor->SendChat(to, subject, "", body, "");
        else
            zumiLog("ClinicAPIService: no XMPP session for the chat to " + to.account_name(), 1);
    };
    ClinicConferenceHooks::Set(std::move(conference));
}
