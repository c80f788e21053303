#pragma once
// Positional message builder ("%1%") behind nearly every log line; never throws on
// a malformed format or a wrong number of arguments.
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>
#include <string>

class ZumiFormat : public boost::format {
public:
    explicit ZumiFormat(const char* format);
    explicit ZumiFormat(const std::string& format);
    ZumiFormat(const char* format, const boost::system::error_code& errorCode);

    template <class T>
    ZumiFormat& operator%(const T& value) {
        boost::format::operator%(value);
        return *this;
    }

    std::string str() const;

private:
    boost::system::error_code errorCode_;
    bool hasErrorCode_ = false;
};
