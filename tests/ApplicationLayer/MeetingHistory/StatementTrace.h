#pragma once
// Counts the statements a database connection runs while it lives (SQLite's own trace).
#include <atomic>
#include <string>
#include <vector>

struct sqlite3;

namespace mhtest {

class StatementTrace {
public:
    explicit StatementTrace(sqlite3* db);
    ~StatementTrace();
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;
    // The texts of the statements run, in order.
    std::vector<std::string> statements;

private:
    sqlite3* db_;
};

}  // namespace mhtest
