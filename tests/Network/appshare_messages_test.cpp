// The remote-control and annotation packages on the wire: the bytes of each edge case, what
// fails to parse (strings that are not UTF-8), and unknown fields kept through a round trip.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "codec_test_util.h"

using namespace codec_test;
namespace rc = zmt::appshare::remotecontrol::proto;
namespace an = zmt::appshare::annotation::proto;

// Pins the wire format from both directions. The first test builds messages through their setters,
// serializes them and compares the bytes, as uppercase hex, with a literal. The second feeds
// handwritten bytes to the parser and checks the verdict, then looks at unknown fields, field
// presence and full type names. Both walk a table whose row name is printed on a mismatch, and a
// failed row does not stop the rows after it.
TEST(AppshareMessages, BytesOfTheEdgeCases) {
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        const char* hex;
    };
    const Case cases[] = {
        {"request for control: an empty permission member",
         [] {
             rc::RemoteControlMessage m;
             // The request type is the enum's zero value, so it is left out and the body has
             // length 0. Touching the member through mutable_permission() is what still puts 62 00
             // on the wire.
             m.mutable_permission()->set_type(rc::RemoteControlPermissionEvent::REMOTE_CONTROL_REQUEST);
             return m.SerializeAsString();
         },
         "62 00"},
        {"state query: tag 90, length 0",
         [] {
             rc::RemoteControlMessage m;
             // 0x5A is 90 = 11 * 8 + 2, field 11 with a length-delimited body. The mutable call
             // alone selects the member.
             m.mutable_request_state();
             return m.SerializeAsString();
         },
         "5A 00"},
        {"header and a move at (3, 4)",
         [] {
             rc::RemoteControlMessage m;
             m.set_sequence(1);
             // Needs two varint bytes, low seven bits first: 258 & 127 = 2 with the continuation
             // bit gives 82, then 258 >> 7 = 2 gives 02.
             m.set_feed_owner(0x102);
             m.set_feed_id(17);
             auto* e = m.mutable_mouse_event();
             e->mutable_position()->set_x(3);
             e->mutable_position()->set_y(4);
             // The mouse event body is 14 bytes (0E): the position takes 2 + 10, two little-endian
             // floats with a tag byte each, and the empty move takes the last two, 42 00.
             e->mutable_move();
             return m.SerializeAsString();
         },
         "08 01 10 82 02 18 11 42 0E 0A 0A 0D 00 00 40 40 15 00 00 80 40 42 00"},
        {"refusal",
         [] {
             rc::RemoteControlMessage m;
             m.mutable_permission()->set_type(rc::RemoteControlPermissionEvent::REMOTE_CONTROL_REFUSED);
             return m.SerializeAsString();
         },
         "62 02 08 01"},
        {"an item id of number and instance 0 is the address alone",
         [] {
             an::ItemID id;
             id.set_jid("a@b/c");
             return id.SerializeAsString();
         },
         "0A 05 61 40 62 2F 63"},
        {"a pointer state present and 0",
         [] {
             an::CursorInfo c;
             // This field tracks presence, so an explicit 0 is written, unlike the zero enum value
             // of the request above.
             c.set_state(0);
             return c.SerializeAsString();
         },
         "18 00"},
        {"clear all: tag 58, length 0",
         [] {
             an::ItemOperationWrapper w;
             w.mutable_clear_all();
             return w.SerializeAsString();
         },
         "3A 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(c.bytes()), c.hex) << c.name;
}

TEST(AppshareMessages, ParsingKeepsUnknownFieldsAndRefusesStringsThatAreNotUtf8) {
    struct Case {
        const char* name;
        // Built with an explicit length, so a zero byte in a literal would not cut the input
        // short.
        std::string bytes;
        std::function<bool(const std::string&)> parse;
        bool parses;
    };
    auto remote = [](const std::string& b) {
        rc::RemoteControlMessage m;
        return m.ParseFromString(b);
    };
    auto annotation = [](const std::string& b) {
        an::ItemOperationWrapper m;
        return m.ParseFromString(b);
    };
    // The first byte has no meaning without the row's parser: 4A is field 9 in both schemas, a
    // keyboard event in one and an item update in the other.
    const Case cases[] = {
        // keyboard_event { characters: "\xFF" }
        {"key characters not UTF-8", std::string("\x4A\x03\x22\x01\xFF", 5), remote, false},
        {"key characters UTF-8", std::string("\x4A\x04\x22\x02\xC3\xA9", 6), remote, true},
        // update { text_string { patch: "\xC3" } }
        {"patch not UTF-8", std::string("\x4A\x05\x1A\x03\x0A\x01\xC3", 7), annotation, false},
        // insert { text { text: "\xE2\x82" } }
        {"text not UTF-8", std::string("\x42\x06\x12\x04\x2A\x02\xE2\x82", 8), annotation, false},
        // insert { line { id { jid: "\x80" } } }
        {"jid not UTF-8", std::string("\x42\x07\x0A\x05\x0A\x03\x0A\x01\x80", 9), annotation, false},
        // cursor_shapes { shapes { 2: "\xFF" } }: bytes, not text
        {"cursor bitmap bytes", std::string("\x72\x05\x0A\x03\x12\x01\xFF", 7), annotation, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.bytes), c.parses) << c.name;

    // Fields 4 to 7 of the remote-control message and 99 of a mouse event are unknown here.
    const std::string unknown("\x42\x03\x98\x06\x2A\x20\x07", 7);
    // Traced: 42 03 opens a three-byte mouse event, 98 06 is tag 792 = 99 * 8 + 0 with value 2A,
    // and 20 07 is field 4 holding 7.
    rc::RemoteControlMessage m;
    ASSERT_TRUE(m.ParseFromString(unknown));
    // Unknown fields are written after the known ones at each level. The input already has that
    // order, so the round trip can be compared byte for byte.
    EXPECT_EQ(ToHex(m.SerializeAsString()), ToHex(unknown));
    EXPECT_EQ(m.event_case(), rc::RemoteControlMessage::kMouseEvent);
    EXPECT_FALSE(m.mouse_event().has_position()) << "applied at (0, 0)";
    // Reading an unset submessage yields its default instance, so x is 0 here and only
    // has_position() tells this from a real (0, 0).
    EXPECT_EQ(m.mouse_event().position().x(), 0.0f);

    // The five bytes hold field 1 as the float 1.0 and nothing else, so state stays absent rather
    // than 0.
    an::CursorInfo absent;
    ASSERT_TRUE(absent.ParseFromString(std::string("\x0D\x00\x00\x80\x3F", 5)));
    EXPECT_FALSE(absent.has_state()) << "the receiver takes 9999";
    EXPECT_EQ(rc::RemoteControlMessage().GetTypeName(), "zmt.appshare.remotecontrol.proto.RemoteControlMessage");
    EXPECT_EQ(an::ItemOperationWrapper().GetTypeName(), "zmt.appshare.annotation.proto.ItemOperationWrapper");
}
