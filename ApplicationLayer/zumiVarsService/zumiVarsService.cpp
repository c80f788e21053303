/*
 * Turns registered objects and typed variables into rows for a window, and turns clicks and edits
 * back into selections and writes. Changes raise a dirty flag, and OnTimer answers it with freshly
 * numbered rows, so a registration shows at the next tick. Clicks arrive as row numbers and are
 * matched against the numbers last given out. A method that needs both tables takes objectsLock_
 * before variablesLock_; the reverse order could deadlock against a running tick. Start must come
 * before RegisterObject, which drops its call while the service is disabled.
 */
#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"

namespace {
// Never destroyed: objects that unregister their variables as they go may still be going on
// another thread while the process exits, after static objects have been torn down.
std::mutex& VarsInstanceLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// The reference gives access to the shared pointer itself, so callers hold VarsInstanceLock while
// they read or replace it.
std::shared_ptr<ZumiVarsService>& VarsInstance() {
    static auto* instance = new std::shared_ptr<ZumiVarsService>;
    return *instance;
}
}  // namespace

std::shared_ptr<ZumiVarsService> ZumiVarsService::Instance() {
    std::lock_guard<std::mutex> g(VarsInstanceLock());
    if (!VarsInstance()) VarsInstance() = std::make_shared<ZumiVarsService>();
    return VarsInstance();
}

// Holders of the earlier shared pointer keep that instance alive; later calls of Instance return
// the new one.
void ZumiVarsService::ResetForTesting() {
    std::lock_guard<std::mutex> g(VarsInstanceLock());
    VarsInstance() = std::make_shared<ZumiVarsService>();
}

bool ZumiVarsService::Enabled() const { return enabled_; }

void ZumiVarsService::Start(const std::function<void()>& openWindow) {
    std::lock_guard<std::recursive_mutex> g(threadLock_);
    enabled_ = true;
    // A call without openWindow enables the service but does not use up the one opening, so a
    // later call can still show the window.
    if (!openWindow || windowOpened_) return;
    // Set before the callback runs: the lock is recursive, so a callback that calls Start again
    // gets in and must find the window already marked as opened.
    windowOpened_ = true;
    zumiLog("ZumiVarsService::Start: opening the variables window", 2);
    openWindow();
}

void ZumiVarsService::RegisterObject(const void* object, const std::string& typeName, const std::string& name) {
    if (!enabled_) return;
    // "class Foo" becomes "Foo", while "struct Foo" stays whole. A name shorter than six
    // characters just compares unequal.
    const std::string className = typeName.compare(0, 6, "class ") == 0 ? typeName.substr(6) : typeName;
    std::lock_guard<std::recursive_mutex> g(objectsLock_);
    objects_[object] = Object{name, className, 0};
    objectsDirty_ = true;
}

// Call this while the object's memory is still valid: until its variables are erased here, a tick
// may read through their addresses. Waiting for variablesLock_ also lets a running read or write
// finish first.
void ZumiVarsService::UnregisterObject(const void* object) {
    if (!enabled_) return;
    std::lock_guard<std::recursive_mutex> o(objectsLock_);
    std::lock_guard<std::recursive_mutex> v(variablesLock_);
    if (!objects_.count(object)) return;
    for (auto it = variables_.begin(); it != variables_.end();) {
        if (it->second->owner == object) {
            // Cleared before the erase, since it->first is gone afterwards.
            if (selectedVariable_ == it->first) selectedVariable_ = nullptr;
            it = variables_.erase(it);
        } else {
            ++it;
        }
    }
    objects_.erase(object);
    if (selectedObject_ == object) selectedObject_ = nullptr;
    objectsDirty_ = true;
    variablesDirty_ = true;
}

// A second variable at the same address replaces the first, whose descriptor is destroyed. The new
// one has row -1, so it stays out of the value refresh until a rebuild numbers it.
void ZumiVarsService::AddVariable(void* address, Variable* variable) {
    std::unique_ptr<Variable> owned(variable);
    std::lock_guard<std::recursive_mutex> g(variablesLock_);
    variables_[address] = std::move(owned);
    variablesDirty_ = true;
}

// Needs both locks held by the caller, as it reads objects_ to sort the variables: no owner goes
// under (Global), a registered owner under that object, an owner not in objects_ under
// (Unspecified).
void ZumiVarsService::RebuildVariables(Update& update) {
    update.variablesRebuilt = true;
    int row = 0;
    for (auto& [address, v] : variables_) {
        bool shown;
        if (!v->owner)
            shown = globalSelected_;
        else if (objects_.count(v->owner))
            shown = v->owner == selectedObject_;
        else
            shown = unspecifiedSelected_;
        if (!shown) {
            v->row = -1;
            continue;
        }
        // Rows count the shown variables in address order: shown, hidden, shown gives 0, -1, 1.
        v->row = row++;
        std::ostringstream where;
        where << static_cast<const void*>(address);
        update.variables.push_back({{v->name, where.str(), v->ToText(address)}, address == selectedVariable_});
    }
}

ZumiVarsService::Update ZumiVarsService::OnTimer() {
    Update update;
    std::lock_guard<std::recursive_mutex> o(objectsLock_);
    std::lock_guard<std::recursive_mutex> v(variablesLock_);
    if (objectsDirty_) {
        objectsDirty_ = false;
        update.objectsRebuilt = true;
        globalRow_ = 0;
        update.objects.push_back({{"(Global)", ""}, globalSelected_});
        unspecifiedRow_ = 1;
        update.objects.push_back({{"(Unspecified)", ""}, unspecifiedSelected_});
        // Rows 0 and 1 are the two fixed entries, so with three registered objects these get rows
        // 2, 3 and 4, in address order.
        int row = 2;
        for (auto& [address, object] : objects_) {
            object.row = row++;
            update.objects.push_back({{object.className, object.name}, address == selectedObject_});
        }
    }
    if (variablesDirty_) {
        variablesDirty_ = false;
        RebuildVariables(update);
    } else {
        // Same map order as in the rebuild, so entry i belongs to row i. This holds because adding
        // or erasing a variable sets variablesDirty_ and leads to the other branch.
        for (auto& [address, var] : variables_)
            if (var->row >= 0) update.variables.push_back({{var->name, "", var->ToText(address)}, false});
    }
    return update;
}

ZumiVarsService::Update ZumiVarsService::SelectObjectRow(int row) {
    Update update;
    std::lock_guard<std::recursive_mutex> o(objectsLock_);
    std::lock_guard<std::recursive_mutex> v(variablesLock_);
    if (row == globalRow_) {
        if (globalSelected_) return update;
        globalSelected_ = true;
        unspecifiedSelected_ = false;
        selectedObject_ = nullptr;
    } else if (row == unspecifiedRow_) {
        if (unspecifiedSelected_) return update;
        unspecifiedSelected_ = true;
        globalSelected_ = false;
        selectedObject_ = nullptr;
    } else {
        const void* chosen = nullptr;
        for (const auto& [address, object] : objects_)
            if (object.row == row) chosen = address;
        // A row that matches no object, or the object already selected, returns an empty update
        // with variablesRebuilt false.
        if (!chosen || chosen == selectedObject_) return update;
        globalSelected_ = unspecifiedSelected_ = false;
        selectedObject_ = chosen;
    }
    RebuildVariables(update);
    // The next tick draws the list again too, whatever the window made of these rows.
    variablesDirty_ = true;
    return update;
}

void ZumiVarsService::SelectVariableRow(int row) {
    std::lock_guard<std::recursive_mutex> g(variablesLock_);
    selectedVariable_ = nullptr;
    // Hidden variables have row -1, so without this return a -1 would select one of them.
    if (row < 0) return;
    for (const auto& [address, v] : variables_)
        if (v->row == row) selectedVariable_ = address;
}

bool ZumiVarsService::SetSelected(const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(variablesLock_);
    const auto it = variables_.find(selectedVariable_);
    if (!selectedVariable_ || it == variables_.end() || !it->second->writable) return false;
    // At most 255 bytes of the edit box, cut before a letter that would not fit whole.
    std::string value = text;
    Utf8CutAtCharacter(value, 255);
    try {
        // The conversion throws before it assigns, so text that does not parse leaves the variable
        // as it was.
        it->second->SetFromText(selectedVariable_, value);
    } catch (const boost::bad_lexical_cast&) {
        zumiLog("ZumiVarsService: \"" + value + "\" is not a value of " + it->second->name, 1);
        return false;
    }
    return true;
}
