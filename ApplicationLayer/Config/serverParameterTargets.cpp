/*
 * Passes named values from the code that receives parameters to the code that uses them, whichever
 * of the two comes first. Delivered values are kept and handed over when a function registers for
 * the name, while notices reach only a function registered at that moment. One mutex guards all
 * the shared state, and the functions are called after it is released, so they may call back into
 * this code.
 */
#include "ApplicationLayer/Config/serverParameterTargets.h"

#include <map>
#include <mutex>
#include <set>

#include "Tools/Debug/zumiLog.h"

namespace ServerParameters {

namespace {

struct Targets {
    std::mutex lock;
    // The last value per target, kept even after it was applied, so that a later registration
    // receives it too.
    std::map<std::string, Json::Value> values;
    std::map<std::string, TargetFunction> functions;
    std::set<std::string> reportedMissing;
};

// Never destroyed: parameter fetches on pool threads may still deliver while the process's
// static destructors run.
Targets& TargetState() {
    static auto* targets = new Targets();
    return *targets;
}

// Logged once per target so that a refresh does not repeat it; the value is never
// logged, since some targets hold credentials.
void ReportMissing(Targets& t, const std::string& target, const char* what) {
    // insert reports true only for a new name, so two deliveries to an unregistered target log one
    // line. The caller must hold the lock.
    if (t.reportedMissing.insert(target).second)
        zumiLog(std::string("ServerParameters: ") + target + " not in this build; " + what, 2);
}

}  // namespace

void Deliver(const std::string& target, const Json::Value& value) {
    Targets& t = TargetState();
    TargetFunction apply;
    {
        std::lock_guard<std::mutex> g(t.lock);
        t.values[target] = value;
        auto it = t.functions.find(target);
        if (it == t.functions.end()) {
            ReportMissing(t, target, "kept until it registers");
            return;
        }
        // Copied under the lock, so the call below does not depend on the map entry, which may be
        // replaced or erased meanwhile.
        apply = it->second;
    }
    apply(value);
}

// The value is not stored, so a function registering later never sees an old notice, such as an
// outdated server time.
void Notify(const std::string& target, const Json::Value& value) {
    Targets& t = TargetState();
    TargetFunction apply;
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.functions.find(target);
        if (it == t.functions.end()) {
            ReportMissing(t, target, "notice dropped");
            return;
        }
        apply = it->second;
    }
    apply(value);
}

void RegisterTarget(const std::string& target, TargetFunction apply) {
    Targets& t = TargetState();
    Json::Value kept;
    // Kept apart from the value because null can itself be a delivered value and must still be
    // applied.
    bool hasValue = false;
    {
        std::lock_guard<std::mutex> g(t.lock);
        t.functions[target] = apply;
        auto it = t.values.find(target);
        if (it != t.values.end()) {
            kept = it->second;
            hasValue = true;
        }
    }
    if (hasValue && apply) apply(kept);
}

// Only the function goes; the kept value stays and is applied when the target registers again.
void UnregisterTarget(const std::string& target) {
    Targets& t = TargetState();
    std::lock_guard<std::mutex> g(t.lock);
    t.functions.erase(target);
}

Json::Value DeliveredValue(const std::string& target) {
    Targets& t = TargetState();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.values.find(target);
    // Null stands both for a target without a delivery and for one whose last value was null.
    return it == t.values.end() ? Json::Value() : it->second;
}

void ClearTargetsForTesting() {
    Targets& t = TargetState();
    std::lock_guard<std::mutex> g(t.lock);
    t.values.clear();
    t.functions.clear();
    t.reportedMissing.clear();
}

}  // namespace ServerParameters
