#pragma once
// Any local account can connect to 127.0.0.1; the kernel's socket table says whose process
// holds the other end of an accepted TCP connection.
#include <optional>
#include <sys/types.h>

// The uid owning the peer socket of the accepted IPv4 TCP socket `socket`, looked up by its
// exact address pair; empty when the peer is not a socket of this machine or the lookup fails.
std::optional<uid_t> ZumiPeerSocketUid(int socket);
