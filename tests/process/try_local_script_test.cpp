// scripts/try-local.sh tells a newcomer that its first build takes minutes before that build
// starts. The script runs in a copy of its folder, with stand-ins for the dependency step and
// for cmake that stop it where the build would begin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "process/ProcessHarness.h"
#include "support/TestFolders.h"

namespace {

using namespace zumiproc;

bool WriteExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return chmod(path.c_str(), 0700) == 0;
}

TEST(TryLocalScript, SaysTheFirstBuildTakesMinutesBeforeItStarts) {
    struct Row { bool built; bool says; };
    for (const Row row : {Row{false, true}, Row{true, false}}) {
        SCOPED_TRACE(row.built ? "built before" : "first run");
        zumi_test::TempFolder tree("zumi-try-local");
        const std::string root = tree.path();
        for (const char* folder : {"/scripts", "/bin", "/build", "/build/release", "/build/release/ApplicationLayer"})
            mkdir((root + folder).c_str(), 0700);
        ASSERT_TRUE(WriteExecutable(root + "/scripts/try-local.sh", ReadFile(ZUMI_SCRIPTS_DIR "/try-local.sh")));
        ASSERT_TRUE(WriteExecutable(root + "/scripts/setup-deps.sh", "echo dependencies-checked\n"));
        ASSERT_TRUE(WriteExecutable(root + "/bin/cmake",
                                    "#!/bin/sh\ncase \"$*\" in *--build*) echo build-started; exit 3;; esac\n"));
        if (row.built) {
            ASSERT_TRUE(WriteExecutable(root + "/build/release/ApplicationLayer/zumi", "#!/bin/sh\n"));
        }
        const std::string out = root + "/out.txt";
        const int status = std::system(("PATH='" + root + "/bin':\"$PATH\" bash '" + root + "/scripts/try-local.sh' >'" +
                                        out + "' 2>&1")
                                           .c_str());
        EXPECT_NE(0, status) << "the stand-in stops the script at the build";
        const std::string text = ReadFile(out);
        const size_t build = text.find("build-started");
        ASSERT_NE(build, std::string::npos) << text;
        const size_t minutes = text.find("minutes");
        EXPECT_EQ(row.says, minutes < build) << text;
    }
}

// Once both are built, the script starts the stand-in, names the account to sign in with and
// the contact that answers, and starts zumi against the addresses the stand-in printed.
TEST(TryLocalScript, NamesTheDemoAccountAndTheContactThatAnswers) {
    zumi_test::TempFolder tree("zumi-try-local");
    const std::string root = tree.path();
    for (const char* folder : {"/scripts", "/bin", "/build", "/build/release", "/build/release/ApplicationLayer",
                               "/build/release/tests", "/build/release/tests/service"})
        mkdir((root + folder).c_str(), 0700);
    ASSERT_TRUE(WriteExecutable(root + "/scripts/try-local.sh", ReadFile(ZUMI_SCRIPTS_DIR "/try-local.sh")));
    ASSERT_TRUE(WriteExecutable(root + "/scripts/setup-deps.sh", "true\n"));
    ASSERT_TRUE(WriteExecutable(root + "/bin/cmake", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(WriteExecutable(root + "/build/release/tests/service/zumi_local_service",
                                "#!/bin/sh\necho \"zumi_local_service args: $*\" >&2\n"
                                "printf 'xmpp 127.0.0.1:5222\\naccount demo Pw123\\ncontact echo\\n"
                                "web-service-key SERVICEKEY\\nlink zumi:APIKEY?q=demo-link\\n"
                                "ready https://127.0.0.1:8443/\\n'\nexec sleep 60\n"));
    ASSERT_TRUE(WriteExecutable(root + "/build/release/ApplicationLayer/zumi", "#!/bin/sh\necho \"zumi $*\"\n"));
    const std::string out = root + "/out.txt";
    const int status = std::system(
        ("PATH='" + root + "/bin':\"$PATH\" bash '" + root + "/scripts/try-local.sh' >'" + out + "' 2>&1").c_str());
    const std::string text = ReadFile(out);
    EXPECT_EQ(0, status) << text;
    EXPECT_NE(text.find("sign in as: demo Pw123"), std::string::npos) << text;
    // A command that signs in: the stand-in keeps the password for the next run (its folder).
    EXPECT_NE(text.find("bash scripts/try-local.sh -login demo Pw123"), std::string::npos) << text;
    EXPECT_NE(text.find("zumi_local_service args: " + root + "/build/local-home/local-service-ca.pem " + root +
                        "/build/local-home/service"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("your contact \"echo\" answers every chat message with the same text"), std::string::npos)
        << text;
    EXPECT_NE(text.find("-webapiBaseUrl https://127.0.0.1:8443/ -xmpp_server_address 127.0.0.1:5222"),
              std::string::npos)
        << text;
    // The link the stand-in queued its sign-in under, and its key as the client's install value.
    EXPECT_NE(text.find("bash scripts/try-local.sh -uri 'zumi:APIKEY?q=demo-link'"), std::string::npos) << text;
    EXPECT_NE(ReadFile(root + "/build/local-home/config/zumi/registry.json").find(R"("WebServiceKey": {"type": "string", "data": "SERVICEKEY"})"),
              std::string::npos);
}

}  // namespace
