#pragma once
// Which addresses a connection made for someone else's address (a link or a picture in a chat)
// may reach. A peer's address must not make the client talk to the user's own machine or
// network: neither by its address, nor by a name that resolves there, nor by a redirect. The
// check is made on each socket libcurl is about to connect, so it holds whatever the name
// resolved to and at every redirect.
#include <curl/curl.h>
#include <sys/socket.h>

#include <functional>
#include <string>

namespace zmt {

enum class PeerAddressPolicy {
    PublicOnly,     // what the program uses
    AllowLoopback,  // tests: also 127.0.0.0/8 and ::1 (the test servers), nothing else
};

// Why a connection to `address` is refused ("loopback", "private", "an address of this
// machine", ...); empty when it is allowed. Refused everywhere: loopback (unless allowed),
// private, shared (100.64/10), link-local, multicast, unspecified, broadcast and reserved
// ranges, the same inside IPv4-mapped, IPv4-compatible, NAT64 and 6to4 forms, and every
// address of this machine's interfaces.
std::string PeerAddressRefusal(const sockaddr* address, socklen_t length, PeerAddressPolicy policy);
bool IsAllowedPeerAddress(const sockaddr* address, socklen_t length, PeerAddressPolicy policy);
// "192.0.2.1", "2001:db8::1"; empty for another family.
std::string PeerAddressText(const sockaddr* address);

// Checks every socket one libcurl handle opens against a policy. One guard per handle, used on
// the thread that runs the handle's transfers; it must outlive them.
class PeerSocketGuard {
public:
    PeerAddressPolicy policy = PeerAddressPolicy::PublicOnly;
    // While set, any address may be reached: the request's current address is one the service
    // itself named (the owner sets it before each transfer).
    bool trusted = false;
    // Tests: sees each address with the guard's verdict, may change the address that is then
    // connected to, and has the last word (false refuses).
    std::function<bool(curl_sockaddr& address, bool allowed)> observer;

    void Install(CURL* handle);
    // The first refusal since the last Clear, e.g. "127.0.0.1 is loopback"; empty when none.
    const std::string& Refusal() const { return refusal_; }
    void Clear() { refusal_.clear(); }

private:
    static curl_socket_t OpenSocket(void* guard, curlsocktype purpose, curl_sockaddr* address);
    std::string refusal_;
};

}  // namespace zmt
