/*
 * Takes messages of the audio channel and ends each one here, returning null so that no reader
 * carries on with it. It registers nothing itself: the audio service puts it on the channel, and
 * the destructor takes it off again.
 */
#include "MediaService/Audio/zumiAudioNetProcessor.h"

#include "MediaService/Audio/zumiAudioPacks.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "Network/ZumiNetInstr.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiAudioNetProcessor::ZumiAudioNetProcessor() : ZumiNetProcessor(true) {}

ZumiAudioNetProcessor::~ZumiAudioNetProcessor() {
    // Only our own registration goes: a newer processor of the channel stays.
    if (const auto remove = ZumiAudioServiceHooks::Get().removeChannelProcessor) remove(ZUMI_PACK_AUDIO_CHANNEL, this);
    // Comes after the removal, so the channel no longer leads here while the processor winds down.
    Stop();
}

ZumiNetInstrReader* ZumiAudioNetProcessor::Process(ZumiMessage* message) {
    // The base deletes the message once this returns.
    if (Discard.load() || !message || !message->GetConnectionContext()) return nullptr;
    const auto command = message->GetCommandAndOpcode();
    if (!command) return nullptr;
    const uint16_t opcode = command->second;
    // These two opcodes are dropped without a log line.
    if (opcode == 0 || opcode == 1) return nullptr;
    if (opcode == ZUMI_PACK_AUDIO_OP_STATS) {
        // The record is parsed into a local pack and forgotten; its data pointer may point into
        // the message, so it must not outlive this call.
        ZumiPackAudioDataMisc pack;
        ZumiPackData::ReadFrom(pack, *message);
        return nullptr;
    }
    zumiLog((ZumiFormat("ZumiAudioNetProcessor::Process: Unknown opcode = %1% (ZUMI_PACK_AUDIO_OP_STATS == 2)") % opcode)
                .str(),
            2);
    return nullptr;
}
