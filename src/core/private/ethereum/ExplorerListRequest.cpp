#include "ethereum/ExplorerListRequest.h"

#include "common/Log.h"
#include "ethereum/Erc20HistoryElement.h"
#include "ethereum/EthHistoryElement.h"
#include "ethereum/EthInternalHistoryElement.h"
#include "network/Error.h"

#include <exception>

namespace kalvren::etherscan {

template <typename Element>
ExplorerListRequest<Element>::ExplorerListRequest(const QUrl& explorerAddress, const QString& query)
    : m_url(explorerAddress.url() + query, QUrl::TolerantMode)
{
}

template <typename Element>
std::vector<Element> ExplorerListRequest<Element>::ReadResult(const nlohmann::json& result) const
{
    if (!result.is_array()) {
        const std::string text = result.is_string() ? result.get<std::string>() : result.dump();
        throw core::Error(4, "Explorer gave no list: " + text);
    }
    std::vector<Element> elements;
    elements.reserve(result.size());
    for (const auto& item : result) {
        if (!item.is_object()) {
            KLOG(log::EthereumObserver, log::warning) << "Explorer list item dropped, not an object: " << item.dump();
            continue;
        }
        try {
            elements.push_back(item.template get<Element>());
        } catch (const std::exception& e) {
            KLOG(log::EthereumObserver, log::warning)
                << "Explorer list item dropped: " << e.what() << ": " << item.dump();
        }
    }
    return elements;
}

template class ExplorerListRequest<eth_history::EthHistoryElement>;
template class ExplorerListRequest<eth_internal_history::EthInternalHistoryElement>;
template class ExplorerListRequest<erc20_history::Erc20HistoryElement>;

} // namespace kalvren::etherscan
