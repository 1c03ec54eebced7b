/*
 * Creates a random private identity as 64 hex digits and derives from it a public UUID that can be
 * shown without revealing the private text, since it is part of a SHA-256 hash.
 */
#include "keys/ServiceIdentity.h"

#include "crypto/OpenSSLRandomNumberGenerator.h"
#include "crypto/SHA256.h"

#include <QByteArray>

#include <algorithm>

namespace kalvren::keys {
namespace {

constexpr int kNewIdentityBytes = 32;
constexpr int kUuidBytes = 16;
constexpr int kMinPrivateDigits = 32;
constexpr int kMaxPrivateDigits = 128;

} // namespace

QString NewPrivateIdentity()
{
    const auto bytes = OpenSSLRandomNumberGenerator().getRandomBytes(kNewIdentityBytes);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())).toHex());
}

// Digits of either case are accepted, and the length need not be the 64 that new identities have.
bool IsPrivateIdentity(const QString& text)
{
    if (text.size() < kMinPrivateDigits || text.size() > kMaxPrivateDigits)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

// The text is hashed, not the bytes it encodes, so the same digits in another case give another
// UUID. The first 16 of the 32 hash bytes are used unchanged.
QUuid PublicIdentity(const QString& privateIdentity)
{
    const QByteArray utf8 = privateIdentity.toUtf8();
    const auto hash = SHA256::dataToBytesHash(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return QUuid::fromRfc4122(QByteArray(reinterpret_cast<const char*>(hash.data()), kUuidBytes));
}

} // namespace kalvren::keys
