#include <gtest/gtest.h>

#include "common/result.h"

namespace tarnik {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
    return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
    EXPECT_EQ(parse_digit('7').value(), 7);
    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: x");
}

}  // namespace
}  // namespace tarnik
