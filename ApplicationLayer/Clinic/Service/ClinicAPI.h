#pragma once
// The clinic platforms' web API: the platform look-ups, the per-platform tokens, how every
// request is built, sent, retried once after a "401" and turned into a Clinic::Error, and the
// calls themselves (sign-in, keep-alive, visits, take, close, events, uploads). Every call is
// synchronous and blocks its caller: callers run them from queue tasks, never on the UI thread.
#include <json/value.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zmt {
class URL_json_GETer;
}

namespace ClinicAPI {

using ErrorPtr = std::shared_ptr<Clinic::Error>;
using TokenPtr = std::shared_ptr<Clinic::Token>;
using TokenResult = std::tuple<ErrorPtr, TokenPtr>;
using PlatformPtr = std::shared_ptr<Clinic::Platform>;
using VisitPtr = std::shared_ptr<Clinic::Visit>;

inline constexpr char kWaitingRoomName[] = "__waitingRoom__";

// Waiting-room priority messages of the archive: (patient's account name, message id).
using PriorityMessages = std::vector<std::pair<std::string, std::string>>;

// What the clinic calls ask of services this build may lack. An empty entry is skipped with
// one log line naming the step.
struct ClinicCollaborators : RegisteredHooks<ClinicCollaborators> {
    // False only when the machine is known to have no internet connection.
    std::function<bool()> internetConnected;
    // The analytics event of a clinic step (name, data).
    std::function<void(const std::string&, const Json::Value&)> sendEvent;
    // The signed-in account's name and its XMPP token and serial.
    std::function<std::string()> accountName;
    std::function<std::pair<std::string, std::string>()> xmppTokenPair;
    // The dashboard hears of every sign-in and its outcome.
    std::function<void(PlatformPtr, ErrorPtr)> dashboardDidLogin;
    // Waiting-room priority messages of the archive: the new ones (their senders), and those of
    // users no longer in the waiting room acknowledged.
    std::function<PriorityMessages()> newPriorityMessages;
    std::function<void(const std::string& platform, const PriorityMessages& messages,
                       const std::set<std::string>& waiting)>
        acknowledgeMessagesNotInDashboard;
    std::function<void()> acknowledgeAllPriorityMessages;
    std::function<void(const std::string& patient)> acknowledgePatientPriorityMessages;
    // A platform's patient in the address book, with a name, so chats and presence show them.
    std::function<void(const std::string& account, const std::string& first, const std::string& last)> addPatient;
    // A meeting's origin for the call statistics.
    std::function<void(const std::string& meetingId, const std::string& domain)> setMeetingOrigin;
    // A desktop notice of an upload's outcome (file path, text).
    std::function<void(const std::string&, const std::string&)> uploadResultNotice;

    ZUMI_SLOTS(ClinicCollaborators, internetConnected, sendEvent, accountName, xmppTokenPair,
               dashboardDidLogin, newPriorityMessages, acknowledgeMessagesNotInDashboard,
               acknowledgeAllPriorityMessages, acknowledgePatientPriorityMessages, addPatient,
               setMeetingOrigin, uploadResultNotice)
};

// The program's own sign-in state, reachability watcher and clinic dashboard in `hooks`.
void FillProgramCollaborators(ClinicCollaborators& hooks);

// Platform look-ups.
std::vector<PlatformPtr> GetPlatforms();
PlatformPtr findPlatformByName(const std::string& name);
// The platform of an account or user name ("<platform>+..."); the placeholder (or null while
// the clinic service does not run) for a name with "@" or of no platform.
PlatformPtr FindPlatform(const std::string& text);
std::string baseUrl(const std::string& name);

// Tokens.
TokenPtr getToken(const std::string& name);
ErrorPtr tokenRequiredError();
uint64_t currentTimeMs();
bool tokenValid(const Clinic::Token& token);
// Whether the token's refresh token may still be used (its expiry lies after now).
bool refreshTokenValid(const Clinic::Token& token);

// Requests. prepareRequest: the default headers and the rules every clinic request follows.
void prepareRequest(zmt::URL_json_GETer& getter);
void applyHeaders(const std::string& platformName, zmt::URL_json_GETer& getter);
void applyHeaders(const std::string& token, const std::string& apiKey, zmt::URL_json_GETer& getter);
ErrorPtr performRequest(zmt::URL_json_GETer& getter, const std::string& url, const std::string& platformName);
ErrorPtr parseError(zmt::URL_json_GETer& getter);
// While a scope lives, the clinic requests its thread makes end at once (as a failed transfer)
// when `stop` is set: a stopping service need not wait out a slow platform.
class RequestStopScope {
public:
    explicit RequestStopScope(std::shared_ptr<const std::atomic<bool>> stop);
    ~RequestStopScope();
    RequestStopScope(const RequestStopScope&) = delete;
    RequestStopScope& operator=(const RequestStopScope&) = delete;

private:
    std::shared_ptr<const std::atomic<bool>> previous_;
};

// Parsers.
std::shared_ptr<Clinic::User> parseUser(const Json::Value& json);
std::shared_ptr<Clinic::Hosts> parseHosts(const Json::Value& json);
VisitPtr parseVisit(const PlatformPtr& platform, const Json::Value& json);

// Sign-in and tokens.
TokenResult login(const std::string& platformName);
TokenResult refreshToken(const std::string& platformName);
TokenResult getValidToken(const std::string& platformName);
TokenResult loginAllPlatforms();
ErrorPtr logout(const std::string& platformName, const std::string& token, const std::string& refreshToken,
                const std::string& apiKey);
void logoutAllPlatformsAsync();
void onLoginSucceeded(const PlatformPtr& platform);
void sendKeepAlive(const std::string& platformName);

// Visits.
struct VisitsResult {
    std::vector<VisitPtr> visits;
    ErrorPtr error;
};
VisitsResult fetchVisits(const std::string& platformName);
ErrorPtr retrieveVisits(const std::string& platformName, const PriorityMessages& messages,
                        std::vector<VisitPtr>& visits);
ErrorPtr takeVisit(const std::string& platformName, const std::string& visitId, const std::string& action,
                   const std::string& userName, const std::string& jid, const std::string& callType,
                   const std::string& meetingId);
ErrorPtr tryTakeVisitCall(const VisitPtr& visit, const UIDBase& provider, const std::string& callType,
                          const std::string& meetingId);
ErrorPtr closeVisit(const std::string& platformName, const std::string& visitId);

struct Event {
    std::string visitId;
    std::string type;
    std::string name;
    Json::Value data{Json::objectValue};
};
ErrorPtr setEvent(const Event& event, const std::string& platformName);
ErrorPtr sendCallConnected(const std::string& visitId, const std::vector<std::string>& connectedTo,
                           const std::string& platformName);
ErrorPtr sendMoveRoomCompleted(const std::string& platformName, const std::string& visitId,
                               const std::string& newMeetingId, const std::string& userName, const std::string& jid);
ErrorPtr sendMoveRoomFailed(const std::string& platformName, const std::string& visitId,
                            const std::string& newMeetingId, const std::string& userName, const std::string& jid,
                            const std::string& reason);
std::string moveRoomErrorText(const std::string& reason);

// Dashboard.
void setClinicDashboardEnabled(bool enabled);
bool clinicDashboardEnabled();

// Uploads and the visit metadata.
ErrorPtr uploadFile(const std::string& path, const Json::Value& metadata);
bool hasClinicEndpoint(const Json::Value& metadata);
Json::Value buildVisitMetaData(const VisitPtr& visit);
Json::Value mergeJson(const Json::Value& base, const Json::Value& incoming);
Json::Value mergeVisitMetaData(const Json::Value& metadata);
void setVisitMetaData(const Json::Value& metadata);
void setVisitMetaDataFromText(const std::string& text);
Json::Value getCurrentVisitMetaData();
bool getCurrentVisitMetaDataAndName(Json::Value& metadata, std::string& name);
// The stored metadata goes (the provider's own call or meeting ended).
void clearVisitMetaData();
// The MIME type the upload gives a file of this name.
std::string uploadContentType(const std::string& fileName);

}  // namespace ClinicAPI
