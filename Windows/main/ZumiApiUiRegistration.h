#pragma once
// The local TCP API's commands that drive the welcome machine, the main window and the tray,
// and the notices those send to the API's client.
void RegisterTcpApiUi();
