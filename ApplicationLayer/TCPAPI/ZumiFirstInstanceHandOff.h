#pragma once
// A second launch of the client while one already runs: the new process hands what it was
// launched for (a "zumi:" link, else the plain command text) to the running one over the local
// TCP API and ends. The running instance must name itself "Zumi" in its status notice; one of
// another product gets nothing, and the user is told.
#include <cstdint>
#include <string>

// `uri` wins over `pendingText` when both are given. Every receive gives up after five seconds,
// as for a closed connection.
void SendCommandLineToFirstInstance(uint16_t port, const std::string& pendingText, const std::string& uri);
