/*
 * Exercises Result and Status through small functions that fail on non-digits, and checks that the
 * TARNIK_TRY macros stop at the first failure and pass its text on unchanged. Helpers return
 * values or errors, the macros chain them, and the tests compare the final outcome. Coroutine
 * versions use the TARNIK_CO_ macros and are run to completion on a local io_context.
 */
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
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

// Logs the call before testing the character, so steps shows which checks ran even when one fails.
Status check_digit(char c, std::vector<std::string>& steps) {
    steps.push_back(std::string("check ") + c);
    if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
    return {};
}

// Two checks in a row: the second runs only when the first passed.
Result<std::string> checked_pair(char a, char b, std::vector<std::string>& steps) {
    TARNIK_TRY(check_digit(a, steps));
    TARNIK_TRY(check_digit(b, steps));
    return std::string{a, b};
}

TEST(Result, TryGoesOnAfterSuccessAndHandsOnTheSameErrorText) {
    std::vector<std::string> steps;
    EXPECT_EQ(checked_pair('1', '2', steps).value(), "12");
    EXPECT_EQ(steps, (std::vector<std::string>{"check 1", "check 2"}));

    steps.clear();
    auto first_bad = checked_pair('x', '2', steps);
    ASSERT_FALSE(first_bad);
    EXPECT_EQ(first_bad.error(), "not a digit: x");
    // There is no "check 2" entry, because the failure returned before the second call.
    EXPECT_EQ(steps, (std::vector<std::string>{"check x"}));

    steps.clear();
    auto second_bad = checked_pair('1', 'y', steps);
    ASSERT_FALSE(second_bad);
    EXPECT_EQ(second_bad.error(), "not a digit: y");
}

// A Result whose value is not needed: the failure goes on into a Status.
Status digit_only(char c) {
    TARNIK_TRY(parse_digit(c));
    return {};
}

TEST(Result, TryAcceptsAResultWithAValueInAStatusFunction) {
    EXPECT_TRUE(digit_only('3'));
    auto bad = digit_only('-');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: -");
}

Result<int> sum_of_digits(char a, char b, int& evaluations) {
    // The outer parentheses keep the comma inside one macro argument. The counter would go past
    // one if the macro used its expression more than once.
    TARNIK_TRY_ASSIGN(const int first, (++evaluations, parse_digit(a)));
    // Lets the macro assign to a variable that already exists, where the use above declares one.
    int second = -1;
    TARNIK_TRY_ASSIGN(second, parse_digit(b));
    return first + second;
}

TEST(Result, TryAssignPassesTheValueOnOrReturnsTheError) {
    int evaluations = 0;
    EXPECT_EQ(sum_of_digits('4', '5', evaluations).value(), 9);
    EXPECT_EQ(evaluations, 1) << "the expression is evaluated once";

    auto bad_first = sum_of_digits('a', '5', evaluations);
    ASSERT_FALSE(bad_first);
    EXPECT_EQ(bad_first.error(), "not a digit: a");
    auto bad_second = sum_of_digits('4', 'b', evaluations);
    ASSERT_FALSE(bad_second);
    EXPECT_EQ(bad_second.error(), "not a digit: b");
}

Result<std::unique_ptr<std::string>> boxed(const std::string& text) {
    if (text.empty()) return fail(std::string("empty"));
    return std::make_unique<std::string>(text);
}

Result<std::size_t> boxed_length(const std::string& text) {
    TARNIK_TRY_ASSIGN(auto box, boxed(text));  // a move-only value is moved out
    return box->size();
}

TEST(Result, TryAssignMovesAMoveOnlyValueOut) {
    EXPECT_EQ(boxed_length("four").value(), 4u);
    EXPECT_EQ(boxed_length("").error(), "empty");
}

boost::asio::awaitable<Result<int>> async_digit(char c) { co_return parse_digit(c); }

boost::asio::awaitable<Status> async_check(char c) {
    std::vector<std::string> steps;
    co_return check_digit(c, steps);
}

// Awaits the gate first, so a bad gate hides any fault in a or b. A coroutine can't use a plain
// return, so it needs the TARNIK_CO_ forms.
boost::asio::awaitable<Result<int>> async_sum(char a, char b, char gate) {
    auto checked = co_await async_check(gate);
    TARNIK_CO_TRY(checked);
    auto first = co_await async_digit(a);
    // Takes a named result here and a moved one below, so both kinds of argument are covered.
    TARNIK_CO_TRY_ASSIGN(int x, first);
    auto second = co_await async_digit(b);
    TARNIK_CO_TRY_ASSIGN(int y, std::move(second));
    co_return x + y;
}

Result<int> run_on_io_context(boost::asio::awaitable<Result<int>> task) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // The coroutine runs only inside run(), which returns when no work is left. Calling get()
    // first would block this thread for good.
    io.run();
    return done.get();
}

TEST(Result, CoroutineFormsHandOnTheAwaitedResult) {
    EXPECT_EQ(run_on_io_context(async_sum('2', '3', '0')).value(), 5);

    auto gate_closed = run_on_io_context(async_sum('2', '3', 'g'));
    ASSERT_FALSE(gate_closed);
    EXPECT_EQ(gate_closed.error(), "not a digit: g");
    auto bad_first = run_on_io_context(async_sum('p', '3', '0'));
    ASSERT_FALSE(bad_first);
    EXPECT_EQ(bad_first.error(), "not a digit: p");
    // The gate and the first digit pass, so this error comes from the last step.
    auto bad_second = run_on_io_context(async_sum('2', 'q', '0'));
    ASSERT_FALSE(bad_second);
    EXPECT_EQ(bad_second.error(), "not a digit: q");
}

}  // namespace
}  // namespace tarnik
