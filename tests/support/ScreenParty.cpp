#include "support/ScreenParty.h"

#include "support/EventLoop.h"

#include <QDir>

namespace kalvren::test::screenparty {

WalletProgram Program(const QString& screenshots)
{
    WalletProgram program;
    program.name = QStringLiteral("kalvren-test-screenparty");
    if (!screenshots.isEmpty()) {
        QDir(screenshots).removeRecursively();
        program.arguments << QStringLiteral("--screenshots") << screenshots;
    }
    return program;
}

std::string Place(ClientCoreProcess& maker, const std::string& spend, const std::string& spendAmount,
    const std::string& get, const std::string& getAmount)
{
    const int before = maker.Count("placed");
    maker.Command({ { "command", "place" }, { "spend", spend }, { "spend_amount", spendAmount }, { "get", get },
        { "get_amount", getAmount } });
    if (!maker.WaitFor([&] { return maker.Count("placed") > before; }, std::chrono::seconds(60)))
        return std::string();
    return maker.Last("placed").at("order").at("id").get<std::string>();
}

bool Take(ClientCoreProcess& taker, const std::string& orderId, const std::string& have, const std::string& get)
{
    taker.Command({ { "command", "take" }, { "id", orderId }, { "have", have }, { "get", get } });
    return taker.WaitFor(
        [&] {
            for (const nlohmann::json& clicked : taker.All("take-clicked")) {
                if (clicked.at("id") == orderId)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(30));
}

std::string StartSwap(ClientCoreProcess& maker, ClientCoreProcess& taker, const std::string& alpha,
    const std::string& alphaAmount, const std::string& beta, const std::string& betaAmount)
{
    const std::string id = Place(maker, beta, betaAmount, alpha, alphaAmount);
    if (id.empty() || !Take(taker, id, alpha, beta))
        return std::string();
    const bool started = taker.WaitFor([&] { return taker.LastSwap(id).has_value(); }, std::chrono::seconds(90));
    return started ? id : std::string();
}

Holdings Shown(ClientCoreProcess& party)
{
    const int refreshed = party.Count("balances-refreshed");
    party.Command({ { "command", "refresh-balances" } });
    party.WaitFor([&] { return party.Count("balances-refreshed") > refreshed; });
    // The refreshed balances come back from the chains in a moment.
    Spin(std::chrono::milliseconds(500));
    return Displayed(party);
}

Holdings Displayed(ClientCoreProcess& party)
{
    const int before = party.Count("balances");
    party.Command({ { "command", "balances" } });
    Holdings shown;
    if (!party.WaitFor([&] { return party.Count("balances") > before; }))
        return shown;
    const nlohmann::json balances = party.Last("balances").at("balances");
    for (const auto& [code, text] : balances.items()) {
        const std::string amount = text.get<std::string>();
        if (!amount.empty() && amount != "...")
            shown.Of(code) = SwapTestbed::BaseUnits(code, amount);
    }
    return shown;
}

bool AwaitShownAsOnChain(SwapTestbed& testbed, const SwapWallet& party, std::chrono::milliseconds timeout)
{
    return testbed.AwaitMining([&] { return Shown(*party) == testbed.HoldingsOf(party); }, timeout);
}

bool AwaitDisplayedAsOnChain(SwapTestbed& testbed, const SwapWallet& party, std::chrono::milliseconds timeout)
{
    return testbed.AwaitMining([&] { return Displayed(*party) == testbed.HoldingsOf(party); }, timeout);
}

bool Screenshot(ClientCoreProcess& party, const std::string& name)
{
    const int before = party.Count("screenshot");
    party.Command({ { "command", "screenshot" }, { "name", name } });
    return party.WaitFor([&] { return party.Count("screenshot") > before; });
}

bool CloseWindow(ClientCoreProcess& party)
{
    party.Command({ { "command", "close" } });
    return party.WaitFor([&] { return !party.Running(); }, std::chrono::seconds(60));
}

bool Shown(const ClientCoreProcess& party, const std::string& orderId, const std::string& state)
{
    for (const nlohmann::json& change : party.All("swap")) {
        if (change.at("id") == orderId && change.at("state") == state)
            return true;
    }
    return false;
}

} // namespace kalvren::test::screenparty
