#pragma once

#include "support/EventProcess.h"

#include "swaps/Swap.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kalvren::test {

// One installation run as a process of its own by the kalvren-test-clientcore program
// (support/clientcore/ClientCoreMain.cpp): key file, database, order-service client and swap
// processor in the data folder `dataDirectory`, which a later process may take over (a
// restart). Commands and events are JSON lines (support/EventProcess.h).
class ClientCoreProcess : public EventProcess {
public:
    // `assets`: the currencies it has accounts for, "BTC,ETH" by default. With `electrumUrl` its
    // Bitcoin account pays and reads bcoin regtest addresses through that Electrum server; with
    // `ethereumNode` its Ether and token accounts reach that node.
    ClientCoreProcess(const QString& serverUrl, const QString& dataDirectory, const QString& assets = QString(),
        const QString& electrumUrl = QString(), const QString& ethereumNode = QString());

    // The public identity on the order service.
    const std::string& Uuid() const { return m_uuid; }
    // The wallet address of its account of that currency code; empty without one.
    std::string Address(const std::string& code) const;

    // Waits until its stored swaps are loaded and its client is connected.
    bool AwaitReady();
    // The swap as last announced; nothing before its first announcement.
    std::optional<peertopeer::Swap> LastSwap(const std::string& orderId) const;
    // Waits until the swap has been announced with `predicate` true.
    template <typename Predicate> bool AwaitSwap(const std::string& orderId, Predicate predicate)
    {
        return WaitFor([&] {
            const auto swap = LastSwap(orderId);
            return swap && predicate(*swap);
        });
    }
    // Every swap in its database, read by the process itself.
    std::vector<peertopeer::Swap> StoredSwaps();
    std::optional<peertopeer::Swap> StoredSwap(const std::string& orderId);
    // Moves its clock forward.
    void Advance(std::int64_t seconds);
    // How many lines of its log `file` ("swaps.log", ...) hold `text`.
    int LogLines(const QString& file, const QString& text) const;

    static QString ProgramPath();

private:
    QString m_dataDirectory;
    std::string m_uuid;
};

} // namespace kalvren::test
