#pragma once
// The two wire forms of remote-control input, state and the sharer's cursor between the peers
// of a share: app-share packs on channel 43 for older peers, RemoteControlMessage (envelope
// type 2) for peers that speak protobuf; and the events both are read into.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Network/ZumiPackData.h"

namespace zmt::appshare::remotecontrol::proto {
class RemoteControlMessage;
}

namespace zmt::appshare::remote {

struct null_Event_t {
    bool operator==(const null_Event_t&) const = default;
};
// A key: the binary form drops the typed text, the protobuf form carries it (UTF-8).
struct control_code_t {
    uint16_t modifiers = 0, key = 0;
    uint8_t keyUp = 0;
    std::string text;
    bool operator==(const control_code_t&) const = default;
};
struct mouse_t {
    int32_t x = 0, y = 0;
    uint16_t modifiers = 0, buttons = 0;
    bool operator==(const mouse_t&) const = default;
};
struct mouse_button_t {
    int32_t x = 0, y = 0;
    uint16_t modifiers = 0, buttons = 0, button = 0;
    bool operator==(const mouse_button_t&) const = default;
};
struct mouse_press_t : mouse_button_t {};
struct mouse_release_t : mouse_button_t {};
struct mouse_dbclick_t : mouse_button_t {};
struct mouse_wheel_t {
    int32_t x = 0, y = 0;
    uint16_t modifiers = 0, buttons = 0;
    int16_t deltaX = 0, deltaY = 0;
    bool operator==(const mouse_wheel_t&) const = default;
};
// 0 request control, 1 request refused, 2 release control, 3 request the state.
struct action_t {
    int32_t code = 0;
    bool operator==(const action_t&) const = default;
};
struct remoteStateEvent_t {
    bool allowed = false;
    UID controller;  // null: nobody controls the share
    bool operator==(const remoteStateEvent_t&) const = default;
};

using Event = std::variant<null_Event_t, std::string, control_code_t, mouse_t, mouse_press_t, mouse_release_t,
                           mouse_dbclick_t, mouse_wheel_t, action_t, remoteStateEvent_t>;

enum EventOpcode : uint16_t {
    kEventNull = 0x0000,
    kEventText = 0x0600,
    kEventControlCode = 0x0100,
    kEventMouse = 0x0200,
    kEventMousePress = 0x0300,
    kEventMouseRelease = 0x0301,
    kEventMouseDbClick = 0x0302,
    kEventMouseWheel = 0x0400,
    kEventAction = 0x0500,
    kEventRemoteState = 0x0700,
};

// The insignia peers know a user by; 0 for the null UID or one this process cannot name.
uint32_t InsigniaOf(const UID& uid);

void WriteEvent(const ZumiPackWriter& writer, const Event& event);
// Throws ZumiPackReader::ReadDataError for an opcode outside the table: the format carries no
// event length, so nothing after it can be read safely.
Event ReadEvent(ZumiPackReader& reader);

// One message per event that has a protobuf form, in event order; header fields left unset.
std::vector<remotecontrol::proto::RemoteControlMessage> ToProtobuf(const std::vector<Event>& events);
// False when the message names no event.
bool FromProtobuf(const remotecontrol::proto::RemoteControlMessage& message, Event& out);

}  // namespace zmt::appshare::remote

constexpr uint8_t kZumiChannelAppShare = 43;

class AppSharePackData : public ZumiPackData {
public:
    enum Opcodes : uint16_t { CursorPosOpcode = 3, RemoteDataOpcode = 6, RemoteDataAckOpcode = 7 };
    uint8_t Channel() override { return ChannelWithAck(kZumiChannelAppShare); }
};

namespace AppSharePack {

// A float position from a peer in whole pixels: truncated toward zero, NaN as 0, clamped to
// 32 bits (a cast of a value out of that range is undefined).
int32_t Coordinate(float v);

struct CursorEntry {
    uint8_t feedIndex = 0;
    int32_t x = 0, y = 0, state = 0;
    bool operator==(const CursorEntry&) const = default;
};

class CursorPos : public AppSharePackData {
public:
    uint16_t Opcode() override { return CursorPosOpcode; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    void ClearFields() { entries.clear(); }
    std::vector<CursorEntry> entries;  // at most 255 are written
};

// A batch of remote-control events for one shared feed; copyable, unlike the packs.
struct RemoteBatch {
    uint8_t feedIndex = 0;
    uint32_t ownerInsignia = 0;
    uint32_t messageId = 0;
    uint32_t sequence = 0;
    std::vector<zmt::appshare::remote::Event> events;  // at most 255 are written
    bool operator==(const RemoteBatch&) const = default;
};

class RemoteData : public AppSharePackData {
public:
    RemoteData() = default;
    explicit RemoteData(RemoteBatch b) : batch(std::move(b)) {}
    uint16_t Opcode() override { return RemoteDataOpcode; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    void ClearFields() { batch = RemoteBatch(); }
    RemoteBatch batch;
};

class RemoteDataAck : public AppSharePackData {
public:
    uint16_t Opcode() override { return RemoteDataAckOpcode; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    void ClearFields() { feedIndex = 0; ownerInsignia = 0; messageId = 0; }
    uint8_t feedIndex = 0;
    uint32_t ownerInsignia = 0;
    uint32_t messageId = 0;
};

}  // namespace AppSharePack
