/*
 * Each step takes one byte as a selector, makes the matching reader call and folds the result into
 * a running sum, so the input itself scripts the order of reads.
 */
#pragma once
// A pack whose reads are chosen by the bytes it reads, so every reader operation meets
// every kind of malformed input.
#include <cstdint>
#include <string>

#include "Network/ZumiPackData.h"
#include "Network/ZumiPackReader.h"

class ScriptedPack : public ZumiPackData {
public:
    uint16_t Opcode() override { return 1; }
    uint8_t Channel() override { return 22; }
    void Write(const ZumiPackWriter&) override {}
    void Read(ZumiPackReader& reader) override {
        // Only a failed ReadBytes leaves early; otherwise this count ends the loop.
        for (int step = 0; step < 64; ++step) {
            // A selector byte of 250 gives 7, the pointer read; a remainder of 8 falls to the
            // default.
            switch (reader.ReadUInt8() % 9) {
                case 0: sum += reader.ReadUInt8(); break;
                case 1: sum += reader.ReadUInt16(); break;
                case 2: sum += uint32_t(reader.ReadInt32()); break;
                // Compared with zero, not converted: casting a NaN or out-of-range float to an
                // integer is undefined.
                case 3: sum += uint64_t(reader.ReadFloat32() != 0); break;
                case 4: sum += reader.ReadUInt64(); break;
                case 5: sum += uint64_t(reader.ReadFloat64() != 0); break;
                case 6: {
                    std::string text;
                    reader.ReadData(text);
                    for (char c : text) sum += uint8_t(c);
                    break;
                }
                case 7: {
                    const uint8_t* bytes = nullptr;
                    uint16_t length = 0;
                    reader.ReadData(bytes, length);
                    for (uint16_t i = 0; i < length; ++i) sum += bytes[i];  // touched, so ASan sees a bad pointer
                    break;
                }
                default: {
                    // The length is a single byte, at most 255, so it fits.
                    uint8_t bytes[300];
                    if (reader.ReadBytes(bytes, reader.ReadUInt8()) != 0) return;
                    sum += bytes[0];
                }
            }
        }
    }
    // Unsigned, so it wraps harmlessly; Read never resets it.
    uint64_t sum = 0;
};
