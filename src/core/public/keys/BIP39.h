#pragma once

#include "keys/SecureTypes.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kalvren {

// Wallet entropy as BIP-39 English words and back, with the BIP-39 checksum. Only the word
// encoding is used here: the words never become a PBKDF2 seed. Restores accept the standard
// lengths only: 16, 20, 24, 28 or 32 bytes, that is 12, 15, 18, 21 or 24 words.
class BIP39 {
public:
    enum class Language { English = 0 };

    class InvalidCharacterException : public std::runtime_error {
    public:
        explicit InvalidCharacterException(char character);
        // After folding A-Z to lower case.
        char character() const { return character_; }

    private:
        char character_;
    };

    class InvalidWordException : public std::runtime_error {
    public:
        explicit InvalidWordException(std::string word);
        // Part of what the user typed: never log it.
        const std::string& word() const { return word_; }

    private:
        std::string word_;
    };

    class InvalidWordlistLength : public std::runtime_error {
    public:
        InvalidWordlistLength();
    };

    class InvalidChecksum : public std::runtime_error {
    public:
        InvalidChecksum();
    };

    // The words of `data`, lower case, joined by single blanks.
    static secure_string_t toWordlist(const secure_bytes_t& data, Language language);
    // The entropy of a mnemonic. Words are separated by blanks (repeats allowed), letters may
    // be upper case; the first bad character or word, in text order, decides the exception.
    static secure_bytes_t fromWordlist(const secure_string_t& text, Language language);

    // The shortest and longest word of the list.
    static int minWordLen();
    static int maxWordLen();

    // The 2048 words of the standard English list, in its (alphabetical) order.
    static const std::vector<std::string>& ENGLISH_WORDLIST();
};

} // namespace kalvren
