#include "ApplicationLayer/AppShare/AppSharePacks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Network/ZumiPackReader.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Tools/Debug/zumiLog.h"

namespace zmt::appshare::remote {

namespace pb = zmt::appshare::remotecontrol::proto;

uint32_t InsigniaOf(const UID& uid) {
    if (uid.IsNull()) return 0;
    try {
        return uid.insignia32();
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void WriteButton(const ZumiPackWriter& w, uint16_t opcode, const mouse_button_t& m) {
    w->WriteUInt16(opcode);
    w->WriteInt32(m.x);
    w->WriteInt32(m.y);
    w->WriteUInt16(m.modifiers);
    w->WriteUInt16(m.buttons);
    w->WriteUInt16(m.button);
}

template <class T>
T ReadButton(ZumiPackReader& r) {
    T m;
    m.x = r.ReadInt32();
    m.y = r.ReadInt32();
    m.modifiers = r.ReadUInt16();
    m.buttons = r.ReadUInt16();
    m.button = r.ReadUInt16();
    return m;
}


// A turn beyond the 16-bit range is the largest turn that way: cut to its low bits it could
// scroll the other way.
int16_t WheelTurn(int32_t delta) {
    return static_cast<int16_t>(std::clamp<int32_t>(delta, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

void SetMouse(pb::RemoteControlMouseEvent& e, int32_t x, int32_t y, uint16_t modifiers, uint16_t buttons) {
    e.mutable_position()->set_x(static_cast<float>(x));
    e.mutable_position()->set_y(static_cast<float>(y));
    e.set_modifiers(modifiers);
    e.set_buttons(buttons);
}

}  // namespace

void WriteEvent(const ZumiPackWriter& w, const Event& event) {
    std::visit(Overload{
                   [&](const null_Event_t&) { w->WriteUInt16(kEventNull); },
                   [&](const std::string& text) {
                       w->WriteUInt16(kEventText);
                       w->WriteString(text);
                   },
                   [&](const control_code_t& k) {
                       w->WriteUInt16(kEventControlCode);
                       w->WriteUInt16(k.modifiers);
                       w->WriteUInt16(k.key);
                       w->WriteUInt8(k.keyUp);
                   },
                   [&](const mouse_t& m) {
                       w->WriteUInt16(kEventMouse);
                       w->WriteInt32(m.x);
                       w->WriteInt32(m.y);
                       w->WriteUInt16(m.modifiers);
                       w->WriteUInt16(m.buttons);
                   },
                   [&](const mouse_press_t& m) { WriteButton(w, kEventMousePress, m); },
                   [&](const mouse_release_t& m) { WriteButton(w, kEventMouseRelease, m); },
                   [&](const mouse_dbclick_t& m) { WriteButton(w, kEventMouseDbClick, m); },
                   [&](const mouse_wheel_t& m) {
                       w->WriteUInt16(kEventMouseWheel);
                       w->WriteInt32(m.x);
                       w->WriteInt32(m.y);
                       w->WriteUInt16(m.modifiers);
                       w->WriteUInt16(m.buttons);
                       w->WriteUInt16(static_cast<uint16_t>(m.deltaX));
                       w->WriteUInt16(static_cast<uint16_t>(m.deltaY));
                   },
                   [&](const action_t& a) {
                       w->WriteUInt16(kEventAction);
                       w->WriteInt32(a.code);
                   },
                   [&](const remoteStateEvent_t& s) {
                       w->WriteUInt16(kEventRemoteState);
                       w->WriteUInt8(s.allowed ? 1 : 0);
                       w->WriteInt32(static_cast<int32_t>(InsigniaOf(s.controller)));
                   },
               },
               event);
}

Event ReadEvent(ZumiPackReader& r) {
    const uint16_t opcode = r.ReadUInt16();
    switch (opcode) {
        case kEventNull: return null_Event_t{};
        case kEventText: {
            std::string text;
            r.ReadData(text);
            return text;
        }
        case kEventControlCode: {
            control_code_t k;
            k.modifiers = r.ReadUInt16();
            k.key = r.ReadUInt16();
            k.keyUp = r.ReadUInt8();
            return k;
        }
        case kEventMouse: {
            mouse_t m;
            m.x = r.ReadInt32();
            m.y = r.ReadInt32();
            m.modifiers = r.ReadUInt16();
            m.buttons = r.ReadUInt16();
            return m;
        }
        case kEventMousePress: return ReadButton<mouse_press_t>(r);
        case kEventMouseRelease: return ReadButton<mouse_release_t>(r);
        case kEventMouseDbClick: return ReadButton<mouse_dbclick_t>(r);
        case kEventMouseWheel: {
            mouse_wheel_t m;
            m.x = r.ReadInt32();
            m.y = r.ReadInt32();
            m.modifiers = r.ReadUInt16();
            m.buttons = r.ReadUInt16();
            m.deltaX = static_cast<int16_t>(r.ReadUInt16());
            m.deltaY = static_cast<int16_t>(r.ReadUInt16());
            return m;
        }
        case kEventAction: return action_t{r.ReadInt32()};
        case kEventRemoteState: {
            remoteStateEvent_t s;
            s.allowed = r.ReadUInt8() != 0;
            const uint32_t insignia = r.ReadUInt32();
            s.controller = insignia ? UID::FromInsignia32(insignia) : UID();
            return s;
        }
        default:
            // Reading on after it would take whatever follows for events.
            r.ThrowReadDataError();
    }
}

std::vector<pb::RemoteControlMessage> ToProtobuf(const std::vector<Event>& events) {
    std::vector<pb::RemoteControlMessage> out;
    for (const Event& event : events) {
        pb::RemoteControlMessage m;
        auto button = [&](const mouse_button_t& b, pb::RemoteControlMouseButton::RemoteControlMouseButtonType type) {
            auto* e = m.mutable_mouse_event();
            SetMouse(*e, b.x, b.y, b.modifiers, b.buttons);
            e->mutable_button()->set_type(type);
            e->mutable_button()->set_button(b.button);
        };
        const bool made = std::visit(
            Overload{
                [&](const null_Event_t&) { return false; },
                [&](const std::string&) { return false; },
                [&](const control_code_t& k) {
                    auto* e = m.mutable_keyboard_event();
                    e->set_modifiers(k.modifiers);
                    e->set_key(k.key);
                    e->set_released(k.keyUp != 0);
                    e->set_characters(k.text);
                    return true;
                },
                [&](const mouse_t& v) {
                    auto* e = m.mutable_mouse_event();
                    SetMouse(*e, v.x, v.y, v.modifiers, v.buttons);
                    e->mutable_move();
                    return true;
                },
                [&](const mouse_press_t& v) {
                    button(v, pb::RemoteControlMouseButton::MOUSE_BUTTON_PRESS);
                    return true;
                },
                [&](const mouse_release_t& v) {
                    button(v, pb::RemoteControlMouseButton::MOUSE_BUTTON_RELEASE);
                    return true;
                },
                [&](const mouse_dbclick_t& v) {
                    button(v, pb::RemoteControlMouseButton::MOUSE_BUTTON_DOUBLE_CLICK);
                    return true;
                },
                [&](const mouse_wheel_t& v) {
                    auto* e = m.mutable_mouse_event();
                    SetMouse(*e, v.x, v.y, v.modifiers, v.buttons);
                    e->mutable_wheel()->set_delta_x(v.deltaX);
                    e->mutable_wheel()->set_delta_y(v.deltaY);
                    return true;
                },
                [&](const action_t& a) {
                    if (a.code >= 0 && a.code <= 2)
                        m.mutable_permission()->set_type(
                            static_cast<pb::RemoteControlPermissionEvent::RemoteControlPermissionType>(a.code));
                    else if (a.code == 3)
                        m.mutable_request_state();
                    return true;  // any other code: a message with no choice, as the peer expects
                },
                [&](const remoteStateEvent_t& s) {
                    m.mutable_state()->set_allow_remote_control(s.allowed);
                    m.mutable_state()->set_current_remoter(s.controller.id());
                    return true;
                },
            },
            event);
        if (made) out.push_back(std::move(m));
    }
    return out;
}

bool FromProtobuf(const pb::RemoteControlMessage& m, Event& out) {
    switch (m.event_case()) {
        case pb::RemoteControlMessage::kMouseEvent: {
            const auto& e = m.mouse_event();
            const int32_t x = AppSharePack::Coordinate(e.position().x()), y = AppSharePack::Coordinate(e.position().y());
            const auto modifiers = static_cast<uint16_t>(e.modifiers()), buttons = static_cast<uint16_t>(e.buttons());
            switch (e.action_case()) {
                case pb::RemoteControlMouseEvent::kMove: out = mouse_t{x, y, modifiers, buttons}; return true;
                case pb::RemoteControlMouseEvent::kWheel:
                    out = mouse_wheel_t{x, y, modifiers, buttons, WheelTurn(e.wheel().delta_x()),
                                        WheelTurn(e.wheel().delta_y())};
                    return true;
                case pb::RemoteControlMouseEvent::kButton: {
                    const mouse_button_t b{x, y, modifiers, buttons, static_cast<uint16_t>(e.button().button())};
                    switch (e.button().type()) {
                        case pb::RemoteControlMouseButton::MOUSE_BUTTON_PRESS: out = mouse_press_t{b}; return true;
                        case pb::RemoteControlMouseButton::MOUSE_BUTTON_RELEASE: out = mouse_release_t{b}; return true;
                        case pb::RemoteControlMouseButton::MOUSE_BUTTON_DOUBLE_CLICK: out = mouse_dbclick_t{b}; return true;
                        default: return false;
                    }
                }
                default: return false;
            }
        }
        case pb::RemoteControlMessage::kKeyboardEvent: {
            const auto& k = m.keyboard_event();
            out = control_code_t{static_cast<uint16_t>(k.modifiers()), static_cast<uint16_t>(k.key()),
                                 static_cast<uint8_t>(k.released() ? 1 : 0), k.characters()};
            return true;
        }
        case pb::RemoteControlMessage::kState:
            out = remoteStateEvent_t{m.state().allow_remote_control(), UID::FromId(m.state().current_remoter())};
            return true;
        case pb::RemoteControlMessage::kRequestState: out = action_t{3}; return true;
        case pb::RemoteControlMessage::kPermission: {
            const int type = m.permission().type();
            if (type < 0 || type > 2) return false;
            out = action_t{type};
            return true;
        }
        default: return false;
    }
}

}  // namespace zmt::appshare::remote

namespace AppSharePack {

int32_t Coordinate(float v) {
    if (!std::isfinite(v)) return v > 0 ? std::numeric_limits<int32_t>::max()
                                        : v < 0 ? std::numeric_limits<int32_t>::min() : 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void CursorPos::Read(ZumiPackReader& reader) {
    try {
        const uint8_t count = reader.ReadUInt8();
        for (uint8_t k = 0; k < count; ++k) {
            CursorEntry e;
            e.feedIndex = reader.ReadUInt8();
            e.x = reader.ReadInt32();
            e.y = reader.ReadInt32();
            e.state = reader.ReadInt32();
            entries.push_back(e);
        }
    } catch (const ZumiPackReader::ReadDataError&) {
        zumiLog("AppSharePack::CursorPos::Read - short pack dropped", 1);
        ClearFields();
    }
}

void CursorPos::Write(const ZumiPackWriter& writer) {
    const size_t count = std::min<size_t>(entries.size(), 255);
    writer->WriteUInt8(static_cast<uint8_t>(count));
    for (size_t k = 0; k < count; ++k) {
        writer->WriteUInt8(entries[k].feedIndex);
        writer->WriteInt32(entries[k].x);
        writer->WriteInt32(entries[k].y);
        writer->WriteInt32(entries[k].state);
    }
}

// A pack cut short, or with an event this client cannot read, loses every event: half a
// batch, or bytes read as events they are not, would be input nobody gave. The header read
// so far stays, so that the pack can still be acknowledged and its place in the order kept.
void RemoteData::Read(ZumiPackReader& reader) {
    try {
        batch.feedIndex = reader.ReadUInt8();
        batch.ownerInsignia = reader.ReadUInt32();
        reader.ReadUInt32();
        batch.messageId = reader.ReadUInt32();
        batch.sequence = reader.ReadUInt32();
        const uint8_t count = reader.ReadUInt8();
        for (uint8_t k = 0; k < count; ++k) {
            reader.ReadInt32();
            reader.ReadInt32();
            batch.events.push_back(zmt::appshare::remote::ReadEvent(reader));
        }
    } catch (const ZumiPackReader::ReadDataError&) {
        zumiLog("AppSharePack::RemoteData::Read - broken pack, its events are dropped", 1);
        batch.events.clear();
    }
}

void RemoteData::Write(const ZumiPackWriter& writer) {
    const size_t count = std::min<size_t>(batch.events.size(), 255);
    writer->WriteUInt8(batch.feedIndex);
    writer->WriteInt32(static_cast<int32_t>(batch.ownerInsignia));
    writer->WriteInt32(0);
    writer->WriteInt32(static_cast<int32_t>(batch.messageId));
    writer->WriteInt32(static_cast<int32_t>(batch.sequence));
    writer->WriteUInt8(static_cast<uint8_t>(count));
    for (size_t k = 0; k < count; ++k) {
        writer->WriteInt32(0);
        writer->WriteInt32(0);
        zmt::appshare::remote::WriteEvent(writer, batch.events[k]);
    }
}

void RemoteDataAck::Read(ZumiPackReader& reader) {
    try {
        feedIndex = reader.ReadUInt8();
        ownerInsignia = reader.ReadUInt32();
        reader.ReadUInt32();
        messageId = reader.ReadUInt32();
    } catch (const ZumiPackReader::ReadDataError&) {
        zumiLog("AppSharePack::RemoteDataAck::Read - short pack dropped", 1);
        ClearFields();
    }
}

void RemoteDataAck::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedIndex);
    writer->WriteInt32(static_cast<int32_t>(ownerInsignia));
    writer->WriteInt32(0);
    writer->WriteInt32(static_cast<int32_t>(messageId));
}

}  // namespace AppSharePack
