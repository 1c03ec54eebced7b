#include "utils/Utils.h"

#include "crypto/Hex.h"
#include "crypto/OpenSSLRandomNumberGenerator.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace kalvren::utils {

void ZeroMemorySecure(void* data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}

void Wipe(std::vector<std::uint8_t>& bytes)
{
    ZeroMemorySecure(bytes.data(), bytes.size());
    bytes.clear();
}

void Wipe(std::string& text)
{
    ZeroMemorySecure(text.data(), text.size());
    text.clear();
}

bool SameTextIgnoringCase(std::string_view left, std::string_view right)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return left.size() == right.size()
        && std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

std::string StdStringToLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string StdStringToUpper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string GenHtlcSecretHex256()
{
    std::vector<std::uint8_t> secret = OpenSSLRandomNumberGenerator().getRandomBytes(32);
    std::string text = crypto::EncodeHex(secret);
    Wipe(secret);
    return text;
}

std::string GenHtlcSecretHashHex256(const std::string& secret)
{
    QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(secret));
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    ZeroMemorySecure(bytes.data(), static_cast<std::size_t>(bytes.size()));
    std::string hash = digest.toStdString();
    if (hash.size() < 64)
        hash.insert(0, 64 - hash.size(), '0');
    return hash.substr(hash.size() - 64);
}

} // namespace kalvren::utils
