/*
 * Converts between byte buffers and spaced hex text, loads fixture files, and gathers log output
 * for later searching. The ToHex overloads all end in the pointer-and-count one, so every caller
 * gets the same form: uppercase digits, one space between bytes, none at the ends.
 */
#pragma once
// Helpers shared by the pack and envelope suites: hex bytes, fixture files, log capture.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"

namespace codec_test {

// Splits on whitespace, so empty text gives no bytes. A token that does not start as a hex number
// makes std::stoul throw, and a value above FF keeps its low eight bits.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) bytes.push_back(uint8_t(std::stoul(token, nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const uint8_t* bytes, size_t count) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }
inline std::string ToHex(const std::string& bytes) {
    // Viewing the characters as unsigned keeps bytes from 80 up non-negative, which the shift and
    // digit lookup rely on.
    return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Negative fixtures live beside the sources, shared with the fuzz corpora.
inline std::filesystem::path DataDir() {
    return ZUMI_TEST_DATA_DIR;
}

inline std::vector<uint8_t> Fixture(const std::string& relative) {
    std::ifstream in(DataDir() / relative, std::ios::binary);
    // A missing file records a failure but does not stop the caller, which then gets an empty
    // vector.
    EXPECT_TRUE(in.good()) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects log lines while alive; assertions only log.
class LogCapture {
public:
    LogCapture() {
        ZumiSetAssertMode(0);
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            text_ += line;
            // Ends each line, so a fragment without a newline cannot match across two of them.
            text_ += '\n';
        });
    }
    // The hook holds a raw this pointer, so it is removed before the mutex and text are destroyed.
    ~LogCapture() { zumiLogSetHook(nullptr); }
    bool Has(const std::string& fragment) {
        std::lock_guard<std::mutex> g(lock_);
        return text_.find(fragment) != std::string::npos;
    }
    std::string Text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::string text_;
};

}  // namespace codec_test
