#pragma once
// Recent Calls as the user opens it after a meeting: the main window's entry, then the newest
// row's details, read from the test build's "Recent calls:" lines.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"

namespace recent_calls_view {

using namespace std::chrono_literals;

struct RecentCallsView {
    std::string line;      // the newest "Recent calls:" line, once the newest row's details show
    std::string firstRow;  // its newest row
    double seconds = -1;   // the length its details give
    std::string failure;   // what did not come; empty when all did
};

// The seconds of a length the details give: "(1 minute 5 seconds)", "(40 seconds)"; -1 when
// they give none.
inline double ShownSeconds(const std::string& line) {
    std::smatch within;
    if (!std::regex_search(line, within, std::regex(R"(; details "[^"]*\(([^()]*(hour|minute|second)[^()]*)\))"))) return -1.0;
    const std::string text = within[1].str();
    double total = 0;
    const std::regex unit(R"((\d+) (hour|minute|second))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), unit); it != std::sregex_iterator(); ++it)
        total += std::stod((*it)[1].str()) * ((*it)[2] == "hour" ? 3600 : (*it)[2] == "minute" ? 60 : 1);
    return total;
}

// Opens Recent Calls in the main window of process `pid` on `display` (its lines read by
// `calls`) and the newest row's details, by clicks, the program's windows raised first.
inline RecentCallsView OpenNewestRecentCall(const std::string& display, pid_t pid, const std::function<std::string()>& calls) {
    RecentCallsView view;
    if (!callrig::WaitUntil([&] { return calls().find(" entry at ") != std::string::npos; }, 60s)) {
        view.failure = "no Recent Calls entry: " + calls();
        return view;
    }
    for (int attempt = 0; attempt < 3 && calls().find(" rows [") == std::string::npos; ++attempt) {
        zumiproc::RaiseWindowsOf(display, pid);
        if (!zumiproc::ClickWhere(display, calls(), " entry at ")) break;
        callrig::WaitUntil([&] { return calls().find(" rows [") != std::string::npos; }, 10s);
    }
    const std::string shown = calls();
    const size_t at = shown.find(" rows [");
    if (at == std::string::npos) {
        view.failure = "Recent Calls shows no rows: " + shown;
        return view;
    }
    view.firstRow = shown.substr(at + 7, shown.find(']', at) - at - 7);
    if (!callrig::WaitUntil([&] { return calls().find("; details \"") != std::string::npos; }, 5s)) {
        zumiproc::RaiseWindowsOf(display, pid);
        zumiproc::ClickWhere(display, calls(), "|at ");
    }
    if (!callrig::WaitUntil([&] { return (view.seconds = ShownSeconds(calls())) >= 0; }, 30s))
        view.failure = "the newest row's details give no length: " + calls();
    view.line = calls();
    return view;
}

// Raises the main window of process `pid` over its other windows (the call survey a leave
// opens lies over Recent Calls): the window holding the Recent Calls entry of `line`.
inline void RaiseRecentCalls(const std::string& display, pid_t pid, const std::string& line) {
    int x = 0, y = 0;
    const size_t at = line.find(" entry at ");
    if (at != std::string::npos && std::sscanf(line.c_str() + at + 10, "%d,%d", &x, &y) == 2)
        zumiproc::RaiseWindowsOf(display, pid, x - 1, y - 1, 2, 2);
}

}  // namespace recent_calls_view
