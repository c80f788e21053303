/*
 * Two things are checked here: which files a sign-out removes from a temporary folder, and what
 * the tray is asked to show for a given presence. The tray test works through process-wide state
 * (tray, collaborators, update flag, runtime settings), so it sets that state in each row before
 * asking for the update and clears it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "MainWindowTestSupport.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "Windows/main/MainWindowStatusCalls.h"
#include "support/TestFolders.h"

namespace {

// Gives bare file names, not paths, as a set, so the order in which the directory is read cannot
// affect the comparison.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Exactly the signed-out account's caches go: never those of an account whose name only
// begins with it, and nothing at all for an empty name.
TEST(LogoutCleanupTest, DeletesOnlyTheAccountsOwnCaches) {
    const std::set<std::string> all = {"chat.bob.bin", "addrcache.bob.bin", "chat.bobby.bin", "addrcache.bobby.bin",
                                       "data.bob.bin", "chat.bob.smith.bin"};
    struct Row { std::string name; std::set<std::string> left; };
    // For "bob" two of the six files go and four stay. The last two rows show that a name is taken
    // neither as a pattern nor as a path.
    const Row rows[] = {
        {"bob", {"chat.bobby.bin", "addrcache.bobby.bin", "data.bob.bin", "chat.bob.smith.bin"}},
        {"", all},
        {"*", all},
        {"../bob", all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, as the files deleted for "bob" must be there again for the
        // next name.
        zumi_test::TempFolder folder("zumi-logout");
        for (const std::string& name : all) std::ofstream(folder.path() + "/" + name) << "x";
        DeleteAccountCaches(folder.path(), row.name);
        EXPECT_EQ(row.left, FilesIn(folder.path()));
    }
}

// Signing out also removes the account's chat pictures, and no other account's.
TEST(LogoutCleanupTest, DeletesTheAccountsPictureCache) {
    zumi_test::TempFolder folder("zumi-logout");
    zumi_test::EnvScope env;
    // Set before the call, so that a cache path taken from this variable lies in the temporary
    // folder and not in the real user's cache.
    env.Set("XDG_CACHE_HOME", folder.path());
    for (const char* name : {"bob", "bobby"}) {
        std::filesystem::create_directories(folder.path() + "/zumi/" + name + "/images");
        std::ofstream(folder.path() + "/zumi/" + name + "/images/p.png") << "x";
    }
    DeleteAccountCaches(folder.path(), "bob");
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/zumi/bob/images"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/zumi/bobby/images/p.png"));
}

// The tray shows the presence: in a call, online, or online with an update waiting.
TEST(StatusTextTest, TrayFollowsThePresence) {
    struct Row { int presence; bool updateWaiting; bool apiLogin; std::vector<std::string> calls; };
    // The calls are compared in order, icon before tooltip. A waiting update changes the text only
    // for presence 1 without the API login; presence 4 keeps its own text, and 2 and 3 ask nothing
    // of the tray.
    const Row rows[] = {
        {1, false, false, {"icon:101", "tip:Online"}},
        {1, true, false, {"icon:455", "tip:Online\r\nNew update available. Restart program to apply"}},
        {1, true, true, {"icon:101", "tip:Online"}},
        {4, true, false, {"icon:413", "tip:In a call"}},
        {2, false, false, {}},
        {3, false, false, {}},
    };
    RegisterMainWindowStatusCalls();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.presence);
        auto tray = std::make_shared<RecordingTray>();
        SetSystemTray(tray);
        MainWindowCollaborators hooks;
        // The hook refers to the table's row, which outlives the loop; the empty collaborators set
        // at the end drop it before the table goes.
        hooks.localPresence = [&row] { return row.presence; };
        MainWindowCollaborators::Set(hooks);
        gUpdateDownloaded = row.updateWaiting;
        ZumiRuntimeSettings::Instance().apiLogin = row.apiLogin;
        zumiUI::UpdateStatusText();
        EXPECT_EQ(row.calls, tray->Calls());
    }
    SetSystemTray(nullptr);
    zumiUI::UpdateStatusText();  // without a tray: nothing
    gUpdateDownloaded = false;
    ZumiRuntimeSettings::Instance().apiLogin = false;
    MainWindowCollaborators::Set({});
    zumiUI::StatusCalls::Set({});
}

}  // namespace
