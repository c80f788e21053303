#pragma once
// LZHUF packing of the log ring for crash dumps: LZSS over a 4096-byte window with adaptive
// Huffman codes for literals and match lengths, laid out as the classic encoder writes it so
// that any standard LZHUF decoder reads the stream back. Nothing is allocated: the crash
// handler runs it inside a signal handler.
#include <cstddef>
#include <cstdint>

// Packs `length` bytes of `input` into `output` (at most `capacity` bytes): a 4-byte
// little-endian length, then the code bits, most significant first. *written holds the bytes
// produced; false when the output did not fit (the stream is then cut short).
// Not reentrant: the tables live in one static scratch area.
bool zumiLzhufCompress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity, size_t* written);

// Size of the crash handler's output buffer: nine eighths of the ring.
constexpr size_t kZumiCompressedLogCapacity = 589824;

// Packs the whole log ring (storage order) into the crash handler's static buffer; *size
// holds the bytes written. Returns that buffer.
const uint8_t* zumiLogCompressRing(size_t capacity, size_t* size);
