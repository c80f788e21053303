#pragma once
// The directory (XMPP) connection as the statistics read it. The performance sampler sits
// below the XMPP session and cannot ask it: the layer above fills these at start-up. An
// empty entry reads as no connection.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct APDirectoryHooks : RegisteredHooks<APDirectoryHooks> {
    // The connection exists and is connected.
    std::function<bool()> connected;
    // Where it is connected to, "host:port"; empty when it is not connected.
    std::function<std::string()> address;

    ZUMI_SLOTS(APDirectoryHooks, connected, address)

    static bool Connected() {
        const auto hooks = Get();
        return hooks.connected && hooks.connected();
    }
    static std::string Address() {
        const auto hooks = Get();
        return Connected() && hooks.address ? hooks.address() : std::string();
    }
};
