#include "qr/QrEncode.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace qr_fuzz_test {

// A bounded run over random texts and arguments, in range and out of it. Under the sanitizer
// build any read or write outside the encoder's tables fails the run; here every result must
// also be a well-formed symbol or a refusal.
TEST(QrFuzzTest, RandomInputsGiveSymbolsOrRefusals)
{
    std::mt19937 random(20261212);
    const std::string alphabets[] = {
        "0123456789",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:",
        "abcdefghijklmnopqrstuvwxyz",
        "a1A ",
        std::string("\x88\x9f\xe0\x40\x81\x3f\xeb\xbf\x9f\xfc\x00\xff", 12),
    };
    auto encoder = std::make_unique<CQR_Encode>();
    int encoded = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string& alphabet = alphabets[random() % std::size(alphabets)];
        const std::size_t length = round % 20 == 0 ? random() % 3500 : random() % 120;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            // Mostly runs of one class, sometimes any byte at all.
            text += random() % 8 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        const int level = static_cast<int>(random() % 6) - 1;
        const int version = static_cast<int>(random() % 43) - 1;
        const int mask = static_cast<int>(random() % 11) - 2;
        const bool autoExtent = random() % 2 == 0;
        const int passedLength = random() % 5 == 0 ? 0 : static_cast<int>(text.size());

        if (!encoder->EncodeData(level, version, autoExtent, mask, text.c_str(), passedLength)) {
            EXPECT_EQ(encoder->GetSymbolSize(), 0);
            continue;
        }
        ++encoded;
        EXPECT_GE(level, 0);
        EXPECT_LE(level, 3);
        EXPECT_GE(encoder->GetVersion(), version == 0 ? 1 : version);
        EXPECT_LE(encoder->GetVersion(), CQR_Encode::kMaxVersion);
        if (!autoExtent && version > 0) {
            EXPECT_EQ(encoder->GetVersion(), version);
        }
        EXPECT_EQ(encoder->GetSymbolSize(), 17 + 4 * encoder->GetVersion());
        if (mask != -1) {
            EXPECT_EQ(encoder->GetMaskNumber(), mask);
        }
        EXPECT_GE(encoder->GetMaskNumber(), 0);
        EXPECT_LE(encoder->GetMaskNumber(), 7);
        EXPECT_TRUE(encoder->IsDark(8, encoder->GetSymbolSize() - 8));
    }
    EXPECT_GT(encoded, 50) << "the run must also reach the encoding itself";
}

} // namespace qr_fuzz_test
