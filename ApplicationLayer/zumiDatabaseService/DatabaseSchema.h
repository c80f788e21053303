#pragma once
// The tables of the account database and the statements that bring any older file to them.
// A table never changes in place: a new version is a new table whose name carries the
// version, and the rows of older versions are copied across before the old table goes.
#include <functional>
#include <string>
#include <vector>

namespace zdb {

struct SchemaPlan {
    std::vector<std::string> statements;
    // The file had no SingleChatMessagePriorityInfo: it is new (or older than that table).
    bool initial = false;
    // An existing file gets the current chat lists: its chats without a list row are hidden.
    bool upgradeHiddenPrivate = false;
};

// Runs every table test first, then lists the statements for the current schema, in order.
// tableExists answers for one table name; it may raise the engine's exception.
SchemaPlan PlanSchema(const std::function<bool(const char* table)>& tableExists);

}  // namespace zdb
