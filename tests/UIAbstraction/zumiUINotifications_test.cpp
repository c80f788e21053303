/*
 * Checks what reaches the notification service when zumiUI raises a message, how actions execute,
 * and how long texts are cut. A RecordingService is registered for each fixture test; the Show
 * functions fill a record and hand it over, and Describe flattens it into one string, so a single
 * comparison covers its listed fields. Actions either do their own work or go to a runner set
 * through NotificationActionHooks. The service and the hooks are global, so each must be cleared
 * before the objects behind it go away.
 */
#include "UIAbstraction/zumiUINotifications.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "UIAbstraction/NotificationActions.h"
#include "support/TestFolders.h"

namespace {

// The service as producers see it: keeps what it was given.
class RecordingService : public INotificationUIService {
public:
    std::string AddNotificationUI(notificationUIItemInfo_t info) override {
        added.push_back(std::move(info));
        // The size is read after the push, so the first id is "id1".
        return "id" + std::to_string(added.size());
    }
    void UpdateNotificationUI(const std::string&, notificationUIItemInfo_t info) override {
        // Only the text is kept, as that is what the update test compares.
        updated.push_back(std::move(info.text));
    }
    std::vector<std::string> updated;
    void RemoveNotificationUI(const std::string& id) override { removed.push_back(id); }
    std::vector<notificationUIItemInfo_t> added;
    std::vector<std::string> removed;
};

// Joins the actions with a space in list order, so a changed order shows up as a different text.
std::string Actions(const CNotificationActionList& list) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text;
    for (const auto& action : list.actions) text += (text.empty() ? "" : " ") + Json::writeString(writer, action->ToJson());
    return text;
}

// One line per field that producers set, buttons as "label: actions".
std::string Describe(const notificationUIItemInfo_t& info) {
    // The bools come out as 1 and 0. clickActions and each button's actions are dereferenced, so
    // the record must have them set, even if the list is empty.
    std::string text = "title=" + info.title + "|text=" + info.text + "|header=" + std::to_string(info.headerId) + " " +
                       info.headerTitle + "|image=" + info.imagePath + "|silent=" + std::to_string(info.silent) +
                       "|close=" + std::to_string(info.showCloseButton) + "|duration=" + std::to_string(info.duration) +
                       "|expiration=" + std::to_string(info.expiration) + "|kind=" + std::to_string(info.kind) +
                       "|click=" + Actions(*info.clickActions);
    for (const auto& button : info.buttons) text += "|" + button.label + ": " + Actions(*button.actions);
    return text;
}

class NotificationCalls : public ::testing::Test {
protected:
    void SetUp() override { zumiUI::SetNotificationUIService(service); }
    void TearDown() override { zumiUI::SetNotificationUIService({}); }
    // googletest makes a new fixture for each test, so the records start empty.
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
};

TEST_F(NotificationCalls, EachCallRaisesItsRecord) {
    // The expected texts spell this number out, so a changed constant fails here first.
    EXPECT_EQ(zumiUI::kMeetingNotificationHeader, 227248186);
    // The click action shared by the four meeting notifications.
    const std::string video = "{\"action\":\"goto_ui\",\"url\":\"video_window\"}";
    // Ends just before the header's title, which each case adds for itself.
    const std::string meeting = "|header=227248186 ";
    struct Case {
        std::function<void()> call;
        std::string expected;
    };
    // Names are passed on as given, so "<Host>" keeps its brackets. The talk-while-muted alert
    // expires after 5, where the other meeting cases have 300. Without an upload label the file
    // notification has only its Discard button. The missed call uses 4294967296, which is 2 to the
    // power of 32, so a number cut to 32 bits would show as 0 in its URL.
    const Case cases[] = {
        {[] { zumiUI::ShowAudioMutedNotification("<Host>"); },
         "title=You have been muted|text=<Host> has muted your audio. However you may unmute yourself at anytime." +
             meeting + "Meeting|image=|silent=1|close=1|duration=5|expiration=300|kind=0|click=" + video},
        {[] { zumiUI::ShowMeetingNotification(); },
         "title=You are now a host of the meeting.|text=You have been granted moderator privileges." + meeting +
             "Meeting|image=|silent=1|close=1|duration=5|expiration=300|kind=0|click=" + video},
        {[] { zumiUI::ShowBreakoutRoomsNotification("Room 2"); },
         "title=You have been transferred to Room 2.|text=" + meeting +
             "Breakout Rooms|image=|silent=1|close=1|duration=5|expiration=300|kind=0|click=" + video},
        {[] { zumiUI::ShowTalkWhileMutedNotification(); },
         "title=Trying to speak? You are muted.|text=" + meeting +
             "Meeting|image=|silent=1|close=1|duration=5|expiration=5|kind=0|click=" + video +
             "|Unmute: {\"action\":\"unmute_local_mic\"}"
             "|Disable alert for this meeting: {\"action\":\"disable_talk_when_mute_current\"}"},
        {[] {
             // The metadata goes in as JSON text and must come out as an object inside the upload
             // action.
             zumiUI::ShowFileNotification("/shots/a.png", "Automatically saved to snapshot folder", "Snapshot saved",
                                          true, "Upload for Anna", "{\"visit\":7}");
         },
         "title=Snapshot saved|text=Automatically saved to snapshot folder|header=0 |image=/shots/a.png|silent=1"
         "|close=1|duration=20|expiration=300|kind=0"
         "|click={\"action\":\"open_folder_select_file\",\"savePath\":\"/shots/a.png\"}"
         "|Upload for Anna: {\"action\":\"upload_file\",\"metaData\":{\"visit\":7},\"savePath\":\"/shots/a.png\"} "
         "{\"action\":\"dismiss\"}"
         "|Discard: {\"action\":\"delete_file\",\"savePath\":\"/shots/a.png\"} {\"action\":\"dismiss\"}"},
        {[] { zumiUI::ShowFileNotification("/shots/b.png", "m", "t", false, "", ""); },
         "title=t|text=m|header=0 |image=/shots/b.png|silent=1|close=1|duration=20|expiration=300|kind=0"
         "|click={\"action\":\"open_folder_select_file\",\"savePath\":\"/shots/b.png\"}"
         "|Discard: {\"action\":\"delete_file\",\"savePath\":\"/shots/b.png\"} {\"action\":\"dismiss\"}"},
        {[] { zumiUI::ShowFileUploadNotification("/files/x.pdf", "File uploaded successfully."); },
         "title=|text=File uploaded successfully.|header=0 |image=/files/x.pdf|silent=1|close=1|duration=5"
         "|expiration=60|kind=2|click="},
        {[] { zumiUI::ShowMissedCallNotification("Anna", "anna@example.org", 4294967296ull); },
         "title=Anna|text=Missed call|header=0 |image=|silent=0|close=0|duration=-1|expiration=-1|kind=0"
         "|click={\"action\":\"goto_ui\",\"url\":\"call_history/meeting_record/4294967296\"}"
         "|Call Back: {\"action\":\"call\",\"jid\":\"anna@example.org\"} {\"action\":\"dismiss\"}"
         "|Dismiss: {\"action\":\"dismiss\"}"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so added[0] is the record of this call and a second record would
        // be noticed.
        service->added.clear();
        c.call();
        ASSERT_EQ(service->added.size(), 1u) << c.expected;
        EXPECT_EQ(Describe(service->added[0]), c.expected);
    }
}

TEST_F(NotificationCalls, DismissAndDeleteDoTheirWorkOthersGoToTheRunner) {
    // A dismiss with no id of its own removes the notification it is executed for; one with an id
    // removes that one instead, so the second call removes "zumi7" and not "zumi3".
    CNotificationDismissAction().Execute("zumi3");
    CNotificationDismissAction("zumi7").Execute("zumi3");
    EXPECT_EQ(service->removed, (std::vector<std::string>{"zumi3", "zumi7"}));

    zumi_test::TempFolder folder("zumi-saved");
    const std::string saved = folder.path() + "/shot.png";
    std::ofstream(saved) << "picture";
    CNotificationDeleteFileAction(saved).Execute("zumi1");
    EXPECT_FALSE(std::filesystem::exists(saved));
    CNotificationDeleteFileAction(saved).Execute("zumi1");  // already gone: only logged

    CNotificationGoToUIAction("chat").Execute("zumi1");  // no runner: skipped
    std::vector<std::string> ran;
    NotificationActionHooks hooks;
    // Records the action's name and the notification it came from. The closure refers to a local
    // vector, so the hooks are cleared before the test ends.
    hooks.run = [&ran](const Json::Value& action, const std::string& id) {
        ran.push_back(action["action"].asString() + "@" + id);
    };
    NotificationActionHooks::Set(hooks);
    CNotificationCallAction("anna@example.org").Execute("zumi2");
    CNotificationUnmuteLocalMicrophoneAction().Execute("zumi4");
    NotificationActionHooks::Set({});
    // The "chat" action executed before the runner was set is missing: it was skipped, not kept
    // for later.
    EXPECT_EQ(ran, (std::vector<std::string>{"call@zumi2", "unmute_local_mic@zumi4"}));
}

// Whether the text is whole UTF-8: no character is cut short.
bool WholeUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        // As a plain char, which may be signed, a byte such as 0xE2 could be negative and pass for
        // ASCII.
        const auto lead = static_cast<unsigned char>(text[at]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6 for two bytes, 0xE2 >> 4
        // is 14 for three, 0xF0 >> 3 is 30 for four. Other values, such as a continuation byte at
        // the start, give 0.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // Tested before the following bytes are read, so a character cut off at the end is not
        // read past the text.
        if (length == 0 || at + length > text.size()) return false;
        for (size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// Appends whole pieces until the size is reached, so no character is split and the result may be
// slightly longer than asked.
std::string Repeated(const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
}

TEST(NotificationText, ABannerGetsWhatItCanShowAndATextThatFitsStaysWhole) {
    // One character but three bytes in UTF-8, and those count towards the limit.
    const std::string ellipsis = "\u2026";
    const std::string fits(kNotificationTextBytes, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // empty: a cut text (checked below)
    };
    // Five lines keep four, and the ellipsis takes the place of the fourth break. A text of breaks
    // alone keeps three, with the ellipsis as its fourth line. One byte over the limit costs three
    // letters, to make room for the ellipsis. The single letter before the emoji shifts the
    // four-byte characters, so a cut at a round offset would split one.
    const Case cases[] = {
        {"empty", "", ""},
        {"a short message", "carol has sent you a contact request with message: hi alice",
         "carol has sent you a contact request with message: hi alice"},
        {"as long as a banner takes", fits, fits},
        {"four lines", "one\ntwo\nthree\nfour", "one\ntwo\nthree\nfour"},
        {"five lines", "one\ntwo\nthree\nfour\nfive", "one\ntwo\nthree\nfour" + ellipsis},
        {"a line of breaks", std::string(150000, '\n'), "\n\n\n" + ellipsis},
        {"one byte too long", fits + "b", std::string(kNotificationTextBytes - ellipsis.size(), 'a') + ellipsis},
        {"150 KB of a two-byte letter", Repeated("\u00e9", 150000), ""},
        {"150 KB of a four-byte emoji after one letter", "x" + Repeated("\U0001F600", 150000), ""},
        {"150 KB on one line after a short one", "hi\n" + Repeated("ab", 150000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bounded = BoundNotificationText(c.text);
        EXPECT_LE(bounded.size(), kNotificationTextBytes);
        EXPECT_TRUE(WholeUtf8(bounded));
        // An empty expectation normally marks a cut text; the empty input is the exception and is
        // compared exactly.
        if (!c.expected.empty() || c.text.empty()) {
            EXPECT_EQ(bounded, c.expected);
            continue;
        }
        // A long text: as much of its start as fits whole, then the ellipsis.
        ASSERT_GT(bounded.size(), kNotificationTextBytes - 6);
        // The length check comes first, as the subtraction would wrap on a text shorter than the
        // ellipsis.
        ASSERT_EQ(bounded.substr(bounded.size() - ellipsis.size()), ellipsis);
        const std::string kept = bounded.substr(0, bounded.size() - ellipsis.size());
        // What is kept must be an unchanged start of the input.
        EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0);
        EXPECT_TRUE(WholeUtf8(kept));
    }
}

TEST_F(NotificationCalls, ARaisedTextIsBoundedOnItsWayToTheServiceAndAShortOneIsNot) {
    notificationUIItemInfo_t request;
    request.title = "Contact Request";
    request.text = "carol has sent you a contact request with message: " + std::string(150000, 'x');
    zumiUI::AddNotificationUI(request);
    // Copied before anything else is changed, so the update carries the same long text as the
    // first record.
    notificationUIItemInfo_t update = request;
    zumiUI::UpdateNotificationUI("id1", update);
    notificationUIItemInfo_t shortOne = request;
    shortOne.text = "carol has sent you a contact request with message: hi";
    zumiUI::AddNotificationUI(shortOne);
    ASSERT_EQ(service->added.size(), 2u);
    // The expectation comes from BoundNotificationText itself: this test shows that adding and
    // updating both apply it, while its cutting rules are tested on their own above.
    EXPECT_EQ(service->added[0].text, BoundNotificationText(request.text));
    EXPECT_LE(service->added[0].text.size(), kNotificationTextBytes);
    EXPECT_EQ(service->added[0].title, "Contact Request");
    EXPECT_EQ(service->updated, (std::vector<std::string>{BoundNotificationText(request.text)}));
    EXPECT_EQ(service->added[1].text, shortOne.text);
}

TEST_F(NotificationCalls, WithoutAServiceNothingIsRaised) {
    zumiUI::SetNotificationUIService({});
    // The caller gets an empty id when there is no service to make one.
    EXPECT_EQ(zumiUI::AddNotificationUI({}), "");
    zumiUI::ShowMeetingNotification();
    // The fixture still holds the recorder, so an empty list shows that a service taken out is no
    // longer called.
    EXPECT_TRUE(service->added.empty());
}

}  // namespace
