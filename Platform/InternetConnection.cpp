#include "Platform/InternetConnection.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zplat {

bool IsConnectedToInternet(bool& connected) {
    std::ifstream v4("/proc/net/route");
    std::ifstream v6("/proc/net/ipv6_route");
    if (!v4 && !v6) return false;
    connected = false;
    std::string line;
    // Header line, then "<iface> <destination> <gateway> ..." in hex; a default route's
    // destination and mask are 0.
    std::getline(v4, line);
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refs, use, metric, mask;
        fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
        if (destination == "00000000" && mask == "00000000") connected = true;
    }
    // "<destination> <prefix length> ...": the default route is ::/0 (not on "lo").
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, next, metric, refs, use, flags, iface;
        fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> refs >> use >> flags >> iface;
        if (destination == std::string(32, '0') && prefix == "00" && iface != "lo") connected = true;
    }
    return true;
}

}  // namespace zplat
