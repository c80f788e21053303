// Cache names, the Downloads folder and the names peers' files get there.
#include "Windows/Chat/ChatContentPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "support/TestFolders.h"

namespace {

TEST(ChatContentFileNameTest, LastComponentOrIdOfAThumbnail) {
    const std::pair<std::string, std::string> rows[] = {
        {"https://a.example/v1/assets/a1b2c3/thumbnail", "a1b2c3_thumbnail"},
        {"https://a.example/v1/assets/a1b2c3", "a1b2c3"},
        {"C:\\files\\x\\thumbnail", "x_thumbnail"},
        {"thumbnail", "thumbnail"},
        {"/thumbnail", "thumbnail"},
        {"https://a.example//thumbnail", "thumbnail"},
        {"https://a.example/v1/", ""},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(out, GetChatContentFileName(in)) << in;
}

class ChatPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.Set("HOME", root.path());
        env.Set("XDG_CACHE_HOME", root.path() + "/cache");
        env.Set("XDG_CONFIG_HOME", root.path() + "/config");
        ZumiRuntimeSettings::Instance().signedInAccount = "alice";
    }
    void TearDown() override {
        ZumiRuntimeSettings::Instance().signedInAccount = "";
        SetRememberedDownloadFolder("");
    }
    static void Touch(const std::string& path, size_t bytes = 1) { std::ofstream(path) << std::string(bytes, 'x'); }

    zumi_test::TempFolder root{"zumi-chat-paths"};
    zumi_test::EnvScope env;
};

// The cache lives in the account's private folder under the user's cache home, files named
// by the SHA-256 of their URL; the extension found is whatever picture format was stored.
TEST_F(ChatPathsTest, CacheFilesAreNamedByTheUrlsHashInTheAccountsPrivateFolder) {
    const std::string folder = root.path() + "/cache/zumi/alice/images";
    EXPECT_EQ(folder, GetChatImagesFolder());
    EXPECT_EQ(root.path() + "/cache/zumi/%2E%2E%2F%2E%2E%2Fx/images", GetChatImagesFolderFor("../../x"));
    const std::string url = "https://a.example/v1/assets/a1b2";
    const std::string hash =
        QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256).toHex().toStdString();
    EXPECT_EQ(folder + "/" + hash, GetChatContentCachePath(url));
    EXPECT_EQ(folder + "/" + hash, FindChatContentCacheFile(url));

    ASSERT_TRUE(WriteChatContentCacheFile(folder, url, "webp", "abc", 3, 1 << 20));
    EXPECT_EQ(folder + "/" + hash + ".webp", FindChatContentCacheFile(url));
    struct stat st{};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    ZumiRuntimeSettings::Instance().signedInAccount = "";
    EXPECT_EQ("", GetChatContentCachePath(url));
}

TEST_F(ChatPathsTest, PruningRemovesTheOldestUntilTheCapHolds) {
    const std::string folder = root.path() + "/cache/zumi/alice/images";
    ASSERT_TRUE(MakeChatImagesFolder(folder));
    const char* names[] = {"old", "mid", "new"};
    for (int i = 0; i < 3; ++i) {
        Touch(folder + "/" + names[i], 100);
        const struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (folder + "/" + names[i]).c_str(), times, 0));
    }
    PruneChatImageCache(folder, 200);
    EXPECT_FALSE(std::filesystem::exists(folder + "/old"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/mid"));
    PruneChatImageCache(folder, 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ChatPathsTest, SigningOutRemovesOnlyThatAccountsPictures) {
    for (const char* account : {"alice", "alicebob"}) {
        ASSERT_TRUE(MakeChatImagesFolder(GetChatImagesFolderFor(account)));
        Touch(GetChatImagesFolderFor(account) + "/p.png");
    }
    DeleteChatImageCache("alice");
    EXPECT_FALSE(std::filesystem::exists(GetChatImagesFolderFor("alice")));
    EXPECT_TRUE(std::filesystem::exists(GetChatImagesFolderFor("alicebob") + "/p.png"));
    DeleteChatImageCache("");
    DeleteChatImageCache("..");
    EXPECT_TRUE(std::filesystem::exists(root.path() + "/cache/zumi/alicebob/images/p.png"));
}

TEST_F(ChatPathsTest, DownloadsFolderIsTheRememberedOneWhileItExists) {
    const std::string chosen = root.path() + "/chosen";
    std::filesystem::create_directories(chosen);
    SetRememberedDownloadFolder(chosen);
    EXPECT_EQ(chosen, GetDownloadsFolder());
    std::filesystem::remove(chosen);
    EXPECT_EQ(root.path() + "/Downloads", GetDownloadsFolder());
}

TEST(SafeDownloadNameTest, APeersNameBecomesOneHarmlessName) {
    const std::string longName = std::string(296, 'a') + ".txt";
    const std::pair<std::string, std::string> rows[] = {
        {"../../.config/autostart/x.desktop", "x.desktop"},
        {"..", "download"},
        {"", "download"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.bat", "evil.bat"},
        {".bashrc", "bashrc"},
        {"\xE2\x80\xAEtxt.exe", "txt.exe"},          // U+202E
        {"a\xE2\x81\xA6" "b\x01\x7F.pdf", "ab.pdf"},  // U+2066, controls
        {"a\xFF\xC0.pdf", "a.pdf"},                   // not UTF-8
        {"x:y%z..w.txt", "x%3Ay%25z%2E%2Ew.txt"},
        {longName, std::string(242, 'a') + ".txt"},
        {"\xC3\xA9" + std::string(300, 'b'), "\xC3\xA9" + std::string(244, 'b')},
    };
    for (const auto& [in, out] : rows) {
        const std::string name = SafeDownloadName(in);
        EXPECT_EQ(out, name) << in;
        EXPECT_LE(name.size() + 9, 255u) << in;
    }
}

TEST_F(ChatPathsTest, UniquePathsSkipFilesAndPendingDownloads) {
    const std::string folder = root.path() + "/Downloads";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(folder + "/a.txt", MakeUniqueDownloadPath("a.txt"));
    Touch(folder + "/a.txt.download");
    EXPECT_EQ(folder + "/a (1).txt", MakeUniqueDownloadPath("a.txt"));
    Touch(folder + "/a (1).txt");
    EXPECT_EQ(folder + "/a (2).txt", MakeUniqueDownloadPath("a.txt"));
}

// Reservations are exclusive, publication never replaces a file, and a taken name moves on.
TEST_F(ChatPathsTest, ReservedNamesAreExclusiveAndPublishingNeverReplaces) {
    const std::string folder = root.path() + "/Downloads";
    DownloadReservation first, second;
    ASSERT_TRUE(ReserveDownloadName(folder, "r.txt", &first));
    ASSERT_TRUE(ReserveDownloadName(folder, "r.txt", &second));
    EXPECT_EQ(folder + "/r.txt", first.path);
    EXPECT_EQ(folder + "/r (1).txt", second.path);
    struct stat st{};
    ASSERT_EQ(0, ::stat(first.partialPath.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);

    Touch(folder + "/r.txt", 5);  // someone else took the name meanwhile
    ASSERT_EQ(2, ::write(first.fd, "hi", 2));
    ASSERT_TRUE(PublishDownload(&first));
    EXPECT_EQ(folder + "/r (2).txt", first.path);
    EXPECT_EQ(5u, std::filesystem::file_size(folder + "/r.txt"));
    AbandonDownload(&second);
    EXPECT_FALSE(std::filesystem::exists(second.partialPath));

    // A path the user chose is taken exactly or not at all.
    DownloadReservation exact;
    EXPECT_FALSE(ReserveDownloadPath(folder + "/r.txt", &exact));
    ASSERT_TRUE(ReserveDownloadPath(folder + "/sub/chosen.bin", &exact));
    Touch(folder + "/sub/chosen.bin");
    EXPECT_FALSE(PublishDownload(&exact));
    EXPECT_FALSE(std::filesystem::exists(folder + "/sub/chosen.bin.download"));
}

}  // namespace
