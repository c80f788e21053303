#pragma once
// Narrowing conversions that throw std::overflow_error instead of losing a value.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Tools/Text/ZumiFormat.h"

namespace zumi_numeric_cast_detail {

// The type's name as run-time type information spells it once demangled ("unsigned short").
std::string DemangledName(const std::type_info& type);

template <class V>
auto Printable(V value) {
    // Character-sized integers print as numbers, not as characters.
    if constexpr (std::is_integral_v<V>) return +value;
    else return value;
}

// 2^digits of an integer type, exactly, in the floating type F.
template <class I, class F>
F PowerOfTwoBound() {
    return std::ldexp(F(1), std::numeric_limits<I>::digits);
}

// True when a floating value lies inside the range of the integer type I, so converting it
// to I is defined behaviour.
template <class I, class F>
bool InIntegerRange(F value) {
    if (!std::isfinite(value)) return false;
    const F upper = PowerOfTwoBound<I, F>();
    const F lower = std::is_signed_v<I> ? -upper : F(0);
    return value >= lower && value < upper;
}

template <class T, class S>
bool FitsExactly(S value) {
    if constexpr (std::is_integral_v<T> && std::is_integral_v<S>) {
        return std::in_range<T>(value);
    } else if constexpr (std::is_integral_v<T>) {  // floating source
        if (!InIntegerRange<T>(value)) return false;
        return static_cast<S>(static_cast<T>(value)) == value;
    } else if constexpr (std::is_integral_v<S>) {  // integer into floating
        const T converted = static_cast<T>(value);
        if (!InIntegerRange<S>(converted)) return false;
        return static_cast<S>(converted) == value;
    } else {  // floating into floating
        if (std::isnan(value)) return false;
        if (std::isfinite(value) && std::fabs(static_cast<long double>(value)) >
                                        static_cast<long double>(std::numeric_limits<T>::max()))
            return false;
        return static_cast<S>(static_cast<T>(value)) == value;
    }
}

}  // namespace zumi_numeric_cast_detail

// Converts value to T, or throws std::overflow_error when the conversion back does not give
// value (a negative value into an unsigned type, a value beyond T's range, a fraction into
// an integer type, an integer that T = float cannot hold exactly).
template <class T, class S>
T checked_numeric_cast(S value) {
    static_assert(std::is_arithmetic_v<T> && std::is_arithmetic_v<S>, "numbers only");
    namespace d = zumi_numeric_cast_detail;
    if (!d::FitsExactly<T>(value)) {
        const char* format = std::is_floating_point_v<T>
            ? "The value %1% cannot fit into type %2% without losing integer significance."
            : "The value %1% cannot fit into type %2%.";
        throw std::overflow_error((ZumiFormat(format) % d::Printable(value) % d::DemangledName(typeid(T))).str());
    }
    return static_cast<T>(value);
}
