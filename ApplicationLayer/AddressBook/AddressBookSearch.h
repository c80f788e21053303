#pragma once
// Finding people through the service's web API and inviting them by e-mail. The requests run
// as tasks on global queue 1 and hand their results back through futures that the windows
// poll; nothing here touches a widget.
#include <json/value.h>

#include <boost/thread/future.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace AddressBookSearch {

struct UserT {
    std::string user;  // the account name ("un")
    std::string firstName;
    std::string lastName;
    bool inAddressBook = false;  // a confirmed contact in at least one group
    bool added = false;          // added from the find pane
};

struct SearchResults {
    bool success = false;
    std::vector<UserT> users;
};

// A directory reply is never allowed to grow the client's lists without bound.
constexpr size_t kMaxResults = 200;
constexpr uint32_t kMaxReplyBytes = 4u << 20;

// GET "/api/search?q=" with the query; Basic authentication as `accountName` with the web API
// password read now.
SearchResults searchForUserAsync(const std::string& query, const std::string& accountName);
// Results without an account name, and any repetition of one, are left out; at most
// kMaxResults are kept.
SearchResults parseSearchResults(const Json::Value& reply);
// POST "/api/invite"; true on a 2xx answer.
bool sendInviteAsync(const std::string& accountName, const std::string& invitee, const std::string& source);
// The exact body of an invitation.
std::string InviteBody(const std::string& invitee, const std::string& source);

// searchForUserAsync as a task on global queue 1.
boost::unique_future<SearchResults> StartSearch(const std::string& query, const std::string& accountName);

// The one invitation of the process. inviteUser starts sendInviteAsync on global queue 1 unless
// an invitation is still waiting, in which case it does nothing.
void inviteUser(const std::string& accountName, const std::string& invitee, const std::string& source);
enum class InviteState { None, Waiting, Ready };
InviteState PendingInviteState();
// The result of a ready invitation, which is then dropped; nothing while none is ready.
std::optional<bool> TakeInviteResult();
// Forgets the pending invitation (a task under way still finishes, unseen).
void DropPendingInvite();

// At least one '@', a '.' after the first '@', no second '@', no ".." or ".@", and neither
// the first nor the last character is '.' or '@'.
bool IsValidEmailAddress(const std::string& text);

// The user found in the directory joins "New Contacts" (created when missing) with a
// contact request carrying `message`. False, after telling the user, when address-book
// editing is disabled.
bool AddFoundUserToAddressBook(const std::string& accountName, const std::string& message = std::string());

// Tests replace the web requests; empty functions restore them. They still run on global
// queue 1.
struct Requests {
    std::function<SearchResults(const std::string& query, const std::string& accountName)> search;
    std::function<bool(const std::string& accountName, const std::string& invitee, const std::string& source)> invite;
};
void SetRequestsForTesting(Requests requests);

}  // namespace AddressBookSearch
