// Entry point of the client.
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"

int main(int argc, char** argv) {
    // A normal run logs to the in-memory ring only; crash reports and the saved log read it.
    zumiLogEnsureInit();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    ZumiSetAssertMode(1);
    zumiLog((ZumiFormat("Zumi main(): Starting Zumi %1%") % GetAppVersion()).str(), 0);
    zumiLog("Shutdown - exiting main.", 2);
    return 0;
}
