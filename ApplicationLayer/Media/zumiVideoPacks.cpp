#include "ApplicationLayer/Media/zumiVideoPacks.h"

#include <stdexcept>

#include "ApplicationLayer/Media/zumiMediaPackRead.h"
#include "Network/ZumiPackReader.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

void ZumiPackVideoControl::ClearFields() {
    feedId = tag = controlOp = reset = a = b = c = tail = muted = 0;
    controlSeq = 0;
    data.clear();
    x = y = 0;
}

void ZumiPackVideoControl::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackVideoControl::Read", [&] {
        feedId = reader.ReadUInt8();
        tag = reader.ReadUInt8();
        controlOp = reader.ReadUInt8();
        controlSeq = reader.ReadUInt32();
        reset = reader.ReadUInt8();
        if (controlOp == OP_GENERIC) {
            a = reader.ReadUInt8();
            b = reader.ReadUInt8();
            c = reader.ReadUInt8();
            const uint8_t* bytes = nullptr;
            uint16_t length = 0;
            reader.ReadData(bytes, length);
            data.assign(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
            x = reader.ReadUInt16();
            y = reader.ReadUInt16();
            reader.ReadUInt32();  // reserved
            reader.ReadUInt8();   // reserved
            tail = reader.ReadUInt8();
        } else if (controlOp == OP_VIDEO_STATE) {
            muted = reader.ReadUInt8();
        }
    });
}

void ZumiPackVideoControl::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteUInt8(tag);
    writer->WriteUInt8(controlOp);
    writer->WriteInt32(int32_t(controlSeq));
    writer->WriteUInt8(reset);
    if (controlOp == OP_GENERIC) {
        writer->WriteUInt8(a);
        writer->WriteUInt8(b);
        writer->WriteUInt8(c);
        writer->WriteUInt16(uint16_t(data.size()));
        if (!data.empty()) writer->WriteData(data.data(), data.size());
        writer->WriteUInt16(x);
        writer->WriteUInt16(y);
        writer->WriteInt32(0);
        writer->WriteUInt8(0);
        writer->WriteUInt8(tail);
    } else if (controlOp == OP_VIDEO_STATE) {
        writer->WriteUInt8(muted);
    }
}

void ZumiPackVideoAck::ClearFields() {
    feedId = tag = type = 0;
    value = 0;
    first = second = third = 0;
}

void ZumiPackVideoAck::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackVideoAck::Read", [&] {
        feedId = reader.ReadUInt8();
        tag = reader.ReadUInt8();
        type = reader.ReadUInt8();
        switch (type) {
        case 0:
        case 4:
        case 6: value = reader.ReadUInt32(); break;
        case 1:
            value = reader.ReadUInt32();
            first = reader.ReadUInt16();
            break;
        case 2:
        case 3: break;
        case 5:
            value = reader.ReadUInt32();
            first = reader.ReadUInt16();
            second = reader.ReadUInt16();
            break;
        case 7:
            // The second value travels before the first.
            value = reader.ReadUInt32();
            second = reader.ReadUInt16();
            first = reader.ReadUInt16();
            third = reader.ReadUInt16();
            break;
        default: zumiLog((ZumiFormat("unknown VideoAck ackType %d") % int(type)).str(), 2); break;
        }
    });
}

void ZumiPackVideoAck::Write(const ZumiPackWriter& writer) {
    if (type > kMaxType) throw std::invalid_argument("ackType");
    writer->WriteUInt8(feedId);
    writer->WriteUInt8(tag);
    writer->WriteUInt8(type);
    switch (type) {
    case 0:
    case 4:
    case 6: writer->WriteInt32(int32_t(value)); break;
    case 1:
        writer->WriteInt32(int32_t(value));
        writer->WriteUInt16(first);
        break;
    case 5:
        writer->WriteInt32(int32_t(value));
        writer->WriteUInt16(first);
        writer->WriteUInt16(second);
        break;
    case 7:
        writer->WriteInt32(int32_t(value));
        writer->WriteUInt16(second);
        writer->WriteUInt16(first);
        writer->WriteUInt16(third);
        break;
    default: break;
    }
}

void ZumiPackControlCheckRequest::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackControlCheckRequest::Read", [&] {
        feedId = reader.ReadUInt8();
        received = reader.ReadUInt32();
        expected = reader.ReadUInt32();
    });
}

void ZumiPackControlCheckRequest::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteInt32(int32_t(received));
    writer->WriteInt32(int32_t(expected));
}
