#pragma once

#include <cstdint>

// A QR Code model 2 encoder (ISO/IEC 18004): picks the encoding modes per run of characters,
// the smallest version that holds the data at the asked error-correction level, adds the
// Reed-Solomon codewords, places everything with the function patterns and chooses the mask
// with the lowest penalty. All storage is inside the object; nothing is allocated.
//
//     CQR_Encode encoder;
//     if (encoder.EncodeData(1, 0, true, -1, text, 0))
//         ... encoder.GetSymbolSize(), encoder.IsDark(x, y) ...
class CQR_Encode {
public:
    static constexpr int kMaxVersion = 40;
    static constexpr int kMaxModules = 177;
    static constexpr int kMaxDataCodewords = 2956;
    static constexpr int kMaxCodewords = 3706;
    static constexpr int kMaxSegments = 2956;
    static constexpr int kMaxDataBits = kMaxDataCodewords * 8;

    enum Mode : unsigned char { Numeral = 0, Alphabet = 1, EightBit = 2, Kanji = 3 };

    // Encodes `length` bytes of `text` (with length <= 0, the bytes before the first zero byte).
    // `level` 0-3 is L, M, Q, H; `version` 0 chooses the smallest that fits, 1-40 asks for one,
    // which `autoExtent` lets grow when the data needs more; `maskNumber` -1 chooses the best,
    // 0-7 forces one. False, with a symbol size of 0, for arguments out of those ranges, a null
    // or empty text, more than 2956 runs of characters, and data that no allowed version holds;
    // only after true are the modules, version and mask meaningful.
    bool EncodeData(int level, int version, bool autoExtent, int maskNumber, const char* text, int length);

    int GetLevel() const { return m_nLevel; }
    int GetVersion() const { return m_nVersion; }
    int GetMaskNumber() const { return m_nMaskingNo; }
    int GetSymbolSize() const { return m_nSymbleSize; }
    // Whether module (x, y), x the column and y the row from the top left, is dark.
    bool IsDark(int x, int y) const { return m_byModuleData[x][y] != 0; }

    // The data codewords (before error correction) and all codewords in placement order of
    // the last successful encode, and how many of each there are.
    const unsigned char* GetDataCodewords() const { return m_byDataCodeWord; }
    int GetDataCodewordCount() const;
    const unsigned char* GetAllCodewords() const { return m_byAllCodeWord; }
    int GetAllCodewordCount() const { return m_ncAllCodeWord; }
    // The segments of the last encoding pass: their count, and each one's mode and length.
    int GetSegmentCount() const { return m_ncDataBlock; }
    Mode GetSegmentMode(int segment) const { return static_cast<Mode>(m_byBlockMode[segment]); }
    int GetSegmentLength(int segment) const { return m_nBlockLength[segment]; }

    // The 15 format bits of a level and mask, bit 14 first when read from the top.
    static int FormatInformation(int level, int mask);
    // The 18 version bits of versions 7 and above.
    static int VersionInformation(int version);
    // Data codewords of a version at a level, and the version's total codewords.
    static int DataCodewords(int version, int level);
    static int TotalCodewords(int version);

private:
    int GetEncodeVersion(int version, const char* text, int length);
    bool EncodeSourceData(const char* text, int length, int versionGroup);
    int GetBitLength(unsigned char mode, int count, int versionGroup) const;
    int SetBitStream(int position, unsigned short value, int bitCount);
    bool IsNumeralData(unsigned char c) const;
    bool IsAlphabetData(unsigned char c) const;
    bool IsKanjiData(unsigned char first, unsigned char second) const;
    unsigned char AlphabetToBinaly(unsigned char c) const;
    unsigned short KanjiToBinaly(unsigned short c) const;
    void GetRSCodeWord(unsigned char* block, int dataCount, int ecCount);
    void FormatModule();
    void SetFunctionModule();
    void SetFinderPattern(int x, int y);
    void SetAlignmentPattern(int x, int y);
    void SetVersionPattern();
    void SetCodeWordPattern();
    void SetMaskingPattern(int mask);
    void SetFormatInfoPattern(int mask);
    int CountPenalty() const;

    bool SplitIntoSegments(const char* text, int length);
    void MergeNumeralAndAlphabet(int versionGroup);
    void MergeIntoEightBit(int versionGroup);
    // Segment `into` takes in the characters of segment `from`, which is removed.
    void JoinSegments(int into, int from);
    bool WriteSegments(const char* text, int versionGroup);
    void AddErrorCorrection();
    bool IsDarkWhileBuilding(int x, int y) const;

    int m_nLevel = 0;
    int m_nVersion = 0;
    int m_nMaskingNo = 0;
    int m_nSymbleSize = 0;
    unsigned char m_byModuleData[kMaxModules][kMaxModules] = {};
    int m_ncDataCodeWordBit = 0;
    unsigned char m_byDataCodeWord[kMaxDataCodewords] = {};
    int m_ncDataBlock = 0;
    unsigned char m_byBlockMode[kMaxSegments] = {};
    int m_nBlockLength[kMaxSegments] = {};
    int m_ncAllCodeWord = 0;
    unsigned char m_byAllCodeWord[kMaxCodewords] = {};
    unsigned char m_byRSWork[153] = {};
};
