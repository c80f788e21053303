// The organisation's file-sharing rules and the drop and paste road into the preview strip.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ComposeTestSupport.h"
#include "Windows/Chat/ChatsRegistration.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Checks which files the sharing rules refuse and what a drop or paste leaves in the preview
// strip. A test writes rules as semicolon-separated lists into the shared runtime settings, then
// asks IsForbiddenFile about a path or hands mime data to AddPreviewsFromMimeData. Message boxes
// are collected in scope.boxes, and previews and scrolls in a RecordingConversation, so the
// results are read from there. Rules have to be set before the call that judges by them. Box
// counts add up over a whole test, while a new conversation starts from nothing.
class FileSharePolicyTest : public QtTest {
protected:
    // Replaces both lists together, so an empty argument clears the rule that the previous table
    // row left behind.
    void SetRules(const std::string& paths, const std::string& exts) {
        ZumiRuntimeSettings::Instance().fileTransferForbiddenPaths = paths;
        ZumiRuntimeSettings::Instance().fileTransferForbiddenExts = exts;
    }
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is returned. Empty content still creates a file, of zero bytes.
    static std::string WriteFile(const fs::path& path, const std::string& content = "data") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }
    ComposeSettingsScope scope;
};

// The result has length n whatever the file holds: a short or unreadable file leaves NUL bytes at
// the end, so a comparison with a file signature fails instead of matching a shorter string.
std::string FirstBytes(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
}

TEST_F(FileSharePolicyTest, SettingListsAreTrimmedNormalisedAndInSlashForm) {
    // The blank entry between the two semicolons is dropped, not kept as an empty rule.
    EXPECT_EQ((std::vector<std::string>{"/tmp/x", "/d/x"}), SplitSettingList(" /tmp/x ; ;/d/x"));
    // Backslashes become slashes, the closing one goes, and dot segments are resolved: /a/./b/../c
    // leaves /a, enters b, steps back out and ends as /a/c.
    EXPECT_EQ((std::vector<std::string>{"/srv/Secret", "/a/c"}), SplitSettingList("\\srv\\Secret\\;/a/./b/../c"));
    EXPECT_TRUE(SplitSettingList(" ; \t;").empty());
}

TEST_F(FileSharePolicyTest, PathsAndExtensionsTable) {
    struct Row {
        const char* paths;
        const char* exts;
        const char* candidate;
        bool forbidden;
    };
    // Folders match without regard to case and by whole path parts, so /srv/Secret covers
    // /srv/secret but not /srv/SecretNotes. The candidate is normalised first:
    // /srv/secret/../open/d.txt counts as /srv/open/d.txt and passes. An extension is compared
    // with the last suffix, so gz catches archive.tar.gz while tar.gz does not, and a lone dot
    // stands for files without an extension.
    const Row rows[] = {
        {"/srv/Secret", "", "/srv/secret/a.txt", true},
        {"/srv/Secret", "", "/srv/Secret/Sub/b.doc", true},
        {"/srv/Secret", "", "/srv/SecretNotes/x.txt", false},
        {"/srv/Secret", "", "/srv/secret", true},
        {"\\srv\\Secret", "", "/SRV/SECRET/c.txt", true},
        {"/srv/Secret/", "", "/srv/secret/../open/d.txt", false},
        {"", ".EXE", "/x/setup.exe", true},
        {"", "exe", "/x/SETUP.Exe", true},
        {"", "gz", "/x/archive.tar.gz", true},
        {"", "tar.gz", "/x/archive.tar.gz", false},
        {"", ".", "/x/README", true},
        {"", ".", "/x/a.txt", false},
        {"", "", "/srv/secret/a.exe", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.paths) + " | " + row.exts + " | " + row.candidate);
        SetRules(row.paths, row.exts);
        EXPECT_EQ(row.forbidden, IsForbiddenFile(row.candidate));
    }
}

TEST_F(FileSharePolicyTest, ALinkIntoAForbiddenFolderIsForbiddenAndLogged) {
    zumi_test::TempFolder root("zumi-share-policy");
    const fs::path secret = fs::path(root.path()) / "secret";
    WriteFile(secret / "plan.txt");
    const fs::path link = fs::path(root.path()) / "open" / "plan-link.txt";
    fs::create_directories(link.parent_path());
    // The link's own path has no part named secret, so a refusal can come only from following it
    // to its target.
    fs::create_symlink(secret / "plan.txt", link);
    SetRules(secret.string(), "");
    // The capture has to exist before the call whose warning it is to hold.
    zumi_test::LogCapture log;
    EXPECT_TRUE(IsForbiddenFile(link.string()));
    EXPECT_TRUE(log.Has("Warning: File path contains forbidden folder: "));
    // This file was never created. A path that cannot be resolved on disk is still judged by its
    // name, and passes here.
    EXPECT_FALSE(IsForbiddenFile((fs::path(root.path()) / "open" / "other.txt").string()));
}

// A rule is kept whichever name reaches the file: a folder rule given through a linked folder,
// a file given through a linked folder, and a link whose own name has a forbidden extension.
TEST_F(FileSharePolicyTest, LinkedNamesOfFoldersAndFilesAreJudgedUnderBothNames) {
    zumi_test::TempFolder root("zumi-share-policy-alias");
    const fs::path real = fs::path(root.path()) / "real";
    const std::string plan = WriteFile(real / "secret" / "plan.txt");
    const std::string tool = WriteFile(real / "open" / "tool.bin");
    const fs::path alias = fs::path(root.path()) / "alias";
    // From here alias/secret/plan.txt and real/secret/plan.txt are two names for one file, and a
    // rule may be written with either folder name.
    fs::create_directory_symlink(real, alias);
    const fs::path renamed = fs::path(root.path()) / "notes.exe";
    // The link is called notes.exe and its target tool.bin, so a rule on exe and a rule on bin
    // both have to refuse it.
    fs::create_symlink(tool, renamed);
    struct Row {
        std::string paths;
        std::string exts;
        std::string candidate;
        bool forbidden;
    };
    // The two rows expecting false keep the check from going too far: a linked rule folder does
    // not spread to its sibling open, and tool.bin is not refused for exe merely because a link
    // with that ending points at it.
    const Row rows[] = {
        {(alias / "secret").string(), "", plan, true},
        {(alias / "secret").string(), "", (alias / "secret" / "plan.txt").string(), true},
        {(real / "secret").string(), "", (alias / "secret" / "plan.txt").string(), true},
        {(alias / "secret").string(), "", tool, false},
        {"", "exe", renamed.string(), true},
        {"", "bin", renamed.string(), true},
        {"", "exe", tool, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.paths + " | " + row.exts + " | " + row.candidate);
        SetRules(row.paths, row.exts);
        EXPECT_EQ(row.forbidden, IsForbiddenFile(row.candidate));
    }
}

TEST_F(FileSharePolicyTest, TheRulesBoxListsEveryRuleOnce) {
    ShowForbiddenFilesMessage();
    // With no rules there is nothing to list and no box appears, so the single box counted below
    // comes from the second call.
    EXPECT_TRUE(scope.boxes.empty());
    SetRules("/srv/a;\\srv\\b", "exe;.bat");
    ShowForbiddenFilesMessage();
    ASSERT_EQ(1u, scope.boxes.size());
    // Paths come before file types, and the backslash rule is listed in its slash form.
    EXPECT_EQ(
        "The following paths and file types are prohibited from being sent:\n- Path: /srv/a\n- Path: /srv/b\n- File "
        "type: *.exe\n- File type: *..bat\n",
        scope.boxes[0].text);
    EXPECT_EQ("Forbidden file path or extension.", scope.boxes[0].caption);
    EXPECT_TRUE(scope.boxes[0].flags & zplat::kBoxIconWarning);
    EXPECT_TRUE(scope.boxes[0].flags & zplat::kBoxSystemModal);
}

TEST_F(FileSharePolicyTest, ADropAddsAtMostTwentyFiveAndSkipsRefusedEmptyAndWebEntries) {
    zumi_test::TempFolder root("zumi-share-drop");
    RecordingConversation conversation;
    QList<QUrl> urls;
    // The entries to be skipped go in first, so the test also shows that they do not use up places
    // under the limit.
    urls << QUrl("https://example.com/page");
    urls << QUrl::fromLocalFile(QString::fromStdString(WriteFile(fs::path(root.path()) / "empty.txt", "")));
    urls << QUrl::fromLocalFile(QString::fromStdString(WriteFile(fs::path(root.path()) / "tool.exe")));
    // A real picture is saved so that this entry lands among the images; the text files land among
    // the files.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const std::string picturePath = (fs::path(root.path()) / "photo.png").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(picturePath)));
    urls << QUrl::fromLocalFile(QString::fromStdString(picturePath));
    for (int i = 0; i < 30; ++i)
        urls << QUrl::fromLocalFile(
            QString::fromStdString(WriteFile(fs::path(root.path()) / ("f" + std::to_string(i) + ".txt"))));
    SetRules("", "exe");
    QMimeData data;
    data.setUrls(urls);
    AddPreviewsFromMimeData(&conversation, &data);
    EXPECT_EQ((std::vector<std::string>{picturePath}), conversation.images);
    // The limit of 25 is shared by both kinds: one picture and f0 to f23 make 25, and f24 to f29
    // are left out.
    ASSERT_EQ(24u, conversation.files.size());
    EXPECT_EQ((fs::path(root.path()) / "f0.txt").string(), conversation.files.front());
    EXPECT_EQ((fs::path(root.path()) / "f23.txt").string(), conversation.files.back());
    EXPECT_EQ(25u, conversation.preview->Entries().size());
    EXPECT_EQ(1u, scope.boxes.size());
    // The view scrolls once for the whole drop, not once for each preview.
    EXPECT_EQ(1, conversation.scrolls);

    RecordingConversation web;
    QMimeData links;
    links.setUrls({QUrl("https://example.com/a"), QUrl("ftp://example.com/b")});
    AddPreviewsFromMimeData(&web, &links);
    EXPECT_TRUE(web.images.empty() && web.files.empty());
    EXPECT_EQ(0, web.scrolls);
    // The count still includes the box from the first drop, so an unchanged 1 means that the web
    // links raised none.
    EXPECT_EQ(1u, scope.boxes.size());
}

// A dropped named pipe is skipped without being opened: a read of it would wait for a writer
// with the window frozen. A watcher opens its writing end whenever a reader has it open (and so
// lets such a reader go on), and records that it did.
TEST_F(FileSharePolicyTest, ADroppedNamedPipeIsNeverOpened) {
    zumi_test::TempFolder root("zumi-share-fifo");
    const std::string pipe = (fs::path(root.path()) / "pipe.png").string();
    // The .png ending makes the pipe look like a picture by name, the case where a loader would be
    // tempted to read it.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    const std::string plain = WriteFile(fs::path(root.path()) / "plain.txt");
    std::atomic<bool> dropped{false};
    std::atomic<bool> opened{false};
    // No ASSERT may stand between here and the join: it would return from the test early, and
    // destroying a thread that can still be joined ends the program.
    std::thread watcher([&] {
        while (!dropped) {
            // A non-blocking open for writing fails on a pipe that has no reader, so a valid
            // descriptor proves that somebody had the reading end open.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::yield();
        }
    });
    RecordingConversation conversation;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(pipe)), QUrl::fromLocalFile(QString::fromStdString(plain))});
    AddPreviewsFromMimeData(&conversation, &data);
    // Set only after the drop has been handled, so the watcher polls throughout. The join then
    // makes its last result visible before opened is read.
    dropped = true;
    watcher.join();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(conversation.images.empty());
    EXPECT_EQ((std::vector<std::string>{plain}), conversation.files);
}

TEST_F(FileSharePolicyTest, PastedPicturesAreSavedPrivatelyAsPngWithAlphaElseJpeg) {
    struct Row {
        QImage::Format format;
        QColor fill;
        const char* magic;
        const char* suffix;
    };
    // The image format decides the file type: one with an alpha channel is kept as PNG, and one
    // without becomes JPEG.
    const Row rows[] = {{QImage::Format_ARGB32, QColor(255, 0, 0, 100), "\x89PNG", ".png"},
                        {QImage::Format_RGB32, QColor(0, 128, 0), "\xFF\xD8\xFF", ".jpg"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.suffix);
        RecordingConversation conversation;
        QImage image(20, 10, row.format);
        image.fill(row.fill);
        QMimeData data;
        data.setImageData(image);
        AddPreviewsFromMimeData(&conversation, &data);
        ASSERT_EQ(1u, conversation.images.size());
        const std::string& path = conversation.images[0];
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(0u, path.rfind(PastedPicturesFolder() + "/", 0));
        EXPECT_TRUE(path.ends_with(row.suffix));
        EXPECT_EQ(row.magic, FirstBytes(path, std::string(row.magic).size()));
        // The whole permission set is compared, so an extra bit for group or others fails as
        // surely as a missing one.
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(path).permissions());
        EXPECT_EQ(1, conversation.scrolls);
    }
    // The program's sign-out removes them.
    RegisterChatCleanupAtSignOut();
    // Read after the registration above, which is what fills this hook, and checked before it is
    // called.
    const auto clear = LoginCollaborators::Get().clearChatPastes;
    ASSERT_TRUE(clear);
    clear();
    EXPECT_TRUE(fs::is_empty(PastedPicturesFolder()));
}

TEST_F(FileSharePolicyTest, WithSharingOffTextPassesSilentlyAndFilesGetOneBox) {
    ZumiRuntimeSettings::Instance().disableChatFileShare = true;
    RecordingConversation conversation;
    QMimeData text;
    text.setText("hello");
    // Text that comes with a file link counts as a text paste, so it raises no box even though
    // sharing is off.
    text.setUrls({QUrl::fromLocalFile("/etc/hostname")});
    AddPreviewsFromMimeData(&conversation, &text);
    EXPECT_TRUE(scope.boxes.empty());
    QMimeData picture;
    // A picture without text can only be meant as an attachment, so this one is answered with the
    // box.
    picture.setImageData(QImage(4, 4, QImage::Format_RGB32));
    AddPreviewsFromMimeData(&conversation, &picture);
    ASSERT_EQ(1u, scope.boxes.size());
    EXPECT_EQ("File sending has been disabled", scope.boxes[0].text);
    EXPECT_EQ("Feature unavailable", scope.boxes[0].caption);
    EXPECT_TRUE(conversation.images.empty() && conversation.files.empty());
}

}  // namespace
