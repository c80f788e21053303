#include "Tools/DesignPatterns/ZumiSlots.h"

#include <mutex>

namespace {
std::mutex& TablesLock() {
    static std::mutex lock;
    return lock;
}
// Never destroyed: tables may register or be read while the process exits.
std::vector<std::function<std::vector<std::string>()>>& Tables() {
    static auto* tables = new std::vector<std::function<std::vector<std::string>()>>;
    return *tables;
}
}  // namespace

namespace zumi_slots {
std::vector<std::string> Named(std::string_view table, std::string_view names, const std::vector<bool>& empty) {
    std::vector<std::string> result;
    size_t index = 0;
    while (!names.empty() && index < empty.size()) {
        const size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (empty[index]) result.push_back(std::string(table) + "." + std::string(name));
        ++index;
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return result;
}
}  // namespace zumi_slots

void ZumiRegisterSlotTable(std::function<std::vector<std::string>()> emptyNow) {
    std::lock_guard<std::mutex> g(TablesLock());
    Tables().push_back(std::move(emptyNow));
}

std::vector<std::string> ZumiEmptySlots() {
    std::vector<std::function<std::vector<std::string>()>> tables;
    {
        std::lock_guard<std::mutex> g(TablesLock());
        tables = Tables();
    }
    // Each table is read without this lock held: reading one takes the table's own lock.
    std::vector<std::string> result;
    for (const auto& table : tables) {
        auto empty = table();
        result.insert(result.end(), empty.begin(), empty.end());
    }
    return result;
}
