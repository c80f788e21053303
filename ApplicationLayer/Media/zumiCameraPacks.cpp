#include "ApplicationLayer/Media/zumiCameraPacks.h"

#include "ApplicationLayer/Media/zumiMediaPackRead.h"
#include "Network/ZumiPackReader.h"

void ZumiPackCameraNotifyCaps::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackCameraNotifyCaps::Read", [&] {
        feedId = reader.ReadUInt8();
        capabilities = reader.ReadUInt32();
        sequence = reader.ReadUInt32();
    });
}

void ZumiPackCameraNotifyCaps::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteInt32(int32_t(capabilities));
    writer->WriteInt32(int32_t(sequence));
}

void ZumiPackCameraNotifyCapsAck::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackCameraNotifyCapsAck::Read", [&] {
        feedId = reader.ReadUInt8();
        sequence = reader.ReadUInt32();
    });
}

void ZumiPackCameraNotifyCapsAck::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteInt32(int32_t(sequence));
}

void ZumiPackCameraPanTilt::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackCameraPanTilt::Read", [&] {
        feedId = reader.ReadUInt8();
        pan = reader.ReadFloat32();
        tilt = reader.ReadFloat32();
    });
}

void ZumiPackCameraPanTilt::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteFloat32(pan);
    writer->WriteFloat32(tilt);
}

void ZumiPackCameraZoom::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackCameraZoom::Read", [&] {
        feedId = reader.ReadUInt8();
        zoom = reader.ReadFloat32();
    });
}

void ZumiPackCameraZoom::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteFloat32(zoom);
}

void ZumiPackCameraHome::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackCameraHome::Read", [&] { feedId = reader.ReadUInt8(); });
}

void ZumiPackCameraHome::Write(const ZumiPackWriter& writer) { writer->WriteUInt8(feedId); }

void ZumiPackCameraPanTiltZoomContinuous::Read(ZumiPackReader& reader) {
    ZumiReadPackFields(*this, reader, "ZumiPackCameraPanTiltZoomContinuous::Read", [&] {
        feedId = reader.ReadUInt8();
        pan = reader.ReadUInt8();
        tilt = reader.ReadUInt8();
        zoom = reader.ReadUInt8();
        speed = reader.ReadInt32();
        active = reader.ReadUInt8();
    });
}

void ZumiPackCameraPanTiltZoomContinuous::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(feedId);
    writer->WriteUInt8(pan);
    writer->WriteUInt8(tilt);
    writer->WriteUInt8(zoom);
    writer->WriteInt32(speed);
    writer->WriteUInt8(active);
}
