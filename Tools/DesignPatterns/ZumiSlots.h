#pragma once
// A table of slots (a struct of std::function members that a higher layer fills) names its
// empty members once it lists them in order:
//     struct MyHooks : RegisteredHooks<MyHooks> {
//         std::function<void()> start;
//         std::function<int(int)> count;
//         ZUMI_SLOTS(MyHooks, start, count)
//     };
// The list binds every member (a structured binding), so a member added without its name, or a
// name out of order, does not compile. A RegisteredHooks table joins the tables that
// ZumiEmptySlots reads when it is first read or set; another table joins by
// ZumiRegisterSlotTable. Members that are no std::function are never empty.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zumi_slots {
template <class T>
bool IsEmpty(const T&) {
    return false;
}
template <class R, class... A>
bool IsEmpty(const std::function<R(A...)>& slot) {
    return !slot;
}
// "<table>.<member>" for each empty member; names is the members' list as written.
std::vector<std::string> Named(std::string_view table, std::string_view names, const std::vector<bool>& empty);
template <class... M>
std::vector<std::string> EmptyOf(std::string_view table, std::string_view names, const M&... members) {
    return Named(table, names, std::vector<bool>{IsEmpty(members)...});
}
}  // namespace zumi_slots

#define ZUMI_SLOTS(TABLE, ...)                                                   \
    static std::vector<std::string> EmptySlots(const TABLE& slotTable) {         \
        const auto& [__VA_ARGS__] = slotTable;                                   \
        return zumi_slots::EmptyOf(#TABLE, #__VA_ARGS__, __VA_ARGS__);           \
    }

// Adds a table: `emptyNow` names its empty members at the time it is called (from any thread).
void ZumiRegisterSlotTable(std::function<std::vector<std::string>()> emptyNow);
// Every registered table's empty members, in the order the tables registered.
std::vector<std::string> ZumiEmptySlots();
