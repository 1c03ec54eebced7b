#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvren::utils {

// Sets `size` bytes to zero in a way the compiler may not remove.
void ZeroMemorySecure(void* data, std::size_t size);

// Wipes and empties a buffer or text that held a secret.
void Wipe(std::vector<std::uint8_t>& bytes);
void Wipe(std::string& text);

// Wipes a buffer or text that held a secret when the scope ends, however it ends.
template <typename Buffer> struct WipedOnExit {
    Buffer& bytes;
    ~WipedOnExit() { Wipe(bytes); }
};

// ASCII case folding; every other byte stays as it is.
std::string StdStringToLower(std::string text);
std::string StdStringToUpper(std::string text);
// Whether the texts are equal but for ASCII letter case: hashes and addresses as chains and
// peers write them, in either case. Copies nothing.
bool SameTextIgnoringCase(std::string_view left, std::string_view right);

// A new swap secret: 32 random bytes as exactly 64 lower-case hex digits.
std::string GenHtlcSecretHex256();

// The secret's hash: SHA-256 of the bytes the hex digits stand for, as 64 lower-case hex digits.
std::string GenHtlcSecretHashHex256(const std::string& secret);

} // namespace kalvren::utils
