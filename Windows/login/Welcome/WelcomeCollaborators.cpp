/*
 * Writes the one shared log line for a welcome hook left empty.
 */
#include "Windows/login/Welcome/WelcomeCollaborators.h"

#include "Tools/Debug/zumiLog.h"

void WelcomeLogSkipped(const char* what) { zumiLog(std::string("Welcome: ") + what + ": not in this build, skipped", 2); }
