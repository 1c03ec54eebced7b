/*
 * Runs CQR_Encode on chosen texts and compares codewords, capacities, segments and drawn modules
 * with expected values. A test usually gets its encoder from Encode, which calls EncodeData and
 * returns the object, so the getters read the result of that one call. Static lookups such as
 * FormatInformation and VersionInformation are checked against literals first, and the symbol
 * tests then use them to judge the modules. DataCodewords also serves to work out texts that just
 * fill a version. The tests share no encoder.
 */
#include "qr/QrEncode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qr_encode_test {

// The levels must stay consecutive and ordered from least to most error correction: loops run from
// L to H, and the codeword test compares each level with the one before it.
constexpr int L = 0;
constexpr int M = 1;
constexpr int Q = 2;
constexpr int H = 3;

// The encoder holds about 45 KB of fixed storage.
std::unique_ptr<CQR_Encode> Encode(const std::string& text, int level = M, int version = 0, bool autoExtent = true,
                                   int mask = -1, bool* ok = nullptr)
{
    // Without ok, a refused text fails the test here; with ok, the caller judges the result. The
    // encoder is returned in both cases, so after a refusal it holds no symbol. An empty text
    // passes length 0, which EncodeData takes as "read up to the zero byte".
    auto encoder = std::make_unique<CQR_Encode>();
    const bool encoded = encoder->EncodeData(level, version, autoExtent, mask, text.data(), static_cast<int>(text.size()));
    if (ok)
        *ok = encoded;
    else
        EXPECT_TRUE(encoded) << text.substr(0, 40);
    return encoder;
}

// Widened to int so that the bytes compare with the int lists and a mismatch prints as numbers,
// not characters.
std::vector<int> Bytes(const unsigned char* data, int count)
{
    return std::vector<int>(data, data + count);
}

// The worked example of ISO/IEC 18004 annex I: "01234567" at version 1-M.
TEST(QrEncodeTest, WorkedExampleGivesItsCodewords)
{
    const auto encoder = Encode("01234567", M, 1, false, -1);
    ASSERT_EQ(encoder->GetVersion(), 1);
    ASSERT_EQ(encoder->GetSegmentCount(), 1);
    EXPECT_EQ(encoder->GetSegmentMode(0), CQR_Encode::Numeral);
    // Mode 0001, the count 8 in ten bits, then 012 and 345 in ten bits each and 67 in seven make
    // 41 bits. The four-bit terminator and zero fill end the sixth byte, 0x80; 0xEC and 0x11 then
    // alternate up to 16 data codewords.
    const std::vector<int> data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                   0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
    const std::vector<int> errorCorrection = {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
    ASSERT_EQ(encoder->GetAllCodewordCount(), 26);
    const std::vector<int> all = Bytes(encoder->GetAllCodewords(), 26);
    EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 16), data);
    EXPECT_EQ(std::vector<int>(all.begin() + 16, all.end()), errorCorrection);
}

TEST(QrEncodeTest, FormatAndVersionInformation)
{
    const struct {
        int level;
        int mask;
        const char* bits;
    } formats[] = {
        {M, 0, "101010000010010"}, {L, 0, "111011111000100"}, {L, 3, "111100010011101"},
        {L, 7, "110100101110110"}, {M, 5, "100000011001110"}, {Q, 2, "011111100110001"},
        {Q, 6, "010111011011010"}, {H, 0, "001011010001001"}, {H, 7, "000100000111011"},
    };
    for (const auto& f : formats)
        EXPECT_EQ(CQR_Encode::FormatInformation(f.level, f.mask), std::stoi(f.bits, nullptr, 2)) << f.bits;

    // The version stands above twelve check bits: 0x07C94 >> 12 is 7 and 0x28C69 >> 12 is 40.
    EXPECT_EQ(CQR_Encode::VersionInformation(7), 0x07C94);
    EXPECT_EQ(CQR_Encode::VersionInformation(8), 0x085BC);
    EXPECT_EQ(CQR_Encode::VersionInformation(40), 0x28C69);
}

// Every version's codewords fill exactly the modules that its function patterns leave free.
TEST(QrEncodeTest, CodewordCountsMatchTheSymbolArea)
{
    for (int version = 1; version <= CQR_Encode::kMaxVersion; ++version) {
        // Version 1 has 208 free modules, so 26 codewords. Version 2 starts from 384 and loses 25
        // to its alignment pattern; 359 / 8 gives 44, and the division drops the 7 modules that
        // fill no codeword.
        int modules = (16 * version + 128) * version + 64;
        if (version >= 2) {
            const int alignments = version / 7 + 2;
            modules -= (25 * alignments - 10) * alignments - 55;
            // From version 7 on, two version information blocks of 18 modules each are taken off
            // as well.
            if (version >= 7)
                modules -= 36;
        }
        EXPECT_EQ(CQR_Encode::TotalCodewords(version), modules / 8) << "version " << version;
        for (int level = L; level <= H; ++level) {
            if (version > 1) {
                EXPECT_GT(CQR_Encode::DataCodewords(version, level), CQR_Encode::DataCodewords(version - 1, level));
            }
            if (level > L) {
                EXPECT_LT(CQR_Encode::DataCodewords(version, level), CQR_Encode::DataCodewords(version, level - 1));
            }
        }
    }
}

// The standard's capacity table at its corners, and the step to the next version.
TEST(QrEncodeTest, CapacitiesOfTheStandard)
{
    const struct {
        int level;
        int version;
        char fill;
        int capacity;
    } cases[] = {
        {L, 1, '1', 41}, {L, 1, 'A', 25}, {L, 1, 'a', 17}, {H, 1, '1', 17}, {M, 1, 'a', 14},
        {M, 9, 'a', 180}, {M, 10, 'a', 213}, {M, 27, 'a', 1125},
        {L, 40, '1', 7089}, {L, 40, 'A', 4296}, {L, 40, 'a', 2953}, {M, 40, 'a', 2331}, {H, 40, 'a', 1273},
    };
    // Each text is tried at its exact capacity and then one character longer, so a limit that is
    // off by one in either direction shows up.
    for (const auto& c : cases) {
        const auto fits = Encode(std::string(static_cast<std::size_t>(c.capacity), c.fill), c.level);
        EXPECT_EQ(fits->GetVersion(), c.version) << c.capacity << " x " << c.fill;
        bool ok = false;
        // Passing ok keeps the expected refusal at version 40 from failing inside Encode.
        const auto more = Encode(std::string(static_cast<std::size_t>(c.capacity) + 1, c.fill), c.level, 0, true, -1, &ok);
        if (c.version == CQR_Encode::kMaxVersion)
            EXPECT_FALSE(ok) << "nothing holds " << c.capacity + 1 << " x " << c.fill;
        else
            EXPECT_EQ(more->GetVersion(), c.version + 1) << c.capacity + 1 << " x " << c.fill;
    }
}

TEST(QrEncodeTest, ByteCapacityOfEveryVersionAtLevelM)
{
    for (int version = 1; version <= CQR_Encode::kMaxVersion; ++version) {
        const int countBits = version < 10 ? 8 : 16;
        // Four mode bits and the count field come off before rounding down to whole bytes. For 9-M
        // that is (182 * 8 - 4 - 8) / 8 = 180.
        const int capacity = (CQR_Encode::DataCodewords(version, M) * 8 - 4 - countBits) / 8;
        const auto fits = Encode(std::string(static_cast<std::size_t>(capacity), 'x'));
        EXPECT_EQ(fits->GetVersion(), version);
        EXPECT_EQ(fits->GetSymbolSize(), 17 + 4 * version);
    }
}

TEST(QrEncodeTest, SegmentsOfMixedTexts)
{
    using Mode = CQR_Encode::Mode;
    // The cases sit close to where a switch of mode starts to save bits. Five digits between bytes
    // cost 40 bits as bytes but 14 + 17 + 12 = 43 as a segment of their own, counting the header
    // of the byte segment after them; six cost 48 against 46. At the end of a text no header
    // follows, so five digits are worth it. Lengths count bytes: the Kanji case is two characters.
    const struct {
        const char* text;
        std::vector<std::pair<Mode, int>> segments;
    } cases[] = {
        {"HELLO WORLD", {{CQR_Encode::Alphabet, 11}}},
        {"ABC1234DEF", {{CQR_Encode::Alphabet, 10}}},
        {"A12345678901234B", {{CQR_Encode::Alphabet, 1}, {CQR_Encode::Numeral, 14}, {CQR_Encode::Alphabet, 1}}},
        {"tb1q12345abc", {{CQR_Encode::EightBit, 12}}},
        {"tb1q123456abc", {{CQR_Encode::EightBit, 4}, {CQR_Encode::Numeral, 6}, {CQR_Encode::EightBit, 3}}},
        {"abc12345", {{CQR_Encode::EightBit, 3}, {CQR_Encode::Numeral, 5}}},
        {"\x88\x9f\x88\xea", {{CQR_Encode::Kanji, 4}}},
    };
    for (const auto& c : cases) {
        const auto encoder = Encode(c.text);
        std::vector<std::pair<Mode, int>> segments;
        for (int i = 0; i < encoder->GetSegmentCount(); ++i)
            segments.emplace_back(encoder->GetSegmentMode(i), encoder->GetSegmentLength(i));
        EXPECT_EQ(segments, c.segments) << c.text;
    }
}

// With an 8-bit count, 181 bytes take 4 + 8 + 1448 = 1460 bits, four more than 9-M holds. Version
// 10 widens the count to 16 bits, so the data grows to 1468 bits with the move.
TEST(QrEncodeTest, LongerDataMovesToTheWiderCountFields)
{
    // 183 bytes need more than version 9-M's 182 data codewords with 8-bit counts.
    const auto encoder = Encode(std::string(181, 'x'));
    EXPECT_EQ(encoder->GetVersion(), 10);
}

TEST(QrEncodeTest, AskedVersionAndExtent)
{
    const std::string needsSix(100, 'x'); // 5-M holds 84 bytes, 6-M 106
    // Starts as true so that the check below passes on a false written by Encode, not on the
    // initial value.
    bool ok = true;
    Encode(needsSix, M, 5, false, -1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Encode(needsSix, M, 5, true)->GetVersion(), 6);
    EXPECT_EQ(Encode("short", M, 5, false)->GetVersion(), 5) << "a larger version than needed is kept";
    EXPECT_EQ(Encode("short", M, 0, false)->GetVersion(), 1) << "automatic choice needs no extent";
}

TEST(QrEncodeTest, ArgumentsOutOfRangeAreRefused)
{
    // Each row spoils one argument and leaves the others valid, so a refusal points to that
    // argument.
    const struct {
        int level;
        int version;
        int mask;
        const char* text;
        int length;
    } cases[] = {
        {-1, 0, -1, "abc", 3}, {4, 0, -1, "abc", 3}, {M, -1, -1, "abc", 3}, {M, 41, -1, "abc", 3},
        {M, 0, -2, "abc", 3},  {M, 0, 8, "abc", 3},  {M, 0, -1, nullptr, 3}, {M, 0, -1, "", 0},
    };
    for (const auto& c : cases) {
        auto encoder = std::make_unique<CQR_Encode>();
        EXPECT_FALSE(encoder->EncodeData(c.level, c.version, true, c.mask, c.text, c.length))
            << c.level << " " << c.version << " " << c.mask;
        EXPECT_EQ(encoder->GetSymbolSize(), 0);
    }
    // This encoder is reused on purpose: it must hold a symbol first for the second call to show
    // that a failure clears it.
    auto encoder = std::make_unique<CQR_Encode>();
    ASSERT_TRUE(encoder->EncodeData(M, 0, true, -1, "abc", 0)) << "length 0 reads up to the zero byte";
    EXPECT_FALSE(encoder->EncodeData(M, 0, true, -1, "", 0));
    EXPECT_EQ(encoder->GetSymbolSize(), 0) << "a failed encode leaves no symbol to paint";
}

TEST(QrEncodeTest, TooManyRunsAreRefused)
{
    std::string alternating;
    // Letter and digit alternate, so each character starts a new run: 3000 runs here, 2000 in the
    // shorter text below.
    for (int i = 0; i < 3000; ++i)
        alternating += i % 2 == 0 ? 'a' : '1';
    bool ok = true;
    Encode(alternating, L, 0, true, -1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Encode(alternating.substr(0, 2000), L)->GetVersion() > 0) << "fewer runs than the table holds";
}

TEST(QrEncodeTest, FixedPatternsOfTheSymbol)
{
    // 1 has no alignment pattern, 6 is the last version without version information and 7 the
    // first with it.
    for (int version : {1, 6, 7, 20, 40}) {
        // A text that just fills the version makes the automatic choice land on it.
        const int capacity = (CQR_Encode::DataCodewords(version, M) * 8 - 4 - (version < 10 ? 8 : 16)) / 8;
        const auto encoder = Encode(std::string(static_cast<std::size_t>(capacity), 'q'));
        ASSERT_EQ(encoder->GetVersion(), version);
        const int size = encoder->GetSymbolSize();
        // IsDark takes the column first, then the row: this is column 8, in the lower left.
        EXPECT_TRUE(encoder->IsDark(8, size - 8)) << "the dark module";
        for (int i = 8; i < size - 8; ++i)
            EXPECT_EQ(encoder->IsDark(i, 6), i % 2 == 0) << "timing " << i;
        // Version information in both 6 x 3 blocks from version 7 on; below, data modules.
        if (version >= 7) {
            int blockBits = 0;
            int mirrorBits = 0;
            // Bit 0 is the module nearest the top-left of each block. The second block has column
            // and row swapped: k = 17 reads (5, size - 9) and (size - 9, 5).
            for (int k = 0; k < 18; ++k) {
                blockBits |= encoder->IsDark(k / 3, size - 11 + k % 3) << k;
                mirrorBits |= encoder->IsDark(size - 11 + k % 3, k / 3) << k;
            }
            EXPECT_EQ(blockBits, CQR_Encode::VersionInformation(version)) << version;
            EXPECT_EQ(mirrorBits, blockBits);
        }
        // The format information next to the top-left finder names the level and the mask.
        int format = 0;
        // Bits 0 to 5 run down column 8. Row 6 and column 6 belong to the timing patterns, so bits
        // 6 to 8 step around the corner past them, and bits 9 to 14 go left along row 8 from
        // column 5 to 0.
        for (int i = 0; i <= 5; ++i)
            format |= encoder->IsDark(8, i) << i;
        format |= encoder->IsDark(8, 7) << 6 | encoder->IsDark(8, 8) << 7 | encoder->IsDark(7, 8) << 8;
        for (int i = 9; i <= 14; ++i)
            format |= encoder->IsDark(14 - i, 8) << i;
        EXPECT_EQ(format, CQR_Encode::FormatInformation(M, encoder->GetMaskNumber()));
    }
}

TEST(QrEncodeTest, GivenMaskIsKept)
{
    // Mask 0 is a real choice; -1 is the value that leaves the choice to the encoder.
    for (int mask = 0; mask <= 7; ++mask)
        EXPECT_EQ(Encode("bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080", M, 0, true, mask)->GetMaskNumber(), mask);
    const auto chosen = Encode("bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080");
    EXPECT_GE(chosen->GetMaskNumber(), 0);
    EXPECT_LE(chosen->GetMaskNumber(), 7);
}

} // namespace qr_encode_test
