/*
 * Runs the given starters one after another, passing over rows whose starter is empty.
 */
#include "ApplicationLayer/Startup/ZumiStartTable.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

void ZumiRunStartRows(const std::vector<ZumiStartRow>& rows) {
    for (const ZumiStartRow& row : rows) {
        if (ZumiHookPresent(static_cast<bool>(row.start), row.name)) row.start();
    }
}
