/*
 * Runs directory searches and e-mail invitations against the web API and turns the JSON replies
 * into results. Both requests exist in a blocking form and a queued form, and both forms use a
 * replacement function where one is set and HTTP otherwise. One lock guards the replacement
 * functions and the single invitation future. inviteUser fills that future, PendingInviteState
 * polls it, and TakeInviteResult hands out the outcome and empties it.
 */
#include "ApplicationLayer/AddressBook/AddressBookSearch.h"

#include <curl/curl.h>
#include <gloox/jid.h>
#include <json/writer.h>

#include <mutex>
#include <set>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/dispatch/dispatch.h"

namespace AddressBookSearch {

namespace {

// A request that never answers must not hold a worker of the queue for ever.
constexpr long kAddressBookSearchTransferLimitS = 60;

struct AddressBookSearchState {
    std::mutex lock;
    Requests requests;
    // Not valid means no invitation; valid but not ready means its task is waiting or running.
    boost::unique_future<bool> invite;
};

AddressBookSearchState& SearchState() {
    static AddressBookSearchState state;
    return state;
}

// Returns a copy so that the lock is free again before a request runs. Holding it through a
// transfer would stall the windows that poll PendingInviteState.
Requests CurrentRequests() {
    std::lock_guard<std::mutex> g(SearchState().lock);
    return SearchState().requests;
}

// The limits are set after PrepareRequest, so they replace any values it chose for the same
// options. curl_easy_setopt is variadic and reads CURLOPT_TIMEOUT as a long, so the constant must
// keep that type.
void PrepareWebApiRequest(zmt::URL_json_GETer& getter, const std::string& accountName) {
    ServerParameters::PrepareRequest(getter);
    getter.max_body = kMaxReplyBytes;
    curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT, kAddressBookSearchTransferLimitS);
    getter.SetCredentials(accountName, ZumiRuntimeSettings::Instance().GetWebApiPassword());
}

SearchResults SearchOverHttp(const std::string& query, const std::string& accountName) {
    zmt::URL_json_GETer getter;
    getter.label = "AddressBookSearch::searchForUserAsync";
    PrepareWebApiRequest(getter, accountName);
    // Escaping keeps characters of the query from being read as URL syntax: a raw "a&b" would end
    // the parameter after "a".
    const std::string url = ZumiRuntimeSettings::Instance().webApiBaseUrl.get() + "/api/search?q=" +
                            zmt::URL_GETer::UrlEscape(query);
    if (!getter.Run(url) || !getter.parse_error.empty()) {
        // Integer division leaves the first digit of the status: 404 is logged as category 4.
        zumiLog((ZumiFormat("searchForUserAsync() got back response_code_category = %d, code = %d") %
                 (getter.http_status / 100) % getter.http_status)
                    .str(),
                2);
        // The default result has success false, which tells a failed request from a search that
        // found nobody.
        return {};
    }
    return parseSearchResults(getter.json_value);
}

bool InviteOverHttp(const std::string& accountName, const std::string& invitee, const std::string& source) {
    zmt::URL_json_GETer getter;
    getter.label = "AddressBookSearch::sendInviteAsync";
    PrepareWebApiRequest(getter, accountName);
    getter.SetPostData(InviteBody(invitee, source));
    // The answer's body is not read: only the status tells.
    const bool ran = getter.Run(ZumiRuntimeSettings::Instance().webApiBaseUrl.get() + "/api/invite");
    if (!ran || !getter.IsSuccess()) {
        zumiLog((ZumiFormat("sendInviteAsync() got back response_code_category = %d, code = %d") %
                 (getter.http_status / 100) % getter.http_status)
                    .str(),
                2);
        return false;
    }
    return true;
}

// The signed-in account's server: the first domain seen may be another deployment's.
std::string SearchLocalServer() {
    const UID self = UID::myself();
    if (!self.IsNull() && self.jid() && *self.jid()) return self.server();
    return GetDefaultUserDomain();
}

// A missing member reads as JSON null and gives an empty text, as does a number or any other type.
// The value must be an object: JsonCpp raises an error for a member lookup on an array or a
// string.
std::string MemberText(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isString() ? v.asString() : std::string();
}

}  // namespace

// Despite its name this runs on the caller's thread and returns only with the result; StartSearch
// is the queued form.
SearchResults searchForUserAsync(const std::string& query, const std::string& accountName) {
    const Requests requests = CurrentRequests();
    if (requests.search) return requests.search(query, accountName);
    return SearchOverHttp(query, accountName);
}

SearchResults parseSearchResults(const Json::Value& reply) {
    SearchResults out;
    const Json::Value& results = reply.isObject() ? reply["results"] : Json::Value::nullSingleton();
    if (!results.isArray()) {
        zumiLog("parseSearchResults() did not get an array of search results", 1);
        return out;
    }
    // Set before the entries are read: an empty array is a successful search without users.
    out.success = true;
    const auto model = CAddressBookModel::Instance();
    const std::string server = SearchLocalServer();
    // The first entry of a name wins and later ones are dropped. The comparison is exact, so "Mia"
    // and "mia" would count as two users.
    std::set<std::string> seen;
    for (const Json::Value& entry : results) {
        // Only kept users count towards the limit; skipped entries do not use it up.
        if (out.users.size() >= kMaxResults) break;
        if (!entry.isObject()) continue;
        UserT user;
        user.user = MemberText(entry, "un");
        // Nobody can be asked or added without an account name.
        if (user.user.empty() || !seen.insert(user.user).second) continue;
        user.firstName = MemberText(entry, "fn");
        user.lastName = MemberText(entry, "ln");
        // Without a model nobody is marked as a contact.
        user.inAddressBook = model && model->IsContact(user.user, server, false);
        out.users.push_back(std::move(user));
    }
    return out;
}

// Blocks until the answer is in, like searchForUserAsync; inviteUser is the queued form.
bool sendInviteAsync(const std::string& accountName, const std::string& invitee, const std::string& source) {
    const Requests requests = CurrentRequests();
    if (requests.invite) return requests.invite(accountName, invitee, source);
    return InviteOverHttp(accountName, invitee, source);
}

// For the invitee "a" and the source "b" the body is {"invitees":["a"],"invitationSource":"b"}.
// Quotes and control characters in either text are escaped by the quoting function.
std::string InviteBody(const std::string& invitee, const std::string& source) {
    // Written by hand: the service reads the members in this order, and the library would sort them.
    return std::string("{\"invitees\":[") + Json::valueToQuotedString(invitee.c_str()) +
           "],\"invitationSource\":" + Json::valueToQuotedString(source.c_str()) + "}";
}

boost::unique_future<SearchResults> StartSearch(const std::string& query, const std::string& accountName) {
    // The request functions in effect now serve the task, however late it runs.
    return zmt::dispatch::global_queue(1)->submit_packaged([query, accountName, requests = CurrentRequests()] {
        return requests.search ? requests.search(query, accountName) : SearchOverHttp(query, accountName);
    });
}

void inviteUser(const std::string& accountName, const std::string& invitee, const std::string& source) {
    AddressBookSearchState& s = SearchState();
    std::lock_guard<std::mutex> g(s.lock);
    // Only an unfinished invitation blocks a new one. A finished result that nobody took is
    // overwritten by the next invitation.
    if (s.invite.valid() && !s.invite.is_ready()) return;
    // The functions are copied straight from the state because CurrentRequests would lock the same
    // mutex again, and std::mutex must not be locked twice by one thread.
    s.invite = zmt::dispatch::global_queue(1)->submit_packaged([accountName, invitee, source, requests = s.requests] {
        return requests.invite ? requests.invite(accountName, invitee, source)
                               : InviteOverHttp(accountName, invitee, source);
    });
}

InviteState PendingInviteState() {
    AddressBookSearchState& s = SearchState();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.invite.valid()) return InviteState::None;
    return s.invite.is_ready() ? InviteState::Ready : InviteState::Waiting;
}

std::optional<bool> TakeInviteResult() {
    AddressBookSearchState& s = SearchState();
    std::lock_guard<std::mutex> g(s.lock);
    // get() waits for an unfinished task, so readiness is tested first; otherwise the caller would
    // hang with the lock held.
    if (!s.invite.valid() || !s.invite.is_ready()) return std::nullopt;
    bool sent = false;
    try {
        sent = s.invite.get();
    } catch (...) {
        sent = false;  // a task that never ran sent nothing
    }
    // The empty future turns the state back to None, so a result is handed out once.
    s.invite = boost::unique_future<bool>();
    return sent;
}

// Afterwards inviteUser can start a new invitation even while the forgotten task is still running.
void DropPendingInvite() {
    AddressBookSearchState& s = SearchState();
    std::lock_guard<std::mutex> g(s.lock);
    s.invite = boost::unique_future<bool>();
}

bool IsValidEmailAddress(const std::string& text) {
    if (text.empty()) return false;
    const size_t at = text.find('@');
    if (at == std::string::npos) return false;
    if (text.find('.', at + 1) == std::string::npos) return false;
    if (text.find('@', at + 1) != std::string::npos) return false;
    if (text.find("..") != std::string::npos || text.find(".@") != std::string::npos) return false;
    // front() and back() need a non-empty text, which the first test guarantees.
    for (const char edge : {text.front(), text.back()})
        if (edge == '.' || edge == '@') return false;
    return true;
}

// A search result carries no domain, so the contact is added on the server that parseSearchResults
// also used for its contact check.
bool AddFoundUserToAddressBook(const std::string& accountName, const std::string& message) {
    const auto controller = CAddressBookControllerGUI::Instance();
    if (!controller || accountName.empty()) return false;
    return controller->AddContact(accountName, SearchLocalServer(), tr("New Contacts", ""), message);
}

// Tasks already queued keep the functions they captured; only later requests see the new ones.
void SetRequestsForTesting(Requests requests) {
    std::lock_guard<std::mutex> g(SearchState().lock);
    SearchState().requests = std::move(requests);
}

}  // namespace AddressBookSearch
