#pragma once
// The service's asset store, where chat pictures and files are uploaded and from where a
// message's content is fetched. Its address comes from the server's parameter "assetsURL"
// (target "Chat.assetsURL"); the session's credentials go to that origin only.
#include <string>

namespace ChatAssetStore {

// Registers the parameter target once; a value delivered before is applied at once.
void EnsureRegistered();
// The upload endpoint: the delivered "assetsURL", else the service's built-in one.
std::string Endpoint();
// True when a request to url may carry the session's credentials: https, and the scheme,
// host and port of the endpoint.
bool MayCarryCredentials(const std::string& url);
// The account name and password for the asset store; false when there are none to give.
bool Credentials(std::string* user, std::string* password);

}  // namespace ChatAssetStore
