#pragma once
// How the connection table reaches the WebRTC transports, which are built elsewhere. While
// no factory is registered the table logs and makes no WebRTC transport.
#include <memory>

class ZumiNetwork;
class ZumiTransportInterface;

class ZumiWebRTCTransportFactory {
public:
    virtual ~ZumiWebRTCTransportFactory() = default;
    // A new transport (count 1, owned by the caller). turnOnly forces relayed candidates;
    // dataChannels configures the reliable (653) and realtime (654) channels.
    virtual ZumiTransportInterface* CreateTransport(ZumiNetwork* network, bool turnOnly, bool dataChannels) = 0;
    // The process-wide echo test transport with a reference taken, or null.
    virtual ZumiTransportInterface* EchoTransport() = 0;

    static std::shared_ptr<ZumiWebRTCTransportFactory> Get();
    static void Set(std::shared_ptr<ZumiWebRTCTransportFactory> factory);
};
