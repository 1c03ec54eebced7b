#include "utils/Utils.h"

#include "crypto/Hex.h"
#include "crypto/OpenSSLRandomNumberGenerator.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFontMetrics>
#include <QObject>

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

QString CutStringToWidth(const QString& text, const QString& ellipsis, const QFontMetrics& metrics, int width)
{
    QString result = text;
    if (result.isEmpty())
        return result;
    const int available = std::max(0, width - metrics.horizontalAdvance(ellipsis));
    if (metrics.horizontalAdvance(result) < available)
        return result;
    do {
        result.remove(result.length() / 2, 1);
    } while (!result.isEmpty() && metrics.horizontalAdvance(result) >= available);
    if (result.isEmpty())
        return result;
    const int middle = result.length() / 2 + 1;
    result.insert(middle < result.length() ? middle : result.length() - 1, ellipsis);
    return result;
}

bool ContainsChildren(const QObject* parent, const QObject* object)
{
    if (!parent)
        return false;
    for (const QObject* child : parent->children()) {
        if (child == object || ContainsChildren(child, object))
            return true;
    }
    return false;
}

std::string GenHtlcSecretHex256()
{
    std::vector<std::uint8_t> secret = OpenSSLRandomNumberGenerator().getRandomBytes(32);
    std::string text = ledger::core::hex::toString(secret);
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
