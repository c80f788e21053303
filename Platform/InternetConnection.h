#pragma once
// Whether the machine can reach the internet at all, as the system's network list tells it:
// here, whether any IPv4 or IPv6 default route exists.
namespace zplat {

// False when it cannot be told; otherwise `connected` holds the answer.
bool IsConnectedToInternet(bool& connected);

}  // namespace zplat
