#include "widgetutils/DecimalPlaces.h"

#include <gtest/gtest.h>

namespace decimal_places_test {

using kalvren::utils::AllPlaces;
using kalvren::utils::Cents;

// Every place is kept, the last one rounded; a value that rounds to zero has no sign.
TEST(DecimalPlacesTest, EveryPlaceIsShownAndTheLastRounded)
{
    const struct {
        const char* value;
        int digits;
        const char* text;
    } cases[] = {
        { "0.6", 2, "0.60" },
        { "0.42", 2, "0.42" },
        { "1", 2, "1.00" },
        { "0", 2, "0.00" },
        { "0.004", 2, "0.00" },
        { "0.006", 2, "0.01" },
        { "65432.109", 2, "65432.11" },
        { "-0.001", 2, "0.00" },
        { "-1.5", 2, "-1.50" },
        { "0.00000546", 8, "0.00000546" },
        { "2", 8, "2.00000000" },
        { "123456789012345678901234567890.5", 2, "123456789012345678901234567890.50" },
        { "2.4", 0, "2" },
        { "2.6", -1, "3" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AllPlaces(float100_t(c.value), c.digits).toStdString(), c.text) << c.value << " " << c.digits;
        if (c.digits == 2) {
            EXPECT_EQ(Cents(float100_t(c.value)).toStdString(), c.text) << c.value;
        }
    }
}

} // namespace decimal_places_test
