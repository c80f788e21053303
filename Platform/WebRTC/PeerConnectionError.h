/*
 * Carries a call's outcome as a return value: an error type with a message, or a result that an
 * error can replace, success being judged by the error type alone.
 */
#pragma once
// Errors of the peer connection and its RTP objects.
#include <string>
#include <utility>

namespace zrtc {

enum class RTCErrorType { NONE, UNSUPPORTED_OPERATION, UNSUPPORTED_PARAMETER, INVALID_PARAMETER, INVALID_RANGE,
                          SYNTAX_ERROR, INVALID_STATE, INVALID_MODIFICATION, NETWORK_ERROR, RESOURCE_EXHAUSTED,
                          INTERNAL_ERROR, OPERATION_ERROR_WITH_DATA };

class RTCError {
public:
    RTCError() = default;
    RTCError(RTCErrorType type, std::string message = {}) : type_(type), message_(std::move(message)) {}
    static RTCError OK() { return RTCError(); }
    RTCErrorType type() const { return type_; }
    // Points into this object's own string, so copy the text if it must outlive the error.
    const char* message() const { return message_.c_str(); }
    bool ok() const { return type_ == RTCErrorType::NONE; }

private:
    RTCErrorType type_ = RTCErrorType::NONE;
    std::string message_;
};

template <class T>
class RTCErrorOr {
public:
    // Implicit, so a function can simply return an RTCError; one of type NONE would read as ok()
    // with a default value.
    RTCErrorOr(RTCError error) : error_(std::move(error)) {}
    RTCErrorOr(T value) : value_(std::move(value)) {}
    bool ok() const { return error_.ok(); }
    const RTCError& error() const { return error_; }
    T& value() { return value_; }
    // ok() stays true after the move, so take the value once.
    T MoveValue() { return std::move(value_); }

private:
    RTCError error_;
    // Value-initialised for the error case, so T needs a default constructor.
    T value_{};
};

}  // namespace zrtc
