/*
 * Draws 2000 strings of 32 characters from the generator and checks their length, alphabet, spread
 * and uniqueness, then checks that a requested length of zero gives an empty string.
 */
#include "orderserver/RandomAlphanumericString.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace random_alphanumeric_string_test {

using kalvren::orderservice::generate_random_alphanumeric_string;

TEST(RandomAlphanumericStringTest, YieldsTheLengthFromTheAlphabetAndSpreadsOverIt)
{
    std::set<std::string> ids;
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = generate_random_alphanumeric_string(32);
        ASSERT_EQ(id.size(), 32U);
        for (const char character : id) {
            // std::isalnum is defined only for EOF and values that fit an unsigned char, so a char
            // that may be negative has to be cast first.
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(character))) << id;
            seen.insert(character);
        }
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2000U);
    // 64,000 draws reach every one of the 62 characters, the last one included.
    EXPECT_EQ(seen.size(), 62U);
    EXPECT_TRUE(seen.count('z'));
    EXPECT_TRUE(generate_random_alphanumeric_string(0).empty());
}

} // namespace random_alphanumeric_string_test
