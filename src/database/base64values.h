#pragma once

#include <array>

// The value of each character of the standard Base64 alphabet, -1 for any other byte ("="
// included): for the readers that decode the index's stored texts straight from their bytes.
inline constexpr std::array<signed char, 256> Base64Values = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}();
