#pragma once
// The service's asset store, where chat pictures and files are uploaded and from where a
// message's content is fetched. Its address comes from the server's parameter "assetsURL"
// (target "Chat.assetsURL"); the session's credentials go to that origin only.
#include <string>

namespace ChatAssetStore {

// Registers the parameter target once; a value delivered before is applied at once.
void EnsureRegistered();
// The upload endpoint: the delivered "assetsURL"; empty while the service named none. There
// is no built-in one: the session's credentials go only to a host the service named.
std::string Endpoint();
// True when url has the scheme, host and port of the endpoint (never without one).
bool IsStoreOrigin(const std::string& url);
// Why a message's picture or file at url is not fetched, in words for the log; empty when it
// may be. Only https is fetched, and plain http only from an asset store the service named
// with http; never another scheme (file:, gopher:, ...) nor an address with a user name.
// Where the connection may go is checked on its socket (PeerSocketGuard).
std::string FetchRefusal(const std::string& url);
// True when a request to url may carry the session's credentials: https, and the scheme,
// host and port of the endpoint.
bool MayCarryCredentials(const std::string& url);
// The account name and password for the asset store; false when there are none to give.
bool Credentials(std::string* user, std::string* password);

}  // namespace ChatAssetStore
