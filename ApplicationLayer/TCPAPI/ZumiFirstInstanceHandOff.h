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

// Whether the instance listening on `port` greets a new connection (with its status, or with
// word that another program is connected) within the same receive time-out: a hung or stopped
// one does not. The connection is let go before this returns, so that a hand-off right after
// it is greeted as a new client, not turned away as a second one.
bool FirstInstanceAnswers(uint16_t port);
