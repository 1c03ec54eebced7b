#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/bio.h>
#include <openssl/types.h>

#include <memory>
#include <variant>

namespace kalvren::orderservice {

// The server's TLS 1.3 settings: its certificate and key, held once in one OpenSSL context that
// every connection on every worker thread shares, where one context per connection would cost
// each of thousands of connections tens of kilobytes. A session's buffers are released while it
// is idle, it may write a record at a time, and no client certificate is asked for.
class TlsServerContext {
public:
    // From the PEM texts of the certificate (its first one) and of its unencrypted private key;
    // why not, when either can't be read or they don't belong together.
    static std::variant<std::shared_ptr<const TlsServerContext>, QString> FromPem(
        const QByteArray& certificate, const QByteArray& key);

    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // A server session over the connected, non-blocking socket `descriptor`, which it reads and
    // writes without ever raising SIGPIPE and does not close. The caller frees it (SSL_free).
    SSL* NewSession(int descriptor) const;

private:
    TlsServerContext(SSL_CTX* context, BIO_METHOD* socketMethod);

    SSL_CTX* m_context;
    // Socket I/O with send/recv flags of our own.
    BIO_METHOD* m_socketMethod;
};

} // namespace kalvren::orderservice
