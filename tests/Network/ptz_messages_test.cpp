// The camera pan-tilt-zoom package on the wire: axis values that carry their own presence
// (written even when 0), the region and the camera number written only when not 0, and what a
// receiver reads back from those bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Network/proto/ZumiCameraPTZMessage.pb.h"
#include "codec_test_util.h"

using namespace codec_test;
namespace ptz = zmt::camera::ptz::proto;

TEST(PtzMessages, BytesOfTheEdgeCases) {
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        const char* hex;
    };
    // A float takes five bytes here, a tag and four little-endian bytes. Tags 0D, 15, 1D and 25
    // are fields 1 to 4 with wire type 5, as (1 << 3) | 5 = 0D. The camera number is field 3 of
    // the outer message, a varint with tag 18.
    const Case cases[] = {
        {"a velocity stop of pan: present and 0",
         [] {
             ptz::PTZCameraCommandSetVelocity v;
             v.set_pan(0.0f);
             return v.SerializeAsString();
         },
         "0D 00 00 00 00"},
        {"a velocity with no axis", [] { return ptz::PTZCameraCommandSetVelocity().SerializeAsString(); }, ""},
        {"home for camera 1",
         [] {
             ptz::PTZCameraControlMessage m;
             m.set_camera_id(1);
             // Called only for its effect, which is to select this member of the oneof. The empty
             // message still shows on the wire as tag 42 and length 0.
             m.mutable_set_to_home();
             return m.SerializeAsString();
         },
         "18 01 42 00"},
        {"a region of zeros", [] { return ptz::PTZRegionRect().SerializeAsString(); }, ""},
        {"tracking set to a region of zeros",
         [] {
             ptz::PTZCameraCommandSetTrackingRegion t;
             // Asking for the mutable region makes it present, so it is written as 0A 00 although
             // it has no content.
             t.mutable_region();
             return t.SerializeAsString();
         },
         "0A 00"},
        {"camera 0 is not written",
         [] {
             ptz::PTZCameraControlMessage m;
             m.set_camera_id(0);
             // 4A 05 encloses the five bytes of zoom. Nothing stands before it, because camera 0
             // leaves out tag 18.
             m.mutable_step()->set_zoom(-0.5f);
             return m.SerializeAsString();
         },
         "4A 05 1D 00 00 00 BF"},
        {"a move of pan and tilt, zoom absent",
         [] {
             ptz::PTZCameraControlMessage m;
             m.set_camera_id(2);
             auto* move = m.mutable_move();
             move->set_pan(1.0f);
             move->set_tilt(-1.0f);
             return m.SerializeAsString();
         },
         "18 02 6A 0A 0D 00 00 80 3F 15 00 00 80 BF"},
        {"-0.0 is not 0 in a region: its sign bit is written",
         [] {
             ptz::PTZRegionRect r;
             // -0.0f == 0.0f is true, so a plain comparison with 0 would drop this edge. The bit
             // pattern is what counts, and its last byte is 80.
             r.set_left(-0.0f);
             r.set_bottom(0.25f);
             return r.SerializeAsString();
         },
         "0D 00 00 00 80 25 00 00 80 3E"},
        {"the tracker's region for display",
         [] {
             ptz::PTZCameraControlMessage m;
             m.set_camera_id(1);
             // Four edges of five bytes make the region 20 bytes long (14); its own tag and length
             // bring the outer message to 22 (16).
             auto* r = m.mutable_update_tracking_region()->mutable_region();
             r->set_left(0.5f);
             r->set_top(0.5f);
             r->set_right(1.0f);
             r->set_bottom(1.0f);
             return m.SerializeAsString();
         },
         "18 01 7A 16 0A 14 0D 00 00 00 3F 15 00 00 00 3F 1D 00 00 80 3F 25 00 00 80 3F"},
        {"a screen step of x only",
         [] {
             ptz::PTZCameraControlMessage m;
             m.mutable_step_screen()->set_x(0.5f);
             return m.SerializeAsString();
         },
         "62 05 0D 00 00 00 3F"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(c.bytes()), c.hex) << c.name;
}

TEST(PtzMessages, WhatTheReceiverReadsBack) {
    // 0A 00: a tracking region without edges, which stops the tracker.
    ptz::PTZCameraControlMessage stop;
    // The length is given because the literal ends in a null byte, which a plain C string would
    // lose. 72 is field 14, and its two bytes are a region of length 0.
    ASSERT_TRUE(stop.ParseFromString(std::string("\x72\x02\x0A\x00", 4)));
    ASSERT_EQ(stop.command_case(), ptz::PTZCameraControlMessage::kSetTrackingRegion);
    EXPECT_EQ(stop.camera_id(), 0u) << "no field 3 addresses camera 0";
    // A getter, not a setter: the field's own name starts with set_. The same goes for
    // set_velocity() and set_to().
    const auto& region = stop.set_tracking_region().region();
    EXPECT_EQ(region.right(), region.left());
    EXPECT_EQ(region.bottom(), region.top());

    // The axes present are the axes to act on; 0 present differs from absent.
    ptz::PTZCameraControlMessage velocity;
    // 18 03 is camera 3, 52 05 opens the velocity, and 15 with four zero bytes is a tilt of 0.
    ASSERT_TRUE(velocity.ParseFromString(std::string("\x18\x03\x52\x05\x15\x00\x00\x00\x00", 9)));
    ASSERT_EQ(velocity.command_case(), ptz::PTZCameraControlMessage::kSetVelocity);
    EXPECT_EQ(velocity.camera_id(), 3u);
    EXPECT_FALSE(velocity.set_velocity().has_pan());
    EXPECT_TRUE(velocity.set_velocity().has_tilt());
    EXPECT_EQ(velocity.set_velocity().tilt(), 0.0f);
    EXPECT_FALSE(velocity.set_velocity().has_zoom());

    // A later member of the oneof replaces an earlier one; no member at all is no command.
    ptz::PTZCameraControlMessage both;
    // 42 00 selects home, then 5A 05 brings set_to with a pan of 0.5, and the last one read stays.
    ASSERT_TRUE(both.ParseFromString(std::string("\x42\x00\x5A\x05\x0D\x00\x00\x00\x3F", 9)));
    EXPECT_EQ(both.command_case(), ptz::PTZCameraControlMessage::kSetTo);
    EXPECT_EQ(both.set_to().pan(), 0.5f);
    ptz::PTZCameraControlMessage none;
    ASSERT_TRUE(none.ParseFromString(std::string("\x18\x01", 2)));
    EXPECT_EQ(none.command_case(), ptz::PTZCameraControlMessage::COMMAND_NOT_SET);

    // Merging copies present axes only and sets their presence.
    ptz::PTZCameraCommandStep into, from;
    into.set_pan(0.1f);
    from.set_tilt(0.0f);
    into.MergeFrom(from);
    EXPECT_TRUE(into.has_pan() && into.has_tilt() && !into.has_zoom());
    // Two axes of five bytes each: tilt is counted although its value is 0, because presence
    // decides.
    EXPECT_EQ(into.ByteSizeLong(), 10u);

    EXPECT_EQ(ptz::PTZCameraCommandMove().GetTypeName(), "zmt.camera.ptz.proto.PTZCameraCommandMove");
    EXPECT_EQ(ptz::PTZCameraControlMessage().GetTypeName(), "zmt.camera.ptz.proto.PTZCameraControlMessage");
}
