#pragma once
// The program's WebRTC transports for the connection table, registered at start-up.

inline constexpr const char* kZumiReliableChannel = "Zumi data channel reliable";
inline constexpr const char* kZumiRealtimeChannel = "Zumi data channel realtime";

void RegisterWebRTCTransportFactory();
