#pragma once

#include "api/INetworkService.h"

#include <QByteArray>
#include <QUrl>
#include <QUuid>

namespace kalvren::core::api {

// A network service that makes HTTP requests for pending requests identified by a uuid.
// Any thread may emit SendGet or SendPost; implementations connect them to their slots with
// queued connections so the requests are made on the service's own thread.
class IHttpService : public INetworkService {
    Q_OBJECT

public:
    using INetworkService::INetworkService;

signals:
    void SendGet(const QUrl& url, const QUuid& id);
    void SendPost(const QByteArray& body, const QUuid& id);

public slots:
    virtual void OnSendGet(const QUrl& url, const QUuid& id) = 0;
    virtual void OnSendPost(const QByteArray& body, const QUuid& id) = 0;
};

} // namespace kalvren::core::api
