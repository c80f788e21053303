#include "Network/ZumiPackNet.h"

#include "Network/ZumiPackReader.h"

std::string ZumiNetOpcodeName(uint16_t opcode) {
    switch (opcode) {
        case ZUMINET_OP_STATUS: return "ZUMINET_OP_STATUS";
        case ZUMINET_OP_KEEPALIVE: return "ZUMINET_OP_KEEPALIVE";
        case ZUMINET_OP_ACKALIVE: return "ZUMINET_OP_ACKALIVE";
        case ZUMINET_OP_NOTIFY: return "ZUMINET_OP_NOTIFY";
        case ZUMINET_OP_MAKE_IDLE: return "ZUMINET_OP_MAKE_IDLE";
        case ZUMINET_OP_IDLE_ACKALIVE: return "ZUMINET_OP_IDLE_ACKALIVE";
        case ZUMINET_OP_IDLE_NOTIFY: return "ZUMINET_OP_IDLE_NOTIFY";
        case ZUMINET_OP_REQUEST_CLOSE: return "ZUMINET_OP_REQUEST_CLOSE";
        case ZUMINET_OP_ACCEPT_CLOSE: return "ZUMINET_OP_ACCEPT_CLOSE";
        case ZUMINET_OP_CONFIRM_CLOSE: return "ZUMINET_OP_CONFIRM_CLOSE";
        case ZUMINET_OP_PEERSTATS: return "ZUMINET_OP_PEERSTATS";
        case ZUMINET_OP_REQUEST_TALK: return "ZUMINET_OP_REQUEST_TALK";
        case ZUMINET_OP_ACCEPT_TALK: return "ZUMINET_OP_ACCEPT_TALK";
        case ZUMINET_OP_ASSIGN_KEY: return "ZUMINET_OP_ASSIGN_KEY";
        case ZUMINET_OP_ACCEPT_KEY: return "ZUMINET_OP_ACCEPT_KEY";
        case ZUMINET_OP_REJECT_KEY: return "ZUMINET_OP_REJECT_KEY";
        case ZUMINET_OP_VERIFY_SSKEY: return "ZUMINET_OP_VERIFY_SSKEY";
    }
    return std::to_string(opcode);
}

void ZumiNetStatus::Read(ZumiPackReader& reader) { status = reader.ReadInt32(); }
void ZumiNetStatus::Write(const ZumiPackWriter& writer) { writer->WriteInt32(status); }

void ZumiNetKeepAlive::Read(ZumiPackReader& reader) {
    bytesSent = reader.ReadInt32();
    bytesReceived = reader.ReadInt32();
}
void ZumiNetKeepAlive::WriteValues(const ZumiPackWriter& writer) {
    writer->WriteInt32(bytesSent);
    writer->WriteInt32(bytesReceived);
}

void ZumiNetNotify::Read(ZumiPackReader& reader) {
    sequence = reader.ReadInt32();
    index = reader.ReadUInt16();
}
void ZumiNetNotify::Write(const ZumiPackWriter& writer) {
    writer->WriteInt32(sequence);
    writer->WriteUInt16(index);
}

void ZumiNetCloseBase::Read(ZumiPackReader& reader) {
    const uint64_t low = reader.ReadUInt32();
    const uint64_t high = reader.ReadUInt32();
    time = low | high << 32;
}
void ZumiNetCloseBase::Write(const ZumiPackWriter& writer) { writer->WriteUInt64(time); }

void ZumiNetTalkBase::Read(ZumiPackReader& reader) { reader.ReadData(name, length); }
void ZumiNetTalkBase::Write(const ZumiPackWriter& writer) { writer->WriteBlob(name, name ? length : 0); }

void ZumiNetVerifySSKey::Read(ZumiPackReader& reader) {
    value = reader.ReadUInt64();
    ZumiNetTalkBase::Read(reader);
}
void ZumiNetVerifySSKey::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt64(value);
    ZumiNetTalkBase::Write(writer);
}

namespace ZumiNetStatsUnits {
DataUnitType TypeOf(int unit) {
    static constexpr DataUnitType kTypes[kUnitCount] = {DTYPE_I8, DTYPE_I16, DTYPE_I16, DTYPE_I16, DTYPE_I16,
                                                        DTYPE_I16, DTYPE_I16, DTYPE_I8, DTYPE_I8, DTYPE_I8,
                                                        DTYPE_I8, DTYPE_I16, DTYPE_I16, DTYPE_I8};
    return unit >= 0 && unit < kUnitCount ? kTypes[unit] : DTYPE_UNDEFINED;
}
}  // namespace ZumiNetStatsUnits

void ZumiNetPeerStats::Read(ZumiPackReader& reader) {
    using namespace ZumiNetStatsUnits;
    const int count = reader.ReadUInt8();
    for (int i = 0; i < count; ++i) {
        const int unit = reader.ReadUInt8();
        // A unit this side does not know, or one without a type, leaves no way to find where
        // its value ends: the rest of the record is not read.
        const DataUnitType type = TypeOf(unit);
        if (type == DTYPE_UNDEFINED) return;
        uint64_t value = 0;
        switch (type) {
            case DTYPE_F32:
            case DTYPE_I32: value = reader.ReadUInt32(); break;
            case DTYPE_F64:
            case DTYPE_I64: value = reader.ReadUInt64(); break;
            case DTYPE_I8: value = reader.ReadUInt8(); break;
            case DTYPE_I16: value = reader.ReadUInt16(); break;
            case DTYPE_UNDEFINED: return;
        }
        entries[unit] = value;
    }
}

void ZumiNetPeerStats::Write(const ZumiPackWriter& writer) {
    using namespace ZumiNetStatsUnits;
    int count = 0;
    for (const auto& [unit, value] : entries)
        if (TypeOf(unit) != DTYPE_UNDEFINED) ++count;
    writer->WriteUInt8(uint8_t(count));
    for (const auto& [unit, value] : entries) {
        switch (TypeOf(unit)) {
            case DTYPE_UNDEFINED: continue;
            case DTYPE_F32:
            case DTYPE_I32:
                writer->WriteUInt8(uint8_t(unit));
                writer->WriteInt32(int32_t(uint32_t(value)));
                break;
            case DTYPE_F64:
            case DTYPE_I64:
                writer->WriteUInt8(uint8_t(unit));
                writer->WriteUInt64(value);
                break;
            case DTYPE_I8:
                writer->WriteUInt8(uint8_t(unit));
                writer->WriteUInt8(uint8_t(value));
                break;
            case DTYPE_I16:
                writer->WriteUInt8(uint8_t(unit));
                writer->WriteUInt16(uint16_t(value));
                break;
        }
    }
}
