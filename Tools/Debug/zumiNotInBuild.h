#pragma once
// Calls into subsystems that are not part of the build yet are skipped with one log line
// per name ("<what>: not in this build").
#include <string>
#include <vector>

// True when `present`; otherwise logs once for `what` (level 1) and returns false.
bool ZumiPresentOrLogOnce(bool present, const std::string& what);
// Every name logged so far, in name order.
std::vector<std::string> ZumiNamesNotInBuild();
