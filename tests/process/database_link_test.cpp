// The client program uses SQLCipher and no plain SQLite library: a second engine in the
// process could open the account database unencrypted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ZumiLinkage, SqlCipherAndNoPlainSqlite) {
    std::string libraries;
    if (FILE* pipe = ::popen("ldd '" ZUMI_BINARY "' 2>&1", "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) libraries += line;
        ::pclose(pipe);
    }
    EXPECT_NE(libraries.find("libsqlcipher.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libsqlite3"), std::string::npos) << libraries;
}

}  // namespace
