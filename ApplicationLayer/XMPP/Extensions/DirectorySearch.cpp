/*
 * Submits a filled-in search form to the directory of the client's own domain and passes the
 * records found to the caller's callback. DirectorySearch::Search puts a new SearchState in a
 * locked list and gives it to gloox as the handler of that one query. Form results, legacy results
 * and errors all end in Finish, which has the owner delete the state and then calls the callback
 * from local copies. The callback thus runs without this class's lock and may start another
 * search.
 */
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"

#include <gloox/clientbase.h>
#include <gloox/dataform.h>
#include <gloox/dataformitem.h>
#include <gloox/search.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPDataForms.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

// ---- SearchState ----

SearchState::SearchState(std::string text, SearchCallback callback, gloox::JID directory, std::string domain,
                         std::function<void(SearchState*)> done)
    : text_(std::move(text)), callback_(std::move(callback)), directory_(std::move(directory)),
      domain_(std::move(domain)), done_(std::move(done)) {}

// Gives one record per item, even when fields are absent. The address is converted only if the
// "jid" field is present; otherwise r.jid stays empty.
std::vector<SearchResultItem> SearchState::ReadResults(const gloox::DataForm& form, const std::string& domain) {
    std::vector<SearchResultItem> results;
    for (const gloox::DataFormItem* item : form.items()) {
        SearchResultItem r;
        bool present = false;
        const std::string jid = FirstValue(*item, "jid", &present);
        if (present) r.jid = AddressToUserId(jid, domain);
        r.first = FirstValue(*item, "first");
        r.last = FirstValue(*item, "last");
        r.nick = FirstValue(*item, "nick");
        r.email = FirstValue(*item, "email");
        r.orgname = FirstValue(*item, "orgname");
        r.orgunit = FirstValue(*item, "orgunit");
        results.push_back(std::move(r));
    }
    return results;
}

// What is needed later is moved or copied out first, because done destroys this object. done_ is
// moved too, so the function being run is not destroyed along with the state. For the same reason
// results must not refer to a member.
void SearchState::Finish(const std::vector<SearchResultItem>& results) {
    SearchCallback callback = std::move(callback_);
    const std::string text = text_;
    auto done = std::move(done_);
    if (done) done(this);  // deletes this state: nothing of it is touched below
    if (!callback) return;
    // An exception from the callback stops here and does not unwind into the gloox code that
    // delivered the answer.
    try {
        callback(text, results);
    } catch (const std::exception& e) {
        zumiLog(std::string("XMPP::SearchState: the search callback threw: ") + e.what(), 0);
    } catch (...) {
        zumiLog("XMPP::SearchState: the search callback threw", 0);
    }
}

// Field descriptions are only logged and leave the search pending; Search submits its form without
// asking for them.
void SearchState::handleSearchFields(const gloox::JID&, int, const std::string&) {
    zumiLog("handleSearchFields: bitmap", 2);
}

void SearchState::handleSearchFields(const gloox::JID&, const gloox::DataForm*) {
    zumiLog("handleSearchFields: dataform", 2);
}

void SearchState::handleSearchResult(const gloox::JID& directory, const gloox::SearchResultList&) {
    zumiLog("handleSearchResult: resultList", 2);
    if (directory != directory_) zumiLog("XMPP::SearchState: legacy result not from the directory", 1);
    SearchCallback none;
    callback_.swap(none);  // a legacy answer reaches nobody; the state still goes
    Finish({});
}

void SearchState::handleSearchResult(const gloox::JID& directory, const gloox::DataForm* form) {
    if (directory != directory_) {
        zumiLog((ZumiFormat("XMPP::SearchState: result from %1%, not from the directory %2%: taken as an error") %
                 directory.full() % directory_.full())
                    .str(),
                1);
        Finish({});
        return;
    }
    zumiLog((ZumiFormat("handleSearchResult: DataForm\ntitle %1%") % (form ? form->title() : std::string())).str(), 2);
    // A missing form gives the same empty list as a search without matches, so the callback cannot
    // tell them apart.
    Finish(form ? ReadResults(*form, domain_) : std::vector<SearchResultItem>());
}

void SearchState::handleSearchError(const gloox::JID&, const gloox::Error*) {
    zumiLog("(xmppAPI) handleSearchError:", 0);
    Finish({});
}

// ---- DirectorySearch ----

DirectorySearch::DirectorySearch(gloox::ClientBase& client)
    : client_(client), search_(std::make_unique<gloox::Search>(&client)) {}

// Searches still waiting are dropped without a call to their callbacks, since clearing the list
// does not go through Finish.
DirectorySearch::~DirectorySearch() {
    search_.reset();  // no answer reaches a state from here on
    std::lock_guard lock(mutex_);
    states_.clear();
}

void DirectorySearch::Search(const SearchRequest& request, const std::string& text, SearchCallback callback) {
    const std::string domain = client_.jid().server();
    const gloox::JID directory = Directory(domain);
    const std::string address = request.user.find('@') == std::string::npos ? request.user + "@" + domain : request.user;
    auto* form = new gloox::DataForm(gloox::TypeSubmit);
    form->addField(gloox::DataFormField::TypeTextSingle, "user", gloox::JID(address).username());
    form->addField(gloox::DataFormField::TypeTextSingle, "first", request.first);
    form->addField(gloox::DataFormField::TypeTextSingle, "last", request.last);
    form->addField(gloox::DataFormField::TypeTextSingle, "nick", request.nick);
    form->addField(gloox::DataFormField::TypeTextSingle, "email", request.email);
    form->addField(gloox::DataFormField::TypeTextSingle, "orgname", request.orgname);
    form->addField(gloox::DataFormField::TypeTextSingle, "orgunit", request.orgunit);
    auto state = std::make_unique<SearchState>(text, std::move(callback), directory, domain,
                                               [this](SearchState* s) { Done(s); });
    SearchState* handler = state.get();
    {
        // The state is listed before the query goes out, because the answer may come on another
        // thread and Done must find it. The lock ends before sending, as Done takes the same
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        states_.push_back(std::move(state));
    }
    search_->search(directory, form, handler);
}

size_t DirectorySearch::Pending() const {
    std::lock_guard lock(mutex_);
    return states_.size();
}

void DirectorySearch::Done(SearchState* state) {
    std::lock_guard lock(mutex_);
    states_.remove_if([state](const std::unique_ptr<SearchState>& s) { return s.get() == state; });
}

}  // namespace XMPP
