#pragma once
// The command side of the local API: the gates (signed in, API enabled), the dispatch by
// "command", the handlers, the reply builders, the notifications and the "encrypted command"
// envelope. One per connection. The handlers drive the program through ZumiApiServices.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

class ZumiAPIConnection;

class ZumiAPIMessageProcessor {
public:
    explicit ZumiAPIMessageProcessor(std::shared_ptr<ZumiAPIConnection> connection);

    // The one entry for a message; `fromEncrypted` only for the command an envelope carried.
    // Throws what a handler's parameter conversion throws (the receive loop answers it).
    int32_t ProcessCommand(Json::Value message, bool fromEncrypted);

    int32_t SendSuccessResponse(const std::string& command);
    int32_t SendResponse(Json::Value reply);
    int32_t SendErrorResponse(const Json::Value& command, const std::string& error, const Json::Value& errorData);
    int32_t SendNotification(Json::Value notification);

    // ---- Notifications ----
    // Waits (50 ms steps) until a user is signed in or the sign-in window is ready for one;
    // a shutdown ends the wait. When `abandon` (asked at each step and before the send) says
    // so, nothing is sent and -1 returned.
    int32_t NotifyZumiStatus(const std::function<bool()>& abandon = nullptr);
    int32_t NotifyAlreadyConnected();
    int32_t NotifyLoginSuccessful(const std::string& userName);
    int32_t NotifyLoginFailed(const std::string& message);
    int32_t NotifyLocalStatusChange(int status);
    int32_t NotifyCallPending(const std::string& caller);
    int32_t NotifyCallPendingTicket(const std::string& caller, int32_t ticket);
    int32_t NotifyCallAutoAccepted(const std::string& account);
    int32_t NotifyCallAccepted(const std::string& account);
    int32_t NotifyCallDeclined(const std::string& account);
    int32_t NotifyCallNotAnswered(const std::string& account);
    int32_t NotifyCallEnded(const std::string& account, const std::string& reason);
    int32_t NotifyTextReceived(const std::string& from, const std::string& text);
    int32_t NotifyWindowReady(const std::string& account);
    int32_t NotifyVideoSending(const std::string& name, const std::string& account, const std::string& feed,
                               const std::string& method);
    // "audio sending start" / "... method change" (with the channel's kind: 2 WebRTC, 3 the
    // bridge's broadcast) and "audio sending stop".
    int32_t NotifyAudioSending(const std::string& name, const std::string& account, int channelType);
    int32_t NotifyGroupChat(const std::string& name, const std::string& room);
    // A notification with no members of its own ("ready for login", "zumi ready", "update ready").
    int32_t NotifyPlain(const std::string& name);
    // "appshare started" / "appshare ended": the sharing user's account and the share's feed.
    int32_t NotifyAppshareStarted(const std::string& caller, uint8_t session);
    int32_t NotifyAppshareEnded(const std::string& caller, uint8_t session);

    // Every message leaves in this form: the JSON library's default stream writer.
    static std::string Serialise(const Json::Value& value);

    // The name of an address-book status code, and back (200 for a text without a code).
    static std::string GetStatusText(int code);
    static int32_t GetStatusCode(const std::string& text);
    // The name of a directory presence code.
    static std::string PresenceStatusName(int code);
    // The "reason" of "call ended" for a one-to-one call's end cause.
    static std::string CallEndReason(int endCause);

private:
    using Handler = int32_t (ZumiAPIMessageProcessor::*)(const Json::Value&);
    int32_t DispatchCommand(const Json::Value& message);
    int32_t ProcessApiMessage(const Json::Value& message);
    int32_t NotAvailable(const Json::Value& message);
    int32_t Named(const char* notification, Json::Value members);

    int32_t ProcessLogin(const Json::Value& message);
    int32_t ProcessLogout(const Json::Value& message);
    int32_t ProcessExit(const Json::Value& message);
    int32_t ProcessGetZumiStatus(const Json::Value& message);
    int32_t ProcessStartWindow(const Json::Value& message);
    int32_t ProcessCall(const Json::Value& message);
    int32_t ProcessHangup(const Json::Value& message);
    int32_t ProcessAccept(const Json::Value& message);
    int32_t ProcessDecline(const Json::Value& message);
    int32_t ProcessLeaveMeeting(const Json::Value& message);
    int32_t ProcessAddUserToMeeting(const Json::Value& message);
    int32_t ProcessRemoveUserFromMeeting(const Json::Value& message);
    int32_t ProcessSendText(const Json::Value& message);
    int32_t ProcessOpenChatCommand(const Json::Value& message);
    int32_t ProcessStartGroupChat(const Json::Value& message);
    int32_t ProcessLeaveGroupChat(const Json::Value& message);
    int32_t ProcessArchiveGroupChat(const Json::Value& message);
    int32_t ProcessGetUserStatus(const Json::Value& message);
    int32_t ProcessNetworkStatus(const Json::Value& message);
    int32_t ProcessStatistics(const Json::Value& message);
    int32_t ProcessGetStats(const Json::Value& message);
    int32_t ProcessAddUserToAb(const Json::Value& message);
    int32_t ProcessRemoveUserFromAb(const Json::Value& message);
    int32_t ProcessAddGroupToAb(const Json::Value& message);
    int32_t ProcessRemoveGroupFromAb(const Json::Value& message);
    int32_t ProcessChangeStatus(const Json::Value& message);
    int32_t ProcessShowDialog(const Json::Value& message);
    int32_t ProcessSetAudio(const Json::Value& message);
    int32_t ProcessSetVideo(const Json::Value& message);
    int32_t ProcessListCameras(const Json::Value& message);
    int32_t ProcessShareDesktop(const Json::Value& message);
    int32_t ProcessStartRecord(const Json::Value& message);
    int32_t ProcessStopRecord(const Json::Value& message);
    int32_t ProcessUseURICmd(const Json::Value& message);
    int32_t ProcessNewPrintDocument(const Json::Value& message);
    int32_t ProcessDisplayWindow(const Json::Value& message);
    int32_t ProcessForceCrash(const Json::Value& message);

    std::shared_ptr<ZumiAPIConnection> connection;
};

// Integer parameters: a JSON integer as given, a text read like atoi, anything else -1.
int32_t GetIntParam(const Json::Value& message, const char* name);
// List parameters: an array's elements as texts, one text as a list of one, else empty.
std::vector<std::string> GetStringListParam(const Json::Value& value);

// The user-status lookup through the directory: the presence name of `user`, or empty text
// when no answer for that user came within 60 s (less once the application quits).
std::string LookupUserStatus(const std::string& user);

// The folder print documents must be in (the install value "PrintDir"); empty when unset.
void ZumiApiSetPrintFolder(const std::string& folder);
// True when `path` names a regular file (not a link) directly or deeper inside `folder`.
bool IsPrintDocument(const std::string& path, const std::string& folder);

// "set video"'s texts: a frame rate ("low" 1, "adaptive" 15, or 1 to 29 written plainly; 0 for
// any other text) and a resolution quality ("low" 0 to "fullhd" 4; -1 for any other text).
int ZumiApiFrameRate(const std::string& text);
int ZumiApiResolutionQuality(const std::string& text);

// A print document's new name in its folder: the visit target's id, cleaned to letters,
// digits, "-" and "_" (slashes dropped), the local minute and the document's number.
std::string PrintDocumentFileName(const std::string& targetId, const std::tm& local, int32_t number,
                                  const std::string& extension);
// Renames the document beside itself (never over another file); its new path, or empty text.
std::string RenamePrintDocument(const std::string& path, const std::string& targetId);
