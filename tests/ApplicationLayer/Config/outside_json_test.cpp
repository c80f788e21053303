// Every way JSON enters the program from outside (server answers, settings files, the
// registry hive, restart data, language tables) against the same hostile texts: nothing
// throws, the bad text is the entry point's ordinary failure, and the log names the file,
// the answer or the key.
#include <curl/curl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Startup/ZumiRestartData.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Platform/Registry.h"
#include "ServerParametersFixture.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace fs = std::filesystem;

namespace {

// Adds the local entry points to the server fixture: settings files, registry hive and runtime
// folder all move into one temporary folder, and sign-in is pointed at the test server.
class OutsideJsonTest : public ServerParametersTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because it replaces real pauses with a recorded one that
        // calls the onPause hook set below.
        ServerParametersTest::SetUp();
        SetDirectoryConnectedSource([] { return true; });
        onPause = [] { StopPreLoginParameters(); };  // one attempt is enough to judge an answer
        std::string tmpl = (fs::temp_directory_path() / "zumi-outside-json.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The caller's value is remembered before it is replaced, so that TearDown can put it
        // back.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime) runtimeDir_ = runtime;
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        zplat::Registry::SetHivePathsForTesting((dir_ / "machine.json").string(), (dir_ / "registry.json").string());
        ZumiWebSignIn::SetIdentityHost("127.0.0.1:" + std::to_string(server.Port()));
        const std::string ca = server.CaFile();
        // The CA path is captured by value because this hook outlives SetUp.
        ZumiWebSignIn::SetGetterPreparer(
            [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); });
    }
    void TearDown() override {
        ZumiWebSignIn::SetGetterPreparer(nullptr);
        ZumiWebSignIn::SetIdentityHost("");
        zplat::Registry::SetHivePathsForTesting("", "");
        // An empty runtimeDir_ means that there was no value to restore, so the variable is
        // removed instead of being set to an empty string.
        if (runtimeDir_.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        SetDirectoryConnectedSource(nullptr);
        fs::remove_all(dir_);
        // The base goes last, undoing the set-up in reverse order.
        ServerParametersTest::TearDown();
    }
    void WriteFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // Writing a std::string keeps its full length, so a text with a NUL byte inside arrives
        // whole.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path dir_;
    std::string runtimeDir_;
    // A separate settings object for the file-based entries, so that loading hostile files does
    // not touch the shared instance the server entries use.
    ZumiRuntimeSettings runtime_;
};

// One way in. `feed` hands it a text and returns a value that a well-typed key of
// `wrongTypes` sets, to show the other keys still apply.
struct EntryPoint {
    const char* name;
    const char* namesBadText;   // logged when the text is not usable JSON
    std::string wrongTypes;     // usable JSON with members of the wrong type
    const char* namesKey;       // logged for it
    const char* applied;        // what `feed` returns for it
    std::function<std::string(const std::string&)> feed;
    bool emptyIsAbsent = false;  // settings files: an empty one is no file, silently
};

TEST_F(OutsideJsonTest, HostileTextsAreTheUsualFailureAndNameWhatWasWrong) {
    auto serve = [this](const char* method, const char* path, const std::string& text) {
        // The status is 200 for every text, so only the body can be the reason for a failure.
        server.Route(method, path, Reply(200, text));
    };
    // Each entry pairs one reader with the log text it must produce. For config.json,
    // showFirstTimeUX is a string where a bool belongs and must be named in the log, while
    // localTcp in the same text must still arrive as 5501.
    const std::vector<EntryPoint> entries = {
        {"pre-login answer", "PreLoginParameters Error invalid prelogin parameters",
         R"({"winMinVersion":1,"xmppServer":5,"assetsURL":"https://a.example"})", "malformed value of \"xmppServer\"",
         "https://a.example",
         [&](const std::string& text) {
             // Clears what an earlier text delivered, so the value returned below can only come
             // from this answer.
             ResetPreLoginParametersForTesting();
             serve("GET", "/api/pre_settings", text);
             getPreLoginParameters(server.Url("/api/pre_settings"));
             return ServerParameters::DeliveredValue("Chat.assetsURL").asString();
         }},
        {"post-login answer", "PostLoginParameters Error invalid postlogin parameters",
         R"({"enableTcpApi":[true],"meetBaseUrl":5,"callSurveyPeriod":9})", "\"enableTcpApi\"", "9",
         [&](const std::string& text) {
             serve("GET", "/api/settings", text);
             getPostLoginParameters(server.Url("/api/settings"), "alice", 1);
             return std::to_string(settings().callSurveyPeriod.load());
         }},
        {"org look-up answer", "Failed Org for User query", R"({"orgName":5,"type":"sso","data":"x"})",
         "malformed value of \"orgName\"", "sso",
         [&](const std::string& text) {
             serve("GET", "/api/settings", text);
             return LoginService::OrgInfoForUser("ann").type;
         }},
        {"sign-in answer", "Failed to parse the reply", R"({"status":200,"email":["a"],"new_user":true})",
         "malformed value of \"email\"", "new user",
         [&](const std::string& text) {
             serve("POST", "/signin", text);
             bool newUser = false;
             ZumiWebSignIn::AuthenticateWith(server.Url("/signin"), Json::Value(), newUser);
             return std::string(newUser ? "new user" : "");
         }},
        {"registry hive", "registry.json",
         R"({"Software\\Zumi\\Client":{"XMPPServer":{"type":"string","data":5},
             "URLHelp":{"type":"string","data":"https://help.example"}}})",
         "registry entry XMPPServer due to incorrect type", "https://help.example",
         [&](const std::string& text) {
             WriteFile(dir_ / "registry.json", text);
             char value[1024];
             // Reading the badly typed entry is what brings its log line about. The second read
             // reuses the buffer, so the returned text is that of the well-typed URLHelp.
             ReadClientRegistryString("XMPPServer", value, sizeof value);
             ReadClientRegistryString("URLHelp", value, sizeof value);
             return std::string(value);
         }},
        {"config.json", "config.json", R"({"showFirstTimeUX":"yes","localTcp":5501})",
         "malformed value of \"showFirstTimeUX\" in config.json", "5501",
         [&](const std::string& text) {
             WriteFile(dir_ / "config.json", text);
             ZumiConfig config((dir_ / "config.json").string(), runtime_);
             config.Load();
             return std::to_string(config.localTcp);
         },
         true},
        {"per-user file", "ZumiConfigBase: config.",
         R"({"savedLayout":[5],"windowLayout":[{"layout":[]}],"addressbookX":2147483647,"addressbookW":9,
             "autoAccept":true})",
         "malformed value of \"savedLayout.0\"", "accepting",
         [&](const std::string& text) {
             // The user name must be set before Load, as it is part of the file name
             // config.bob.json.
             runtime_.userName = "bob";
             WriteFile(dir_ / "env" / "config.bob.json", text);
             ZumiConfigUser user(runtime_, [this] { return dir_.string(); }, [this] { return (dir_ / "env").string(); });
             user.Load();
             // Taken before Reset, so the result shows what Load applied.
             const std::string applied = user.autoAccept ? "accepting" : "";
             user.Reset();
             return applied;
         },
         true},
        {"restart data", "the restart file is not valid", R"({"user":5,"token":"t"})",
         "malformed value of \"user\" in the restart file", "t",
         [&](const std::string& text) {
             WriteFile(dir_ / "run" / "zumi" / "restart.json", text);
             // WriteFile may just have created this folder with default permissions; replace
             // leaves it with owner access only, like its parent in SetUp.
             fs::permissions(dir_ / "run" / "zumi", fs::perms::owner_all, fs::perm_options::replace);
             const auto data = ZumiTakeRestartData();
             // No restart data becomes an empty string, so a rejected text is an ordinary result
             // and not an access through null.
             return data ? data->token : std::string();
         }},
        {"language table", "a language table cannot be read", R"([["Yes", 5, "Ja"], ["No", "", "Nein"]])",
         "rows of a language table skipped", "Nein",
         [&](const std::string& text) {
             CLocalizedStringManager manager(LanguageSources{});
             // The length is passed along with the pointer, so a NUL byte does not end the table
             // early.
             manager.LoadTable(text.data(), text.size());
             return manager.GetString("No", "");
         }},
    };
    // 64u << 20 is 67108864 characters, and the wrapping adds 8 more. The text is well-formed
    // JSON, so its size is the only thing to object to.
    const std::string huge = "{\"a\":\"" + std::string(64u << 20, 'x') + "\"}";
    // Each text is bad in a different way: 200000 open brackets strain a parser that recurses per
    // level, and the byte \xe9 followed by a quote is no complete UTF-8 sequence.
    const std::vector<std::pair<const char*, std::string>> badTexts = {
        {"deep", "{\"a\":" + std::string(200000, '[')},
        {"64 MiB", huge},
        {"not UTF-8", "{\"winMinVersion\":1,\"a\":\"caf\xe9\"}"},
        {"NUL", std::string("{\"winMinVersion\":1,\"a\":\"x\0\"}", 27)},
        {"truncated", "{\"winMinVersion\": [1, 2"},
        {"empty", ""},
    };
    for (const EntryPoint& entry : entries) {
        for (const auto& [label, text] : badTexts) {
            SCOPED_TRACE(std::string(entry.name) + " / " + label);
            // The log only grows, so the search starts at its present length; otherwise a line
            // from an earlier text or entry could satisfy the check.
            const size_t before = Logs().size();
            ASSERT_NO_THROW(entry.feed(text));
            // An empty text is still fed and must not throw; only the log check is skipped where
            // an empty file counts as absent.
            if (text.empty() && entry.emptyIsAbsent) continue;
            // On failure only the first 2000 characters of the new log are shown, to keep the
            // message readable.
            EXPECT_NE(std::string::npos, Logs().find(entry.namesBadText, before)) << Logs().substr(before, 2000);
        }
        SCOPED_TRACE(std::string(entry.name) + " / wrong types");
        const size_t before = Logs().size();
        std::string applied;
        ASSERT_NO_THROW(applied = entry.feed(entry.wrongTypes));
        EXPECT_NE(std::string::npos, Logs().find(entry.namesKey, before)) << Logs().substr(before, 2000);
        // Together with the check above this proves both halves: the wrong member is named, and
        // its well-typed neighbour still takes effect.
        EXPECT_EQ(entry.applied, applied);
    }
}

}  // namespace
