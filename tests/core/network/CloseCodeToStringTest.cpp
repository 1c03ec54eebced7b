/*
 * Checks the text CloseCodeToString gives for WebSocket close codes, by running one table of
 * numbers and expected names through it.
 */
#include "network/CloseCodeToString.h"

#include <gtest/gtest.h>

#include <utility>

namespace close_code_to_string_test {

TEST(CloseCodeToStringTest, NamesTheKnownCodes)
{
    // 1012 to 1014 sit between named codes and 999 just below the first, so both a gap and an
    // outside value must give UnknownCode.
    const std::pair<int, const char*> cases[] = {
        { 1000, "CloseCodeNormal" },
        { 1001, "CloseCodeGoingAway" },
        { 1002, "CloseCodeProtocolError" },
        { 1003, "CloseCodeDatatypeNotSupported" },
        { 1004, "CloseCodeReserved1004" },
        { 1005, "CloseCodeMissingStatusCode" },
        { 1006, "CloseCodeAbnormalDisconnection" },
        { 1007, "CloseCodeWrongDatatype" },
        { 1008, "CloseCodePolicyViolated" },
        { 1009, "CloseCodeTooMuchData" },
        { 1010, "CloseCodeMissingExtension" },
        { 1011, "CloseCodeBadOperation" },
        { 1012, "UnknownCode" },
        { 1013, "UnknownCode" },
        { 1014, "UnknownCode" },
        { 1015, "CloseCodeTlsHandshakeFailed" },
        { 999, "UnknownCode" },
    };
    for (const auto& [code, name] : cases) {
        // The cast lets numbers without an enumerator, such as 1013, reach the function. The code
        // is printed on failure because four rows share the name UnknownCode.
        EXPECT_EQ(kalvren::core::CloseCodeToString(static_cast<QWebSocketProtocol::CloseCode>(code)), name)
            << code;
    }
}

} // namespace close_code_to_string_test
