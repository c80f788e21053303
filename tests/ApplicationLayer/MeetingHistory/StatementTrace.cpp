// Kept out of the batched sources: the engine's header clashes with SQLiteCpp's declarations.
#include "StatementTrace.h"

#include <sqlite3.h>

namespace mhtest {
namespace {
int OnTrace(unsigned type, void* context, void*, void* sqlText) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char* text = static_cast<const char*>(sqlText);
    // Statements run by triggers come as comments; this schema has none, but they are not ours.
    if (text && text[0] == '-' && text[1] == '-') return 0;
    static_cast<StatementTrace*>(context)->statements.emplace_back(text ? text : "");
    return 0;
}
}  // namespace

StatementTrace::StatementTrace(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, OnTrace, this); }
StatementTrace::~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

}  // namespace mhtest
