// Entry point of the client.
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

int main(int argc, char** argv) {
    zumiLogEnsureInit();
    zumiLog((ZumiFormat("Zumi main(): Starting Zumi %1%") % ZUMI_VERSION_TEXT).str(), 0);
    zumiLog("Shutdown - exiting main.", 2);
    return 0;
}
