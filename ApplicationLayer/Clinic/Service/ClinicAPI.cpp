/*
 * Talks to the web API of the clinic platforms: it signs the account in, keeps a token per
 * platform in the user's settings, fetches the waiting rooms' visits and reports what the provider
 * does with them. A call usually obtains a usable token, lets applyHeaders put it on a getter and
 * goes through performRequest, which signs in again once after a "401". Errors travel as ErrorPtr,
 * null meaning success, and the calls block their thread until the platform answers. Requests that
 * store or hand out account data compare the account name before and after the reply. Platforms,
 * tokens and services are looked up afresh by name, since they can change during a request.
 */
#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"

#include <gloox/jid.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"
#include "ApplicationLayer/Clinic/Service/ClinicPresenceService.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace ClinicAPI {
namespace {

// Relative to baseUrl, whose result ends in "/", hence no slash in front. A field that the reply
// lacks is no error: parseVisit leaves it empty, zero or null.
constexpr char kVisitsPath[] =
    "visits.json?fields=start,account_code,member,provider,account,meeting.meeting_id,room,status,is_exclusive,"
    "disallow_multiple_providers_take_visit,hosts,show_warning_for_group_call&type=1&filter=upcoming&last_"
    "connected=300&last_action=1&last_action_source=provider";

ErrorPtr MakeError(std::string code, std::string message) {
    return std::make_shared<Clinic::Error>(Clinic::Error{std::move(code), std::move(message)});
}

std::string UnknownErrorText() {
    return tr("Unknown Clinic error. Please try again later.",
              "[unknown_clinic_error] Unknown Clinic error. Please try again later.");
}

// A real number of a server's reply as a whole number: beyond the range it stays at the
// nearest end (a cast there is undefined), and a value that is no number reads as 0.
int64_t Whole(double d) {
    // NaN has to go first: it compares false with both bounds below and would reach the cast.
    if (std::isnan(d)) return 0;
    // The bound is 2^63, which a double holds exactly while INT64_MAX does not, so the test is
    // ">=". The lower bound -2^63 does fit an int64_t, so there only smaller values are cut.
    // Inside the range the fraction is dropped: 3.9 gives 3 and -3.9 gives -3.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// A server may send any member as a text, a number or a flag.
std::string Text(const Json::Value& v) {
    if (v.isNull()) return {};
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "true" : "false";
    // Whole numbers are tried before isDouble, which jsoncpp also answers with true for integers;
    // an id above 2^53 would lose its last digits on the way through a double.
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) return std::to_string(Whole(v.asDouble()));
    // Objects and arrays have no text form here and read as empty, like a missing member.
    return {};
}
// The object test comes first because jsoncpp fails on a key lookup in a text, number or array. A
// missing key of an object yields null and so an empty text.
std::string Member(const Json::Value& o, const char* key) { return o.isObject() ? Text(o[key]) : std::string(); }
// Reads a number leniently: missing, null or unreadable members give 0, so a caller cannot tell
// them from a real 0. For an expiry that means 1970, which counts as run out.
int64_t Int(const Json::Value& o, const char* key) {
    if (!o.isObject()) return 0;
    const Json::Value& v = o[key];
    if (v.isInt64()) return v.asInt64();
    if (v.isUInt64()) return static_cast<int64_t>(v.asUInt64());
    if (v.isDouble()) return Whole(v.asDouble());
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isString()) {
        try {
            // stoll takes the leading digits and ignores the rest, "12abc" giving 12; it throws on
            // a text without digits or beyond the range, which ends as 0.
            return std::stoll(v.asString());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}
bool Flag(const Json::Value& o, const char* key) {
    if (!o.isObject()) return false;
    const Json::Value& v = o[key];
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    // The comparison is exact: "true" and "1" count, while "True" or "yes" read as false.
    if (v.isString()) return v.asString() == "true" || v.asString() == "1";
    return false;
}
// Returns a reference, either into the given value or to one shared null, so it stays usable only
// as long as the parsed reply lives. Since a non-object gives null as well, calls can be nested
// without a check at each level.
const Json::Value& Child(const Json::Value& o, const char* key) {
    static const Json::Value null;
    return o.isObject() && o.isMember(key) ? o[key] : null;
}

std::string JsonText(const Json::Value& v) {
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, v);
}

// Returned by value, and callers copy out the one function they need: the function they test is
// then the one they call, even if the hooks are replaced in between.
const ClinicCollaborators Hooks() { return ClinicCollaborators::Get(); }

// When nothing takes the events only the name is logged; the data holds visit and account ids.
void SendEvent(const std::string& name, const Json::Value& data) {
    if (const auto send = Hooks().sendEvent)
        send(name, data);
    else
        zumiLog("ClinicAPI: analytics not in this build, event " + name + " not sent", 2);
}

// The signed-in account as the sign-in left it, else as the settings remember it.
std::string ProgramAccountName() {
    if (const auto name = LoginCollaborators::Get().signedInAccountName) {
        const std::string n = name();
        if (!n.empty()) return n;
    }
    return ZumiRuntimeSettings::Instance().userName.get();
}

// The two parts are read one after the other, and either may be empty; login refuses to go on
// unless both are there.
std::pair<std::string, std::string> ProgramXmppTokenPair() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    return {rs.loginToken.get(), rs.loginTokenSeries.get()};
}

// Besides naming the user at sign-in, this marks whose request is running: callers read it before
// sending and again after the reply, and a difference means that the reply belongs to an account
// no longer signed in.
std::string AccountName() {
    const auto name = Hooks().accountName;
    return name ? name() : ProgramAccountName();
}

std::pair<std::string, std::string> XmppTokenPair() {
    const auto pair = Hooks().xmppTokenPair;
    return pair ? pair() : ProgramXmppTokenPair();
}

// A null error reports a successful sign-in. Without a registered hook the program's own dashboard
// is told.
void DashboardDidLogin(const PlatformPtr& platform, const ErrorPtr& error) {
    if (const auto hook = Hooks().dashboardDidLogin)
        hook(platform, error);
    else
        zumiUI::ClinicDashboardDidLogin(platform, error);
}

// Only a request's path reaches the log: queries and bodies carry ids of patients.
std::string LoggedPath(const std::string& url) {
    std::string path = zmt::URL_GETer::StripQuery(url);
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        // The search starts behind the three characters of "://", so the slash found is the one
        // that opens the path. An address that is only scheme and host is logged as "/".
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    return path;
}

// "-clinic_verbose": libcurl's information and header lines, credentials masked, no bodies.
int VerboseHook(CURL*, curl_infotype type, char* data, size_t size, void*) {
    // Bodies and encrypted data arrive under other types and are dropped here; returning 0 is what
    // libcurl expects of a debug callback.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    // The data is not null-terminated, so the size bounds it. One call may bring several header
    // lines, which is why it is split and each line is looked at for itself.
    std::istringstream lines(std::string(data, size));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        // Header names may come in either case, so the lower-case copy is compared while the line
        // itself is logged. "X-ApiToken: abc" comes out as "X-ApiToken: ***".
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("x-apitoken:", 0) == 0 || lower.rfind("x-apikey:", 0) == 0 ||
            lower.rfind("authorization:", 0) == 0 || lower.rfind("cookie:", 0) == 0 ||
            lower.rfind("set-cookie:", 0) == 0)
            line = line.substr(0, line.find(':') + 1) + " ***";
        out += line + "\n";
    }
    zumiLog("Clinic CURL - " + out, 2);
    return 0;
}

// The stop flag of the running thread's RequestStopScope, if any.
thread_local std::shared_ptr<const std::atomic<bool>> tRequestStop;

// libcurl calls this repeatedly during a transfer, and a result other than 0 aborts it. A raised
// flag therefore ends a running request as a failed one, without waiting for the reply.
int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

void PrepareGetter(zmt::URL_json_GETer& getter) {
    // performRequest prepares the same getter a second time after a new sign-in; without the reset
    // the refused token's header would remain beside the new one.
    getter.ResetHeaders();
    // The scope outlives the getter: both belong to the same task on this thread.
    if (tRequestStop)
        getter.SetProgressCallback(const_cast<std::atomic<bool>*>(tRequestStop.get()), StopWhenAsked);
    // Tokens and keys travel with every clinic request: a redirect would carry them elsewhere.
    getter.max_redirects = 0;
    // For libcurl this value sets the lowest version accepted, so newer ones may still be
    // negotiated. The cast matters because curl_easy_setopt takes variadic arguments and expects a
    // long.
    curl_easy_setopt(getter.handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (ZumiCommandLine().clinicVerbose) {
        curl_easy_setopt(getter.handle, CURLOPT_VERBOSE, 1L);
        getter.SetDebugCallback(VerboseHook);
    }
}

bool IsHttps(const std::string& url) {
    std::string scheme = url.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https://";
}

// Runs the getter once: true on a 2xx reply that parsed. A plain-text address is refused, so
// no token, key or password ever leaves unencrypted.
bool RunOnce(zmt::URL_json_GETer& getter, const std::string& url) {
    if (!IsHttps(url)) {
        zumiLog("ClinicAPI: refused a request to an address without https: " + LoggedPath(url), 0);
        // Differs from -1, which parseError takes for a failed connection. Callers of RunOnce
        // check IsHttps themselves and answer with RefusedAddress, so this status does not become
        // an error code.
        getter.http_status = -2;
        return false;
    }
    const bool ran = getter.Run(url);
    // All three are needed: a 200 whose body does not parse is a failure too. parseError then
    // reports the status as the code, "200", with the parser's message.
    return ran && getter.IsSuccess() && getter.parse_error.empty();
}

// Shares the code "-1" with the offline case of parseError. getValidToken relies on it: for this
// code it keeps the stored token instead of signing in again.
ErrorPtr RefusedAddress() { return MakeError("-1", "The clinic platform's address must use https."); }

// One lock serves all platforms, so a renewal for one waits while another's is on the network.
std::recursive_mutex& RefreshLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Reads {"data": {"token", "expiry", "refresh_token": {"token", "expiry"}}}. Missing parts become
// empty texts and zeros, and a token with expiry 0 fails tokenValid at its next use. The
// platform's name comes from the caller, since it is the key under which the settings store the
// token.
TokenPtr TokenFromReply(const std::string& platform, const Json::Value& reply) {
    const Json::Value& data = Child(reply, "data");
    const Json::Value& refresh = Child(data, "refresh_token");
    auto token = std::make_shared<Clinic::Token>();
    token->platform = platform;
    token->token = Member(data, "token");
    token->expiry = Int(data, "expiry");
    token->refresh_token = Member(refresh, "token");
    token->refresh_expiry = Int(refresh, "expiry");
    return token;
}

// Sends one JSON body with the stored token and returns null on success. Callers see to a usable
// token beforehand; should the platform still answer "401", performRequest signs in and sends
// again.
ErrorPtr Post(const std::string& platformName, const std::string& name, const std::string& path,
              const std::string& body) {
    zmt::URL_json_GETer getter;
    getter.label = name;
    applyHeaders(platformName, getter);
    getter.SetPostData(body);
    return performRequest(getter, baseUrl(platformName) + path, platformName);
}

// A visit id is one segment of the request's path: it comes from the platform's visit list and
// is sent back as it stands only when it cannot become more of the path than itself (a "/",
// "?", "#" or dot segment in it would reach another resource with the user's token).
std::string PathSegment(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, because a plain char may be negative and the shift below would then index
        // outside the hex digits.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '~') {
            out += c;
        } else {
            // Escapes byte by byte, the high four bits first: "a/7" becomes "a%2F7", and an "é" in
            // UTF-8 becomes "%C3%A9". The dot is not among the characters let through, so ".."
            // goes out as "%2E%2E".
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// The step every token-bearing call starts with.
ErrorPtr EnsureToken(const std::string& platformName) {
    if (!getToken(platformName)) return tokenRequiredError();
    return std::get<0>(getValidToken(platformName));
}

}  // namespace

// Sets the four hooks the program can serve itself and leaves the others as they are. They are the
// same functions used above as fallbacks when a hook is empty.
void FillProgramCollaborators(ClinicCollaborators& hooks) {
    hooks.internetConnected = IsConnectedToInternet;
    hooks.accountName = ProgramAccountName;
    hooks.xmppTokenPair = ProgramXmppTokenPair;
    hooks.dashboardDidLogin = zumiUI::ClinicDashboardDidLogin;
}

// ---- Platforms ----

std::vector<PlatformPtr> GetPlatforms() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    std::lock_guard<std::mutex> g(rs.listsLock);
    // Returns a copy of the list, so callers can loop over it and make slow requests inside the
    // loop without holding listsLock. The platforms themselves are shared, not copied.
    return rs.clinicPlatforms;
}

PlatformPtr findPlatformByName(const std::string& name) {
    for (const auto& p : GetPlatforms())
        if (p && p->name == name) return p;
    return nullptr;
}

// Finds the platform from an id of the form "<platform>+<rest>". An empty text, one with "@" or
// one that fits no platform falls back to the waiting room's platform, which is null when the
// clinic service is not running.
PlatformPtr FindPlatform(const std::string& text) {
    // The "+" is part of the comparison: "acme+12" is compared over five characters and fits
    // "acme", whereas "acme2+12" does not.
    if (!text.empty() && text.find('@') == std::string::npos)
        for (const auto& p : GetPlatforms())
            if (p && text.compare(0, p->name.size() + 1, p->name + "+") == 0) return p;
    const auto service = ClinicAPIService::Instance();
    return service ? service->waitingRoomPlatform() : nullptr;
}

// The result ends in exactly the slash that the request paths leave out. An unknown platform gives
// an empty text and a platform without an endpoint gives "/"; a path added to either is no https
// address and is refused before anything is sent.
std::string baseUrl(const std::string& name) {
    const auto p = findPlatformByName(name);
    if (!p) return {};
    std::string base = p->api_endpoint;
    if (base.empty() || base.back() != '/') base += '/';
    return base;
}

// ---- Tokens ----

TokenPtr getToken(const std::string& name) {
    // Hands out the stored token whether or not it has expired; null means that there is none.
    // Callers that need a usable one go through getValidToken.
    if (name.empty()) return nullptr;
    const auto tokens = ZumiConfigUser::Instance().GetClinicTokens();
    const auto it = tokens.find(name);
    return it == tokens.end() ? nullptr : it->second;
}

ErrorPtr tokenRequiredError() {
    return MakeError("400", tr("Clinic token is required.", "[clinic_token_required] Clinic token is required."));
}

// The clock counts in units of 100 ns, and 10000 of them make one millisecond.
uint64_t currentTimeMs() { return zplat::UnixTime100ns() / 10000; }

namespace {

// A time of the platform (seconds since 1970) in milliseconds, or nothing when it lies before
// 1970. Saturated: a far-off expiry stays far off instead of wrapping round to the past, and a
// negative one never wraps round into the future.
std::optional<uint64_t> ExpiryMs(int64_t seconds) {
    // No value makes both validity tests fail, so a negative time reads as expired. Converted to
    // unsigned, -1 would have become the farthest future.
    if (seconds < 0) return std::nullopt;
    // Compares before multiplying, since the product could overflow. An ordinary time such as
    // 1700000000 becomes 1700000000000.
    if (seconds > INT64_MAX / 1000) return static_cast<uint64_t>(INT64_MAX);
    return static_cast<uint64_t>(seconds) * 1000;
}

}  // namespace

// Judges by the local clock and the stored expiry alone. The platform may refuse a token that
// passes here, which is the "401" case of performRequest.
bool tokenValid(const Clinic::Token& token) {
    const auto expiry = ExpiryMs(token.expiry);
    return expiry && *expiry >= currentTimeMs();
}

bool refreshTokenValid(const Clinic::Token& token) {
    const auto expiry = ExpiryMs(token.refresh_expiry);
    return expiry && *expiry > currentTimeMs();
}

// ---- Requests ----

RequestStopScope::RequestStopScope(std::shared_ptr<const std::atomic<bool>> stop)
    : previous_(std::exchange(tRequestStop, std::move(stop))) {}

// Puts back the flag that was in force before, so scopes can be nested. The flag is thread-local:
// a scope has to end on the thread that opened it, and in reverse order of opening.
RequestStopScope::~RequestStopScope() { tRequestStop = std::move(previous_); }

void prepareRequest(zmt::URL_json_GETer& getter) { PrepareGetter(getter); }

// Starts from cleared headers and adds what is known at this moment. With no stored token the
// header is left out, as in a first sign-in, so it has to be called again after the token changes.
void applyHeaders(const std::string& platformName, zmt::URL_json_GETer& getter) {
    PrepareGetter(getter);
    if (const auto token = getToken(platformName)) getter.SetHeader("X-ApiToken: " + token->token);
    if (const auto platform = findPlatformByName(platformName)) getter.SetHeader("X-ApiKey: " + platform->api_key);
}

// For a sign-out: token and key come from the caller, because the token store may already have
// been emptied or belong to another account.
void applyHeaders(const std::string& token, const std::string& apiKey, zmt::URL_json_GETer& getter) {
    PrepareGetter(getter);
    getter.SetHeader("X-ApiToken: " + token);
    getter.SetHeader("X-ApiKey: " + apiKey);
}

// Runs a prepared getter and on a "401" signs in and tries once more. The second failure is
// returned whatever its code, so a platform that keeps refusing cannot cause a loop. On success
// the reply is in the getter.
ErrorPtr performRequest(zmt::URL_json_GETer& getter, const std::string& url, const std::string& platformName) {
    if (!IsHttps(url)) {
        // Called for its log line and status only; it sends nothing to such an address.
        RunOnce(getter, url);
        return RefusedAddress();
    }
    // Read before the request goes out. Read afterwards, it could already name the next account,
    // and the comparison below would see no change.
    const std::string user = AccountName();
    if (RunOnce(getter, url)) return nullptr;
    ErrorPtr error = parseError(getter);
    if (error->code != "401") return error;
    // The refused token was of an account that has signed out meanwhile: the token stored now
    // is the next account's, which nothing has refused, and a sign-in would be made for it.
    if (AccountName() != user) {
        zumiLog("ClinicAPI: a refusal of " + platformName + " came after its account signed out; no new sign-in", 1);
        return error;
    }
    // Has to precede login, which returns a stored token whose expiry still lies ahead: it would
    // hand back the very token that was just refused.
    ZumiConfigUser::Instance().RemoveClinicToken(platformName);
    if (ErrorPtr loginError = std::get<0>(login(platformName))) return loginError;
    // The getter still carries the refused token's header; this replaces it with the token login
    // has stored.
    applyHeaders(platformName, getter);
    if (RunOnce(getter, url)) return nullptr;
    return parseError(getter);
}

// Turns a failed run into a code and a message. A JSON object in the body has the first word with
// its own "code" and "message"; otherwise the HTTP status becomes the code, so a 401 with an HTML
// page also gives the "401" that performRequest looks for.
ErrorPtr parseError(zmt::URL_json_GETer& getter) {
    const std::string body = getter.body.str();
    Json::Value reply;
    std::string code, message;
    if (zplat::ParseJson(body, reply) && reply.isObject()) {
        const Json::Value& c = reply["code"];
        const Json::Value& m = reply["message"];
        // Text would read an object or array as empty; a reply with such members is reported as a
        // "500" with the general message instead of an error without words.
        if (c.isObject() || c.isArray() || m.isObject() || m.isArray()) {
            code = "500";
            message = UnknownErrorText();
        } else {
            code = Text(c);
            message = Text(m);
        }
    } else {
        const int status = getter.http_status;
        code = std::to_string(status);
        // No HTTP reply was received. Offline, the code stays "-1", and getValidToken then keeps
        // the stored token; online, it becomes "1", which counts as a failure of the platform.
        if (status == -1) {
            const auto hook = Hooks().internetConnected;
            // The reachability watcher's word, unless a test says otherwise.
            const bool online = hook ? hook() : IsConnectedToInternet();
            if (!online) {
                message = tr("Unable to connect to server. Please check your internet connection and try again.",
                             "[unable_to_connect_to_server_check_and_try_again] Unable to connect to server. Please "
                             "check your internet connection and try again.");
            } else {
                code = "1";
                message = tr("Unable to connect to server. Please try again later.",
                             "[unable_to_connect_to_server_try_later] Unable to connect to server. Please try again "
                             "later.");
            }
        } else {
            message = getter.parse_error.empty() ? UnknownErrorText() : getter.parse_error;
        }
    }
    // Reply bodies stay out of the log: they may carry a patient's details.
    zumiLog((ZumiFormat("Clinic API Error: code: %s, message: %s, URL: %s") % code % message %
             LoggedPath(getter.GetEffectiveUrl()))
                .str(),
            0);
    return MakeError(code, message);
}

// ---- Parsers ----

std::shared_ptr<Clinic::User> parseUser(const Json::Value& json) {
    // The result is never null: null or non-object input gives a user whose fields are all empty,
    // so callers can read them without a check.
    auto user = std::make_shared<Clinic::User>();
    user->id = Member(json, "id");
    user->full_name = Member(json, "full_name");
    user->zumiid = Member(json, "zumiid");
    user->first_name = Member(json, "first_name");
    user->last_name = Member(json, "last_name");
    user->email = Member(json, "email");
    if (!Child(json, "code").isNull()) user->code = Member(json, "code");
    return user;
}

// Something other than an array gives an empty list, not null. Unlike parseUser this reads the
// role, and it leaves the separate first and last names empty.
std::shared_ptr<Clinic::Hosts> parseHosts(const Json::Value& json) {
    auto hosts = std::make_shared<Clinic::Hosts>();
    if (!json.isArray()) return hosts;
    for (const Json::Value& h : json) {
        auto user = std::make_shared<Clinic::User>();
        user->id = Member(h, "id");
        user->full_name = Member(h, "full_name");
        user->zumiid = Member(h, "zumiid");
        user->email = Member(h, "email");
        user->role = Member(h, "role");
        hosts->push_back(std::move(user));
    }
    return hosts;
}

// Builds a visit from one list element. Member, room and account exist in every result, if only
// with empty fields, and retrieveVisits uses them unchecked; provider, hosts, meeting, last_action
// and zm stay null when the reply has none and must be tested.
VisitPtr parseVisit(const PlatformPtr& platform, const Json::Value& json) {
    auto v = std::make_shared<Clinic::Visit>();
    v->id = Member(json, "id");
    v->account_code = Member(json, "account_code");
    v->member_id = Member(json, "member_id");
    v->type = Int(json, "type");
    v->status = Int(json, "status");
    v->room_id = Member(json, "room_id");
    v->start = Int(json, "start");
    v->member = parseUser(Child(json, "member"));
    v->is_exclusive = Flag(json, "is_exclusive");
    v->disallow_multiple_providers_take_visit = Flag(json, "disallow_multiple_providers_take_visit");
    v->show_warning_for_group_call = Flag(json, "show_warning_for_group_call");
    if (!Child(json, "provider").isNull()) v->provider = parseUser(Child(json, "provider"));
    if (!Child(json, "hosts").isNull()) v->hosts = parseHosts(Child(json, "hosts"));
    const Json::Value& room = Child(json, "room");
    v->room->id = Member(room, "id");
    v->room->slug = Member(room, "slug");
    v->room->name = Member(room, "name");
    v->room->code = Member(room, "code");
    const Json::Value& account = Child(json, "account");
    v->account->code = Member(account, "code");
    v->account->domain = Member(account, "domain");
    v->account->name = Member(account, "name");
    v->platform = platform;
    if (const Json::Value& m = Child(json, "meeting"); !m.isNull()) {
        v->meeting = std::make_shared<Clinic::Meeting>();
        v->meeting->meeting_id = Member(m, "meeting_id");
        v->meeting->visit_chat_room = Member(m, "visit_chat_room");
    }
    // An action without its author is skipped as a whole, so whoever finds last_action set also
    // finds a user in it.
    if (const Json::Value& a = Child(json, "last_action"); !a.isNull() && !Child(a, "user").isNull()) {
        v->last_action = std::make_shared<Clinic::VisitAction>();
        v->last_action->user = parseUser(Child(a, "user"));
        v->last_action->action = Member(a, "action");
    }
    // The platform's settings come in nested groups that may each be missing; their fields then
    // keep the defaults, which are off, zero or empty. The upload address can appear flat or under
    // "files", and both are kept apart for the reader to choose from.
    if (const Json::Value& z = Child(json, "zm"); !z.isNull()) {
        auto zm = std::make_shared<Clinic::VisitZM>();
        zm->tag = Member(z, "tag");
        zm->tag_timeout = Int(z, "tag_timeout");
        if (const Json::Value& m = Child(z, "meeting"); !m.isNull()) {
            zm->meeting_override_url = Member(m, "override_url");
            zm->meeting_hide_join_info = Flag(m, "hide_join_info");
        }
        if (const Json::Value& r = Child(z, "recording"); !r.isNull()) {
            zm->recording_enabled = Flag(r, "enabled");
            zm->recording_manual_control = Flag(r, "manual_control");
            zm->recording_audio_only = Flag(r, "audio_only");
        }
        const Json::Value& api = Child(z, "api");
        if (api.isObject()) {
            if (api.isMember("endpoint")) zm->api_endpoint = Member(api, "endpoint");
            if (api.isMember("files_batch_upload")) zm->api_files_batch_upload = Member(api, "files_batch_upload");
            const Json::Value& files = Child(api, "files");
            if (files.isObject() && files.isMember("batch_upload"))
                zm->api_files_batch_upload_nested = Member(files, "batch_upload");
        }
        v->zm = std::move(zm);
    }
    return v;
}

// ---- Sign-in and tokens ----

TokenResult login(const std::string& platformName) {
    const TokenPtr stored = getToken(platformName);
    const PlatformPtr platform = findPlatformByName(platformName);
    if (!platform) return {MakeError("400", "Internal Error: Attempted to login to placeholder platform."), nullptr};
    if (stored && tokenValid(*stored)) {
        onLoginSucceeded(platform);
        return {nullptr, stored};
    }
    // A failed renewal is no end: control falls through to the full sign-in below, and the
    // renewal's error is dropped.
    if (stored && refreshTokenValid(*stored)) {
        auto [error, token] = refreshToken(platformName);
        if (token) {
            onLoginSucceeded(platform);
            return {nullptr, token};
        }
    }
    const std::string user = AccountName();
    if (user.empty()) {
        ErrorPtr e = MakeError("400", tr("Unable to login into Clinic. Username is required.",
                                         "[unable_to_login_into_clinic_username] Unable to login into Clinic. "
                                         "Username is required."));
        DashboardDidLogin(platform, e);
        return {e, nullptr};
    }
    const auto [xmppToken, serial] = XmppTokenPair();
    if (xmppToken.empty() || serial.empty()) {
        ErrorPtr e = MakeError("400", tr("Unable to login into Clinic. Password is required.",
                                         "[unable_to_login_into_clinic_password] Unable to login into Clinic. "
                                         "Password is required."));
        DashboardDidLogin(platform, e);
        return {e, nullptr};
    }
    Json::Value body;
    body["username"] = user;
    // The password is the XMPP token and its series, joined by one space, which is why both must
    // be non-empty.
    body["password"] = xmppToken + " " + serial;
    zmt::URL_json_GETer getter;
    getter.label = "ClinicAPI::login";
    applyHeaders(platformName, getter);
    getter.SetPostData(JsonText(body));
    const std::string url = baseUrl(platformName) + "users/login";
    // Uses RunOnce and not performRequest, which answers a "401" by calling login: wrong
    // credentials would send the two into each other without end.
    if (!RunOnce(getter, url)) {
        ErrorPtr e = IsHttps(url) ? parseError(getter) : RefusedAddress();
        DashboardDidLogin(platform, e);
        return {e, nullptr};
    }
    // The account signed out (and maybe another in) while the platform answered: its token is
    // no one's now, and the dashboard it would reach is the next account's.
    if (AccountName() != user) {
        zumiLog("ClinicAPI::login: the answer of " + platformName + " came after its account signed out; dropped", 1);
        return {MakeError("400", "Internal Error: the account signed out before the platform answered."), nullptr};
    }
    TokenPtr token = TokenFromReply(platformName, getter.json_value);
    // Stored before the success is announced, because the keep-alive and the dashboard that hear
    // of it need the token for their own requests.
    ZumiConfigUser::Instance().SetClinicToken(token);
    onLoginSucceeded(platform);
    return {nullptr, token};
}

// Reached for a stored or renewed token as well as for a new one, so each successful login asks
// the service for keep-alives again. The platform must not be null.
void onLoginSucceeded(const PlatformPtr& platform) {
    if (auto service = ClinicAPIService::Instance()) service->repeatSendKeepAlive(platform->name);
    DashboardDidLogin(platform, nullptr);
}

// Exchanges the refresh token for a new pair. Unlike login it tells the dashboard nothing and does
// not touch the stored token on failure; what to do then is left to the caller.
TokenResult refreshToken(const std::string& platformName) {
    std::lock_guard<std::recursive_mutex> g(RefreshLock());
    // Read only once the lock is held. Of two threads that find the token expired, the second
    // waits, sees the token the first one stored and returns it below, and the refresh token is
    // sent once.
    const TokenPtr stored = getToken(platformName);
    if (!stored) return {tokenRequiredError(), nullptr};
    if (tokenValid(*stored)) return {nullptr, stored};
    const std::string user = AccountName();
    Json::Value body;
    body["refresh_token"] = stored->refresh_token;
    zmt::URL_json_GETer getter;
    getter.label = "ClinicAPI::refreshToken";
    applyHeaders(platformName, getter);
    getter.SetPostData(JsonText(body));
    const std::string url = baseUrl(platformName) + "tokens/refresh";
    if (!RunOnce(getter, url)) return {IsHttps(url) ? parseError(getter) : RefusedAddress(), nullptr};
    // As for a sign-in: a token renewed for an account that signed out meanwhile would land in
    // the settings of the account signed in now.
    if (AccountName() != user) {
        zumiLog("ClinicAPI::refreshToken: the answer of " + platformName + " came after its account signed out; dropped",
                1);
        return {MakeError("400", "Internal Error: the account signed out before the platform answered."), nullptr};
    }
    TokenPtr token = TokenFromReply(stored->platform, getter.json_value);
    ZumiConfigUser::Instance().SetClinicToken(token);
    return {nullptr, token};
}

// Returns a usable token with as few requests as possible: none for a valid one, one for a
// renewal, and a sign-in only after that fails. Without a stored token it returns an error and
// does not sign in.
TokenResult getValidToken(const std::string& platformName) {
    const TokenPtr stored = getToken(platformName);
    if (!stored) return {tokenRequiredError(), nullptr};
    if (tokenValid(*stored)) return {nullptr, stored};
    auto [error, token] = refreshToken(platformName);
    if (token) return {nullptr, token};
    // With "-1" the machine is offline or the address was refused, which says nothing about the
    // token. It is kept, so the next call can try the renewal again.
    if (error && error->code == "-1") return {error, nullptr};
    // Sends login straight to the account's credentials; with the token still stored it could try
    // the same renewal a second time.
    ZumiConfigUser::Instance().RemoveClinicToken(platformName);
    return login(platformName);
}

// Signs in to the platforms one after another on the calling thread. The result is a pair of nulls
// in any case; failures show only in what login tells the dashboard, and one platform's failure
// does not stop the next.
TokenResult loginAllPlatforms() {
    const auto platforms = GetPlatforms();
    if (platforms.empty()) return {nullptr, nullptr};
    // Both services start before the first login: onLoginSucceeded asks the API service for the
    // keep-alive and skips it silently when there is none.
    if (!ClinicPresenceService::Instance()) {
        ClinicPresenceService::StartService();
        if (auto presence = ClinicPresenceService::Instance()) presence->Init();
    }
    if (!ClinicAPIService::Instance()) ClinicAPIService::StartService();
    // Registered once per service: a second registration would handle every join twice.
    if (auto service = ClinicAPIService::Instance()) service->registerConferenceObserver();
    for (const auto& p : platforms) login(p->name);
    return {nullptr, nullptr};
}

// Asks the platform to end both tokens. It works from the values passed in and neither reads nor
// changes the token store; only the address is looked up by name.
ErrorPtr logout(const std::string& platformName, const std::string& token, const std::string& refresh,
                const std::string& apiKey) {
    Json::Value body;
    body["tokens"].append(token);
    body["tokens"].append(refresh);
    zmt::URL_json_GETer getter;
    getter.label = "ClinicAPI::logout";
    applyHeaders(token, apiKey, getter);
    getter.SetPostData(JsonText(body));
    const std::string url = baseUrl(platformName) + "users/logout";
    if (!IsHttps(url)) return RefusedAddress();
    // Runs the getter directly because here the status alone decides: a 2xx reply counts as signed
    // out even when its body does not parse, which RunOnce would call a failure.
    if (getter.Run(url) || getter.IsSuccess()) {
        if (getter.IsSuccess()) return nullptr;
    }
    return parseError(getter);
}

void logoutAllPlatformsAsync() {
    // A copy, and each task below takes its strings by value as well. The requests can therefore
    // run after this function has returned and the settings have moved on to another account.
    const auto tokens = ZumiConfigUser::Instance().GetClinicTokens();
    for (const auto& [name, token] : tokens) {
        const auto platform = findPlatformByName(name);
        if (!platform || !token) continue;
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicAPI::logoutAllPlatformsAsync")
            .submit([name = name, t = token->token, r = token->refresh_token, key = platform->api_key] {
                logout(name, t, r, key);
            });
    }
    // Without platforms the services are left alone; they are started by loginAllPlatforms only
    // when there are some.
    if (GetPlatforms().empty()) return;
    if (auto presence = ClinicPresenceService::Instance()) presence->StopService();
    if (auto service = ClinicAPIService::Instance()) {
        // Clears the visits while the service can still be reached, then stops it, so no patient
        // list outlives the sign-out.
        service->clearVisits();
        service->StopService();
    }
}

void sendKeepAlive(const std::string& platformName) {
    // A platform without a token is passed over, so the repeated keep-alive does not sign in to
    // it. An expired token is renewed on the way, and the outcome of the request is not reported.
    if (!getToken(platformName)) return;
    if (std::get<0>(getValidToken(platformName))) return;
    Post(platformName, "sendKeepAlive", "users/alive", "{}");
}

// ---- Visits ----

VisitsResult fetchVisits(const std::string& platformName) {
    PriorityMessages messages;
    // Taken before any request, so a message that arrives while the platforms answer is not in the
    // list handed on for acknowledgement.
    if (const auto newMessages = Hooks().newPriorityMessages) messages = newMessages();
    VisitsResult result;
    // A switched-off dashboard is no error: the result has neither visits nor an error, and
    // nothing is sent.
    if (!clinicDashboardEnabled()) return result;
    // The waiting room stands for all platforms together. One that fails does not hold back the
    // visits of the others; the error kept is the last one, so visits and an error can both be
    // present.
    if (platformName == kWaitingRoomName) {
        for (const auto& p : GetPlatforms())
            if (ErrorPtr e = retrieveVisits(p->name, messages, result.visits)) result.error = e;
    } else {
        result.error = retrieveVisits(platformName, messages, result.visits);
    }
    return result;
}

// Fetches one platform's list, passes the patients to the address book and the presence watch,
// replaces the service's list and adds the visits to the caller's. Nothing is touched until the
// reply has arrived and the account has proved unchanged. A name no platform has counts as success
// with nothing added.
ErrorPtr retrieveVisits(const std::string& platformName, const PriorityMessages& messages,
                        std::vector<VisitPtr>& visits) {
    const PlatformPtr platform = findPlatformByName(platformName);
    if (!platform) return nullptr;
    auto service = ClinicAPIService::Instance();
    if (!getToken(platformName)) {
        // Signing in from here is done only while the service runs; otherwise a refresh that comes
        // late, after sign-out has stopped the service, would sign in again.
        if (!service) return tokenRequiredError();
        if (ErrorPtr e = std::get<0>(login(platformName))) return e;
    }
    if (ErrorPtr e = std::get<0>(getValidToken(platformName))) return e;
    const std::string user = AccountName();
    zmt::URL_json_GETer getter;
    getter.label = "retrieveVisits";
    applyHeaders(platformName, getter);
    if (ErrorPtr e = performRequest(getter, baseUrl(platformName) + kVisitsPath, platformName)) return e;
    // The waiting room of an account that signed out while the platform answered: its patients
    // go neither into the next account's address book, presence watch and visit list nor back
    // to a caller that now serves the next account.
    if (AccountName() != user) {
        zumiLog("retrieveVisits: the visit list of " + platformName + " came after its account signed out; dropped", 1);
        return MakeError("400", "Internal Error: the account signed out before the platform answered.");
    }
    std::vector<VisitPtr> list;
    // A reply without a "data" array is taken as an empty waiting room: it still goes through the
    // steps below and clears the watch and the stored list.
    const Json::Value& data = Child(getter.json_value, "data");
    if (data.isArray())
        for (const Json::Value& element : data) {
            VisitPtr v = parseVisit(platform, element);
            if (v->meeting && !v->meeting->meeting_id.empty() && !v->account->domain.empty()) {
                if (const auto origin = Hooks().setMeetingOrigin) origin(v->meeting->meeting_id, v->account->domain);
            }
            list.push_back(std::move(v));
        }
    // A set, so a patient with two visits is watched once. Members without an account name here
    // cannot be watched or added and are skipped.
    std::set<std::string> watched;
    const auto addPatient = Hooks().addPatient;
    for (const auto& v : list) {
        if (v->member->zumiid.empty()) continue;
        watched.insert(v->member->zumiid);
        if (addPatient) addPatient(v->member->zumiid, v->member->first_name, v->member->last_name);
    }
    if (auto presence = ClinicPresenceService::Instance()) presence->monitorPresence(platformName, watched);
    // Looked up again, since the service may have been stopped or replaced while the platform
    // answered.
    service = ClinicAPIService::Instance();
    if (service) {
        // Must come before the acknowledgement, which asks the service for the user ids of exactly
        // this list.
        service->setVisits(platformName, list);
        if (const auto ack = Hooks().acknowledgeMessagesNotInDashboard)
            ack(platformName, messages, service->getVisitUserIds(platformName));
    }
    zumiLog((ZumiFormat("ClinicAPI: %1% visits of %2%, %3% patients watched") % list.size() % platformName %
             watched.size())
                .str(),
            2);
    // Appends and does not replace: fetchVisits passes the same vector for one platform after
    // another.
    visits.insert(visits.end(), list.begin(), list.end());
    return nullptr;
}

// Tells the platform what the user does with a visit. The priority messages are acknowledged first
// and the analytics event goes out before the request, so both happen even if the platform then
// refuses.
ErrorPtr takeVisit(const std::string& platformName, const std::string& visitId, const std::string& action,
                   const std::string& userName, const std::string& jid, const std::string& callType,
                   const std::string& meetingId) {
    if (const auto ack = Hooks().acknowledgeAllPriorityMessages) ack();
    if (ErrorPtr e = EnsureToken(platformName)) return e;
    Json::Value body;
    body["source"] = "zm";
    body["action"] = action;
    // Empty values are left out of the request, so the platform sees them as absent and not as
    // empty texts. The analytics data below names them all, empty or not.
    if (!userName.empty()) body["zumiid"] = userName;
    if (!jid.empty()) body["jid"] = jid;
    if (!callType.empty()) body["call_type"] = callType;
    if (!meetingId.empty()) body["meeting_id"] = meetingId;
    Json::Value data;
    data["visitId"] = visitId;
    data["action"] = action;
    data["zumiId"] = userName;
    data["jid"] = jid;
    data["call_type"] = callType;
    data["meeting_id"] = meetingId;
    SendEvent("zodezu_event_visit_take", data);
    // The body names the user: the log gets its pseudonym.
    zumiLog((ZumiFormat("Clinic API sending take request: action %1%, call type %2%, user %3%") % action % callType %
             zumiLogPseudonymize(userName))
                .str(),
            2);
    return Post(platformName, "ClinicAPI::takeVisit", "visits/" + PathSegment(visitId) + "/take", JsonText(body));
}

ErrorPtr tryTakeVisitCall(const VisitPtr& visit, const UIDBase& provider, const std::string& callType,
                          const std::string& meetingId) {
    if (!visit || !visit->platform) {
        zumiLog("tryTakeVisitCall failed. platform is missing from visit ptr.", 0);
        return MakeError("-1", "tryTakeVisitCall missing platform id");
    }
    // An address that yields no jid gives an empty text, which takeVisit then leaves out of the
    // request.
    const auto jid = provider.jid();
    const std::string jidText = jid ? jid->full() : std::string();
    ErrorPtr e = takeVisit(visit->platform->name, visit->id, "call", provider.account_name(), jidText, callType,
                           meetingId);
    // The metadata is set only once the platform has granted the visit, and only for a visit that
    // has a meeting.
    if (!e && visit->meeting) setVisitMetaData(buildVisitMetaData(visit));
    return e;
}

ErrorPtr closeVisit(const std::string& platformName, const std::string& visitId) {
    if (ErrorPtr e = EnsureToken(platformName)) return e;
    Json::Value data;
    data["visitId"] = visitId;
    // Sent before the request and thus counts attempts, not closed visits.
    SendEvent("zodezu_event_visit_close", data);
    return Post(platformName, "ClinicAPI::closeVisit", "visits/" + PathSegment(visitId) + "/close", "{}");
}

// Posts an event on a visit; the other event senders below end here. The time is the local clock
// in milliseconds, unlike the seconds in which the platform gives its expiry times.
ErrorPtr setEvent(const Event& event, const std::string& platformName) {
    if (ErrorPtr e = EnsureToken(platformName)) return e;
    Json::Value body;
    body["type"] = event.type;
    body["name"] = event.name;
    body["time"] = static_cast<Json::Int64>(currentTimeMs());
    // The event's own members are laid over the body, so one called "type", "name" or "time"
    // replaces the value set above. Data that is not an object is ignored.
    if (event.data.isObject())
        for (const std::string& key : event.data.getMemberNames()) body[key] = event.data[key];
    zumiLog((ZumiFormat("Clinic API sending event request: %1% %2%") % event.type % event.name).str(), 2);
    return Post(platformName, "ClinicAPI::setEvent", "visits/" + PathSegment(event.visitId) + "/events", JsonText(body));
}

ErrorPtr sendCallConnected(const std::string& visitId, const std::vector<std::string>& connectedTo,
                           const std::string& platformName) {
    Event e{visitId, "call_status", "call_connected"};
    Json::Value list(Json::arrayValue);
    for (const auto& id : connectedTo) list.append(id);
    // The "data" member lands at the top level of the body, giving {"type": "call_status", "name":
    // "call_connected", "time": ..., "data": {"connected_to": [...]}}. An empty list is sent as []
    // and not as null.
    e.data["data"]["connected_to"] = list;
    return setEvent(e, platformName);
}

ErrorPtr sendMoveRoomCompleted(const std::string& platformName, const std::string& visitId,
                               const std::string& newMeetingId, const std::string& userName, const std::string& jid) {
    // Here the details sit directly beside "type" and "name", not under a "data" member as in
    // sendCallConnected.
    Event e{visitId, "meeting_status", "move_room_completed"};
    e.data["zumiid"] = userName;
    e.data["jid"] = jid;
    e.data["new_meeting_id"] = newMeetingId;
    zumiLog((ZumiFormat("Clinic API send event MoveRequestCompleted for zumiId: %1%, meetingId: %2%") %
             zumiLogPseudonymize(userName) % newMeetingId)
                .str(),
            2);
    return setEvent(e, platformName);
}

ErrorPtr sendMoveRoomFailed(const std::string& platformName, const std::string& visitId,
                            const std::string& newMeetingId, const std::string& userName, const std::string& jid,
                            const std::string& reason) {
    Event e{visitId, "meeting_status", "move_room_failed"};
    e.data["zumiid"] = userName;
    e.data["jid"] = jid;
    e.data["new_meeting_id"] = newMeetingId;
    // The reason goes out as the code it came in; the text for the user comes from
    // moveRoomErrorText.
    e.data["error"] = reason;
    zumiLog((ZumiFormat("Clinic API send event MoveRequestFailed for zumiId: %1%, meetingId: %2%, reason: %3%") %
             zumiLogPseudonymize(userName) % newMeetingId % reason)
                .str(),
            1);
    return setEvent(e, platformName);
}

std::string moveRoomErrorText(const std::string& reason) {
    static const std::map<std::string, std::string> texts = {
        {"timed_out", tr("The user did not respond.", "[timed_out] The user did not respond.")},
        {"permission_denied",
         tr("You do not have permission to move the user into your call.",
            "[permission_denied] You do not have permission to move the user into your call.")},
        {"user_in_a_call",
         tr("The user is already in a call and can not join your meeting.",
            "[user_in_a_call] The user is already in a call and can not join your meeting.")},
        {"incompatible_meeting",
         tr("Please end the current call and call the user again.",
            "[incompatible_meeting] Please end the current call and call the user again.")},
    };
    const auto it = texts.find(reason);
    // An unknown reason gives an empty text, which leaves it to the caller to choose its own
    // words.
    return it == texts.end() ? std::string() : it->second;
}

// ---- Dashboard ----

bool clinicDashboardEnabled() {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard<std::recursive_mutex> g(user.lock);
    return user.clinicDashboardEnabled;
}

void setClinicDashboardEnabled(bool enabled) {
    {
        // The inner block ends the settings lock before the platforms and the service are asked,
        // so it is not held while GetPlatforms takes a lock of its own.
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(user.lock);
        user.clinicDashboardEnabled = enabled;
        user.Save();
    }
    // Switching off needs no more than the stored flag, which fetchVisits checks on each call.
    // Switching on asks for the keep-alive of each platform again; those without a token are
    // skipped when it is sent.
    if (!enabled) return;
    if (auto service = ClinicAPIService::Instance())
        for (const auto& p : GetPlatforms()) service->repeatSendKeepAlive(p->name);
}

}  // namespace ClinicAPI
