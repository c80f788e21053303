/*
 * Holds the process-wide restart mode, which starts at zero.
 */
#include "Windows/main/UpdaterInterface.h"

std::atomic<int> gRestartMode{0};
