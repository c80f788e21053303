/*
 * Checks the protobuf envelope from its bytes up to the choice of road it is sent by. An envelope
 * has two fields, a varint type in field 1 and a serialised inner message in field 2; the tests
 * write and parse it directly, then read it out of a network pack through ProtobufPackData. For
 * the transport tests RecordingRoutes takes the place of the network and the conference bridge,
 * and its lists show who was tried, who was reached directly and what went to the bridge. The
 * lists grow during a test, so later expectations depend on earlier sends unless a list is
 * cleared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "Network/ProtobufPackData.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackReader.h"
#include "Network/ZumiProtoBufTransport.h"
#include "codec_test_util.h"

using namespace codec_test;

namespace {

// 52 is field 10 with wire type 2, since (10 << 3) | 2 = 0x52. Its four bytes hold field 1 = 1 and
// field 2 = 1.
const std::string kMediaInner("\x52\x04\x08\x01\x10\x01", 6);
// 08 05 is type 5, and 12 06 opens field 2 with the six bytes of kMediaInner.
const std::string kMediaEnvelope("\x08\x05\x12\x06\x52\x04\x08\x01\x10\x01", 10);

// Any inner message: its bytes parse into the envelope type as unknown fields, which lite
// keeps and writes back unchanged.
ZumiProtobufMessage Inner(const std::string& bytes) {
    ZumiProtobufMessage message;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
    // failed parse is recorded and the message is returned all the same.
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
}

// protoc's own schema-less decoder, as a second opinion on what we write.
std::string DecodeRaw(const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zumi-envelope-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before protoc opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command = "/usr/bin/protoc --decode_raw < '" + path.string() + "'";
    std::string text;
    // If the pipe cannot be opened the text stays empty, and the caller's comparison fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, pipe)) text += line;
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return text;
}

}  // namespace

TEST(ProtobufEnvelope, GoldenBytes) {
    EXPECT_EQ(ToHex(ZumiSerializeProtobufEnvelope(5, Inner(kMediaInner))), ToHex(kMediaEnvelope));
    // Fields at their default are not written: an empty inner message leaves out field 2 and type
    // 0 leaves out field 1, so both together give no bytes at all.
    EXPECT_EQ(ToHex(ZumiSerializeProtobufEnvelope(5, ZumiProtobufMessage())), "08 05");
    EXPECT_EQ(ZumiSerializeProtobufEnvelope(0, ZumiProtobufMessage()), "");
    // Data without a type still travels; a multi-byte varint type stays little-endian base 128.
    EXPECT_EQ(ToHex(ZumiSerializeProtobufEnvelope(300, Inner(std::string("\x08\x01", 2)))), "08 AC 02 12 02 08 01");
}

TEST(ProtobufEnvelope, ProtocDecodesWhatWeWrite) {
    if (!std::filesystem::exists("/usr/bin/protoc")) GTEST_SKIP() << "protoc not installed";
    EXPECT_EQ(DecodeRaw(ZumiSerializeProtobufEnvelope(5, Inner(kMediaInner))),
              "1: 5\n2 {\n  10 {\n    1: 1\n    2: 1\n  }\n}\n");
    // The literal is in two parts because a, b and c are hex digits: written as one, they would be
    // read as part of the \x03 escape.
    EXPECT_EQ(DecodeRaw(ZumiSerializeProtobufEnvelope(4, Inner(std::string("\x12\x03" "abc", 5)))),
              "1: 4\n2 {\n  2: \"abc\"\n}\n");
}

TEST(ProtobufEnvelope, Parsing) {
    const auto media = ZumiParseProtobufEnvelope(reinterpret_cast<const uint8_t*>(kMediaEnvelope.data()),
                                                 kMediaEnvelope.size());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->type(), 5u);
    EXPECT_EQ(media->data(), kMediaInner);

    // The last value of a repeated field wins; unknown fields are kept and written back last.
    const auto twice = Hex("08 01 2A 01 41 08 05");
    const auto parsed = ZumiParseProtobufEnvelope(twice.data(), twice.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type(), 5u);
    EXPECT_EQ(ToHex(parsed->SerializeAsString()), "08 05 2A 01 41");

    struct Case {
        const char* fixture;
        bool parses;
    };
    // Only a broken encoding fails the parse. A data field with another wire type is still well
    // formed, so an envelope comes back and its data is empty.
    for (const Case& c : {Case{"envelopes/envelope_truncated.bin", false},
                          Case{"envelopes/envelope_varint_overlong.bin", false},
                          Case{"envelopes/envelope_zero_field_number.bin", false},
                          Case{"envelopes/envelope_data_wrong_wire_type.bin", true}}) {
        const auto bytes = Fixture(c.fixture);
        const auto envelope = ZumiParseProtobufEnvelope(bytes.data(), bytes.size());
        EXPECT_EQ(bool(envelope), c.parses) << c.fixture;
        if (envelope) {
            EXPECT_TRUE(envelope->data().empty()) << c.fixture;  // wrong wire type: unknown field
        }
    }
}

TEST(ProtobufPackData, ReadsEnvelopeAndRefusesBadLengths) {
    struct Case {
        const char* fixture;
        bool readOk;
        std::string data;
        const char* log;
    };
    // An envelope refused for its claimed size is not a failed read: ReadFrom() returns true and
    // leaves the data empty. A length that is cut short or runs past the end makes it return
    // false.
    const std::vector<Case> cases = {
        {"packs/seed_protobuf_envelope.bin", true, kMediaEnvelope, nullptr},
        {"packs/pack_protobuf_length_huge.bin", true, "", "refused envelope of 1048575 bytes"},
        {"packs/pack_protobuf_length_past_end.bin", false, "", "ProtobufPackData::Read - ReadData exception"},
        {"packs/pack_protobuf_length_cut.bin", false, "", "ProtobufPackData::Read - ReadData exception"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const auto bytes = Fixture(c.fixture);
        const auto message = ZumiMessage::FromPackBytes(nullptr, 9, bytes.data(), bytes.size());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->GetCommandAndOpcode(), std::make_optional(std::make_pair(uint8_t(61), uint16_t(1))));
        ProtobufPackData pack;
        // The old content must be gone in each case, failed reads included. Without this line a
        // read that never touches `data` would pass wherever empty data is expected.
        pack.data = "stale";
        EXPECT_EQ(ZumiPackData::ReadFrom(pack, *message), c.readOk) << c.fixture;
        EXPECT_EQ(pack.data, c.data) << c.fixture;
        if (c.log) {
            EXPECT_TRUE(log.Has(c.log)) << c.fixture << "\n" << log.Text();
        }
    }
    ProtobufPackData acked;
    acked.SetAck(true);
    // Channel 61 with the acknowledge bit: 61 + 128 = 189.
    EXPECT_EQ(acked.Channel(), 189);
}

namespace {

// Records what the transport asks of the network and the bridge.
struct RecordingRoutes : ZumiProtoBufRoutes {
    struct Conference : ZumiProtoBufConference {
        std::set<ZumiNetUID> active;
        std::vector<std::tuple<std::string, std::vector<ZumiNetUID>, std::string>> sent;
        bool IsUserEndpointActive(ZumiNetUID uid) override { return active.count(uid) > 0; }
        void SendEndpointMessage(const std::string& text, const std::vector<ZumiNetUID>& recipients,
                                 const std::string& payloadType) override {
            sent.emplace_back(text, recipients, payloadType);
        }
    };
    std::map<ZumiNetUID, std::string> resources;
    std::set<ZumiNetUID> connected;
    std::vector<ZumiNetUID> attempts;
    std::vector<ZumiNetUID> direct;
    std::string lastBytes;
    ZumiSendDescriptor lastDescriptor;
    // Null until a test sets it, which the transport sees as having no conference.
    std::shared_ptr<Conference> conference;

    // operator[] adds an empty entry for an unknown uid, so users without a resource report an
    // empty string.
    std::string GetUserResource(ZumiNetUID uid) override { return resources[uid]; }
    bool SendIfConnected(ZumiNetUID uid, const std::string& bytes, const ZumiSendDescriptor& d) override {
        // Recorded before the connection check, so `attempts` includes the failures while `direct`
        // has only successes. lastBytes and lastDescriptor keep the values of the last success.
        attempts.push_back(uid);
        if (!connected.count(uid)) return false;
        direct.push_back(uid);
        lastBytes = bytes;
        lastDescriptor = d;
        return true;
    }
    std::shared_ptr<ZumiProtoBufConference> GetConference() override { return conference; }
};

}  // namespace

TEST(ProtoBufTransport, DirectRoad) {
    auto routes = std::make_shared<RecordingRoutes>();
    routes->connected = {1};
    CZumiProtoBufTransport transport(routes);
    transport.SendMessage(5, ZumiProtobufMessage(), {1}, true);
    ASSERT_EQ(routes->direct, std::vector<ZumiNetUID>{1});
    EXPECT_EQ(ToHex(routes->lastBytes), "08 05");
    EXPECT_EQ(routes->lastDescriptor.flags, 3);
    EXPECT_EQ(routes->lastDescriptor.sendClass, 4);
    EXPECT_EQ(routes->lastDescriptor.dataFormat, 46937u);

    // Nothing at all for an envelope without bytes.
    transport.SendMessage(0, ZumiProtobufMessage(), {1}, true);
    EXPECT_EQ(routes->attempts.size(), 1u);

    // Not connected and no conference: the per-recipient loop is not reached either.
    routes->connected.clear();
    transport.SendMessage(5, ZumiProtobufMessage(), {1}, true);
    // The failed direct try raises the count from 1 to 2. A pass over the recipients would try uid
    // 1 again and make it 3.
    EXPECT_EQ(routes->attempts.size(), 2u);
    EXPECT_EQ(routes->direct.size(), 1u);
}

TEST(ProtoBufTransport, ConferenceRoad) {
    auto routes = std::make_shared<RecordingRoutes>();
    routes->conference = std::make_shared<RecordingRoutes::Conference>();
    // This resource name is what makes uid 1 a bridge-only participant; the other uids have an
    // empty one.
    routes->resources[1] = "zumimeet-abc";
    routes->connected = {1, 2, 3};
    routes->conference->active = {2};
    CZumiProtoBufTransport transport(routes);

    // A bridge-only participant never takes the direct road, even when direct is asked.
    transport.SendMessage(5, Inner(kMediaInner), {1}, true);
    // The bridge got the message although uid 1 is connected and direct was asked for.
    ASSERT_EQ(routes->conference->sent.size(), 1u);
    EXPECT_EQ(std::get<0>(routes->conference->sent[0]), "CAUSBlIECAEQAQ==");
    EXPECT_EQ(std::get<2>(routes->conference->sent[0]), "zumi_protobuf");
    EXPECT_EQ(routes->attempts, std::vector<ZumiNetUID>{1});  // its endpoint is not active

    // Several recipients: all through the bridge, and directly those without an active endpoint.
    routes->attempts.clear();
    transport.SendMessage(5, Inner(kMediaInner), {2, 3, 4}, true);
    // `sent` was not cleared, so this message is at index 1.
    EXPECT_EQ(std::get<1>(routes->conference->sent[1]), (std::vector<ZumiNetUID>{2, 3, 4}));
    // Uid 2 has an active endpoint and is left to the bridge. 3 and 4 are tried directly, and only
    // 3 is connected.
    EXPECT_EQ(routes->attempts, (std::vector<ZumiNetUID>{3, 4}));
    EXPECT_EQ(routes->direct.back(), 3u);
}

TEST(ProtoBufTransport, WithoutRoutesNothingIsSentAndItSaysSo) {
    LogCapture log;
    // Null routes are accepted at construction; the lack of them is reported when something is
    // sent.
    CZumiProtoBufTransport transport(nullptr);
    transport.SendMessage(5, ZumiProtobufMessage(), {1}, true);
    EXPECT_TRUE(log.Has("no network routes"));
}
