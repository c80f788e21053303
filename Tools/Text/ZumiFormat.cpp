#include "Tools/Text/ZumiFormat.h"

namespace {
constexpr unsigned char kNoThrow = boost::io::no_error_bits;
}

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
