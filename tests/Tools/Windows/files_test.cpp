#include "Tools/Windows/ZumiFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A fresh folder with a non-ASCII name, removed afterwards.
class FilesUtf8 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path() / "zumi-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ + "/Données Ärzte 日本";
        ASSERT_TRUE(std::filesystem::create_directory(root_));
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    static void Write(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string base_;
    std::string root_;
};

TEST_F(FilesUtf8, CreateDirectoryAndItsErrors) {
    const std::string folder = Path("папка");
    EXPECT_EQ(CreateDirectoryUtf8(folder.c_str()), 0);
    EXPECT_TRUE(StatUtf8(folder.c_str()));
    EXPECT_TRUE(FileExistsUtf8(folder.c_str()));

    errno = 0;
    EXPECT_EQ(CreateDirectoryUtf8(folder.c_str()), -1);
    EXPECT_EQ(errno, 17);
    errno = 0;
    EXPECT_EQ(CreateDirectoryUtf8(Path("nicht da/kind").c_str()), -1);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(CreateDirectoryUtf8(nullptr), -1);
}

TEST_F(FilesUtf8, OpenSizeExistsDelete) {
    const std::string file = Path("résumé.txt");
    FILE* f = OpenFileUtf8(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("héllo", f);
    std::fclose(f);

    EXPECT_EQ(GetFileSizeUtf8(file.c_str()), 6);
    EXPECT_TRUE(FileExistsUtf8(file.c_str()));
    EXPECT_FALSE(StatUtf8(file.c_str()));
    EXPECT_EQ(GetFileSizeUtf8(Path("missing").c_str()), -1);
    EXPECT_EQ(OpenFileUtf8(Path("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(DeleteFileUtf8(file.c_str()), 0);
    EXPECT_FALSE(FileExistsUtf8(file.c_str()));
    EXPECT_EQ(DeleteFileUtf8(file.c_str()), -1);
    EXPECT_EQ(DeleteFileUtf8(root_.c_str()), -1);  // never a folder
    EXPECT_TRUE(StatUtf8(root_.c_str()));
}

TEST_F(FilesUtf8, CopyRefusesAnExistingTarget) {
    const std::string from = Path("источник.bin"), to = Path("目标.bin");
    Write(from, std::string(200000, 'z'));
    chmod(from.c_str(), 0640);
    EXPECT_TRUE(CopyFileUtf8(from.c_str(), to.c_str()));
    EXPECT_EQ(GetFileSizeUtf8(to.c_str()), 200000);
    struct stat st {};
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    Write(to, "keep");
    EXPECT_FALSE(CopyFileUtf8(from.c_str(), to.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(GetFileSizeUtf8(to.c_str()), 4);  // untouched
    EXPECT_FALSE(CopyFileUtf8(Path("missing").c_str(), Path("new").c_str()));
    EXPECT_FALSE(FileExistsUtf8(Path("new").c_str()));
}

TEST_F(FilesUtf8, DeleteByPattern) {
    for (const char* name : {"crash_ü_1.dmp", "crash_ü_2.dmp", "notes.txt", "a.dmp.txt", ".hidden.dmp"})
        Write(Path(name), "x");

    EXPECT_EQ(DeleteFilesUtf8(root_.c_str(), "*.log"), 0);  // nothing matches
    EXPECT_EQ(DeleteFilesUtf8(root_.c_str(), "crash_ü_?.dmp"), 0);
    EXPECT_FALSE(FileExistsUtf8(Path("crash_ü_1.dmp").c_str()));
    EXPECT_FALSE(FileExistsUtf8(Path("crash_ü_2.dmp").c_str()));
    EXPECT_TRUE(FileExistsUtf8(Path("a.dmp.txt").c_str()));

    EXPECT_EQ(DeleteFilesUtf8(root_.c_str(), "*.dmp"), 0);
    EXPECT_FALSE(FileExistsUtf8(Path(".hidden.dmp").c_str()));

    // A matching folder cannot be deleted: -1, but the files still go.
    ASSERT_EQ(CreateDirectoryUtf8(Path("sub.txt").c_str()), 0);
    EXPECT_EQ(DeleteFilesUtf8(root_.c_str(), "*.txt"), -1);
    EXPECT_FALSE(FileExistsUtf8(Path("notes.txt").c_str()));
    EXPECT_TRUE(StatUtf8(Path("sub.txt").c_str()));

    EXPECT_EQ(DeleteFilesUtf8(Path("missing").c_str(), "*"), 0);
}

}  // namespace
