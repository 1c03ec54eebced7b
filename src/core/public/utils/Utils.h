#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

class QFontMetrics;
class QObject;

namespace kalvren::utils {

// Sets `size` bytes to zero in a way the compiler may not remove.
void ZeroMemorySecure(void* data, std::size_t size);

// Wipes and empties a buffer or text that held a secret.
void Wipe(std::vector<std::uint8_t>& bytes);
void Wipe(std::string& text);

// ASCII case folding; every other byte stays as it is.
std::string StdStringToLower(std::string text);
std::string StdStringToUpper(std::string text);

// Removes characters from the middle of `text` until it fits `width` pixels with `ellipsis`
// inserted there; a text that cannot fit at all becomes empty.
QString CutStringToWidth(const QString& text, const QString& ellipsis, const QFontMetrics& metrics, int width);

// Whether `object` is among `parent`'s children, at any depth.
bool ContainsChildren(const QObject* parent, const QObject* object);

// A new swap secret: 32 random bytes as exactly 64 lower-case hex digits.
std::string GenHtlcSecretHex256();

// The secret's hash: SHA-256 of the bytes the hex digits stand for, as 64 lower-case hex digits.
std::string GenHtlcSecretHashHex256(const std::string& secret);

} // namespace kalvren::utils
