// Text form of small vectors in log lines and messages: "[a, b, c]" with the components written
// at the given precision and floating-point notation (std::defaultfloat or std::fixed); integer
// and byte components are written as whole numbers. Accepts Eigen vectors (fixed or dynamic
// size) and the volume library's small vectors.
#pragma once

#include <concepts>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <type_traits>

namespace Voxelization {

using FloatNotation = std::ios_base& (*)(std::ios_base&);

namespace detail {

template <typename Vector>
std::size_t componentCount(const Vector& vector) {
    if constexpr (requires { vector.size(); }) {
        return static_cast<std::size_t>(vector.size());
    } else {
        return static_cast<std::size_t>(Vector::size);
    }
}

template <typename T>
void writeComponent(std::ostringstream& text, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        text << (value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        text << static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<T>) {
        text << static_cast<std::uint64_t>(value);
    } else {
        text << value;
    }
}

}  // namespace detail

template <typename Vector>
std::string FormatVector(const Vector& vector, int precision,
                         FloatNotation notation = std::defaultfloat) {
    std::ostringstream text;
    text.precision(precision);
    notation(text);
    text << "[";
    const std::size_t count = detail::componentCount(vector);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text << ", ";
        detail::writeComponent(text, vector[static_cast<int>(i)]);
    }
    text << "]";
    return text.str();
}

}  // namespace Voxelization
