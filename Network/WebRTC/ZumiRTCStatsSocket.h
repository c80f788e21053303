#pragma once
// The statistics stream's WebSocket: the client's own (TLS, proxy, bounds of its own).
#include <memory>

#include "Network/WebRTC/ZumiRTCStatsService.h"

std::shared_ptr<ZumiRTCStatsService::Socket> MakeRTCStatsWebSocket();
