#include "ApplicationLayer/Mesh/ZumiPackCli.h"

#include "Network/ZumiPackFormat.h"
#include "Network/ZumiPackReader.h"

uint8_t ZumiPackCliData::Channel() { return ChannelWithAck(kZumiChannelCallControl); }

void ZumiPackCliData::Read(ZumiPackReader& reader) {
    // Remote bytes: a short pack is marked cut and dropped by the mesh, never asserted on.
    try {
        ReadFields(reader);
    } catch (const ZumiPackReader::ReadDataError&) {
        cut = true;
    }
}

void ZumiPackCliData::ReadFields(ZumiPackReader& reader) {
    callId.first = reader.ReadUInt32();
    callId.second = reader.ReadUInt32();
}

void ZumiPackCliData::Write(const ZumiPackWriter& writer) {
    writer->WriteInt32(int32_t(callId.first));
    writer->WriteInt32(int32_t(callId.second));
}

void ZumiPackCliCall::ReadFields(ZumiPackReader& reader) {
    ZumiPackCliData::ReadFields(reader);
    av.param1 = reader.ReadUInt16();
    av.param0 = reader.ReadUInt8();
    av.hasCamera = reader.ReadUInt8();
    av.param3 = reader.ReadUInt8();
    reader.ReadUInt32();  // two reserved words
    reader.ReadUInt32();
    if (receivedLength <= 50) return;
    // The reader asserts on a length cut in two: it must be there whole before it is read.
    if (reader.BytesLeft() < 2) reader.ThrowReadDataError();
    reader.ReadData(roomName);
}

void ZumiPackCliCall::Write(const ZumiPackWriter& writer) {
    ZumiPackCliData::Write(writer);
    writer->WriteUInt16(av.param1);
    writer->WriteUInt8(av.param0);
    writer->WriteUInt8(av.hasCamera);
    writer->WriteUInt8(av.param3);
    writer->WriteInt32(0);
    writer->WriteInt32(0);
    writer->WriteString(roomName);  // its 16-bit length check throws past 65535 characters
}
