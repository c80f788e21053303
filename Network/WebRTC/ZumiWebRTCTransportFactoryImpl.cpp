/*
 * Supplies the connection table with WebRTC transports once RegisterWebRTCTransportFactory has put
 * the factory in place: a fresh one for each CreateTransport call, or the shared echo transport.
 */
#include "Network/WebRTC/ZumiWebRTCTransportFactoryImpl.h"

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactory.h"

namespace {

class TransportFactoryWebrtc : public ZumiWebRTCTransportFactory {
public:
    ZumiTransportInterface* CreateTransport(ZumiNetwork* network, bool turnOnly, bool dataChannels) override {
        auto* transport = new ZumiTransportWebRTC(network);
        transport->SetForceRelay(turnOnly);
        if (dataChannels) {
            zrtc::DataChannelInit reliable;
            reliable.ordered = true;
            reliable.id = 653;
            reliable.priority = zrtc::Priority::kHigh;
            transport->AddDataChannel(kZumiReliableChannel, reliable);
            zrtc::DataChannelInit realtime;
            realtime.ordered = false;
            // With neither ordering nor retransmits, a lost message is given up and later ones
            // don't wait for it; the reliable channel leaves maxRetransmits unset and keeps its
            // order.
            realtime.maxRetransmits = 0;
            realtime.id = 654;
            realtime.priority = zrtc::Priority::kMedium;
            transport->AddDataChannel(kZumiRealtimeChannel, realtime);
        }
        return transport;
    }
    // The one echo transport of the process; the caller gets a reference of its own.
    ZumiTransportInterface* EchoTransport() override {
        auto& echo = ZumiTransportWebRTCEcho::Instance();
        // Every call adds a reference, so the caller owes one Release per call.
        echo.AddRef();
        return &echo;
    }
};

}  // namespace

void RegisterWebRTCTransportFactory() { ZumiWebRTCTransportFactory::Set(std::make_shared<TransportFactoryWebrtc>()); }
