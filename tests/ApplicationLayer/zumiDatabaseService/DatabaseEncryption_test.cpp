// The file on disk holds nothing in clear: not the plain database header, nothing another
// program or key can read, not a message's text.
#include <gtest/gtest.h>

#include <cstdio>

#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"
#include "DatabaseTestSupport.h"

namespace {

using namespace dbtest;

// What Debian's sqlite3 program says (stdout and stderr) about the file.
std::string SqliteTool(const std::string& path) {
    const std::string command = "sqlite3 -batch '" + path + "' 'SELECT count(*) FROM sqlite_master;' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

TEST(DatabaseEncryption, FileIsUnreadableWithoutItsKey) {
    Sandbox box;
    auto service = StartOpen();
    DatabaseServiceTestPeer::InsertMessage(*service, "bob", 1, "known message text");
    service->StoreAutoAcceptList("bob,Known Contact;");
    Stop();
    service.reset();

    const std::string bytes = zumi_test::ReadFile(box.DatabasePath());
    ASSERT_GT(bytes.size(), 4096u);
    EXPECT_FALSE(zdb::HasPlainHeader(box.DatabasePath()));
    for (const char* text : {"known message text", "Known Contact", "SingleChatMessages6", "SQLite format 3"})
        EXPECT_EQ(bytes.find(text), std::string::npos) << text;

    EXPECT_NE(SqliteTool(box.DatabasePath()).find("file is not a database"), std::string::npos)
        << SqliteTool(box.DatabasePath());

    // Another key reads nothing; the right one reads the message.
    try {
        Rows(*Connect(box.DatabasePath(), kKeyB), "SELECT count(*) FROM sqlite_master");
        ADD_FAILURE() << "another key read the file";
    } catch (const SQLite::Exception& e) {
        EXPECT_EQ(e.getErrorCode(), 26);
    }
    EXPECT_EQ(zdb::CheckReadable(box.DatabasePath(), DatabaseKey::FromText(kKeyB)), 26);
    EXPECT_EQ(zdb::CheckReadable(box.DatabasePath(), DatabaseKey::FromText(kKeyA)), 0);
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT Body FROM SingleChatMessages6"),
              std::vector<std::string>{"known message text"});
}

}  // namespace
