#pragma once

#include "api/INetworkService.h"
#include "orderservice/NetworkIdentity.h"

#include "client-data.pb.h"
#include "generic-p2p-message.pb.h"

#include <string>
#include <unordered_set>

namespace kalvren::core::api {

// The signals of a peer-message provider, on an object of their own that receivers connect to.
class IPeerToPeerProviderSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // `incoming` is true for a connection the peer opened.
    void NewPointToPointConnection(const QString& peer, bool incoming);
    void NewPointToPointMessage(const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message);
    void NewClientDataMessage(const kalvren::peertopeer::protocol::ClientData& data);
};

// Carries peer messages between this client and others (the order-service client relays them).
class IPeerToPeerProvider : public INetworkService {
    Q_OBJECT

public:
    // The provider itself has no parent (its owner deletes it); its signals object becomes a
    // child of `parent`.
    explicit IPeerToPeerProvider(QObject* parent)
        : INetworkService(nullptr), m_signals(new IPeerToPeerProviderSignals(parent))
    {
    }

    virtual void ConnectTo(const QString& peer) = 0;
    virtual void SendTo(const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message) = 0;
    virtual void Send(const kalvren::peertopeer::protocol::ClientData& data) = 0;
    virtual kalvren::orderservice::network_identity::NetworkIdentity NetworkIdentity() const = 0;
    virtual void SetNetworkIdentity(const kalvren::orderservice::network_identity::NetworkIdentity& identity) = 0;

    IPeerToPeerProviderSignals* Signals() const { return m_signals; }

protected:
    // The peers a direct transport accepts connections from.
    std::unordered_set<std::string> m_peerIdentities;

private:
    IPeerToPeerProviderSignals* m_signals;
};

} // namespace kalvren::core::api

Q_DECLARE_METATYPE(kalvren::peertopeer::protocol::GenericP2pMessage)
Q_DECLARE_METATYPE(kalvren::peertopeer::protocol::ClientData)
