#include "api/INetworkService.h"

namespace kalvren::core::api {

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
