#pragma once

#include "ethereum/ResultRequest.h"

#include <QString>
#include <QUrl>

#include <vector>

namespace kalvren::etherscan {

// A block-explorer account query (an HTTP GET, no request text) whose "result" is a list of
// history elements. An element that is not an object, or that holds a member of the wrong type,
// is dropped and logged; the rest of the list is kept. A "result" that is not a list (the
// explorer's way of saying "rate limit reached" and the like) fails the request at once with
// error 4 and the explorer's text, instead of leaving the caller to time out.
template <typename Element> class ExplorerListRequest : public ethereum::ResultRequest<std::vector<Element>> {
public:
    const QUrl& GetUrl() const { return m_url; }

protected:
    // `query` ("/api?…", filled) is appended to the address as QUrl::url() renders it.
    ExplorerListRequest(const QUrl& explorerAddress, const QString& query);

    std::vector<Element> ReadResult(const nlohmann::json& result) const override;

private:
    const QUrl m_url;
};

} // namespace kalvren::etherscan
