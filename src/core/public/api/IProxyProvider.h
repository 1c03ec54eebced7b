#pragma once

#include <QNetworkProxy>
#include <QObject>

namespace kalvren::core::api {

// The signals of a proxy provider, on an object of their own.
class IProxyProviderSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void ProxyReady() const;
    void ProxyFailed() const;
};

// Provides the network proxy that peer connections go through.
class IProxyProvider {
public:
    // The signals object becomes a child of `parent`.
    explicit IProxyProvider(QObject* parent) : m_signals(new IProxyProviderSignals(parent)) {}
    virtual ~IProxyProvider() = default;

    virtual void InitProxy() = 0;
    virtual QNetworkProxy GetNetworkProxy() const = 0;

    IProxyProviderSignals* Signals() const { return m_signals; }

private:
    IProxyProviderSignals* m_signals;
};

} // namespace kalvren::core::api
