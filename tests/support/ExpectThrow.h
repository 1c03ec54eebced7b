#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kalvren::test {

// Expects `call` to throw exactly `Exception` with the text `text`.
template <typename Exception> void ExpectThrowWithText(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
    }
}

} // namespace kalvren::test
