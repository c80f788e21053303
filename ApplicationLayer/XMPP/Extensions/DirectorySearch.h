#pragma once
// Searching the server's user directory (XEP-0055 with a data form) at "vjud.<domain>". Each
// search has its own SearchState, which turns the directory's result form into records and
// calls its callback once; the search owns the states and deletes each after its callback.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gloox/jid.h>
#include <gloox/searchhandler.h>

namespace gloox {
class ClientBase;
class DataForm;
class Error;
class Search;
}  // namespace gloox

namespace XMPP {

struct SearchResultItem {
    std::string jid;  // the user id of the "jid" field
    std::string first;
    std::string last;
    std::string nick;
    std::string email;
    std::string orgname;
    std::string orgunit;
    friend bool operator==(const SearchResultItem&, const SearchResultItem&) = default;
};

using SearchCallback = std::function<void(const std::string& text, const std::vector<SearchResultItem>& results)>;

// The answer to one search. A result form from any address but the directory asked is taken
// as an error: the caller gets an empty list.
class SearchState : public gloox::SearchHandler {
public:
    // `done` is called after the callback (the owner deletes the state there).
    SearchState(std::string text, SearchCallback callback, gloox::JID directory, std::string domain,
                std::function<void(SearchState*)> done);

    void handleSearchFields(const gloox::JID& directory, int fields, const std::string& instructions) override;
    void handleSearchFields(const gloox::JID& directory, const gloox::DataForm* form) override;
    void handleSearchResult(const gloox::JID& directory, const gloox::SearchResultList& resultList) override;
    void handleSearchResult(const gloox::JID& directory, const gloox::DataForm* form) override;
    void handleSearchError(const gloox::JID& directory, const gloox::Error* error) override;

    // The records of a result form's items, in document order.
    static std::vector<SearchResultItem> ReadResults(const gloox::DataForm& form, const std::string& domain);

private:
    void Finish(const std::vector<SearchResultItem>& results);

    std::string text_;
    SearchCallback callback_;
    gloox::JID directory_;
    std::string domain_;
    std::function<void(SearchState*)> done_;
};

struct SearchRequest {
    std::string user = {};  // a user name or an address; its user-name part is searched
    std::string first = {};
    std::string last = {};
    std::string nick = {};
    std::string email = {};
    std::string orgname = {};
    std::string orgunit = {};
};

// gloox's search facility on one client, with the states of the searches under way. Must
// not outlive the client. gloox's Search removes the roster extension (type ExtRoster) from
// the client when it is destroyed: destroy this only with the client.
class DirectorySearch {
public:
    explicit DirectorySearch(gloox::ClientBase& client);
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    // On the session's sender thread. `callback` is called once with `text` (on the receiving
    // thread), unless the directory's answer is a legacy result without a form.
    void Search(const SearchRequest& request, const std::string& text, SearchCallback callback);
    // Searches whose answer has not come.
    size_t Pending() const;

    static gloox::JID Directory(const std::string& domain) { return gloox::JID("vjud." + domain); }

private:
    void Done(SearchState* state);

    gloox::ClientBase& client_;
    std::unique_ptr<gloox::Search> search_;
    mutable std::mutex mutex_;
    std::list<std::unique_ptr<SearchState>> states_;
};

}  // namespace XMPP
