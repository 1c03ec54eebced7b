#include "api/INetworkService.h"

namespace kalvren::core::api {

INetworkService::INetworkService(QObject* parent) : QObject(parent), m_reconnection(new ReconnectHelper(this)) { }

void INetworkService::Start()
{
    KLOG(LogInstance(), log::verbose) << "Start";
    m_reconnection->SetReconnectEnabled(true);
    OnStarting();
    Connect();
    SetServiceState(ServiceState::Running);
}

void INetworkService::Stop()
{
    KLOG(LogInstance(), log::verbose) << "Stop";
    m_reconnection->SetReconnectEnabled(false);
    m_reconnection->Reset();
    OnStopping();
    Disconnect();
    SetServiceState(ServiceState::Stopped);
}

void INetworkService::SetConnectionState(ConnectionState state)
{
    if (m_connectionState.exchange(state) == state)
        return;
    emit ConnectionStateChanged(state);
    if (state == ConnectionState::Connected)
        emit Connected();
    else
        emit Disconnected();
}

} // namespace kalvren::core::api
