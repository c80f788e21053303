// The log packing is read back by a standard LZHUF decoder (the classic decoder's model:
// space-filled window, adaptive Huffman tree rebuilt at 0x8000, fixed position codes), so the
// crash-analysis side can unpack a dump's log stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiLogCompress.h"

namespace {
// The classic decoder, written from its published description.
class LzhufDecoder {
public:
    // Keeps a reference to the input and no copy, so the vector must live until decoding is done.
    explicit LzhufDecoder(const std::vector<uint8_t>& in) : in_(in) {
        // Position code tables: the upper six bits come from a prefix code of 3 to 8 bits.
        static const int lengths[6][2] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
        int code = 0, u = 0;
        // A code of n bits owns the 2^(8-n) table entries whose index starts with it. The single
        // 3-bit code fills 0 to 31, the three 4-bit codes 32 to 79, and so on until 64 values
        // cover the 256 entries, so one byte of input finds its code directly.
        for (const auto& [count, length] : lengths) {
            for (int k = 0; k < count; ++k, ++u) {
                for (int b = 0; b < (1 << (8 - length)); ++b) {
                    dCode_[code + b] = u;
                    dLen_[code + b] = length;
                }
                code += 1 << (8 - length);
            }
        }
    }

    // Expects an empty output vector, since its size decides when to stop. Returns false when the
    // length header is incomplete or the input ends before a character.
    bool Decode(std::vector<uint8_t>* out) {
        if (in_.size() < 4) return false;
        // The top byte is cast first, because shifting a value of 0x80 or more by 24 would
        // overflow a signed int.
        const uint32_t size = in_[0] | (in_[1] << 8) | (in_[2] << 16) | (static_cast<uint32_t>(in_[3]) << 24);
        pos_ = 4;
        StartHuff();
        uint8_t window[4096];
        std::memset(window, ' ', sizeof window);
        // Writing starts at 4036. The packer must start at the same place, or its positions would
        // point at other bytes.
        int r = 4096 - 60;
        while (out->size() < size) {
            const int c = DecodeChar();
            if (c < 0) return false;
            if (c < 256) {
                out->push_back(static_cast<uint8_t>(c));
                window[r++] = static_cast<uint8_t>(c);
                r &= 4095;
            } else {
                // Distance 0 means the byte written last. Symbols 256 to 313 give lengths 3 to 60,
                // as in 313 - 255 + 2 = 60.
                const int i = (r - DecodePosition() - 1) & 4095;
                const int j = c - 255 + 2;
                // Copies byte by byte because a match may run into its own output: distance 0 with
                // length 3 repeats the last byte three times.
                for (int k = 0; k < j && out->size() < size; ++k) {
                    const uint8_t b = window[(i + k) & 4095];
                    out->push_back(b);
                    window[r++] = b;
                    r &= 4095;
                }
            }
        }
        return true;
    }

private:
    static constexpr int kChars = 314, kT = 627, kR = 626;
    // Reads the highest bit first and gives zeros after the end, so a last code may run past the
    // input.
    int Bit() {
        if (pos_ >= in_.size()) return 0;
        const int b = (in_[pos_] >> (7 - bit_)) & 1;
        if (++bit_ == 8) {
            bit_ = 0;
            ++pos_;
        }
        return b;
    }
    int Byte() {
        int v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 1) | Bit();
        return v;
    }
    // Starts with 314 leaves of frequency 1 and joins neighbours into nodes 314 to 626. Two
    // children always stand side by side, so son_ holds the left one only. A value of 627 or more
    // in son_ is a leaf, its symbol plus 627.
    void StartHuff() {
        for (int i = 0; i < kChars; ++i) {
            freq_[i] = 1;
            son_[i] = i + kT;
            prnt_[i + kT] = i;
        }
        for (int i = 0, j = kChars; j <= kR; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            prnt_[i] = prnt_[i + 1] = j;
        }
        // Higher than a frequency can get, this entry stops the search in Update behind the root.
        // The root's parent 0 ends the climb.
        freq_[kT] = 0xFFFF;
        prnt_[kR] = 0;
    }
    void Reconst() {
        int j = 0;
        for (int i = 0; i < kT; ++i)
            if (son_[i] >= kT) {
                // Halving rounds up, so 1 stays 1 and no symbol drops to zero.
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        for (int i = 0, jj = kChars; jj < kT; i += 2, ++jj) {
            // Puts each new inner node behind the entries that are not larger, which keeps the
            // frequencies in rising order.
            const unsigned f = freq_[jj] = freq_[i] + freq_[i + 1];
            int k = jj - 1;
            while (f < freq_[k]) --k;
            ++k;
            for (int m = jj; m > k; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[k] = f;
            son_[k] = i;
        }
        for (int i = 0; i < kT; ++i) {
            const int k = son_[i];
            prnt_[k] = i;
            if (k < kT) prnt_[k + 1] = i;
        }
    }
    // Adds one to the symbol's leaf and to its ancestors. A node that outgrows its neighbour
    // changes places with the last node of the old frequency. In a fresh tree symbol 0 rises to 2,
    // the scan stops at node 314, and the leaf moves from place 0 to 313.
    void Update(int c) {
        // The root starts at 314 and gains one per symbol, so the first rebuild comes after 32454
        // symbols. It must happen at the same symbol as in the packer.
        if (freq_[kR] == 0x8000) Reconst();
        c = prnt_[c + kT];
        do {
            const unsigned k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                const int i = son_[c];
                prnt_[i] = l;
                if (i < kT) prnt_[i + 1] = l;
                const int j = son_[l];
                son_[l] = i;
                prnt_[j] = c;
                if (j < kT) prnt_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
        } while ((c = prnt_[c]) != 0);
    }
    int DecodeChar() {
        int c = son_[kR];
        while (c < kT) {
            if (pos_ >= in_.size()) return -1;
            c = son_[c + Bit()];
        }
        c -= kT;
        Update(c);
        return c;
    }
    // A code of n bits leaves 8-n bits of the byte unused, and n-2 more bits complete the lower
    // six. For n = 3 that is five bits plus one.
    int DecodePosition() {
        int i = Byte();
        const int c = dCode_[i] << 6;
        int j = dLen_[i] - 2;
        while (j--) i = (i << 1) + Bit();
        return c | (i & 0x3F);
    }

    const std::vector<uint8_t>& in_;
    size_t pos_ = 0;
    int bit_ = 0;
    unsigned freq_[kT + 1];
    int prnt_[kT + kChars];
    int son_[kT];
    int dCode_[256];
    int dLen_[256];
};

// Random bytes can come out longer than they went in, hence the spare eighth and 64 bytes.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> out(input.size() * 9 / 8 + 64);
    size_t written = 0;
    EXPECT_TRUE(zumiLzhufCompress(input.data(), input.size(), out.data(), out.size(), &written));
    out.resize(written);
    return out;
}

std::vector<uint8_t> LogLikeText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const char* words[] = {"XMPPClientWorker", "ZumiStateMachine: Starting with state ", "connected", "{12.345 0A1F} ",
                           "19/12/2026 21:43:51 ", "Welcome", "\n", "error ", "presence", "ü€"};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const std::string w = words[random() % 10];
        out.insert(out.end(), w.begin(), w.end());
        if (random() % 7 == 0) out.push_back(static_cast<uint8_t>(random()));  // stray binary
    }
    out.resize(size);
    return out;
}
}  // namespace

TEST(ZumiLogCompress, ZeroRingIsSmallAndStartsWithItsLength) {
    const std::vector<uint8_t> zeros(kZumiLogRingSize, 0);
    const std::vector<uint8_t> packed = Pack(zeros);
    // The ring length 524288 is 0x00080000, so the four header bytes, lowest first, are 00 00 08
    // 00.
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(packed[0], 0x00);
    EXPECT_EQ(packed[1], 0x00);
    EXPECT_EQ(packed[2], 0x08);
    EXPECT_EQ(packed[3], 0x00);
    EXPECT_LT(packed.size(), zeros.size() / 40);
    std::vector<uint8_t> back;
    ASSERT_TRUE(LzhufDecoder(packed).Decode(&back));
    EXPECT_EQ(back, zeros);
}

// Sizes around the window and lookahead, text long enough to rebuild the Huffman tree
// several times, and random bytes that mostly stay literals.
TEST(ZumiLogCompress, StandardDecoderReadsEveryInputBack) {
    std::mt19937 random(7);
    std::vector<uint8_t> noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    const std::vector<std::vector<uint8_t>> inputs = {
        {'a'}, std::vector<uint8_t>(59, ' '), std::vector<uint8_t>(61, 'x'), LogLikeText(4097, 1),
        LogLikeText(kZumiLogRingSize, 2), noise};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<uint8_t> packed = Pack(inputs[i]);
        std::vector<uint8_t> back;
        ASSERT_TRUE(LzhufDecoder(packed).Decode(&back)) << "input " << i;
        EXPECT_EQ(back, inputs[i]) << "input " << i;
    }
}

TEST(ZumiLogCompress, OutputThatDoesNotFitIsReported) {
    const std::vector<uint8_t> text = LogLikeText(10000, 3);
    std::vector<uint8_t> out(100);
    size_t written = 0;
    EXPECT_FALSE(zumiLzhufCompress(text.data(), text.size(), out.data(), out.size(), &written));
    // Even when packing fails, the reported length must stay within the buffer.
    EXPECT_LE(written, out.size());
}

// The ring is packed from array index 0 and not from its oldest byte. No line may be logged
// between packing and comparing, as it would change the ring but not the packed copy.
TEST(ZumiLogCompress, RingIsPackedInStorageOrder) {
    zumiLogResetForTesting();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    zumiLog("a line the crash handler packs", 0);
    size_t size = 0;
    const uint8_t* packed = zumiLogCompressRing(kZumiCompressedLogCapacity, &size);
    std::vector<uint8_t> back;
    ASSERT_TRUE(LzhufDecoder(std::vector<uint8_t>(packed, packed + size)).Decode(&back));
    ASSERT_EQ(back.size(), kZumiLogRingSize);
    EXPECT_EQ(0, std::memcmp(back.data(), zumiLogRingData(), kZumiLogRingSize));
    zumiLogResetForTesting();
}
