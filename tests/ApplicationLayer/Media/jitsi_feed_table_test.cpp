// A participant's feed table read from the source information of its presence: the feed-0
// rules (desktop moves to feed 100, a "zumimeet-" client's only camera becomes feed 0, feed 0
// survives being left out), mute, the cap on video feeds, the
// source-name forms, and text that does not read changing nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetFeedTable.h"
#include "support/LogCapture.h"

namespace {

namespace FT = ZumiJitsiFeedTable;

// One feed reduced to the fields these tests compare, so that a whole table can be checked with a
// single equality. A feed's extra text is not part of it, and the label test reads that directly.
struct Row {
    int id;
    FeedType_t type;
    std::string name;
    bool muted;
    bool operator==(const Row& o) const { return id == o.id && type == o.type && name == o.name && muted == o.muted; }
};

// gtest finds this by argument lookup in Row's namespace and prints readable rows when a
// comparison fails. The cast lets a type value print as a number.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.id << "," << int(r.type) << "," << r.name << "," << r.muted << "}";
}

// Keeps the order of p.feeds, so comparing the result with an expected list checks the order of
// the feeds as well as their content.
std::vector<Row> Rows(const ZumiJitsiParticipant& p) {
    std::vector<Row> out;
    for (const auto& f : p.feeds) out.push_back({f.feedId, f.feedType, f.sourceName, f.muted});
    return out;
}

TEST(FeedTable, SourceInformationBecomesTheFeedTable) {
    struct Case {
        const char* name;
        std::string resource;
        std::string json;
        std::vector<Row> rows;
    };
    // Worked for "x-v257": 257 is 256 + 1, the low 8 bits leave 1, and a feed other than 0 without
    // a videoType is an extra camera.
    const Case cases[] = {
        {"a camera and a screen", "zumi-1",
         R"({"x-a0":{"muted":true},"x-v0":{"muted":false,"videoType":"camera"},"x-v3":{"videoType":"desktop"}})",
         {{0, kFeedTypeMainCamera, "x-v0", false}, {3, kFeedTypeScreenShare, "x-v3", false}}},
        {"desktop on feed 0 is feed 100", "zumi-1", R"({"x-v0":{"videoType":"desktop"}})",
         {{100, kFeedTypeScreenShare, "x-v0", false}}},
        {"desktop on feed 0 is feed 100 for a zumimeet client too", "zumimeet-7", R"({"x-v0":{"videoType":"desktop"}})",
         {{100, kFeedTypeScreenShare, "x-v0", false}}},
        {"a zumimeet client's only camera is feed 0", "zumimeet-7", R"({"x-v1":{"videoType":"camera"}})",
         {{0, kFeedTypeMainCamera, "x-v1", false}}},
        {"another client's is not", "zumi-1", R"({"x-v1":{"videoType":"camera"}})",
         {{1, kFeedTypeAuxCamera, "x-v1", false}}},
        {"no videoType: camera by feed", "zumi-1", R"({"x-v0":{},"x-v2":{"muted":true}})",
         {{0, kFeedTypeMainCamera, "x-v0", false}, {2, kFeedTypeAuxCamera, "x-v2", true}}},
        {"an unknown type", "zumi-1", R"({"x-v4":{"videoType":"hologram"}})", {{4, FeedType_t(5), "x-v4", false}}},
        {"the feed id's low 8 bits", "zumi-1", R"({"x-v257":{}})", {{1, kFeedTypeAuxCamera, "x-v257", false}}},
        {"no feed id after the letter reads as 0", "zumi-1", R"({"x-v":{}})", {{0, kFeedTypeMainCamera, "x-v", false}}},
        {"names that are no video sources", "zumi-1", R"({"x-a0":{},"x-":{},"nodash":{}})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new participant: feed 0 outlives an update that omits it, so a shared
        // one would carry the first case's feed 0 into later tables.
        ZumiJitsiParticipant p;
        p.nick = "x";
        FT::ApplySourceInfo(p, c.json, c.resource);
        EXPECT_EQ(Rows(p), c.rows);
    }
}

TEST(FeedTable, AudioEntriesSetTheAudioMute) {
    ZumiJitsiParticipant p;
    // Starts from false so that the first check passes only if the call itself set the mute. The
    // second call on the same participant then shows that it is cleared too.
    p.audioMuted = false;
    FT::ApplySourceInfo(p, R"({"x-a0":{"muted":true}})", "zumi-1");
    EXPECT_TRUE(p.audioMuted);
    FT::ApplySourceInfo(p, R"({"x-a0":{"muted":false}})", "zumi-1");
    EXPECT_FALSE(p.audioMuted);
}

TEST(FeedTable, FeedZeroIsKeptWhenLeftOutAndOtherFeedsGo) {
    ZumiJitsiParticipant p;
    // The result tells whether the participant changed. This first table must be in place, or the
    // next call would have no feed 0 to keep.
    ASSERT_TRUE(FT::ApplySourceInfo(p, R"({"x-v0":{},"x-v1":{}})", "zumi-1"));
    EXPECT_TRUE(FT::ApplySourceInfo(p, R"({"x-v2":{}})", "zumi-1"));
    // Feed 0 stays with its old source name, feed 1 goes because the second text omits it, and
    // feed 2 is new.
    EXPECT_EQ(Rows(p), (std::vector<Row>{{0, kFeedTypeMainCamera, "x-v0", false}, {2, kFeedTypeAuxCamera, "x-v2", false}}));
    // The same again changes nothing.
    EXPECT_FALSE(FT::ApplySourceInfo(p, R"({"x-v2":{}})", "zumi-1"));
}

TEST(FeedTable, AFeedMutedAndUnmutedStaysTheSameFeed) {
    ZumiJitsiParticipant p;
    FT::ApplySourceInfo(p, R"({"x-v0":{"muted":false}})", "zumi-1");
    ASSERT_EQ(p.feeds.size(), 1u);
    // A flipped mute alone counts as a change, although the feed's id, type and name are the same.
    EXPECT_TRUE(FT::ApplySourceInfo(p, R"({"x-v0":{"muted":true}})", "zumi-1"));
    EXPECT_TRUE(p.feeds[0].muted);
    EXPECT_TRUE(FT::ApplySourceInfo(p, R"({"x-v0":{"muted":false}})", "zumi-1"));
    EXPECT_FALSE(p.feeds[0].muted);
}

TEST(FeedTable, AtMostEightVideoFeedsAreKept) {
    std::string json = "{";
    // Numbers above 255 wrap onto ids already used: "x-v256" reads as feed 0 again, and "x-v299"
    // as feed 43.
    for (int i = 0; i < 300; ++i) json += (i ? "," : "") + std::string("\"x-v") + std::to_string(i) + "\":{}";
    json += "}";
    ZumiJitsiParticipant p;
    FT::ApplySourceInfo(p, json, "zumi-1");
    EXPECT_EQ(p.feeds.size(), FT::kMaxVideoFeeds);
    // Strictly rising ids prove both the order and that no wrapped number left a second feed with
    // the same id.
    for (size_t i = 1; i < p.feeds.size(); ++i) EXPECT_LT(p.feeds[i - 1].feedId, p.feeds[i].feedId);
}

// A camera's label longer than the bound is cut where a letter ends, never inside one; a label
// that fits, or ends exactly at the bound, stays whole.
TEST(FeedTable, AnOverlongCameraLabelIsCutAtAWholeLetter) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // The bound counts bytes. With bound - 1 letters "k" before the three-byte sign, only its
    // first byte would fit, so the whole sign goes and bound - 1 bytes remain.
    const size_t bound = FT::kMaxSourceLabel;
    const struct {
        const char* name;
        std::string label;
        std::string shown;
    } cases[] = {
        {"fits", "Kamera " + euro, "Kamera " + euro},
        {"ends exactly at the bound", std::string(bound - 3, 'k') + euro + "tail", std::string(bound - 3, 'k') + euro},
        {"bound inside a letter after its first byte", std::string(bound - 1, 'k') + euro, std::string(bound - 1, 'k')},
        {"bound inside a letter after its second byte", std::string(bound - 2, 'k') + euro, std::string(bound - 2, 'k')},
        {"four-byte letters", std::string(bound - 2, 'k') + "\xF0\x9F\x93\xB7", std::string(bound - 2, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZumiJitsiParticipant p;
        p.nick = "x";
        // The label is spliced into the JSON unescaped, which works because no case holds a quote,
        // a backslash or a control character.
        FT::ApplySourceInfo(p, R"({"x-v1":{"videoType":"camera","label":")" + c.label + R"("}})", "zumi-1");
        ASSERT_EQ(p.feeds.size(), 1u);
        EXPECT_EQ(p.feeds[0].extra, c.shown);
    }
}

// Source information that does not read is quoted in the log to its first 512 bytes, cut where
// a letter ends; a letter ending on the bound stays (the control).
TEST(FeedTable, AnUnreadableSourceInformationIsQuotedToAWholeLetter) {
    const std::string letter = "\xD0\x96";  // two bytes
    const std::string head = R"({"x-v0":{"label":")";
    // Offsets count from 0. A letter at 511 takes bytes 511 and 512, so a cut after 512 bytes
    // would split it and 511 are kept; one at 510 ends with byte 511 and all 512 stay.
    for (const auto& [letterAt, kept] : {std::pair<size_t, size_t>{511, 511}, {510, 512}}) {
        SCOPED_TRACE(letterAt);
        // Taking off the head's length puts the letter exactly at letterAt in the whole text. The
        // label's string is never closed, which makes the parse fail.
        const std::string json = head + std::string(letterAt - head.size(), 'k') + letter + "tail";  // unterminated
        ZumiJitsiParticipant p;
        zumi_test::LogCapture log;
        EXPECT_FALSE(FT::ApplySourceInfo(p, json, "zumi-1"));
        EXPECT_TRUE(log.Has("failed to parse source info " + json.substr(0, kept))) << log.Text().substr(0, 2000);
        // One byte more must not appear: that is the letter's first half in the first round and
        // the "t" of "tail" in the second. Together with the check above, this fixes the exact
        // length of the quote.
        EXPECT_FALSE(log.Has(json.substr(0, kept + 1))) << log.Text().substr(0, 2000);
    }
}

TEST(FeedTable, TextThatDoesNotReadChangesNothing) {
    ZumiJitsiParticipant p;
    FT::ApplySourceInfo(p, R"({"x-v0":{},"x-v1":{}})", "zumi-1");
    const auto before = Rows(p);
    // Both broken JSON and well-formed JSON whose top level is no object are refused, such as an
    // array or a bare string.
    for (const char* bad : {"", "{", "[1,2]", "\"x\"", "{\"x-v0\":"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FT::ApplySourceInfo(p, bad, "zumi-1"));
        EXPECT_EQ(Rows(p), before);
    }
    // Past the message limits: a hundred thousand deep, a million bytes.
    const struct {
        std::string text;
        const char* cause;
    } outsized[] = {{"{\"x-v0\":" + std::string(100000, '[') + "}", "JSON nesting deeper than 64"},
                    {"{\"x-v0\":{\"videoType\":\"" + std::string(1000000, 'c') + "\"}}", "over the limit"}};
    for (const auto& row : outsized) {
        SCOPED_TRACE(row.cause);
        zumi_test::LogCapture log;
        EXPECT_FALSE(FT::ApplySourceInfo(p, row.text, "zumi-1"));
        EXPECT_EQ(Rows(p), before);
        EXPECT_TRUE(log.Has("[Jitsi Meet] failed to parse source info")) << log.Text().substr(0, 2000);
        // The cause matters because the nested text is also malformed, its brackets never being
        // closed: a refusal alone would not show that the depth limit stopped it.
        EXPECT_TRUE(log.Has(row.cause)) << log.Text().substr(0, 2000);
    }
    // Entries of the wrong kind read as their defaults.
    FT::ApplySourceInfo(p, R"({"x-v0":{"muted":"yes","videoType":7},"x-v1":3})", "zumi-1");
    // The table matches because the defaults equal what the empty entries gave at the start. Had
    // "x-v1":3 been skipped instead, feed 1 would be gone, since only feed 0 survives being left
    // out.
    EXPECT_EQ(Rows(p), before);
}

TEST(FeedTable, SourceNameForms) {
    // Starts at a value none of the names hold, so the check for 12 shows that the parser wrote
    // it.
    unsigned char id = 99;
    EXPECT_TRUE(FT::IsVideoSourceName("alice-v12"));
    EXPECT_TRUE(FT::ParseSourceFeedId("alice-v12", &id));
    EXPECT_EQ(id, 12);
    EXPECT_FALSE(FT::IsVideoSourceName("alice-a0"));
    EXPECT_FALSE(FT::IsVideoSourceName("alice-"));
    EXPECT_FALSE(FT::ParseSourceFeedId("alice-", &id));
    // The part before the source may itself hold a "-": here it is "a-b", and "v3" is what follows
    // the last one.
    EXPECT_TRUE(FT::IsVideoSourceName("a-b-v3"));
    EXPECT_TRUE(FT::ParseSourceFeedId("a-b-v3", &id));
    EXPECT_EQ(id, 3);
    // The last "-" decides.
    EXPECT_FALSE(FT::IsVideoSourceName("x-v-1"));
}

}  // namespace
