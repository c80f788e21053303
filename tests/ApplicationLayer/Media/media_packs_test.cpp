// The video and camera packs: their wire sizes and channels, the orders fields travel in,
// and what a pack cut short by a peer leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiVideoPacks.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiPackFormat.h"
#include "Tools/Debug/zumiAssert.h"

namespace {

std::vector<uint8_t> PackWire(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return *buffer->ToBytes();
}

size_t PayloadSize(ZumiPackData& pack) { return PackWire(pack).size() - kZumiPackTrailerSize; }

bool ReadBack(ZumiPackData& pack, const std::vector<uint8_t>& wire) {
    auto message = ZumiMessage::FromPackBytes(nullptr, 0, wire.data(), wire.size());
    return message && ZumiPackData::ReadFrom(pack, *message);
}

// The first `keep` payload bytes of a pack, with the pack's own trailer.
std::vector<uint8_t> Truncated(ZumiPackData& pack, size_t keep) {
    std::vector<uint8_t> wire = PackWire(pack);
    std::vector<uint8_t> out(wire.begin(), wire.begin() + keep);
    out.insert(out.end(), wire.end() - kZumiPackTrailerSize, wire.end());
    return out;
}

// Counts the crash dumps that assertions ask for while it lives.
struct DumpCounter {
    int dumps = 0;
    std::recursive_mutex lock;
    int mode = ZumiGetAssertMode();
    DumpCounter() {
        ZumiResetAssertCountersForTesting();
        ZumiSetAssertMode(1);
        ZumiSetDumpWriter([this](const std::string&, const std::string&, const void*, bool) { ++dumps; }, &lock);
    }
    ~DumpCounter() {
        ZumiSetDumpWriter({}, nullptr);
        ZumiSetAssertMode(mode);
        ZumiResetAssertCountersForTesting();
    }
};

}  // namespace

TEST(MediaPacks, PayloadSizesChannelsAndOpcodes) {
    ZumiPackCameraNotifyCaps caps;
    ZumiPackCameraNotifyCapsAck capsAck;
    ZumiPackCameraPanTilt panTilt;
    ZumiPackCameraZoom zoom;
    ZumiPackCameraHome home;
    ZumiPackCameraPanTiltZoomContinuous continuous;
    ZumiPackControlCheckRequest check;
    ZumiPackVideoControl generic, empty, state;
    empty.controlOp = ZumiPackVideoControl::OP_EMPTY;
    state.controlOp = ZumiPackVideoControl::OP_VIDEO_STATE;
    ZumiPackVideoRequestList list;
    struct Case {
        const char* name;
        ZumiPackData* pack;
        size_t payload;
        uint8_t channel;
        uint16_t opcode;
    };
    const Case cases[] = {
        {"caps", &caps, 9, 51, 10},         {"caps ack", &capsAck, 5, 179, 11},
        {"pan tilt", &panTilt, 9, 51, 20},  {"zoom", &zoom, 5, 51, 30},
        {"home", &home, 1, 51, 40},         {"continuous", &continuous, 9, 51, 50},
        {"check", &check, 9, 150, 31},      {"control op 0", &generic, 23, 22, 10},
        {"control op 2", &empty, 8, 22, 10}, {"control op 3", &state, 9, 22, 10},
        {"request list", &list, 0, 22, 34},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PayloadSize(*c.pack), c.payload) << c.name;
        EXPECT_EQ(c.pack->Channel(), c.channel) << c.name;
        EXPECT_EQ(c.pack->Opcode(), c.opcode) << c.name;
        const std::vector<uint8_t> wire = PackWire(*c.pack);
        EXPECT_EQ(wire[wire.size() - 3], c.channel) << c.name << ": the trailer names the channel";
    }
    // The flag moves a pack to its channel's acknowledgement twin and keeps its opcode.
    caps.SetAck(true);
    generic.SetAck(true);
    EXPECT_EQ(caps.Channel(), 179);
    EXPECT_EQ(generic.Channel(), 150);
    EXPECT_EQ(caps.Opcode(), 10);
    ZumiPackVideoAck ack;
    EXPECT_EQ(ack.Channel(), 150) << "acknowledgements are built flagged";
}

TEST(MediaPacks, FieldsTravelLittleEndianInTheirOrder) {
    ZumiPackCameraNotifyCaps caps;
    caps.feedId = 3;
    caps.capabilities = ZumiPackCameraNotifyCaps::CAP_PTZ;
    caps.sequence = 0x01020304;
    const std::vector<uint8_t> wire = PackWire(caps);
    const std::vector<uint8_t> want = {3, 1, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 9), want);

    ZumiPackCameraPanTiltZoomContinuous move;
    move.feedId = 2;
    move.tilt = 1;
    move.speed = -5;
    move.active = 1;
    ZumiPackCameraPanTiltZoomContinuous moveBack;
    ASSERT_TRUE(ReadBack(moveBack, PackWire(move)));
    EXPECT_EQ(moveBack.feedId, 2);
    EXPECT_EQ(moveBack.pan, 0);
    EXPECT_EQ(moveBack.tilt, 1);
    EXPECT_EQ(moveBack.speed, -5);
    EXPECT_EQ(moveBack.active, 1);

    ZumiPackCameraZoom zoom;
    zoom.zoom = 50;
    ZumiPackCameraZoom zoomBack;
    ASSERT_TRUE(ReadBack(zoomBack, PackWire(zoom)));
    EXPECT_FLOAT_EQ(zoomBack.ZoomStep(), 0.5f);

    ZumiPackVideoControl control;
    control.feedId = 1;
    control.tag = 9;
    control.controlSeq = 77;
    control.reset = 1;
    control.a = 4, control.b = 5, control.c = 6;
    control.data = "xyz";
    control.x = 640, control.y = 480;
    control.tail = 8;
    ZumiPackVideoControl controlBack;
    ASSERT_TRUE(ReadBack(controlBack, PackWire(control)));
    EXPECT_EQ(controlBack.tag, 9);
    EXPECT_EQ(controlBack.controlSeq, 77u);
    EXPECT_EQ(controlBack.data, "xyz");
    EXPECT_EQ(controlBack.x, 640);
    EXPECT_EQ(controlBack.y, 480);
    EXPECT_EQ(controlBack.tail, 8);

    // An op the receiver does not know is read up to its reset byte.
    ZumiPackVideoControl odd;
    odd.controlOp = 9;
    odd.reset = 1;
    EXPECT_EQ(PayloadSize(odd), 8u);
    ZumiPackVideoControl oddBack;
    ASSERT_TRUE(ReadBack(oddBack, PackWire(odd)));
    EXPECT_FALSE(oddBack.IsKnownOp());
    EXPECT_EQ(oddBack.reset, 1);
}

TEST(MediaPacks, AckTypesCarryTheirBodiesAndTypeSevenSwapsItsFirstTwo) {
    struct Case {
        uint8_t type;
        size_t payload;
    };
    for (const Case& c : {Case{0, 7}, {1, 9}, {2, 3}, {3, 3}, {4, 7}, {5, 11}, {6, 7}, {7, 13}}) {
        ZumiPackVideoAck ack;
        ack.type = c.type;
        ack.value = 1000;
        ack.first = 1, ack.second = 2, ack.third = 3;
        EXPECT_EQ(PayloadSize(ack), c.payload) << int(c.type);
        ZumiPackVideoAck back;
        ASSERT_TRUE(ReadBack(back, PackWire(ack))) << int(c.type);
        EXPECT_EQ(back.value, c.type == 2 || c.type == 3 ? 0u : 1000u) << int(c.type);
    }
    ZumiPackVideoAck seven;
    seven.type = 7;
    seven.first = 1, seven.second = 2, seven.third = 3;
    const std::vector<uint8_t> wire = PackWire(seven);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 7, wire.begin() + 13), (std::vector<uint8_t>{2, 0, 1, 0, 3, 0}));
    ZumiPackVideoAck back;
    ASSERT_TRUE(ReadBack(back, wire));
    EXPECT_EQ(back.first, 1);
    EXPECT_EQ(back.second, 2);
    EXPECT_EQ(back.third, 3);

    ZumiPackVideoAck bad;
    bad.type = 8;
    EXPECT_THROW(PackWire(bad), std::invalid_argument);
    // Read, an unknown type leaves its body unread.
    ZumiPackVideoAck zero;
    zero.value = 5;
    std::vector<uint8_t> unknown = PackWire(zero);
    unknown[2] = 8;
    ZumiPackVideoAck unknownBack;
    ReadBack(unknownBack, unknown);
    EXPECT_EQ(unknownBack.type, 8);
    EXPECT_EQ(unknownBack.value, 0u);
}

// A peer's short pack is dropped whole: no field it did carry survives to be acted on, and
// it raises no assertion, whose crash dump a peer could otherwise ask for at will.
TEST(MediaPacks, AShortPackIsClearedAndDroppedWithoutAnAssertion) {
    DumpCounter counter;
    ZumiPackCameraNotifyCaps caps;
    caps.feedId = 3;
    caps.capabilities = 1;
    caps.sequence = 44;
    ZumiPackCameraPanTilt panTilt;
    panTilt.feedId = 2;
    panTilt.pan = 1.5f;
    ZumiPackVideoControl control;
    control.feedId = 4;
    control.controlOp = ZumiPackVideoControl::OP_VIDEO_STATE;
    control.controlSeq = 12;
    control.muted = 1;
    ZumiPackControlCheckRequest check;
    check.feedId = 5;
    check.received = 3;
    check.expected = 9;
    struct Case {
        const char* name;
        ZumiPackData* written;
        std::function<std::unique_ptr<ZumiPackData>()> make;
        size_t keep;
        std::function<bool(ZumiPackData&)> cleared;
    };
    const Case cases[] = {
        {"caps", &caps, [] { return std::make_unique<ZumiPackCameraNotifyCaps>(); }, 5,
         [](ZumiPackData& p) {
             auto& c = static_cast<ZumiPackCameraNotifyCaps&>(p);
             return c.feedId == 0 && c.capabilities == 0 && c.sequence == 0;
         }},
        {"pan tilt", &panTilt, [] { return std::make_unique<ZumiPackCameraPanTilt>(); }, 5,
         [](ZumiPackData& p) {
             auto& c = static_cast<ZumiPackCameraPanTilt&>(p);
             return c.feedId == 0 && c.pan == 0;
         }},
        {"control", &control, [] { return std::make_unique<ZumiPackVideoControl>(); }, 8,
         [](ZumiPackData& p) {
             auto& c = static_cast<ZumiPackVideoControl&>(p);
             return c.feedId == 0 && c.controlOp == 0 && c.controlSeq == 0;
         }},
        {"check", &check, [] { return std::make_unique<ZumiPackControlCheckRequest>(); }, 8,
         [](ZumiPackData& p) {
             auto& c = static_cast<ZumiPackControlCheckRequest&>(p);
             return c.feedId == 0 && c.received == 0 && c.expected == 0;
         }},
    };
    for (const Case& c : cases) {
        auto pack = c.make();
        EXPECT_FALSE(ReadBack(*pack, Truncated(*c.written, c.keep))) << c.name;
        EXPECT_TRUE(c.cleared(*pack)) << c.name;
    }
    EXPECT_EQ(counter.dumps, 0);
}
