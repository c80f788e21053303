// The serialised form of notification actions: every kind through its JSON text and back, the
// kinds that are not read back, text that is not a list, and the encrypted form a notification
// carries on the desktop, checked against OpenSSL's own command (a text an earlier run wrote).
#include <gtest/gtest.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/ToastArgument.h"
#include "UIAbstraction/NotificationActions.h"
#include "support/TestFolders.h"

namespace {

// Writes JSON on one line without spaces, so that whole texts can be compared as strings.
std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Wraps one action in a list whose id and owner recur in the expected texts. persistAfterClick
// keeps its default, which the tests expect to be false.
CNotificationActionList ListOf(std::shared_ptr<CNotificationAction> action) {
    CNotificationActionList list;
    list.notificationId = "zumi3";
    list.ownerAccount = "alice";
    list.actions.push_back(std::move(action));
    return list;
}

TEST(NotificationActionForms, EveryKindGoesThroughItsTextAndBackOrIsLeftOut) {
    Json::Value meta(Json::objectValue);
    meta["visit"] = "v1";
    struct Case {
        std::shared_ptr<CNotificationAction> action;
        // Must match to the byte. jsoncpp keeps object members sorted by name, so the keys stand
        // in alphabetical order, whatever order the action sets them in.
        const char* json;  // its element in the text
        // False for the kinds that are written to the text but dropped by Parse.
        bool readBack;
    };
    // Flags travel as the strings "true" and "false", not as JSON booleans; the two desktop share
    // responses cover both values. The upload's metadata is nested as an object, not as quoted
    // text.
    const Case cases[] = {
        {std::make_shared<CNotificationGoToUIAction>("chat/user/bob"), R"({"action":"goto_ui","url":"chat/user/bob"})", true},
        {std::make_shared<CNotificationCallAction>("bob@localhost"), R"({"action":"call","jid":"bob@localhost"})", true},
        {std::make_shared<CNotificationJoinMeetingAction>("m-42"), R"({"action":"join_meeting","meeting_id":"m-42"})", true},
        {std::make_shared<CNotificationSendChatAction>("bob", "hi <there>"),
         R"({"action":"chat","message":"hi <there>","zumiid":"bob"})", true},
        {std::make_shared<CNotificationDesktopShareWaitCancelAction>("bob@localhost/pc-1"),
         R"({"action":"desktop_share_wait","jid":"bob@localhost/pc-1"})", true},
        {std::make_shared<CNotificationDesktopShareResponseAction>("bob", "pc-1", true),
         R"({"accept":"true","action":"desktop_share_response","resource":"pc-1","zumi_id":"bob"})", true},
        {std::make_shared<CNotificationDesktopShareResponseAction>("bob", "pc-1", false),
         R"({"accept":"false","action":"desktop_share_response","resource":"pc-1","zumi_id":"bob"})", true},
        {std::make_shared<CNotificationUnmuteLocalMicrophoneAction>(), R"({"action":"unmute_local_mic"})", true},
        {std::make_shared<CNotificationDisableTalkWhenMuteForCurrentMeetingAction>(),
         R"({"action":"disable_talk_when_mute_current"})", true},
        {std::make_shared<CNotificationOpenFolderAndSelectAction>("/tmp/a b.png"),
         R"({"action":"open_folder_select_file","savePath":"/tmp/a b.png"})", true},
        {std::make_shared<CNotificationDismissAction>("zumi9"), R"({"action":"dismiss","notification_id":"zumi9"})", false},
        {std::make_shared<CNotificationDeleteFileAction>("/tmp/x"), R"({"action":"delete_file","savePath":"/tmp/x"})", false},
        {std::make_shared<CNotificationUploadFileAction>("/tmp/x", meta),
         R"({"action":"upload_file","metaData":{"visit":"v1"},"savePath":"/tmp/x"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string text = ListOf(c.action).Serialize();
        EXPECT_EQ(text, std::string(R"({"action_list":[)") + c.json +
                            R"(],"notification_id":"zumi3","persist_after_click":"false","zumi_id":"alice"})");
        const CNotificationActionList back = CNotificationActionList::Parse(text);
        // The list's own fields must survive even when its only action is dropped.
        EXPECT_EQ(back.notificationId, "zumi3");
        EXPECT_EQ(back.ownerAccount, "alice");
        EXPECT_FALSE(back.persistAfterClick);
        // An ASSERT, because the next line indexes actions[0] and must not run on an empty list.
        ASSERT_EQ(back.actions.size(), c.readBack ? 1u : 0u);
        // The action read back is compared through its own JSON, which covers its kind and its
        // fields at once.
        if (c.readBack) EXPECT_EQ(Compact(back.actions[0]->ToJson()), c.json);
    }
}

TEST(NotificationActionForms, TheListsFieldsAndTextThatIsNoList) {
    CNotificationActionList empty;
    empty.persistAfterClick = true;
    // Without actions the "action_list" member is left out altogether, while an empty id and owner
    // are still written.
    EXPECT_EQ(empty.Serialize(), R"({"notification_id":"","persist_after_click":"true","zumi_id":""})");
    struct Case {
        const char* text;
        bool persists;
        size_t actions;
        const char* owner;
    };
    // Parse takes the flag as the text "true" or as a JSON boolean, and reads "yes" as false. Of
    // the three elements in the mixed list, one has an unknown name and one has no "action", which
    // leaves 1. Text that is not a JSON object gives an empty list, and so do members of the wrong
    // type: the number 7 as owner reads as "" instead of throwing.
    const Case cases[] = {
        {R"({"persist_after_click":"true","zumi_id":"bob"})", true, 0, "bob"},
        {R"({"persist_after_click":true,"zumi_id":"bob"})", true, 0, "bob"},
        {R"({"persist_after_click":"yes","zumi_id":"bob"})", false, 0, "bob"},
        // Unknown names and elements without "action" are left out; the rest still reads.
        {R"({"action_list":[{"action":"format_disk"},{"url":"chat"},{"action":"goto_ui","url":"chat"}],"zumi_id":"bob"})",
         false, 1, "bob"},
        {"not json at all", false, 0, ""},
        {R"(["a list"])", false, 0, ""},
        {R"({"zumi_id":7,"action_list":"x"})", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CNotificationActionList list = CNotificationActionList::Parse(c.text);
        EXPECT_EQ(list.persistAfterClick, c.persists);
        EXPECT_EQ(list.actions.size(), c.actions);
        EXPECT_EQ(list.ownerAccount, c.owner);
    }
}

// Points the encryption at a key file in a temporary folder, so these tests neither use nor change
// the key of the user who runs them.
class EncryptedForm : public ::testing::Test {
protected:
    void SetUp() override {
        // The key of an earlier run: 15 letters and digits in the user's key file.
        std::ofstream(keyFile_) << "ZumiTestKey0123";
        ::chmod(keyFile_.c_str(), 0600);
        // Comes after the write: the stream above is a temporary that closes at its semicolon, so
        // the whole key is on disk by now.
        zplat::SetToastKeyFileForTesting(keyFile_);
    }
    // Drops the path while the folder still exists; a later test must not be left with a key file
    // that is gone.
    void TearDown() override { zplat::SetToastKeyFileForTesting({}); }
    zumi_test::TempFolder folder_{"zumi-toast-key"};
    // Built from folder_, so it must stay declared after it.
    std::string keyFile_ = folder_.path() + "/toast-argument.key";
};

// What `openssl enc -aes-128-cfb -K <the key, zero-padded> -iv 0 -nosalt | base64 -w 72` gives
// for the missed-call button's list.
const char kEarlierRun[] =
    "hQ6WEGrJzSR2MERUWNzCY5CMaPqBOFInVFBorA5cPxWI0XKvDzUBR3E3Q3YGxd4Gv6hccPtx\n"
    "Tb0CjyTptpUsW3jujQzLKR71Wt2ttnnV+NdXTuZA34U6eOb6cVkFRHQKLe6nuhwXSjC0+GzV\n"
    "xHlxbanwtQO+UiLA/8Kt/gACNjk693voJX6g6RfJej7cnUgrrwCroV4vuy5AeHI53OOliMJ1\n"
    "BtW2sNkBqghsC3TorFV/AUbL9FHL4Nc=\n";

TEST_F(EncryptedForm, AListWrittenByAnEarlierRunReadsBackAndItsTextIsTheSame) {
    CNotificationActionList list;
    list.notificationId = "{0D6A7C4E-1F2B-4C3D-9E8F-A1B2C3D4E5F6}";
    list.ownerAccount = "alice";
    list.actions.push_back(std::make_shared<CNotificationCallAction>("bob@localhost"));
    list.actions.push_back(std::make_shared<CNotificationDismissAction>());
    // With a fixed key and a fixed IV the same text gives the same output each time, which is what
    // makes an exact comparison possible.
    EXPECT_EQ(zplat::EncryptToastArgument(list.Serialize()), kEarlierRun);

    const CNotificationActionList back = CNotificationActionList::Parse(zplat::DecryptToastArgument(kEarlierRun));
    EXPECT_EQ(back.notificationId, list.notificationId);
    EXPECT_EQ(back.ownerAccount, "alice");
    ASSERT_EQ(back.actions.size(), 1u);  // the dismiss is not read back
    EXPECT_EQ(back.actions[0]->GetActionName(), "call");

    // Short, long, empty and non-ASCII texts come back; each line ends with a line feed.
    for (const std::string& text : {std::string(), std::string("a"), std::string(54, 'x'), std::string(55, 'y'),
                                    std::string("Grüße \n\t{\"ü\":1}")}) {
        // The lengths sit on the line limit. CFB keeps the length of its input and base64 turns 3
        // bytes into 4 characters, so 54 bytes make 72 characters and fill one line, while 55 make
        // 76 and need a second.
        const std::string sealed = zplat::EncryptToastArgument(text);
        EXPECT_EQ(zplat::DecryptToastArgument(sealed), text);
        // An empty text gives no line at all, not even a line feed.
        EXPECT_EQ(sealed.find('\n') != std::string::npos, !text.empty());
        // True when something follows the first line feed, that is, when there is a second line.
        // For the empty text find returns npos, and npos + 1 wraps to 0; 0 < 0 is false, as
        // expected for a text of at most 54 bytes.
        EXPECT_EQ(text.size() > 54, sealed.find('\n') + 1 < sealed.size()) << text.size();
    }
}

TEST_F(EncryptedForm, AnotherKeyOrPlainTextReadsAsNoList) {
    // One action that Parse does read back, so an empty list below can only mean that the text was
    // not readable.
    CNotificationActionList list = ListOf(std::make_shared<CNotificationGoToUIAction>("video_window"));
    const std::string sealed = zplat::EncryptToastArgument(list.Serialize());
    // Control: this key reads it.
    EXPECT_EQ(CNotificationActionList::Parse(zplat::DecryptToastArgument(sealed)).actions.size(), 1u);
    // The plain text (a header's arguments), another user's key, noise.
    EXPECT_TRUE(CNotificationActionList::Parse(zplat::DecryptToastArgument(list.Serialize())).actions.empty());
    EXPECT_TRUE(CNotificationActionList::Parse(zplat::DecryptToastArgument("b0")).actions.empty());
    // Also 15 letters and digits, so the reading fails on the key's value and not on its length.
    std::ofstream(keyFile_, std::ios::trunc) << "OtherUsersKey99";
    // Set again after the rewrite, as the next run of the program would find the file.
    zplat::SetToastKeyFileForTesting(keyFile_);
    EXPECT_TRUE(CNotificationActionList::Parse(zplat::DecryptToastArgument(sealed)).actions.empty());
}

TEST(ToastKey, MadeOnceForTheUserAndKeptPrivate) {
    zumi_test::TempFolder folder("zumi-toast-key");
    // The "keys" folder does not exist yet, so the first encryption has to make both the folder
    // and the key file.
    const std::string file = folder.path() + "/keys/toast-argument.key";
    zplat::SetToastKeyFileForTesting(file);
    const std::string sealed = zplat::EncryptToastArgument("hello");
    ASSERT_FALSE(sealed.empty());
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key alone, with no line feed or terminator after it.
    EXPECT_EQ(st.st_size, 15);
    // The next run reads the same key.
    zplat::SetToastKeyFileForTesting(file);
    // Equal output shows that the stored key was used again; a newly made one would give another
    // text.
    EXPECT_EQ(zplat::EncryptToastArgument("hello"), sealed);
    // This test has no fixture, so it has to clear the path itself.
    zplat::SetToastKeyFileForTesting({});
}

}  // namespace
