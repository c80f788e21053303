#include "Tools/Debug/zumiLogCompress.h"

#include <cstring>

#include "Tools/Debug/zumiLog.h"

namespace {
constexpr int kLzWindow = 4096;       // window
constexpr int kLzLookahead = 60;         // longest match
constexpr int kLzThreshold = 2;  // matches this short are sent as literals
constexpr int kLzNil = kLzWindow;
constexpr int kLzSymbols = 256 - kLzThreshold + kLzLookahead;  // 314 symbols
constexpr int kLzNodes = kLzSymbols * 2 - 1;             // 627 nodes
constexpr int kLzRoot = kLzNodes - 1;                     // root
constexpr unsigned kLzMaxFreq = 0x8000;

// Code lengths of the upper six bits of a match position (0..63).
constexpr uint8_t kLzPosLength[64] = {3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                    6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                    7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

struct LzPosCodes {
    uint8_t code[64];
    constexpr LzPosCodes() : code() {
        unsigned next = 0;
        for (int u = 0; u < 64; ++u) {
            code[u] = static_cast<uint8_t>(next);
            next += 1u << (8 - kLzPosLength[u]);
        }
    }
};
constexpr LzPosCodes kLzPosCodes;
static_assert(kLzPosCodes.code[1] == 0x20 && kLzPosCodes.code[4] == 0x50 && kLzPosCodes.code[5] == 0x58 && kLzPosCodes.code[63] == 0xFF);

struct Lzhuf {
    uint8_t text[kLzWindow + kLzLookahead - 1];
    int16_t lson[kLzWindow + 1], rson[kLzWindow + 257], dad[kLzWindow + 1];
    int matchPosition, matchLength;
    uint16_t freq[kLzNodes + 1];
    int16_t prnt[kLzNodes + kLzSymbols];
    int16_t son[kLzNodes];
    unsigned putbuf;
    unsigned putlen;
    const uint8_t* in;
    size_t inLength, inPos;
    uint8_t* out;
    size_t outCapacity, outPos;
    bool overflow;

    int Get() { return inPos < inLength ? in[inPos++] : -1; }
    bool Put(unsigned byte) {
        if (outPos >= outCapacity) {
            overflow = true;
            return false;
        }
        out[outPos++] = static_cast<uint8_t>(byte);
        return true;
    }

    void InitTree() {
        for (int i = kLzWindow + 1; i <= kLzWindow + 256; ++i) rson[i] = kLzNil;
        for (int i = 0; i < kLzWindow; ++i) dad[i] = kLzNil;
    }

    void InsertNode(int r) {
        int cmp = 1;
        const uint8_t* key = &text[r];
        int p = kLzWindow + 1 + key[0];
        rson[r] = lson[r] = kLzNil;
        matchLength = 0;
        for (;;) {
            if (cmp >= 0) {
                if (rson[p] != kLzNil) {
                    p = rson[p];
                } else {
                    rson[p] = static_cast<int16_t>(r);
                    dad[r] = static_cast<int16_t>(p);
                    return;
                }
            } else {
                if (lson[p] != kLzNil) {
                    p = lson[p];
                } else {
                    lson[p] = static_cast<int16_t>(r);
                    dad[r] = static_cast<int16_t>(p);
                    return;
                }
            }
            int i = 1;
            for (; i < kLzLookahead; ++i)
                if ((cmp = key[i] - text[p + i]) != 0) break;
            if (i > kLzThreshold) {
                if (i > matchLength) {
                    matchPosition = ((r - p) & (kLzWindow - 1)) - 1;
                    if ((matchLength = i) >= kLzLookahead) break;
                }
                if (i == matchLength) {
                    const int c = ((r - p) & (kLzWindow - 1)) - 1;
                    if (c < matchPosition) matchPosition = c;
                }
            }
        }
        // A full-length match: r takes p's place in the tree.
        dad[r] = dad[p];
        lson[r] = lson[p];
        rson[r] = rson[p];
        dad[lson[p]] = static_cast<int16_t>(r);
        dad[rson[p]] = static_cast<int16_t>(r);
        if (rson[dad[p]] == p)
            rson[dad[p]] = static_cast<int16_t>(r);
        else
            lson[dad[p]] = static_cast<int16_t>(r);
        dad[p] = kLzNil;
    }

    void DeleteNode(int p) {
        if (dad[p] == kLzNil) return;
        int q;
        if (rson[p] == kLzNil) {
            q = lson[p];
        } else if (lson[p] == kLzNil) {
            q = rson[p];
        } else {
            q = lson[p];
            if (rson[q] != kLzNil) {
                do q = rson[q];
                while (rson[q] != kLzNil);
                rson[dad[q]] = lson[q];
                dad[lson[q]] = dad[q];
                lson[q] = lson[p];
                dad[lson[p]] = static_cast<int16_t>(q);
            }
            rson[q] = rson[p];
            dad[rson[p]] = static_cast<int16_t>(q);
        }
        dad[q] = dad[p];
        if (rson[dad[p]] == p)
            rson[dad[p]] = static_cast<int16_t>(q);
        else
            lson[dad[p]] = static_cast<int16_t>(q);
        dad[p] = kLzNil;
    }

    void StartHuff() {
        for (int i = 0; i < kLzSymbols; ++i) {
            freq[i] = 1;
            son[i] = static_cast<int16_t>(i + kLzNodes);
            prnt[i + kLzNodes] = static_cast<int16_t>(i);
        }
        for (int i = 0, j = kLzSymbols; j <= kLzRoot; i += 2, ++j) {
            freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
            son[j] = static_cast<int16_t>(i);
            prnt[i] = prnt[i + 1] = static_cast<int16_t>(j);
        }
        freq[kLzNodes] = 0xFFFF;
        prnt[kLzRoot] = 0;
    }

    // Halves the frequencies and rebuilds the tree in ascending order.
    void Reconstruct() {
        int j = 0;
        for (int i = 0; i < kLzNodes; ++i) {
            if (son[i] >= kLzNodes) {
                freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
                son[j] = son[i];
                ++j;
            }
        }
        for (int i = 0, jj = kLzSymbols; jj < kLzNodes; i += 2, ++jj) {
            const unsigned f = freq[i] + freq[i + 1];
            freq[jj] = static_cast<uint16_t>(f);
            int k = jj - 1;
            while (f < freq[k]) --k;
            ++k;
            const size_t moved = static_cast<size_t>(jj - k);
            std::memmove(&freq[k + 1], &freq[k], moved * sizeof freq[0]);
            freq[k] = static_cast<uint16_t>(f);
            std::memmove(&son[k + 1], &son[k], moved * sizeof son[0]);
            son[k] = static_cast<int16_t>(i);
        }
        for (int i = 0; i < kLzNodes; ++i) {
            const int k = son[i];
            if (k >= kLzNodes)
                prnt[k] = static_cast<int16_t>(i);
            else
                prnt[k] = prnt[k + 1] = static_cast<int16_t>(i);
        }
    }

    void Update(int c) {
        if (freq[kLzRoot] == kLzMaxFreq) Reconstruct();
        c = prnt[c + kLzNodes];
        do {
            const unsigned k = ++freq[c];
            int l = c + 1;
            if (k > freq[l]) {
                while (k > freq[++l]) {
                }
                --l;
                freq[c] = freq[l];
                freq[l] = static_cast<uint16_t>(k);
                const int i = son[c];
                prnt[i] = static_cast<int16_t>(l);
                if (i < kLzNodes) prnt[i + 1] = static_cast<int16_t>(l);
                const int j = son[l];
                son[l] = static_cast<int16_t>(i);
                prnt[j] = static_cast<int16_t>(c);
                if (j < kLzNodes) prnt[j + 1] = static_cast<int16_t>(c);
                son[c] = static_cast<int16_t>(j);
                c = l;
            }
        } while ((c = prnt[c]) != 0);
    }

    // Appends the `length` leading bits of the 16-bit left-aligned `code`.
    void PutCode(unsigned length, unsigned code) {
        if (overflow) return;  // the stream is cut short already
        putbuf = (putbuf | (code >> putlen)) & 0xFFFF;
        if ((putlen += length) >= 8) {
            if (!Put(putbuf >> 8)) return;
            if ((putlen -= 8) >= 8) {
                if (!Put(putbuf & 0xFF)) return;
                putlen -= 8;
                putbuf = (code << (length - putlen)) & 0xFFFF;
            } else {
                putbuf = (putbuf << 8) & 0xFFFF;
            }
        }
    }

    void EncodeChar(unsigned c) {
        unsigned code = 0;
        unsigned length = 0;
        int k = prnt[c + kLzNodes];
        do {
            code >>= 1;
            if (k & 1) code += 0x8000;
            ++length;
        } while ((k = prnt[k]) != kLzRoot);
        PutCode(length, code);
        Update(static_cast<int>(c));
    }

    void EncodePosition(unsigned c) {
        const unsigned upper = c >> 6;
        PutCode(kLzPosLength[upper], static_cast<unsigned>(kLzPosCodes.code[upper]) << 8);
        PutCode(6, (c & 0x3F) << 10);
    }

    void Encode() {
        for (int shift = 0; shift < 32; shift += 8) Put(static_cast<unsigned>((inLength >> shift) & 0xFF));
        if (inLength == 0) return;
        StartHuff();
        InitTree();
        int s = 0;
        int r = kLzWindow - kLzLookahead;
        std::memset(text, ' ', static_cast<size_t>(r));
        int len = 0;
        for (int c; len < kLzLookahead && (c = Get()) >= 0; ++len) text[r + len] = static_cast<uint8_t>(c);
        for (int i = 1; i <= kLzLookahead; ++i) InsertNode(r - i);
        InsertNode(r);
        do {
            if (matchLength > len) matchLength = len;
            if (matchLength <= kLzThreshold) {
                matchLength = 1;
                EncodeChar(text[r]);
            } else {
                EncodeChar(static_cast<unsigned>(255 - kLzThreshold + matchLength));
                EncodePosition(static_cast<unsigned>(matchPosition));
            }
            const int last = matchLength;
            int i = 0;
            for (int c; i < last && (c = Get()) >= 0; ++i) {
                DeleteNode(s);
                text[s] = static_cast<uint8_t>(c);
                if (s < kLzLookahead - 1) text[s + kLzWindow] = static_cast<uint8_t>(c);
                s = (s + 1) & (kLzWindow - 1);
                r = (r + 1) & (kLzWindow - 1);
                InsertNode(r);
            }
            while (i++ < last) {
                DeleteNode(s);
                s = (s + 1) & (kLzWindow - 1);
                r = (r + 1) & (kLzWindow - 1);
                if (--len) InsertNode(r);
            }
        } while (len > 0 && !overflow);
        if (putlen && !overflow) Put(putbuf >> 8);
    }
};

Lzhuf g_lzhufScratch;
uint8_t g_compressedLog[kZumiCompressedLogCapacity];
}  // namespace

bool zumiLzhufCompress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity, size_t* written) {
    Lzhuf& z = g_lzhufScratch;
    z.matchPosition = z.matchLength = 0;
    z.putbuf = z.putlen = 0;
    z.in = input;
    z.inLength = length;
    z.inPos = 0;
    z.out = output;
    z.outCapacity = capacity;
    z.outPos = 0;
    z.overflow = false;
    z.Encode();
    if (written) *written = z.outPos;
    return !z.overflow;
}

const uint8_t* zumiLogCompressRing(size_t capacity, size_t* size) {
    if (capacity > sizeof g_compressedLog) capacity = sizeof g_compressedLog;
    zumiLzhufCompress(reinterpret_cast<const uint8_t*>(zumiLogRingData()), kZumiLogRingSize, g_compressedLog, capacity,
                      size);
    return g_compressedLog;
}
