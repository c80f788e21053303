// The media side-information package on the wire: the bytes each member writes (a peer of
// another build reads them by field number alone), what a receiver reads back, and the
// labels that are not UTF-8, which fail the whole message.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Network/proto/ZumiMediaMessage.pb.h"
#include "codec_test_util.h"

using namespace codec_test;
namespace media = zumi::media::proto;

// Checks the media message in both directions. The first test lets a row's callback fill a fresh
// message and compares its serialized bytes with a hex literal; the second parses raw bytes and
// checks the verdict and which content member ends up set. It closes with repeated entries sent
// unpacked and with the full type names, which do not appear in the bytes.
TEST(MediaMessages, BytesOfEveryMember) {
    struct Case {
        const char* name;
        std::function<void(media::MediaMessage&)> fill;
        const char* hex;
    };
    const Case cases[] = {
        {"no member", [](media::MediaMessage&) {}, ""},
        {"video state of feed 0, not muted: the member alone", [](media::MediaMessage& m) { m.mutable_video_state(); },
         "42 00"},
        {"video state of feed 2, muted",
         [](media::MediaMessage& m) {
             m.mutable_video_state()->set_feed(2);
             m.mutable_video_state()->set_muted(true);
         },
         "42 04 08 02 10 01"},
        {"microphone muted", [](media::MediaMessage& m) { m.mutable_audio_state()->set_muted(true); }, "4A 02 08 01"},
        {"feed 1 has a pan-tilt-zoom camera",
         [](media::MediaMessage& m) {
             m.mutable_video_capabilities()->set_feed(1);
             m.mutable_video_capabilities()->set_capabilities(1);
         },
         "52 04 08 01 10 01"},
        {"stethoscope state", [](media::MediaMessage& m) { m.mutable_stethoscope_state()->set_flag_2(true); },
         "5A 02 10 01"},
        {"stethoscope control", [](media::MediaMessage& m) { m.mutable_stethoscope_control()->set_flag_1(true); },
         "62 02 08 01"},
        {"two cameras in the sender's order",
         [](media::MediaMessage& m) {
             // The list body is 11 bytes (0B): the first camera takes 2 + 5 with its label and id,
             // the second 2 + 2. The second camera's label was never set, so only its id is
             // written.
             auto* first = m.mutable_camera_list()->add_cameras();
             first->set_label("A");
             first->set_id(1);
             m.mutable_camera_list()->add_cameras()->set_id(2);
         },
         "6A 0B 0A 05 0A 01 41 10 01 0A 02 10 02"},
        {"turn camera 3 on",
         [](media::MediaMessage& m) {
             m.mutable_camera_select()->set_id(3);
             m.mutable_camera_select()->set_enabled(true);
         },
         "72 04 08 03 10 01"},
        {"microphones with active 3: packed",
         [](media::MediaMessage& m) {
             // The body is seven bytes: 0A 02 10 03 is the device with id 3, then 12 01 03 is the
             // active list as one length-delimited run. Unpacked, that entry would be 10 03.
             auto* state = m.mutable_microphone_state();
             state->add_devices()->set_id(3);
             state->add_active_feed_id(3);
         },
         "7A 07 0A 02 10 03 12 01 03"},
        {"switch to microphone 5: the two-byte tag", [](media::MediaMessage& m) { m.mutable_microphone_select()->set_id(5); },
         "82 01 02 08 05"},
    };
    for (const Case& c : cases) {
        media::MediaMessage message;
        c.fill(message);
        EXPECT_EQ(ToHex(message.SerializeAsString()), c.hex) << c.name;
    }
}

TEST(MediaMessages, WhatTheReceiverReadsBack) {
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;
        // Compared only in rows that parse. The rows that must fail carry CONTENT_NOT_SET just to
        // fill the column.
        media::MediaMessage::ContentCase content;
    };
    // Traced: 7A 02 10 03 carries the active id as a plain varint, which a parser must accept for
    // a packed field too. In 42 00 4A 02 08 01 both content members arrive, and since they share a
    // oneof the last, audio state, remains.
    const Case cases[] = {
        {"the active microphone unpacked", std::string("\x7A\x02\x10\x03", 4), true, media::MediaMessage::kMicrophoneState},
        {"a later member replaces an earlier one", std::string("\x42\x00\x4A\x02\x08\x01", 6), true,
         media::MediaMessage::kAudioState},
        {"nothing at all", std::string(), true, media::MediaMessage::CONTENT_NOT_SET},
        {"a camera label that is not UTF-8", std::string("\x6A\x05\x0A\x03\x0A\x01\xFF", 7), false,
         media::MediaMessage::CONTENT_NOT_SET},
        {"a camera label that is UTF-8", std::string("\x6A\x06\x0A\x04\x0A\x02\xC3\xA9", 8), true,
         media::MediaMessage::kCameraList},
        {"a microphone label that is not UTF-8", std::string("\x7A\x05\x0A\x03\x0A\x01\xC3", 7), false,
         media::MediaMessage::CONTENT_NOT_SET},
    };
    for (const Case& c : cases) {
        media::MediaMessage message;
        EXPECT_EQ(message.ParseFromString(c.bytes), c.parses) << c.name;
        // A failed parse may leave a partly filled message, so its content says nothing reliable.
        if (c.parses) {
            EXPECT_EQ(message.content_case(), c.content) << c.name;
        }
    }

    // Two separate entries of field 2, 10 03 and 10 07, are appended in wire order, giving 3 and
    // then 7.
    media::MediaMessage unpacked;
    ASSERT_TRUE(unpacked.ParseFromString(std::string("\x7A\x04\x10\x03\x10\x07", 6)));
    // Stops the test on a wrong count, so the indexed read below never goes past the end of the
    // list.
    ASSERT_EQ(unpacked.microphone_state().active_feed_id_size(), 2);
    EXPECT_EQ(unpacked.microphone_state().active_feed_id(0), 3u) << "the reader takes the first";

    // The full name includes the proto package, so renaming the package or the message fails here
    // even though the bytes above would stay the same.
    EXPECT_EQ(media::CameraInfo().GetTypeName(), "zumi.media.proto.CameraInfo");
    EXPECT_EQ(media::MediaMessage().GetTypeName(), "zumi.media.proto.MediaMessage");
}
