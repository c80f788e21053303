/*
 * Carries one envelope as a 32-bit length followed by that many raw bytes; a refused or failed
 * read leaves the envelope empty.
 */
#include "Network/ProtobufPackData.h"

#include "Network/ZumiPackReader.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

void ProtobufPackData::Read(ZumiPackReader& reader) {
    // Cleared first, so that the early returns below don't leave an earlier envelope in a reused
    // pack.
    data.clear();
    try {
        const uint32_t length = reader.ReadUInt32();
        if (length == 0) return;
        if (length >= kMaxEnvelopeLength) {
            zumiLog((ZumiFormat("ProtobufPackData: refused envelope of %u bytes") % length).str(), 1);
            return;
        }
        // A length beyond the bytes received fails before anything is allocated.
        if (length > reader.BytesLeft()) reader.ThrowReadDataError();
        data.resize(length);
        // A failed copy joins the same exception path, where the buffer already resized is emptied
        // again.
        if (reader.ReadBytes(data.data(), length) != 0) reader.ThrowReadDataError();
    } catch (const ZumiPackReader::ReadDataError&) {
        data.clear();
        ZUMI_ASSERT(0 && "ProtobufPackData::Read - ReadData exception");
    }
}

void ProtobufPackData::Write(const ZumiPackWriter& writer) {
    writer->WriteInt32(int32_t(uint32_t(data.size())));
    if (!data.empty()) writer->WriteData(data.data(), data.size());
}
