/*
 * Checks that SettingCodec decodes JSON numbers into int64_t, uint64_t, int32_t and uint8_t only
 * when the value is whole and fits the target type exactly, and yields no value otherwise. Each
 * case's text is decoded into all four types and compared with four expected results.
 */
#include "diagnostics/SettingJson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

template <typename T>
std::optional<T> decodeText(const char* text)
{
    // Parsing comes first, so text that is not JSON gives std::nullopt just like a value the codec
    // refuses.
    const std::optional<QJsonValue> json = decodeSettingJson(QByteArray(text));
    if (!json)
        return std::nullopt;
    return SettingCodec<T>::decode(*json);
}

TEST(SettingCodecTest, WholeNumbersDecodeOnlyInsideTheirTypesRange)
{
    using I64 = std::numeric_limits<int64_t>;
    struct Case {
        const char* text;
        std::optional<int64_t> asInt64;
        std::optional<uint64_t> asUInt64;
        std::optional<int32_t> asInt32;
        std::optional<uint8_t> asUInt8;
    };
    // Exponent form counts when the value is whole (1e3 gives 1000), and fractions never do.
    // 9007199254740993 is 2^53 + 1, which no double holds, so its exact expected result shows the
    // integer is not carried through a double. -9223372036854777856 is -2^63 - 2048 and
    // 18446744073709549568 is 2^64 - 2048: the nearest doubles just outside the signed range and
    // just inside the unsigned one.
    const Case cases[] = {
        {"0", 0, 0u, 0, 0},
        {"255", 255, 255u, 255, 255},
        {"256", 256, 256u, 256, std::nullopt},
        {"-1", -1, std::nullopt, -1, std::nullopt},
        {"1e3", 1000, 1000u, 1000, std::nullopt},
        {"2.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647u, 2147483647, std::nullopt},
        {"2147483648", 2147483648LL, 2147483648u, std::nullopt, std::nullopt},
        {"-2147483648", -2147483648LL, std::nullopt, std::numeric_limits<int32_t>::min(), std::nullopt},
        {"-2147483649", -2147483649LL, std::nullopt, std::nullopt, std::nullopt},
        {"9007199254740993", 9007199254740993LL, 9007199254740993u, std::nullopt, std::nullopt},
        {"9223372036854775807", I64::max(), static_cast<uint64_t>(I64::max()), std::nullopt, std::nullopt},
        // 2^63 is one past the largest 64-bit signed value.
        {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt, std::nullopt},
        {"-9223372036854775808", I64::min(), std::nullopt, std::nullopt, std::nullopt},
        {"-9223372036854777856", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"18446744073709549568", std::nullopt, 18446744073709549568u, std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"-1e300", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"\"5\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeText<int64_t>(c.text), c.asInt64) << c.text;
        EXPECT_EQ(decodeText<uint64_t>(c.text), c.asUInt64) << c.text;
        EXPECT_EQ(decodeText<int32_t>(c.text), c.asInt32) << c.text;
        EXPECT_EQ(decodeText<uint8_t>(c.text), c.asUInt8) << c.text;
    }
}

} // namespace
