#include "orderserver/TlsServerContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace kalvren::orderservice {
namespace {

int Descriptor(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A peer that has gone away makes a plain write() raise SIGPIPE, which ends the process.
int SocketWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(Descriptor(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && WouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(Descriptor(bio), data, static_cast<std::size_t>(size), 0);
    if (received < 0 && WouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

long SocketControl(BIO*, int command, long, void*)
{
    // Writes go straight to the socket: there is never anything to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// No key file of this server is encrypted; without this, OpenSSL would ask on the terminal.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

template <typename Read> auto ReadPem(const QByteArray& pem, Read read)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    auto* object = bio ? read(bio, nullptr, NoPassphrase, nullptr) : nullptr;
    BIO_free(bio);
    return object;
}

QString OpenSslError(const char* what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(text));
}

} // namespace

std::variant<std::shared_ptr<const TlsServerContext>, QString> TlsServerContext::FromPem(
    const QByteArray& certificate, const QByteArray& key)
{
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return OpenSslError("no TLS context");
    X509* x509 = ReadPem(certificate, PEM_read_bio_X509);
    EVP_PKEY* privateKey = ReadPem(key, PEM_read_bio_PrivateKey);
    QString error;
    if (!x509)
        error = OpenSslError("unreadable certificate");
    else if (!privateKey)
        error = OpenSslError("unreadable private key");
    else if (SSL_CTX_use_certificate(context, x509) != 1 || SSL_CTX_use_PrivateKey(context, privateKey) != 1
        || SSL_CTX_check_private_key(context) != 1)
        error = OpenSslError("certificate and key do not belong together");
    X509_free(x509);
    EVP_PKEY_free(privateKey);
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
    if (error.isEmpty() && !method)
        error = OpenSslError("no socket method");
    if (!error.isEmpty()) {
        BIO_meth_free(method);
        SSL_CTX_free(context);
        return error;
    }
    BIO_meth_set_write(method, SocketWrite);
    BIO_meth_set_read(method, SocketRead);
    BIO_meth_set_ctrl(method, SocketControl);

    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_mode(
        context, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Clients reconnect with full handshakes; tickets would only cost every handshake work.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return std::shared_ptr<const TlsServerContext>(new TlsServerContext(context, method));
}

TlsServerContext::TlsServerContext(SSL_CTX* context, BIO_METHOD* socketMethod)
    : m_context(context), m_socketMethod(socketMethod)
{
}

TlsServerContext::~TlsServerContext()
{
    SSL_CTX_free(m_context);
    BIO_meth_free(m_socketMethod);
}

SSL* TlsServerContext::NewSession(int descriptor) const
{
    SSL* session = SSL_new(m_context);
    BIO* bio = session ? BIO_new(m_socketMethod) : nullptr;
    if (!bio) {
        SSL_free(session);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)));
    BIO_set_init(bio, 1);
    SSL_set_bio(session, bio, bio);
    SSL_set_accept_state(session);
    return session;
}

} // namespace kalvren::orderservice
