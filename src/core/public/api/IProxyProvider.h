#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kalvren::core::api {

// The announcements of a proxy provider, on an object of their own that receivers connect to.
class IProxyProviderSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // The proxy and the public host name can be used from now on.
    void ProxyReady();
    // The proxy cannot be offered (see the provider for when).
    void ProxyFailed();
};

// Offers a network proxy for outgoing connections, and the host name under which peers reach
// this client through it. The two are separate values: the proxy is where this client's own
// sockets go (a local SOCKS listener), the host name is what others dial (an onion address).
class IProxyProvider {
public:
    // The signals object becomes a child of `parent`; without a parent the provider owns it.
    explicit IProxyProvider(QObject* parent) : m_signals(new IProxyProviderSignals(parent)) {}
    virtual ~IProxyProvider()
    {
        if (m_signals && m_signals->parent() == nullptr)
            delete m_signals;
    }
    IProxyProvider(const IProxyProvider&) = delete;
    IProxyProvider& operator=(const IProxyProvider&) = delete;

    // Prepares the proxy; false when it cannot be offered (ProxyFailed has then been announced).
    virtual bool InitProxy() = 0;
    // The proxy for outgoing sockets; the default proxy until the provider is ready.
    virtual QNetworkProxy GetNetworkProxy() const = 0;
    // The host name peers reach this client at; empty until the provider is ready.
    virtual QString GetPublicHostName() const = 0;

    IProxyProviderSignals* ProxySignals() const { return m_signals; }

private:
    QPointer<IProxyProviderSignals> m_signals;
};

} // namespace kalvren::core::api

#define IProxyProvider_iid "core::api::IProxyProvider"
Q_DECLARE_INTERFACE(kalvren::core::api::IProxyProvider, IProxyProvider_iid)
