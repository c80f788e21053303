#include "Tools/Text/ZumiFormat.h"

#include <locale>

namespace {
constexpr unsigned char kNoThrow = boost::io::no_error_bits;

// libstdc++ fills the narrow cache of ctype<char> lazily, a byte at its first use, so
// formatters parsing on several threads would write it concurrently. Fill it before any
// thread exists.
const bool g_narrowCacheFilled = [] {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
    return true;
}();
}  // namespace

ZumiFormat::ZumiFormat(const char* format) : boost::format() {
    exceptions(kNoThrow);
    parse(format ? format : "");
}

ZumiFormat::ZumiFormat(const std::string& format) : boost::format() {
    exceptions(kNoThrow);
    parse(format);
}

ZumiFormat::ZumiFormat(const char* format, const boost::system::error_code& errorCode)
    : boost::format(), errorCode_(errorCode), hasErrorCode_(true) {
    exceptions(kNoThrow);
    parse(format ? format : "");
}

std::string ZumiFormat::str() const {
    std::string text = boost::format::str();
    if (hasErrorCode_) {
        if (errorCode_) {
            boost::format err("\nError 0x%1x: %2s");
            err.exceptions(kNoThrow);
            err % errorCode_.value() % errorCode_.message();
            text += err.str();
        } else {
            text += "\nError code is zero, but error expected.";
        }
    }
    return text;
}
