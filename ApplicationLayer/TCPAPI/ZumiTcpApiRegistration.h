#pragma once
// Lets start-up hand the reserved API socket to the local API, and shutdown end it.
void RegisterTcpApi();
