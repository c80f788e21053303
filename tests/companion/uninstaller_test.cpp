// The uninstaller's removal on a scratch home that holds every folder the client writes,
// plus things that are not the client's: a file beside them and a link out of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/InstanceLock.h"
#include "Platform/MessageBox.h"
#include "companion/Uninstaller.h"

namespace {
// Runs the uninstaller's functions on a real folder tree under /tmp, with the environment's folder
// variables pointed into it. The fixture keeps one list of paths that must go and one of paths
// that must stay, and ExpectRemoved checks both after a run. Run passes in callbacks that answer
// questions from a list and record what was asked, ended, opened and reported, so no dialog or
// browser appears. A running client is played by holding its lock, which the endClient callback
// releases or keeps as the test chose.
bool Exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still exists, and a removed
    // link is not mistaken for its target.
    return lstat(path.c_str(), &st) == 0;
}

// Makes the parent folders one slash at a time: for /tmp/a/f it tries /tmp, then /tmp/a. The
// search starts at 1 to pass over the root's slash, and mkdir's failure on a folder that is
// already there is ignored.
void Put(const std::string& path, const std::string& text = "x") {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    std::ofstream(path) << text;
}

// What an install puts into its folder: the programs (the client's with its version stamp),
// an alert sound, a background picture and the embedded browser's module and a page of it.
std::vector<std::string> PutInstall(const std::string& folder) {
    // The literal is split after \x7f because the "E" that follows would otherwise be read as
    // another hex digit. The length of 40 covers the whole text, which opens with the four bytes
    // that begin an ELF file.
    Put(folder + "/zumi", std::string("\x7f" "ELF...ZumiProductVersion=4.12.3.5012...", 40));
    std::vector<std::string> files = {folder + "/zumi"};
    for (const char* file : {"zumiRestarter", "zumiUninstall", "sounds/ring.pcm",
                             "resources/virtual_background/background-Dawn.png", "libzumi_webview.so",
                             "wvbrowser_ui/content_ui/favorites.html"}) {
        Put(folder + "/" + file);
        files.push_back(folder + "/" + file);
    }
    // The folder itself is not in the list; a caller that expects it to go must check it
    // separately.
    return files;
}

class Uninstall : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zumi-uninstall-XXXXXX";
        root_ = mkdtemp(tmpl);
        home_ = root_ + "/home";
        outside_ = root_ + "/outside";
        install_ = root_ + "/prefix/lib/zumi";
        // The old values have to be read before the calls below replace them. An unset variable is
        // kept as an empty string, which TearDown turns back into unset.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DESKTOP_DIR"})
            saved_.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (home_ + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (home_ + "/Desktop").c_str(), 1);
        client_ = {home_ + "/config/zumi/registry.json", home_ + "/config/autostart/zumi.desktop",
                   home_ + "/data/Zumi/config.json", home_ + "/data/Zumi/example.org/data.a.bin",
                   home_ + "/data/applications/zumi.desktop", home_ + "/cache/zumi/ann/images/1.png",
                   home_ + "/state/zumi/unnamed_exception_0.dmp", home_ + "/run/zumi/restart.json",
                   home_ + "/Desktop/Zumi.desktop"};
        // Several of these sit right beside something the client owns: other.desktop shares the
        // autostart folder with zumi.desktop, so removing that whole folder would show up here.
        kept_ = {home_ + "/config/other/settings", home_ + "/data/notes.txt", home_ + "/state/other/log",
                 home_ + "/config/autostart/other.desktop", outside_ + "/target/precious.txt",
                 root_ + "/prefix/lib/other/lib.so"};
        for (const auto& p : client_) Put(p);
        for (const auto& p : kept_) Put(p);
        // PutInstall has already written these files, so they join the list only after the loop
        // that fills client_ with plain contents; otherwise the program's stamp would be
        // overwritten.
        for (const auto& p : PutInstall(install_)) client_.push_back(p);
        // A link out of the client's data folder: the link goes, its target stays.
        symlink((outside_ + "/target").c_str(), (home_ + "/data/Zumi/linked").c_str());
        // Exists does not follow links, so this entry checks the link, while precious.txt in kept_
        // checks its target.
        client_.push_back(home_ + "/data/Zumi/linked");
        // Sets the mode exactly, whatever the umask took from the one given to mkdir.
        chmod((home_ + "/run").c_str(), 0700);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // Runs with the given answers to the questions, in order; records the questions.
    int Run(const std::vector<std::string>& args, std::vector<int> answers) {
        UninstallEnvironment env;
        // The lambda is mutable because it uses up its own copy of the answers, one for each
        // yes/no question. A plain notice gets OK and takes no answer from the list. Once the list
        // is empty the answer is No, so a question the test did not foresee declines and does not
        // go on to remove anything.
        env.ask = [this, answers](unsigned style, const std::string& text) mutable {
            asked_.push_back(text);
            if (!(style & zplat::kBoxYesNo)) return int(zplat::kAnswerOk);
            if (answers.empty()) return int(zplat::kAnswerNo);
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        env.debugLog = [](const std::string&) {};
        env.error = [this](const std::string& line) { errors_.push_back(line); };
        // The lock and the returned report are set separately, so that a test can make them
        // disagree.
        env.endClient = [this](const std::string& exe) {
            ended_.push_back(exe);
            if (clientEnds_) lock_.reset();
            return endReported_;
        };
        env.openUrl = [this](const std::string& url) { opened_.push_back(url); };
        return RunUninstall(ParseUninstallArguments(args), env);
    }

    // Removal is all or nothing here: either every client path and the install folder are gone, or
    // all are still there. The kept paths must exist in both cases.
    void ExpectRemoved(bool removed) {
        for (const auto& p : client_) EXPECT_EQ(Exists(p), !removed) << p;
        for (const auto& p : kept_) EXPECT_TRUE(Exists(p)) << p;
        EXPECT_EQ(Exists(install_), !removed);
    }

    std::string root_, home_, outside_, install_;
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::string> client_, kept_, asked_, ended_, opened_, errors_;
    std::unique_ptr<zplat::InstanceLock> lock_;
    // What ending the running client does: whether it lets go of its lock, what it reports.
    bool clientEnds_ = true, endReported_ = true;
};

constexpr int Y = zplat::kAnswerYes;
constexpr int N = zplat::kAnswerNo;

TEST_F(Uninstall, QuestionsAndExitCodes) {
    struct Case {
        const char* name;
        bool noConfirm;
        std::vector<int> answers;
        int exit;
        std::vector<std::string> asked;
    };
    // The folder is named by "-location=", not the one this (test) program runs from.
    const std::string folderQuestion = std::string(kAskOtherFolder) + install_;
    // Answers are used in the order of the questions: with {Y, N} the first question passes, the
    // folder question declines, and the run ends with 1.
    const std::vector<Case> cases = {
        {"declined at once", false, {N}, 1, {kAskUninstall}},
        {"declined at the folder", false, {Y, N}, 1, {kAskUninstall, folderQuestion}},
        {"no_confirm still asks for the folder", true, {N}, 1, {folderQuestion}},
        {"no_confirm, yes", true, {Y}, 0, {folderQuestion}},
        {"all yes, with the final notice", false, {Y, Y}, 0, {kAskUninstall, folderQuestion, kDoneOk}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked_.clear();
        std::vector<std::string> args = {"-location=" + install_ + "/zumiUninstall"};
        if (c.noConfirm) args.push_back("-no_confirm");
        EXPECT_EQ(Run(args, c.answers), c.exit);
        EXPECT_EQ(asked_, c.asked);
        // A declined run must leave the tree whole, and the next case relies on that, since all
        // cases share one install.
        ExpectRemoved(c.exit == 0);
        if (c.exit == 0) break;  // the last case removes everything
    }
}

TEST_F(Uninstall, RunningClientIsAskedForEvenWithoutConfirmAndEndedFirst) {
    // The test process itself holds the lock under the client's name, which makes the uninstaller
    // take the client for running.
    lock_ = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
    ASSERT_TRUE(lock_->IsOwner());
    const std::string where = "-location=" + install_ + "/zumiUninstall";
    // The question about the running client comes first, so this single No goes to it: nothing is
    // ended and the folder is never asked about.
    EXPECT_EQ(Run({where, "-no_confirm"}, {N}), 1);
    EXPECT_EQ(asked_, std::vector<std::string>{kAskRunning});
    EXPECT_TRUE(ended_.empty());
    ExpectRemoved(false);
    // Run appends to the record, so the first run's question has to be cleared.
    asked_.clear();
    // The first Yes allows ending the client, the second removing the folder.
    EXPECT_EQ(Run({where, "-no_confirm"}, {Y, Y}), 0);
    // The client is named by its full path in the folder being removed, not just by its program
    // name.
    EXPECT_EQ(ended_, std::vector<std::string>{install_ + "/zumi"});
    ExpectRemoved(true);
}

// A client that does not end keeps its lock: nothing of it is removed under it, and the user
// is told, whatever ending it reported; the control ends and is removed.
TEST_F(Uninstall, ARunningClientThatDoesNotEndKeepsEverything) {
    struct Case {
        const char* name;
        bool ends, reported;
        int exit;
    };
    // The control stands last because it removes the install that the other two cases need.
    const std::vector<Case> cases = {
        {"not found, not ended", false, false, kUninstallClientRunning},
        {"reported ended, still holding its lock", false, true, kUninstallClientRunning},
        {"ended (control)", true, true, kUninstallDone},
    };
    const std::string where = "-location=" + install_ + "/zumiUninstall";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lock_ = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
        ASSERT_TRUE(lock_->IsOwner());
        clientEnds_ = c.ends;
        endReported_ = c.reported;
        asked_.clear();
        errors_.clear();
        ended_.clear();
        EXPECT_EQ(Run({where, "-no_confirm"}, {Y, Y}), c.exit);
        EXPECT_EQ(ended_, std::vector<std::string>{install_ + "/zumi"});
        if (c.exit == kUninstallClientRunning) {
            // The folder question is missing from this list: the run stops at the held lock, and
            // the second Yes stays unused.
            EXPECT_EQ(asked_, (std::vector<std::string>{kAskRunning, kClientStillRunning}));
            EXPECT_EQ(errors_.size(), 1u);
            EXPECT_TRUE(opened_.empty());
        }
        ExpectRemoved(c.exit == kUninstallDone);
        // The lock must be free before the next round, because make_unique builds the new lock
        // before the assignment would drop the old one.
        lock_.reset();
    }
}

TEST_F(Uninstall, PerUserInstallFolderGoesWithoutTheFolderQuestion) {
    // This folder lies in the user's own data folder, unlike install_, which is under a separate
    // prefix and brings up the folder question.
    const std::string install = home_ + "/data/ZumiInstall";
    PutInstall(install);
    // With no answers listed any yes/no question would get No, so the result 0 also shows that
    // none was needed.
    EXPECT_EQ(Run({"-location=" + install + "/zumiUninstall", "-no_confirm"}, {}), 0);
    EXPECT_TRUE(asked_.empty());
    EXPECT_FALSE(Exists(install));
}

TEST_F(Uninstall, SurveyPageOpensAfterRemoval) {
    // Replaces the placeholder SetUp wrote. The address sits in a file that the same run deletes,
    // so it must be read before the removal. In the raw string the doubled backslashes reach the
    // JSON as they are, and the key reads Software\Zumi\Client.
    std::ofstream(home_ + "/config/zumi/registry.json")
        << R"({"Software\\Zumi\\Client": {"UninstallSurveyURL": {"type": "string", "data": "https://example.org/bye"}}})";
    EXPECT_EQ(Run({"-location=" + install_ + "/zumiUninstall", "-no_confirm"}, {Y}), 0);
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/bye"});
}

// Only an install of the client may go: every other folder is refused with its reason.
TEST_F(Uninstall, OnlyAnInstallOfTheClientIsTakenForOne) {
    // Most folders from here on are a complete install with one thing changed, so that a refusal
    // can be put down to that change. This one has a stray file at the top level.
    PutInstall(root_ + "/extra/zumi");
    Put(root_ + "/extra/zumi/notes.txt");
    PutInstall(root_ + "/partial/zumi");
    unlink((root_ + "/partial/zumi/zumiRestarter").c_str());
    PutInstall(root_ + "/noisy/zumi");
    // Here the stray file is inside a folder that the install does create, so knowing the
    // top-level names is not enough.
    Put(root_ + "/noisy/zumi/sounds/mine.wav");
    PutInstall(root_ + "/browsing/zumi");
    Put(root_ + "/browsing/zumi/wvbrowser_ui/content_ui/mine.html");
    PutInstall(root_ + "/linkedresources/zumi");
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "/linkedresources/zumi/resources'").c_str()), 0);
    // The link leads into the user's data folder, which a removal that followed it would empty.
    symlink((home_ + "/data").c_str(), (root_ + "/linkedresources/zumi/resources").c_str());
    // All three program names are present, but this "zumi" is a shell script without the version
    // stamp: names alone do not make an install.
    Put(home_ + "/apps/zumi/zumi", "#!/bin/sh\necho not the client\n");  // a program of that name
    Put(home_ + "/apps/zumi/zumiRestarter");
    Put(home_ + "/apps/zumi/zumiUninstall");
    PutInstall(root_ + "/linkedprogram/zumi");
    unlink((root_ + "/linkedprogram/zumi/zumi").c_str());
    // The link leads to a genuine client program and is refused all the same, because the program
    // has to be a file of this folder.
    symlink((install_ + "/zumi").c_str(), (root_ + "/linkedprogram/zumi/zumi").c_str());
    symlink((root_ + "/prefix/lib").c_str(), (root_ + "/linked").c_str());  // a genuine install behind it
    // The reasons are fragments searched for in the message. The path with ".." leads back to the
    // genuine install and is still refused for its form, and in "linked/zumi" the link is a parent
    // folder, so more than the last part of the path is looked at.
    const struct {
        std::string folder;
        const char* reason;  // empty: an install
    } cases[] = {
        {install_, ""},
        {"", "names no folder"},
        {"lib/zumi", "not a full path"},
        {install_ + "/../zumi", "not a full path"},
        {"/", "system folder"},
        {"/usr", "system folder"},
        {"/usr/lib", "system folder"},
        {home_, "one of the user's own folders"},
        {home_ + "/data", "one of the user's own folders"},
        {root_, "holds the user's own folder"},
        {root_ + "/linked/zumi", "is a symbolic link"},
        {root_ + "/nothere/zumi", "there is no folder"},
        {home_ + "/apps/zumi", "is not a program file of Zumi"},
        {root_ + "/linkedprogram/zumi", "zumi in it is not a program file of Zumi"},
        {root_ + "/extra/zumi", "holds notes.txt, which an install of Zumi does not put there"},
        {root_ + "/noisy/zumi", "holds sounds/mine.wav, which the install did not put there"},
        {root_ + "/browsing/zumi", "holds wvbrowser_ui/content_ui/mine.html, which the install did not put there"},
        {root_ + "/linkedresources/zumi", "resources is not a folder of this user's"},
        {root_ + "/partial/zumi", "has no zumiRestarter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string why = InstallFolderRefusal(c.folder);
        if (!*c.reason)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // Another user's folder, where this test may hand one over.
    if (geteuid() == 0) {
        PutInstall(root_ + "/theirs/zumi");
        // Handing a folder to another user takes root's rights, hence the condition. Only the
        // folder changes owner, its files do not, and that is enough for the refusal.
        ASSERT_EQ(chown((root_ + "/theirs/zumi").c_str(), 65534, 65534), 0);
        EXPECT_NE(InstallFolderRefusal(root_ + "/theirs/zumi").find("belongs to another user"), std::string::npos);
    }
}

// A refused location: nothing is asked, nothing of the client's or the user's is removed, and
// the error says why.
TEST_F(Uninstall, ARefusedLocationRemovesNothingAndSaysWhy) {
    Put(home_ + "/Documents/keep.txt");
    // Adds the file to the list so that ExpectRemoved(false) below watches it too.
    kept_.push_back(home_ + "/Documents/keep.txt");
    // "-location=" names the program, and the folder it is in is what would go: for Documents/x
    // that is Documents, as the error text confirms.
    EXPECT_EQ(Run({"-location=" + home_ + "/Documents/x", "-no_confirm"}, {Y, Y}), kUninstallNotAnInstall);
    EXPECT_TRUE(asked_.empty());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("not removing " + home_ + "/Documents: "), std::string::npos) << errors_[0];
    EXPECT_NE(errors_[0].find("Nothing was removed."), std::string::npos) << errors_[0];
    ExpectRemoved(false);
}

TEST(UninstallPaths, OnlyInsideTheirFolderAndNeverThroughALink) {
    char tmpl[] = "/tmp/zumi-inside-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    Put(root + "/a/b/file");
    Put(root + "/elsewhere/keep");
    symlink((root + "/elsewhere").c_str(), (root + "/a/link").c_str());
    // The path begins with the text of the base folder, yet ".." leads out of it, so comparing
    // prefixes would not do.
    EXPECT_FALSE(DeleteInside(root + "/a", root + "/a/../elsewhere"));
    EXPECT_FALSE(DeleteInside(root + "/a", root + "/elsewhere"));
    // The base does not count as inside itself.
    EXPECT_FALSE(DeleteInside(root + "/a", root + "/a"));
    EXPECT_FALSE(DeleteInside(root + "/a", root + "/a/link/keep"));  // through a link
    EXPECT_TRUE(Exists(root + "/elsewhere/keep"));
    // The link itself lies inside the folder and may go; only a path that passes through it, as
    // above, is refused.
    EXPECT_TRUE(DeleteInside(root + "/a", root + "/a/link"));
    EXPECT_TRUE(Exists(root + "/elsewhere/keep"));
    // A folder goes with its contents, here b/file.
    EXPECT_TRUE(DeleteInside(root, root + "/a"));
    EXPECT_FALSE(Exists(root + "/a"));
    // A path that is already gone counts as success, since nothing is left to remove.
    EXPECT_TRUE(DeleteInside(root, root + "/missing"));
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
