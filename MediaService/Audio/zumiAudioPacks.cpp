/*
 * Reads and writes the statistics record as a kind byte, a 16-bit length and that many bytes.
 */
#include "MediaService/Audio/zumiAudioPacks.h"

#include "Network/ZumiPackReader.h"
#include "Tools/Debug/zumiAssert.h"

void ZumiPackAudioDataMisc::Read(ZumiPackReader& reader) {
    try {
        Kind = reader.ReadUInt8();
        reader.ReadData(Data, Length);
        // Keeps the rule that an empty record has a null Data, whatever pointer the reader left
        // there.
        if (Length == 0) Data = nullptr;
    } catch (const ZumiPackReader::ReadDataError&) {
        ZUMI_ASSERT_MSG(0 && "ZumiPackAudioData::Read - ReadData exception", "ZumiPackAudioData::Read - ReadData exception");
    }
}

void ZumiPackAudioDataMisc::Write(const ZumiPackWriter& writer) {
    writer->WriteUInt8(Kind);
    writer->WriteUInt16(Length);
    if (Length != 0 && Data) writer->WriteData(Data, Length);
}
