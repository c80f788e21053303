#pragma once
// Calls' part of the program: the WebRTC engine, started with the options the program reads
// when the engine starts, and the transports of the connection table. Called once by the
// program before start-up.
#include <functional>

#include "Network/WebRTC/ZumiWebrtcEngine.h"

void RegisterWebRTC(std::function<ZumiWebrtcStartupOptions()> options);
