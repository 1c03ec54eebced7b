#include "api/INetworkService.h"

namespace kalvren::core::api {

void INetworkService::SetConnectionState(ConnectionState state)
{
    if (m_connectionState == state)
        return;
    m_connectionState = state;
    emit ConnectionStateChanged(state);
    if (state == ConnectionState::Connected)
        emit Connected();
    else
        emit Disconnected();
}

} // namespace kalvren::core::api
