#pragma once
// The echo test's statistics: one sample a second from each of its two peer connections
// gives per-second rates, round trips, the audio loss and the relayed path in use.
#include <cstdint>
#include <string>

#include "Platform/WebRTC/Stats.h"

// What one report of one side yields; a value the report lacks reads 0.
struct EchoStatsSample {
    bool sender = false;
    uint64_t transportBytesSent = 0, transportBytesReceived = 0;
    uint64_t audioBytesSent = 0, videoBytesSent = 0;
    int32_t audioRoundTripMs = 0, videoRoundTripMs = 0;
    std::string relayPath;  // "<ip> <relay protocol> <network type>", empty without a relay candidate
    uint64_t audioBytesReceived = 0, videoBytesReceived = 0;
    uint64_t audioPacketsReceived = 0;
    int64_t audioPacketsLost = 0;
};

EchoStatsSample ExtractEchoSample(const zrtc::RTCStatsReport& report, bool sender);

// kbit/s (1 kbit = 1024 bits) of a byte counter over `intervalMs`; a counter that stepped
// back (a restarted stream) gives 0 rather than a wrapped huge rate.
uint32_t EchoRateKbps(uint64_t bytesNow, uint64_t bytesBefore, uint32_t intervalMs);

// The rates, delays and baselines, kept under the echo transport's lock.
struct EchoStatsRecord {
    uint32_t lastSenderTime = 0, lastReceiverTime = 0;
    uint64_t transportBytesSentTotal = 0, transportBytesReceivedTotal = 0;
    uint64_t audioBytesSent = 0, videoBytesSent = 0, audioBytesReceived = 0, videoBytesReceived = 0;
    uint64_t audioPacketsReceived = 0;
    int64_t audioPacketsLost = 0;
    uint32_t sendKbps = 0, audioSendKbps = 0, videoSendKbps = 0;
    uint32_t receiveKbps = 0, audioReceiveKbps = 0, videoReceiveKbps = 0;
    int32_t audioRoundTripMs = 0, videoRoundTripMs = 0;
    double audioLoss = 0;  // fraction of the last interval, or -1 when nothing arrived or was lost

    // Folds one sample in at millisecond `now`.
    void Apply(const EchoStatsSample& sample, uint32_t now);
};
