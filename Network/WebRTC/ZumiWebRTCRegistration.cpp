/*
 * Registers the WebRTC engine with its options callback, then the WebRTC transport factory.
 */
#include "Network/WebRTC/ZumiWebRTCRegistration.h"

#include <utility>

#include "Network/WebRTC/ZumiWebRTCTransportFactoryImpl.h"

void RegisterWebRTC(std::function<ZumiWebrtcStartupOptions()> options) {
    RegisterWebrtcEngine(std::move(options));
    RegisterWebRTCTransportFactory();
}
