/*
 * Turns a text into the module grid of a QR symbol, held in the object's own buffers. EncodeData
 * drives it: the text is cut into runs by mode, runs are merged where that saves bits, and the bit
 * stream is written while looking for the smallest version that holds it. The padded stream is
 * then split into blocks, given error correction and interleaved, and finally drawn, masked and
 * reduced to 0 and 1. The steps pass results on through members, so each one relies on the
 * version, level, size and buffers the earlier ones have set.
 */
#include "qr/QrEncode.h"

#include <cstring>

namespace {

// One group of error-correction blocks: how many, codewords per block, data codewords per block.
struct BlockGroup {
    int count;
    int codewords;
    int dataCodewords;
};

// Rows are indexed by the version itself, so row 0 is a blank filler. The figures in a row must
// agree with each other: version 5 at level Q has 2 * 15 + 2 * 16 = 62 data codewords and 2 * 33 +
// 2 * 34 = 134 in total.
struct VersionInfo {
    int version;
    int totalCodewords;
    int dataCodewords[4];
    // Does not count the centre at 6, so version 2 has 1 here but two centre coordinates, 6 and
    // 18. Version 1 has 0 and no alignment pattern.
    int alignmentCount;
    // The alignment-pattern centre coordinates after the first one, 6.
    int alignment[6];
    // Indexed by level, then group. The second group is zero when the blocks are all of one size;
    // otherwise its blocks hold one more data codeword with the same number of error-correction
    // codewords, and AddErrorCorrection depends on both.
    BlockGroup blocks[4][2];
};

// ISO/IEC 18004 tables 1 and 9 and annex E, levels in the order L, M, Q, H.
constexpr VersionInfo kVersions[CQR_Encode::kMaxVersion + 1] = {
    {0, 0, {0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0}, {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}}},
    {1, 26, {19, 16, 13, 9}, 0, {0, 0, 0, 0, 0, 0},
     {{{1, 26, 19}, {0, 0, 0}}, {{1, 26, 16}, {0, 0, 0}}, {{1, 26, 13}, {0, 0, 0}}, {{1, 26, 9}, {0, 0, 0}}}},
    {2, 44, {34, 28, 22, 16}, 1, {18, 0, 0, 0, 0, 0},
     {{{1, 44, 34}, {0, 0, 0}}, {{1, 44, 28}, {0, 0, 0}}, {{1, 44, 22}, {0, 0, 0}}, {{1, 44, 16}, {0, 0, 0}}}},
    {3, 70, {55, 44, 34, 26}, 1, {22, 0, 0, 0, 0, 0},
     {{{1, 70, 55}, {0, 0, 0}}, {{1, 70, 44}, {0, 0, 0}}, {{2, 35, 17}, {0, 0, 0}}, {{2, 35, 13}, {0, 0, 0}}}},
    {4, 100, {80, 64, 48, 36}, 1, {26, 0, 0, 0, 0, 0},
     {{{1, 100, 80}, {0, 0, 0}}, {{2, 50, 32}, {0, 0, 0}}, {{2, 50, 24}, {0, 0, 0}}, {{4, 25, 9}, {0, 0, 0}}}},
    {5, 134, {108, 86, 62, 46}, 1, {30, 0, 0, 0, 0, 0},
     {{{1, 134, 108}, {0, 0, 0}}, {{2, 67, 43}, {0, 0, 0}}, {{2, 33, 15}, {2, 34, 16}}, {{2, 33, 11}, {2, 34, 12}}}},
    {6, 172, {136, 108, 76, 60}, 1, {34, 0, 0, 0, 0, 0},
     {{{2, 86, 68}, {0, 0, 0}}, {{4, 43, 27}, {0, 0, 0}}, {{4, 43, 19}, {0, 0, 0}}, {{4, 43, 15}, {0, 0, 0}}}},
    {7, 196, {156, 124, 88, 66}, 2, {22, 38, 0, 0, 0, 0},
     {{{2, 98, 78}, {0, 0, 0}}, {{4, 49, 31}, {0, 0, 0}}, {{2, 32, 14}, {4, 33, 15}}, {{4, 39, 13}, {1, 40, 14}}}},
    {8, 242, {194, 154, 110, 86}, 2, {24, 42, 0, 0, 0, 0},
     {{{2, 121, 97}, {0, 0, 0}}, {{2, 60, 38}, {2, 61, 39}}, {{4, 40, 18}, {2, 41, 19}}, {{4, 40, 14}, {2, 41, 15}}}},
    {9, 292, {232, 182, 132, 100}, 2, {26, 46, 0, 0, 0, 0},
     {{{2, 146, 116}, {0, 0, 0}}, {{3, 58, 36}, {2, 59, 37}}, {{4, 36, 16}, {4, 37, 17}}, {{4, 36, 12}, {4, 37, 13}}}},
    {10, 346, {274, 216, 154, 122}, 2, {28, 50, 0, 0, 0, 0},
     {{{2, 86, 68}, {2, 87, 69}}, {{4, 69, 43}, {1, 70, 44}}, {{6, 43, 19}, {2, 44, 20}}, {{6, 43, 15}, {2, 44, 16}}}},
    {11, 404, {324, 254, 180, 140}, 2, {30, 54, 0, 0, 0, 0},
     {{{4, 101, 81}, {0, 0, 0}}, {{1, 80, 50}, {4, 81, 51}}, {{4, 50, 22}, {4, 51, 23}}, {{3, 36, 12}, {8, 37, 13}}}},
    {12, 466, {370, 290, 206, 158}, 2, {32, 58, 0, 0, 0, 0},
     {{{2, 116, 92}, {2, 117, 93}}, {{6, 58, 36}, {2, 59, 37}}, {{4, 46, 20}, {6, 47, 21}}, {{7, 42, 14}, {4, 43, 15}}}},
    {13, 532, {428, 334, 244, 180}, 2, {34, 62, 0, 0, 0, 0},
     {{{4, 133, 107}, {0, 0, 0}}, {{8, 59, 37}, {1, 60, 38}}, {{8, 44, 20}, {4, 45, 21}}, {{12, 33, 11}, {4, 34, 12}}}},
    {14, 581, {461, 365, 261, 197}, 3, {26, 46, 66, 0, 0, 0},
     {{{3, 145, 115}, {1, 146, 116}}, {{4, 64, 40}, {5, 65, 41}}, {{11, 36, 16}, {5, 37, 17}}, {{11, 36, 12}, {5, 37, 13}}}},
    {15, 655, {523, 415, 295, 223}, 3, {26, 48, 70, 0, 0, 0},
     {{{5, 109, 87}, {1, 110, 88}}, {{5, 65, 41}, {5, 66, 42}}, {{5, 54, 24}, {7, 55, 25}}, {{11, 36, 12}, {7, 37, 13}}}},
    {16, 733, {589, 453, 325, 253}, 3, {26, 50, 74, 0, 0, 0},
     {{{5, 122, 98}, {1, 123, 99}}, {{7, 73, 45}, {3, 74, 46}}, {{15, 43, 19}, {2, 44, 20}}, {{3, 45, 15}, {13, 46, 16}}}},
    {17, 815, {647, 507, 367, 283}, 3, {30, 54, 78, 0, 0, 0},
     {{{1, 135, 107}, {5, 136, 108}}, {{10, 74, 46}, {1, 75, 47}}, {{1, 50, 22}, {15, 51, 23}}, {{2, 42, 14}, {17, 43, 15}}}},
    {18, 901, {721, 563, 397, 313}, 3, {30, 56, 82, 0, 0, 0},
     {{{5, 150, 120}, {1, 151, 121}}, {{9, 69, 43}, {4, 70, 44}}, {{17, 50, 22}, {1, 51, 23}}, {{2, 42, 14}, {19, 43, 15}}}},
    {19, 991, {795, 627, 445, 341}, 3, {30, 58, 86, 0, 0, 0},
     {{{3, 141, 113}, {4, 142, 114}}, {{3, 70, 44}, {11, 71, 45}}, {{17, 47, 21}, {4, 48, 22}}, {{9, 39, 13}, {16, 40, 14}}}},
    {20, 1085, {861, 669, 485, 385}, 3, {34, 62, 90, 0, 0, 0},
     {{{3, 135, 107}, {5, 136, 108}}, {{3, 67, 41}, {13, 68, 42}}, {{15, 54, 24}, {5, 55, 25}}, {{15, 43, 15}, {10, 44, 16}}}},
    {21, 1156, {932, 714, 512, 406}, 4, {28, 50, 72, 94, 0, 0},
     {{{4, 144, 116}, {4, 145, 117}}, {{17, 68, 42}, {0, 0, 0}}, {{17, 50, 22}, {6, 51, 23}}, {{19, 46, 16}, {6, 47, 17}}}},
    {22, 1258, {1006, 782, 568, 442}, 4, {26, 50, 74, 98, 0, 0},
     {{{2, 139, 111}, {7, 140, 112}}, {{17, 74, 46}, {0, 0, 0}}, {{7, 54, 24}, {16, 55, 25}}, {{34, 37, 13}, {0, 0, 0}}}},
    {23, 1364, {1094, 860, 614, 464}, 4, {30, 54, 78, 102, 0, 0},
     {{{4, 151, 121}, {5, 152, 122}}, {{4, 75, 47}, {14, 76, 48}}, {{11, 54, 24}, {14, 55, 25}}, {{16, 45, 15}, {14, 46, 16}}}},
    {24, 1474, {1174, 914, 664, 514}, 4, {28, 54, 80, 106, 0, 0},
     {{{6, 147, 117}, {4, 148, 118}}, {{6, 73, 45}, {14, 74, 46}}, {{11, 54, 24}, {16, 55, 25}}, {{30, 46, 16}, {2, 47, 17}}}},
    {25, 1588, {1276, 1000, 718, 538}, 4, {32, 58, 84, 110, 0, 0},
     {{{8, 132, 106}, {4, 133, 107}}, {{8, 75, 47}, {13, 76, 48}}, {{7, 54, 24}, {22, 55, 25}}, {{22, 45, 15}, {13, 46, 16}}}},
    {26, 1706, {1370, 1062, 754, 596}, 4, {30, 58, 86, 114, 0, 0},
     {{{10, 142, 114}, {2, 143, 115}}, {{19, 74, 46}, {4, 75, 47}}, {{28, 50, 22}, {6, 51, 23}}, {{33, 46, 16}, {4, 47, 17}}}},
    {27, 1828, {1468, 1128, 808, 628}, 4, {34, 62, 90, 118, 0, 0},
     {{{8, 152, 122}, {4, 153, 123}}, {{22, 73, 45}, {3, 74, 46}}, {{8, 53, 23}, {26, 54, 24}}, {{12, 45, 15}, {28, 46, 16}}}},
    {28, 1921, {1531, 1193, 871, 661}, 5, {26, 50, 74, 98, 122, 0},
     {{{3, 147, 117}, {10, 148, 118}}, {{3, 73, 45}, {23, 74, 46}}, {{4, 54, 24}, {31, 55, 25}}, {{11, 45, 15}, {31, 46, 16}}}},
    {29, 2051, {1631, 1267, 911, 701}, 5, {30, 54, 78, 102, 126, 0},
     {{{7, 146, 116}, {7, 147, 117}}, {{21, 73, 45}, {7, 74, 46}}, {{1, 53, 23}, {37, 54, 24}}, {{19, 45, 15}, {26, 46, 16}}}},
    {30, 2185, {1735, 1373, 985, 745}, 5, {26, 52, 78, 104, 130, 0},
     {{{5, 145, 115}, {10, 146, 116}}, {{19, 75, 47}, {10, 76, 48}}, {{15, 54, 24}, {25, 55, 25}}, {{23, 45, 15}, {25, 46, 16}}}},
    {31, 2323, {1843, 1455, 1033, 793}, 5, {30, 56, 82, 108, 134, 0},
     {{{13, 145, 115}, {3, 146, 116}}, {{2, 74, 46}, {29, 75, 47}}, {{42, 54, 24}, {1, 55, 25}}, {{23, 45, 15}, {28, 46, 16}}}},
    {32, 2465, {1955, 1541, 1115, 845}, 5, {34, 60, 86, 112, 138, 0},
     {{{17, 145, 115}, {0, 0, 0}}, {{10, 74, 46}, {23, 75, 47}}, {{10, 54, 24}, {35, 55, 25}}, {{19, 45, 15}, {35, 46, 16}}}},
    {33, 2611, {2071, 1631, 1171, 901}, 5, {30, 58, 86, 114, 142, 0},
     {{{17, 145, 115}, {1, 146, 116}}, {{14, 74, 46}, {21, 75, 47}}, {{29, 54, 24}, {19, 55, 25}}, {{11, 45, 15}, {46, 46, 16}}}},
    {34, 2761, {2191, 1725, 1231, 961}, 5, {34, 62, 90, 118, 146, 0},
     {{{13, 145, 115}, {6, 146, 116}}, {{14, 74, 46}, {23, 75, 47}}, {{44, 54, 24}, {7, 55, 25}}, {{59, 46, 16}, {1, 47, 17}}}},
    {35, 2876, {2306, 1812, 1286, 986}, 6, {30, 54, 78, 102, 126, 150},
     {{{12, 151, 121}, {7, 152, 122}}, {{12, 75, 47}, {26, 76, 48}}, {{39, 54, 24}, {14, 55, 25}}, {{22, 45, 15}, {41, 46, 16}}}},
    {36, 3034, {2434, 1914, 1354, 1054}, 6, {24, 50, 76, 102, 128, 154},
     {{{6, 151, 121}, {14, 152, 122}}, {{6, 75, 47}, {34, 76, 48}}, {{46, 54, 24}, {10, 55, 25}}, {{2, 45, 15}, {64, 46, 16}}}},
    {37, 3196, {2566, 1992, 1426, 1096}, 6, {28, 54, 80, 106, 132, 158},
     {{{17, 152, 122}, {4, 153, 123}}, {{29, 74, 46}, {14, 75, 47}}, {{49, 54, 24}, {10, 55, 25}}, {{24, 45, 15}, {46, 46, 16}}}},
    {38, 3362, {2702, 2102, 1502, 1142}, 6, {32, 58, 84, 110, 136, 162},
     {{{4, 152, 122}, {18, 153, 123}}, {{13, 74, 46}, {32, 75, 47}}, {{48, 54, 24}, {14, 55, 25}}, {{42, 45, 15}, {32, 46, 16}}}},
    {39, 3532, {2812, 2216, 1582, 1222}, 6, {26, 54, 82, 110, 138, 166},
     {{{20, 147, 117}, {4, 148, 118}}, {{40, 75, 47}, {7, 76, 48}}, {{43, 54, 24}, {22, 55, 25}}, {{10, 45, 15}, {67, 46, 16}}}},
    {40, 3706, {2956, 2334, 1666, 1276}, 6, {30, 58, 86, 114, 142, 170},
     {{{19, 148, 118}, {6, 149, 119}}, {{18, 75, 47}, {31, 76, 48}}, {{34, 54, 24}, {34, 55, 25}}, {{20, 45, 15}, {61, 46, 16}}}},
};

// Character-count indicator widths per version group (1-9, 10-26, 27-40), by mode.
constexpr int kCountWidth[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
// Indexed by mode like the count widths, so the order of both tables is tied to the values of the
// Mode enumerators.
constexpr int kModeIndicator[4] = {0x1, 0x2, 0x4, 0x8};
// These bounds must match VersionGroup, since a stream built with one group's count widths is only
// readable in versions of that group.
constexpr int kGroupFirstVersion[3] = {1, 10, 27};
constexpr int kGroupLastVersion[3] = {9, 26, 40};
// Format information level bits of L, M, Q, H.
constexpr int kLevelBits[4] = {1, 0, 3, 2};

// While the symbol is being built a module holds these flags. kFunction marks a module that code
// words and masks must skip, and kFunctionDark gives its colour. kDataBit keeps the unmasked bit
// apart from kMaskedBit, so one mask after another can be tried without undoing the last.
constexpr unsigned char kFunction = 0x20;
constexpr unsigned char kFunctionDark = 0x10;
constexpr unsigned char kDataBit = 0x02;
constexpr unsigned char kMaskedBit = 0x01;

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1, as exponent and logarithm tables.
struct GaloisField {
    // exp[i] is 2 to the power i in the field and log is its inverse. Zero has no logarithm, so
    // log[0] stays 0 and carries no meaning.
    unsigned char exp[256] = {};
    unsigned char log[256] = {};

    constexpr GaloisField()
    {
        // Each step doubles the value and folds an overflow back into eight bits: 128 doubles to
        // 256, and 256 ^ 0x11D = 29, so exp[8] is 29.
        int value = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<unsigned char>(value);
            log[value] = static_cast<unsigned char>(i);
            value <<= 1;
            if (value & 0x100)
                value ^= 0x11D;
        }
        // The powers repeat after 255 steps, and the loop has to stop there or it would overwrite
        // log[1] with 255.
        exp[255] = exp[0];
    }

    constexpr unsigned char Multiply(unsigned char a, unsigned char b) const
    {
        // Multiplying adds the logarithms. Their sum can reach 508, hence the reduction by 255,
        // and zero factors are handled first because log[0] is not usable.
        return a == 0 || b == 0 ? 0 : exp[(log[a] + log[b]) % 255];
    }
};

constexpr GaloisField kField;

// The generator polynomial of n error-correction codewords, the product of (x - a^i) for
// i = 0 .. n - 1, as its coefficients after the leading 1, highest degree first.
constexpr int kMaxEcPerBlock = 30;
// Row n serves blocks with n error-correction codewords and uses its first n entries. The table is
// built at compile time from kField, which therefore has to be defined before it.
struct Generators {
    unsigned char coefficients[kMaxEcPerBlock + 1][kMaxEcPerBlock] = {};

    constexpr Generators()
    {
        for (int n = 1; n <= kMaxEcPerBlock; ++n) {
            unsigned char poly[kMaxEcPerBlock + 1] = {1};
            for (int i = 0; i < n; ++i) {
                const unsigned char root = kField.exp[i];
                // Multiplies the polynomial in place by one more factor; subtraction is XOR in
                // this field. Running j downwards keeps poly[j - 1] at its old value until it has
                // been used. For n = 2 the roots 1 and 2 turn {1} into {1, 1} and then {1, 3, 2}.
                for (int j = i + 1; j >= 1; --j)
                    poly[j] = static_cast<unsigned char>(poly[j] ^ kField.Multiply(poly[j - 1], root));
            }
            // The leading 1 is dropped because GetRSCodeWord cancels that term by shifting it out.
            for (int j = 0; j < n; ++j)
                coefficients[n][j] = poly[j + 1];
        }
    }
};

constexpr Generators kGenerators;

// Version 0, the request for an automatic choice, falls into group 0, so the search begins with
// the smallest symbols.
int VersionGroup(int version)
{
    return version < 10 ? 0 : version < 27 ? 1 : 2;
}

// Long division of bit polynomials without carries. The data moves up to make room for the check
// bits, and the result is below 1 << checkBits. The polynomial must include its own top bit, since
// that is what clears the bit under test.
int Remainder(int data, int dataBits, int polynomial, int checkBits)
{
    int value = data << checkBits;
    for (int bit = dataBits + checkBits - 1; bit >= checkBits; --bit) {
        if (value & (1 << bit))
            value ^= polynomial << (bit - checkBits);
    }
    return value;
}

} // namespace

// Two level bits and three mask bits, followed by ten check bits. The final XOR keeps the result
// from being all zero: level M with mask 0 has data 0 and yields 0x5412.
int CQR_Encode::FormatInformation(int level, int mask)
{
    const int data = (kLevelBits[level] << 3) | mask;
    return ((data << 10) | Remainder(data, 5, 0x537, 10)) ^ 0x5412;
}

// Six version bits followed by twelve check bits; version 7 gives 0x7C94. Symbols below version 7
// do not carry this value.
int CQR_Encode::VersionInformation(int version)
{
    return (version << 12) | Remainder(version, 6, 0x1F25, 12);
}

// The arguments are used as plain indexes, so the caller keeps the version within 0 to kMaxVersion
// and the level within 0 to 3.
int CQR_Encode::DataCodewords(int version, int level)
{
    return kVersions[version].dataCodewords[level];
}

int CQR_Encode::TotalCodewords(int version)
{
    return kVersions[version].totalCodewords;
}

int CQR_Encode::GetDataCodewordCount() const
{
    return m_nVersion >= 1 && m_nVersion <= kMaxVersion ? DataCodewords(m_nVersion, m_nLevel) : 0;
}

// Version 0 asks for the smallest version that fits, and mask -1 for the mask with the lowest
// penalty. A given version is a minimum when autoExtent is set and a fixed size otherwise. False
// means an argument was out of range, the text was empty, or it did not fit.
bool CQR_Encode::EncodeData(int level, int version, bool autoExtent, int maskNumber, const char* text, int length)
{
    // Cleared before the checks, so a refused call leaves a size of 0 and not that of an earlier
    // symbol.
    m_nSymbleSize = 0;
    if (level < 0 || level > 3 || version < 0 || version > kMaxVersion || maskNumber < -1 || maskNumber > 7 || !text)
        return false;
    m_nLevel = level;
    m_nMaskingNo = maskNumber;
    // Without a positive length the text must end in a zero byte. A caller that passes the length
    // can encode zero bytes too.
    if (length <= 0)
        length = static_cast<int>(std::strlen(text));
    if (length == 0)
        return false;

    // Besides returning a version, this leaves the encoded stream in m_byDataCodeWord and its
    // length in m_ncDataCodeWordBit, which the padding below continues.
    const int fitting = GetEncodeVersion(version, text, length);
    if (fitting == 0)
        return false;
    // The search starts in the asked version's group, so a fitting version no larger than the
    // asked one lies in the same group and the stream in hand has the right count widths.
    if (version == 0 || fitting > version) {
        // A text that needs version 7 when 5 was asked for is refused unless growth is allowed.
        // One that would fit version 3 still gets the 5 asked for.
        if (version != 0 && !autoExtent)
            return false;
        version = fitting;
    }
    m_nVersion = version;

    const int dataCodewords = DataCodewords(version, level);
    // Terminator, then the rest of the last byte stays 0, then the pad codewords.
    if (m_ncDataCodeWordBit < dataCodewords * 8) {
        // The terminator is four zero bits, or fewer if less room is left: 150 bits in the 152 of
        // version 1 at level L get two. The buffer is already zero, so the call in effect only
        // moves the position.
        const int terminator = dataCodewords * 8 - m_ncDataCodeWordBit;
        m_ncDataCodeWordBit = SetBitStream(m_ncDataCodeWordBit, 0, terminator < 4 ? terminator : 4);
    }
    // Starts at the first untouched byte: a stream of 45 bits ends inside byte 5, so padding
    // begins at byte 6. The two pad values alternate, beginning with 0xEC.
    for (int i = (m_ncDataCodeWordBit + 7) / 8, pad = 0; i < dataCodewords; ++i, ++pad)
        m_byDataCodeWord[i] = pad % 2 == 0 ? 0xEC : 0x11;

    // Needs the version set and the data padded to its full length. FormatModule in turn needs the
    // interleaved code words and the symbol size.
    AddErrorCorrection();
    // Version 1 is 21 modules wide, and each further version adds four, up to 177.
    m_nSymbleSize = 17 + 4 * version;
    FormatModule();
    return true;
}

// Encodes the text afresh for each version group, because the count widths change both the header
// sizes and which merges pay off. Within a group it scans from the first version, so asking for 12
// with a short text can return 10. Returns 0 if no version is large enough.
int CQR_Encode::GetEncodeVersion(int version, const char* text, int length)
{
    for (int group = VersionGroup(version); group <= 2; ++group) {
        // A group can fail because a count does not fit its field, while a later group has wider
        // fields, so the search goes on.
        if (!EncodeSourceData(text, length, group))
            continue;
        // The terminator is left out here, because a stream that fills the symbol exactly needs
        // none.
        const int bytes = (m_ncDataCodeWordBit + 7) / 8;
        for (int candidate = kGroupFirstVersion[group]; candidate <= kGroupLastVersion[group]; ++candidate) {
            if (DataCodewords(candidate, m_nLevel) >= bytes)
                return candidate;
        }
    }
    return 0;
}

// Builds the stream for one version group from scratch. The segment table holds only modes and
// lengths of consecutive stretches of the text, so merging edits the table and the text is read
// again when the bits are written.
bool CQR_Encode::EncodeSourceData(const char* text, int length, int versionGroup)
{
    // Clearing is required, since SetBitStream can set bits but not reset those left by the
    // previous group's attempt.
    std::memset(m_byDataCodeWord, 0, sizeof(m_byDataCodeWord));
    m_ncDataCodeWordBit = 0;
    if (!SplitIntoSegments(text, length))
        return false;
    // Digits and letters are merged first, so the eight-bit pass weighs the cheaper alphanumeric
    // runs and not the raw ones.
    MergeNumeralAndAlphabet(versionGroup);
    MergeIntoEightBit(versionGroup);
    return WriteSegments(text, versionGroup);
}

// Gives each character the narrowest mode that can hold it and joins equal neighbours, so adjacent
// segments differ in mode. \"AB12\" becomes Alphabet of length 2 and Numeral of length 2.
bool CQR_Encode::SplitIntoSegments(const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    m_ncDataBlock = 0;
    for (int i = 0; i < length;) {
        Mode mode = EightBit;
        int size = 1;
        // The pair test comes first because the second byte of a Kanji can look like a letter: in
        // 0x83 0x41 it is 'A'. A lead byte at the very end of the text has no partner and becomes
        // eight-bit data.
        if (i + 1 < length && IsKanjiData(bytes[i], bytes[i + 1])) {
            mode = Kanji;
            size = 2;
        } else if (IsNumeralData(bytes[i])) {
            mode = Numeral;
        } else if (IsAlphabetData(bytes[i])) {
            mode = Alphabet;
        }
        if (m_ncDataBlock > 0 && m_byBlockMode[m_ncDataBlock - 1] == mode) {
            // Lengths are in bytes for all modes, so a Kanji adds 2.
            m_nBlockLength[m_ncDataBlock - 1] += size;
        } else {
            // Texts that alternate classes more often than the table holds are refused.
            if (m_ncDataBlock == kMaxSegments)
                return false;
            m_byBlockMode[m_ncDataBlock] = mode;
            m_nBlockLength[m_ncDataBlock] = size;
            ++m_ncDataBlock;
        }
        i += size;
    }
    return true;
}

// The merged segment keeps the mode of the first one, so callers set that mode themselves where it
// has to change. The two must be neighbours, with the earlier one as the target, or the lengths
// would no longer follow the text. Later segments move down by one index.
void CQR_Encode::JoinSegments(int into, int from)
{
    m_nBlockLength[into] += m_nBlockLength[from];
    for (int i = from; i + 1 < m_ncDataBlock; ++i) {
        m_byBlockMode[i] = m_byBlockMode[i + 1];
        m_nBlockLength[i] = m_nBlockLength[i + 1];
    }
    --m_ncDataBlock;
}

// Joins neighbouring digit and letter runs where one alphanumeric segment is shorter than two. In
// versions 1 to 9, \"AB\" and \"1\" cost 24 + 18 = 42 bits apart but 30 together, so they join.
// \"A\" and twenty digits cost 100 bits apart and 129 together, so they stay.
void CQR_Encode::MergeNumeralAndAlphabet(int versionGroup)
{
    const auto bits = [&](int segment) { return GetBitLength(m_byBlockMode[segment], m_nBlockLength[segment], versionGroup); };
    const auto eightBit = [&](int count) { return GetBitLength(EightBit, count, versionGroup); };
    // Answers false for indexes outside the table, which lets the code below ask about i - 1 and i
    // + 2 without checking the ends.
    const auto is = [&](int segment, Mode mode) { return segment >= 0 && segment < m_ncDataBlock && m_byBlockMode[segment] == mode; };

    int i = 0;
    while (i < m_ncDataBlock - 1) {
        if (!((is(i, Numeral) && is(i + 1, Alphabet)) || (is(i, Alphabet) && is(i + 1, Numeral)))) {
            ++i;
            continue;
        }
        const int separate = bits(i) + bits(i + 1);
        const int merged = GetBitLength(Alphabet, m_nBlockLength[i] + m_nBlockLength[i + 1], versionGroup);
        if (separate <= merged) {
            ++i;
            continue;
        }
        // Before merging, weighs the alternative of giving segment i to an eight-bit run in front
        // of it and leaving i + 1 alone. Both sides of the comparison include that eight-bit run.
        // Zero means the choice is not open, which works because real costs include a header and
        // are never zero.
        int front = 0;
        if (is(i - 1, EightBit)) {
            front = eightBit(m_nBlockLength[i - 1] + m_nBlockLength[i]) + bits(i + 1);
            if (front > merged + eightBit(m_nBlockLength[i - 1]))
                front = 0;
        }
        // The mirror case: segment i + 1 goes to an eight-bit run behind it and segment i stays as
        // it is.
        int behind = 0;
        if (is(i + 2, EightBit)) {
            behind = bits(i) + eightBit(m_nBlockLength[i + 1] + m_nBlockLength[i + 2]);
            if (behind > merged + eightBit(m_nBlockLength[i + 2]))
                behind = 0;
        }
        const bool joinFront = front != 0 && (behind == 0 || front < behind);
        if (joinFront) {
            // The index stays where it is and now names the former i + 1, which is next compared
            // with its own follower.
            JoinSegments(i - 1, i);
        } else if (behind != 0) {
            // The mode is changed first because the join keeps that of its first segment.
            m_byBlockMode[i + 1] = EightBit;
            JoinSegments(i + 1, i + 2);
        } else {
            // An alphanumeric run behind the pair is drawn in first, while the indexes i and i + 1
            // still hold. The one in front is joined last, since that shifts them. Together these
            // keep equal modes from standing side by side.
            if (is(i + 2, Alphabet))
                JoinSegments(i + 1, i + 2);
            m_byBlockMode[i] = Alphabet;
            JoinSegments(i, i + 1);
            if (is(i - 1, Alphabet))
                JoinSegments(i - 1, i);
        }
    }
}

// Turns neighbouring segments into eight-bit data where the headers saved outweigh the wider
// characters. In versions 1 to 9, five eight-bit bytes and one digit cost 52 + 18 = 70 bits apart
// and 60 as one segment.
void CQR_Encode::MergeIntoEightBit(int versionGroup)
{
    const auto bits = [&](int segment) { return GetBitLength(m_byBlockMode[segment], m_nBlockLength[segment], versionGroup); };
    const auto isEightBit = [&](int segment) {
        return segment >= 0 && segment < m_ncDataBlock && m_byBlockMode[segment] == EightBit;
    };
    const int header = 4 + kCountWidth[EightBit][versionGroup];

    int i = 0;
    while (i < m_ncDataBlock - 1) {
        const int separate = bits(i) + bits(i + 1);
        int merged = GetBitLength(EightBit, m_nBlockLength[i] + m_nBlockLength[i + 1], versionGroup);
        // An eight-bit run on either side would absorb the merged pair, which then needs no header
        // of its own. With such runs on both sides, two headers are saved.
        if (isEightBit(i - 1))
            merged -= header;
        if (isEightBit(i + 2))
            merged -= header;
        if (separate <= merged) {
            ++i;
            continue;
        }
        if (isEightBit(i - 1)) {
            // After this join the index steps back onto the combined segment, so i + 1 and i + 2
            // name the same segments as before.
            JoinSegments(i - 1, i);
            --i;
        }
        if (isEightBit(i + 2))
            JoinSegments(i + 1, i + 2);
        m_byBlockMode[i] = EightBit;
        JoinSegments(i, i + 1);
        // The longer eight-bit segment may now make a merge with its predecessor worthwhile, so
        // that pair is looked at again. The loop still ends, because each merge shortens the
        // table.
        if (i > 0)
            --i;
    }
}

// Writes mode, count and data for each segment while walking the text by the segment lengths,
// which add up to the whole text. Running out of room shows as position -1, which SetBitStream
// passes along, so it is tested once at the end.
bool CQR_Encode::WriteSegments(const char* text, int versionGroup)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int position = 0;
    int offset = 0;
    for (int segment = 0; segment < m_ncDataBlock; ++segment) {
        const int mode = m_byBlockMode[segment];
        const int length = m_nBlockLength[segment];
        // The count field holds characters, and a Kanji character takes two bytes of the text.
        const int count = mode == Kanji ? length / 2 : length;
        const int width = kCountWidth[mode][versionGroup];
        // A count that its field cannot hold makes this version group unusable.
        if (count >= (1 << width))
            return false;
        position = SetBitStream(position, static_cast<unsigned short>(kModeIndicator[mode]), 4);
        position = SetBitStream(position, static_cast<unsigned short>(count), width);
        const unsigned char* data = bytes + offset;
        switch (mode) {
        case Numeral:
            // Three digits take 10 bits, a remaining pair 7 and a single digit 4: \"12345\" is
            // written as 123 in 10 bits and 45 in 7.
            for (int i = 0; i < length; i += 3) {
                const int digits = length - i < 3 ? length - i : 3;
                int value = 0;
                for (int j = 0; j < digits; ++j)
                    value = value * 10 + (data[i + j] - '0');
                position = SetBitStream(position, static_cast<unsigned short>(value), digits == 3 ? 10 : digits == 2 ? 7 : 4);
            }
            break;
        case Alphabet:
            for (int i = 0; i < length; i += 2) {
                if (length - i >= 2) {
                    // Two characters form one number in base 45: \"AC\" is 10 * 45 + 12 = 462. The
                    // largest, 44 * 45 + 44 = 2024, fits the 11 bits.
                    const int value = AlphabetToBinaly(data[i]) * 45 + AlphabetToBinaly(data[i + 1]);
                    position = SetBitStream(position, static_cast<unsigned short>(value), 11);
                } else {
                    position = SetBitStream(position, AlphabetToBinaly(data[i]), 6);
                }
            }
            break;
        case EightBit:
            for (int i = 0; i < length; ++i)
                position = SetBitStream(position, data[i], 8);
            break;
        default:
            for (int i = 0; i + 1 < length; i += 2) {
                const auto pair = static_cast<unsigned short>((data[i] << 8) | data[i + 1]);
                position = SetBitStream(position, KanjiToBinaly(pair), 13);
            }
            break;
        }
        offset += length;
    }
    m_ncDataCodeWordBit = position;
    return position != -1;
}

// Must give exactly what WriteSegments will write, or the merges would be decided on wrong costs.
// The count is in bytes, also for Kanji. Five digits in versions 1 to 9 take 4 + 10 + 10 + 7 = 31
// bits.
int CQR_Encode::GetBitLength(unsigned char mode, int count, int versionGroup) const
{
    const int header = 4 + kCountWidth[mode][versionGroup];
    switch (mode) {
    case Numeral:
        return header + 10 * (count / 3) + (count % 3 == 1 ? 4 : count % 3 == 2 ? 7 : 0);
    case Alphabet:
        return header + 11 * (count / 2) + 6 * (count % 2);
    case EightBit:
        return header + 8 * count;
    default:
        return header + 13 * (count / 2);
    }
}

// Appends the low bitCount bits, highest first, and returns the new position, or -1 when they do
// not fit. Writing 5 in four bits at position 6 sets the bits at 7 and 9, so it adds 0x01 to byte
// 0 and 0x40 to byte 1.
int CQR_Encode::SetBitStream(int position, unsigned short value, int bitCount)
{
    if (position == -1 || position + bitCount > kMaxDataBits)
        return -1;
    for (int i = bitCount - 1; i >= 0; --i, ++position) {
        if (value & (1 << i))
            m_byDataCodeWord[position / 8] |= static_cast<unsigned char>(0x80 >> (position % 8));
    }
    return position;
}

bool CQR_Encode::IsNumeralData(unsigned char c) const
{
    return c >= '0' && c <= '9';
}

bool CQR_Encode::IsAlphabetData(unsigned char c) const
{
    // Digits are left out because SplitIntoSegments tests for them earlier. Zero is excluded
    // explicitly, since strchr would find the end of the string and accept it.
    return (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr(" $%*+-./:", c) != nullptr);
}

bool CQR_Encode::IsKanjiData(unsigned char first, unsigned char second) const
{
    const int pair = (first << 8) | second;
    // The two ranges are Shift JIS double-byte codes. The separate check of the second byte
    // rejects pairs such as 0x82 0x20, which lie inside a range as numbers but are not one
    // character.
    return second >= 0x40 && ((pair >= 0x8140 && pair <= 0x9FFC) || (pair >= 0xE040 && pair <= 0xEBBF));
}

// Maps to 0 to 44. Digits are included because merged alphanumeric segments may contain them. The
// character must belong to the set, as the last step subtracts pointers on the strength of finding
// it.
unsigned char CQR_Encode::AlphabetToBinaly(unsigned char c) const
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c - 'A' + 10);
    const char* others = " $%*+-./:";
    return static_cast<unsigned char>(36 + (std::strchr(others, c) - others));
}

// Closes the gap between the two ranges and packs the bytes in base 0xC0. 0x935F - 0x8140 =
// 0x121F, and 0x12 * 0xC0 + 0x1F = 0xD9F. The highest code, 0xEBBF, gives 0x1FFF, just within 13
// bits.
unsigned short CQR_Encode::KanjiToBinaly(unsigned short c) const
{
    const int value = c >= 0xE040 ? c - 0xC140 : c - 0x8140;
    return static_cast<unsigned short>(((value >> 8) * 0xC0) + (value & 0xFF));
}

// Cuts the data into blocks and interleaves them: first codeword of each block, then the second of
// each, and so on, followed by the error-correction codewords in the same manner. Neighbouring
// codewords thus come from different blocks where there is more than one.
void CQR_Encode::AddErrorCorrection()
{
    const VersionInfo& info = kVersions[m_nVersion];
    const BlockGroup* groups = info.blocks[m_nLevel];
    const int blocks = groups[0].count + groups[1].count;
    const int dataShort = groups[0].dataCodewords;
    // Taken from the first group but used for both, as their blocks have equally many
    // error-correction codewords.
    const int ecCount = groups[0].codewords - groups[0].dataCodewords;
    const int dataTotal = info.dataCodewords[m_nLevel];
    m_ncAllCodeWord = info.totalCodewords;
    std::memset(m_byAllCodeWord, 0, sizeof(m_byAllCodeWord));

    int source = 0;
    for (int block = 0; block < blocks; ++block) {
        const bool second = block >= groups[0].count;
        const int dataCount = second ? groups[1].dataCodewords : dataShort;
        for (int j = 0; j < dataCount; ++j) {
            // The extra codeword of the longer blocks comes after the complete rows and is counted
            // among those blocks only. In version 5 at level Q, with four blocks of 15 or 16,
            // blocks 2 and 3 put theirs at 60 and 61, and error correction starts at 62.
            const int target = j < dataShort ? block + blocks * j : blocks * dataShort + (block - groups[0].count);
            m_byAllCodeWord[target] = m_byDataCodeWord[source + j];
        }
        // The result sits in the shared m_byRSWork, so it has to be copied out before the next
        // block is processed.
        GetRSCodeWord(m_byDataCodeWord + source, dataCount, ecCount);
        for (int j = 0; j < ecCount; ++j)
            m_byAllCodeWord[dataTotal + block + blocks * j] = m_byRSWork[j];
        source += dataCount;
    }
}

// Divides the block by the generator polynomial and leaves the remainder in the first ecCount
// bytes of m_byRSWork. It works on a copy, so the data itself stays unchanged.
void CQR_Encode::GetRSCodeWord(unsigned char* block, int dataCount, int ecCount)
{
    std::memset(m_byRSWork, 0, sizeof(m_byRSWork));
    std::memcpy(m_byRSWork, block, static_cast<std::size_t>(dataCount));
    // The shifted stretch must cover the longer of data and remainder. Version 1 at level H has 9
    // data and 17 error-correction codewords, so 17 places move.
    const int span = dataCount > ecCount ? dataCount : ecCount;
    const unsigned char* generator = kGenerators.coefficients[ecCount];
    for (int i = 0; i < dataCount; ++i) {
        const unsigned char lead = m_byRSWork[0];
        // Shifting out the leading byte cancels it against the generator's leading 1. The other
        // coefficients, scaled by that byte, are then XORed in; for a zero byte there is nothing
        // to add.
        std::memmove(m_byRSWork, m_byRSWork + 1, static_cast<std::size_t>(span));
        m_byRSWork[span] = 0;
        if (lead == 0)
            continue;
        for (int k = 0; k < ecCount; ++k)
            m_byRSWork[k] = static_cast<unsigned char>(m_byRSWork[k] ^ kField.Multiply(lead, generator[k]));
    }
}

// The fixed patterns go first because placing the code words and masking both skip modules marked
// as function modules.
void CQR_Encode::FormatModule()
{
    std::memset(m_byModuleData, 0, sizeof(m_byModuleData));
    SetFunctionModule();
    SetCodeWordPattern();
    if (m_nMaskingNo == -1) {
        int best = 0;
        for (int mask = 0; mask <= 7; ++mask) {
            SetMaskingPattern(mask);
            // The format bits name the mask and count towards the penalty, so they are rewritten
            // for each trial.
            SetFormatInfoPattern(mask);
            const int penalty = CountPenalty();
            // The first mask is taken unconditionally to give a starting value. On equal penalties
            // the lower mask number stays.
            if (mask == 0 || penalty < best) {
                best = penalty;
                m_nMaskingNo = mask;
            }
        }
    }
    // Applied again because the trials end with mask 7 in the grid, whichever mask won.
    SetMaskingPattern(m_nMaskingNo);
    SetFormatInfoPattern(m_nMaskingNo);
    // Replaces the building flags by plain 1 for dark and 0 for light.
    for (int x = 0; x < m_nSymbleSize; ++x) {
        for (int y = 0; y < m_nSymbleSize; ++y)
            m_byModuleData[x][y] = IsDarkWhileBuilding(x, y) ? 1 : 0;
    }
}

// The first index is the column, the second the row. A data module reads as light until a mask has
// been applied, because kDataBit alone does not count.
bool CQR_Encode::IsDarkWhileBuilding(int x, int y) const
{
    return (m_byModuleData[x][y] & (kFunctionDark | kMaskedBit)) != 0;
}

void CQR_Encode::SetFunctionModule()
{
    const int size = m_nSymbleSize;
    SetFinderPattern(0, 0);
    SetFinderPattern(size - 7, 0);
    SetFinderPattern(0, size - 7);
    // One light line separates each finder pattern from the rest of the symbol.
    for (int i = 0; i < 8; ++i) {
        m_byModuleData[i][7] = m_byModuleData[7][i] = kFunction;
        m_byModuleData[size - 8][i] = m_byModuleData[size - 8 + i][7] = kFunction;
        m_byModuleData[i][size - 8] = m_byModuleData[7][size - 8 + i] = kFunction;
    }
    // Reserves the places of the format information so that no code word lands there. Their real
    // values depend on the mask and come from SetFormatInfoPattern.
    for (int i = 0; i <= 8; ++i)
        m_byModuleData[i][8] = m_byModuleData[8][i] = kFunction;
    for (int i = 0; i < 8; ++i)
        m_byModuleData[size - 8 + i][8] = m_byModuleData[8][size - 8 + i] = kFunction;
    SetVersionPattern();

    const VersionInfo& info = kVersions[m_nVersion];
    int centres[7] = {6};
    for (int i = 0; i < info.alignmentCount; ++i)
        centres[i + 1] = info.alignment[i];
    // Version 1 must get no centres at all, not the single one at 6.
    const int centreCount = info.alignmentCount > 0 ? info.alignmentCount + 1 : 0;
    for (int i = 0; i < centreCount; ++i) {
        for (int j = 0; j < centreCount; ++j) {
            // Skips the centres that fall on a finder pattern. Of the four combinations of 6 and
            // 18 in version 2, only (18, 18) is drawn.
            if (!(m_byModuleData[centres[i]][centres[j]] & kFunction))
                SetAlignmentPattern(centres[i], centres[j]);
        }
    }
    for (int i = 8; i <= size - 9; ++i) {
        const unsigned char module = i % 2 == 0 ? kFunction | kFunctionDark : kFunction;
        m_byModuleData[i][6] = m_byModuleData[6][i] = module;
    }
}

// x and y name the corner with the lowest coordinates.
void CQR_Encode::SetFinderPattern(int x, int y)
{
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            const bool ring = i == 0 || i == 6 || j == 0 || j == 6;
            const bool centre = i >= 2 && i <= 4 && j >= 2 && j <= 4;
            m_byModuleData[x + i][y + j] = ring || centre ? kFunction | kFunctionDark : kFunction;
        }
    }
}

// Unlike in SetFinderPattern, x and y name the centre, and the pattern reaches two modules to each
// side.
void CQR_Encode::SetAlignmentPattern(int x, int y)
{
    for (int i = -2; i <= 2; ++i) {
        for (int j = -2; j <= 2; ++j) {
            const bool ring = i == -2 || i == 2 || j == -2 || j == 2;
            const bool centre = i == 0 && j == 0;
            m_byModuleData[x + i][y + j] = ring || centre ? kFunction | kFunctionDark : kFunction;
        }
    }
}

// Writes two mirrored copies of the 18 bits, three modules deep, next to two of the finder
// patterns. In version 7, 45 modules wide, bit 4 goes to (1, 35) and (35, 1).
void CQR_Encode::SetVersionPattern()
{
    if (m_nVersion < 7)
        return;
    const int bits = VersionInformation(m_nVersion);
    for (int k = 0; k < 18; ++k) {
        const unsigned char module = (bits >> k) & 1 ? kFunction | kFunctionDark : kFunction;
        const int a = k / 3;
        const int b = m_nSymbleSize - 11 + k % 3;
        m_byModuleData[a][b] = module;
        m_byModuleData[b][a] = module;
    }
}

// Fills the free modules in strips two columns wide, from the right edge to the left and
// alternately up and down, highest bit of each code word first. Function modules are passed over
// without using up a bit.
void CQR_Encode::SetCodeWordPattern()
{
    const int size = m_nSymbleSize;
    const int bitCount = m_ncAllCodeWord * 8;
    int bit = 0;
    for (int right = size - 1; right >= 1; right -= 2) {
        // Column 6 is a timing line. Stepping over it keeps the strips left of it paired as 5-4,
        // 3-2 and 1-0.
        if (right == 6)
            right = 5;
        // The direction follows from the column alone. In version 1 the strip at 20 runs upward,
        // 18 downward, and after the skipped column 8 is upward and 5 downward.
        const bool upward = ((right + 1) & 2) == 0;
        for (int step = 0; step < size; ++step) {
            const int y = upward ? size - 1 - step : step;
            for (int x = right; x >= right - 1; --x) {
                if (m_byModuleData[x][y] & kFunction)
                    continue;
                // Free modules left over after the last code word stay 0 here, but they are masked
                // like the others.
                if (bit < bitCount && (m_byAllCodeWord[bit / 8] & (0x80 >> (bit % 8))))
                    m_byModuleData[x][y] = kDataBit;
                ++bit;
            }
        }
    }
}

// Works out the masked colour from kDataBit each time, so a call replaces the effect of the
// previous mask. In the conditions y is the row and x the column.
void CQR_Encode::SetMaskingPattern(int mask)
{
    for (int x = 0; x < m_nSymbleSize; ++x) {
        for (int y = 0; y < m_nSymbleSize; ++y) {
            unsigned char& module = m_byModuleData[x][y];
            if (module & kFunction)
                continue;
            bool invert = false;
            switch (mask) {
            case 0: invert = (y + x) % 2 == 0; break;
            case 1: invert = y % 2 == 0; break;
            case 2: invert = x % 3 == 0; break;
            case 3: invert = (y + x) % 3 == 0; break;
            case 4: invert = (y / 2 + x / 3) % 2 == 0; break;
            case 5: invert = (y * x) % 2 + (y * x) % 3 == 0; break;
            case 6: invert = ((y * x) % 2 + (y * x) % 3) % 2 == 0; break;
            default: invert = ((y + x) % 2 + (y * x) % 3) % 2 == 0; break;
            }
            const bool dark = ((module & kDataBit) != 0) != invert;
            module = static_cast<unsigned char>((module & ~kMaskedBit) | (dark ? kMaskedBit : 0));
        }
    }
}

void CQR_Encode::SetFormatInfoPattern(int mask)
{
    const int bits = FormatInformation(m_nLevel, mask);
    const int size = m_nSymbleSize;
    const auto set = [&](int x, int y, int bit) {
        m_byModuleData[x][y] = (bits >> bit) & 1 ? kFunction | kFunctionDark : kFunction;
    };
    // The first copy runs down column 8 and then left along row 8, jumping over index 6 in both
    // because the timing lines cross there.
    for (int i = 0; i <= 5; ++i)
        set(8, i, i);
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i <= 14; ++i)
        set(14 - i, 8, i);
    // The second copy is split between the right end of row 8 and the lower end of column 8.
    for (int i = 0; i <= 7; ++i)
        set(size - 1 - i, 8, i);
    for (int i = 8; i <= 14; ++i)
        set(8, size - 15 + i, i);
    // This module is dark in every symbol and belongs to neither copy. SetFunctionModule reserved
    // it as light, so it gets its colour here.
    m_byModuleData[8][size - 8] = kFunction | kFunctionDark;
}

// Adds four penalties: long runs of one colour, finder-like sequences, uniform 2 by 2 squares and
// an uneven share of dark and light. It reads the masked grid, so mask and format bits must be in
// place.
int CQR_Encode::CountPenalty() const
{
    const int size = m_nSymbleSize;
    // Reads along a column (vertical) or a row; positions outside the symbol are light.
    const auto dark = [&](bool vertical, int line, int k) {
        if (k < 0 || k >= size)
            return false;
        return vertical ? IsDarkWhileBuilding(line, k) : IsDarkWhileBuilding(k, line);
    };
    int penalty = 0;
    for (int vertical = 0; vertical <= 1; ++vertical) {
        for (int line = 0; line < size; ++line) {
            int run = 1;
            // Goes one step past the end so that a run touching the edge is counted too. A run of
            // 5 costs 3 and each further module 1 more.
            for (int k = 1; k <= size; ++k) {
                if (k < size && dark(vertical, line, k) == dark(vertical, line, k - 1)) {
                    ++run;
                    continue;
                }
                if (run >= 5)
                    penalty += run - 2;
                run = 1;
            }
            for (int k = 0; k + 7 <= size; ++k) {
                static constexpr bool kFinderLine[7] = {true, false, true, true, true, false, true};
                bool matches = true;
                for (int j = 0; j < 7 && matches; ++j)
                    matches = dark(vertical, line, k + j) == kFinderLine[j];
                // The outer dark bars must be exactly one module wide, so a dark neighbour on
                // either side rules the match out.
                if (!matches || dark(vertical, line, k - 1) || dark(vertical, line, k + 7))
                    continue;
                bool lightBefore = true;
                bool lightAfter = true;
                for (int j = 1; j <= 4; ++j) {
                    lightBefore = lightBefore && !dark(vertical, line, k - j);
                    lightAfter = lightAfter && !dark(vertical, line, k + 6 + j);
                }
                // Four light modules on one side are enough, and both sides together still cost 40
                // once. Positions beyond the edge count as light, so finder patterns at the border
                // can match.
                if (lightBefore || lightAfter)
                    penalty += 40;
            }
        }
    }
    int light = 0;
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            if (!IsDarkWhileBuilding(x, y))
                ++light;
            // Squares may overlap: a uniform 3 by 3 area contains four and costs 12.
            if (x + 1 < size && y + 1 < size) {
                const bool colour = IsDarkWhileBuilding(x, y);
                if (IsDarkWhileBuilding(x + 1, y) == colour && IsDarkWhileBuilding(x, y + 1) == colour
                    && IsDarkWhileBuilding(x + 1, y + 1) == colour)
                    penalty += 3;
            }
        }
    }
    // Whole percent, rounded down. Each full 5 points away from 50 cost 10, so 57 percent costs 10
    // and 60 percent costs 20.
    const int share = 100 * light / (size * size);
    const int distance = share > 50 ? share - 50 : 50 - share;
    penalty += 10 * (distance / 5);
    return penalty;
}
