#pragma once
// The services start-up starts, as data: each row names its service and how to start it.
// A row whose service is not in this build has no starter; it logs that once and fills no slot.
#include <functional>
#include <string>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

struct ZumiStartRow {
    std::string name;
    std::function<void()> start;  // empty: not in this build
};

// Runs the rows in order.
void ZumiRunStartRows(const std::vector<ZumiStartRow>& rows);

// A row for service T: a second start keeps the running instance (and says so) instead of
// asking the template, which would raise its assertion. An argument goes to the service's
// constructor (the account of a per-session service, for one).
template <class T, class... Arg>
ZumiStartRow ZumiServiceRow(const std::string& name, Arg... arg) {
    static_assert(sizeof...(Arg) <= 1, "services take at most one constructor argument");
    return {name, [name, arg...] {
                if (T::Instance()) {
                    zumiLog((ZumiFormat("Start-up: %1% already runs, the first instance is kept") % name).str(), 1);
                    return;
                }
                T::StartService(arg...);
            }};
}
