#include "keys/BIP39.h"

#include "common/Resources.h"
#include "crypto/Hashes.h"
#include "utils/Utils.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace kalvren {
namespace {

constexpr std::size_t WORDLIST_SIZE = 2048;
constexpr int BITS_PER_WORD = 11;
constexpr std::size_t MIN_ENTROPY_BYTES = 16;
constexpr std::size_t MAX_ENTROPY_BYTES = 32;
constexpr std::size_t MAX_WORD_LENGTH = 8;

std::vector<std::string> LoadEnglishWordlist()
{
    InitResources();
    QFile file(QStringLiteral(":/bip39/english.txt"));
    std::vector<std::string> words;
    if (file.open(QIODevice::ReadOnly)) {
        words.reserve(WORDLIST_SIZE);
        while (!file.atEnd())
            words.push_back(file.readLine().trimmed().toStdString());
    }
    // Lookups search the list by halves, and every stored wallet depends on the exact order.
    const bool intact = words.size() == WORDLIST_SIZE && std::is_sorted(words.begin(), words.end())
        && std::adjacent_find(words.begin(), words.end()) == words.end();
    if (!intact)
        throw std::runtime_error("The BIP39 English word list is missing or damaged.");
    return words;
}

int WordIndex(const std::string& word)
{
    const auto& list = BIP39::ENGLISH_WORDLIST();
    const auto it = std::lower_bound(list.begin(), list.end(), word);
    if (it == list.end() || *it != word)
        return -1;
    return static_cast<int>(it - list.begin());
}

// Bit `index` of `bytes`, most significant bit first.
int BitAt(const std::uint8_t* bytes, std::size_t index)
{
    return (bytes[index / 8] >> (7 - index % 8)) & 1;
}

template <typename Container> void WipeContainer(Container& c)
{
    kalvren::utils::ZeroMemorySecure(c.data(), c.size() * sizeof(typename Container::value_type));
}

} // namespace

BIP39::InvalidCharacterException::InvalidCharacterException(char character)
    : std::runtime_error("Invalid character.")
    , character_(character)
{
}

BIP39::InvalidWordException::InvalidWordException(std::string word)
    : std::runtime_error("Invalid word.")
    , word_(std::move(word))
{
}

BIP39::InvalidWordlistLength::InvalidWordlistLength()
    : std::runtime_error("Invalid wordlist length.")
{
}

BIP39::InvalidChecksum::InvalidChecksum()
    : std::runtime_error("Invalid checksum.")
{
}

const std::vector<std::string>& BIP39::ENGLISH_WORDLIST()
{
    static const std::vector<std::string> words = LoadEnglishWordlist();
    return words;
}

int BIP39::minWordLen()
{
    return 3;
}

int BIP39::maxWordLen()
{
    return static_cast<int>(MAX_WORD_LENGTH);
}

secure_string_t BIP39::toWordlist(const secure_bytes_t& data, Language language)
{
    if (language != Language::English)
        throw std::runtime_error("kalvren::BIP39::toWordList() - unsupported language.");
    if (data.size() % 4 != 0 || data.size() < MIN_ENTROPY_BYTES)
        throw std::runtime_error("kalvren::BIP39::toWordList() - data has invalid length.");
    if (data.size() > MAX_ENTROPY_BYTES)
        throw std::runtime_error("kalvren::BIP39::toWordList() - data is too long.");

    const auto& list = ENGLISH_WORDLIST();
    // The entropy followed by its SHA-256, of which the first (bits / 32) bits are used.
    std::array<std::uint8_t, MAX_ENTROPY_BYTES + 32> bits {};
    std::copy(data.begin(), data.end(), bits.begin());
    crypto::Hash256 hash = crypto::Sha256(data);
    std::copy(hash.begin(), hash.end(), bits.begin() + static_cast<std::ptrdiff_t>(data.size()));
    WipeContainer(hash);

    const std::size_t wordCount = data.size() * 8 * 33 / 32 / BITS_PER_WORD;
    secure_string_t words;
    // Room for every word up front, so no growth leaves a copy of the words behind.
    words.reserve(wordCount * (MAX_WORD_LENGTH + 1));
    for (std::size_t w = 0; w < wordCount; ++w) {
        int index = 0;
        for (int b = 0; b < BITS_PER_WORD; ++b)
            index = (index << 1) | BitAt(bits.data(), w * BITS_PER_WORD + static_cast<std::size_t>(b));
        if (w > 0)
            words += ' ';
        words += list[static_cast<std::size_t>(index)];
    }
    WipeContainer(bits);
    return words;
}

secure_bytes_t BIP39::fromWordlist(const secure_string_t& text, Language language)
{
    if (language != Language::English)
        throw std::runtime_error("kalvren::BIP39::fromWordList() - unsupported language.");

    std::vector<std::uint16_t> indices;
    indices.reserve(MAX_ENTROPY_BYTES * 8 * 33 / 32 / BITS_PER_WORD);
    std::string word;
    word.reserve(text.size());
    struct Wiper {
        std::vector<std::uint16_t>& indices;
        std::string& word;
        ~Wiper()
        {
            WipeContainer(indices);
            kalvren::utils::Wipe(word);
        }
    } wiper { indices, word };

    auto finishWord = [&] {
        if (word.empty())
            return;
        const int index = WordIndex(word);
        if (index < 0)
            throw InvalidWordException(word);
        indices.push_back(static_cast<std::uint16_t>(index));
        kalvren::utils::ZeroMemorySecure(word.data(), word.size());
        word.clear();
    };
    for (char c : text) {
        if (c == ' ') {
            finishWord();
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z')
            throw InvalidCharacterException(c);
        word += c;
    }
    finishWord();

    const std::size_t count = indices.size();
    if (count % 3 != 0 || count < 12 || count > 24)
        throw InvalidWordlistLength();

    const std::size_t entropyBytes = count / 3 * 4;
    const std::size_t checksumBits = count / 3;
    std::array<std::uint8_t, 33> packed {};
    std::size_t bit = 0;
    for (const std::uint16_t index : indices) {
        for (int b = BITS_PER_WORD - 1; b >= 0; --b, ++bit) {
            if ((index >> b) & 1)
                packed[bit / 8] = static_cast<std::uint8_t>(packed[bit / 8] | (0x80 >> (bit % 8)));
        }
    }

    secure_bytes_t entropy(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(entropyBytes));
    crypto::Hash256 hash = crypto::Sha256(entropy);
    bool checksumOk = true;
    for (std::size_t i = 0; i < checksumBits; ++i)
        checksumOk = checksumOk && BitAt(hash.data(), i) == BitAt(packed.data(), entropyBytes * 8 + i);
    WipeContainer(hash);
    WipeContainer(packed);
    if (!checksumOk) {
        kalvren::utils::Wipe(entropy);
        throw InvalidChecksum();
    }
    return entropy;
}

} // namespace kalvren
