#include "currency/ChainTable.h"

#include <stdexcept>

namespace kalvren::core::chains {
namespace {

// Bitcoin never holds more than 21 million coins: 16 digits of satoshi. Ether and token amounts
// are 256-bit numbers, of which 77 digits always fit.
constexpr int kBitcoinAmountDigits = 16;

// A token's forms on a network: its chain's explorer, its contract (none where it is not
// deployed), no key of its own.
NetForms TokenForms(const NetForms& chain, std::string contract)
{
    return { {}, {}, std::move(contract), chain.explorer_transaction_link };
}

std::vector<ChainFacts> MakeTable()
{
    // Address forms, key path, token contract, explorer link.
    const NetForms bitcoinMain { bitcoin::Network::Mainnet(), "/84'/0'/0'/0/0", {},
        "https://blockchair.com/bitcoin/transaction/%1" };
    const NetForms bitcoinTest { bitcoin::Network::Testnet(), "/84'/1'/0'/0/0", {},
        "https://blockchair.com/bitcoin/testnet/transaction/%1" };
    const NetForms etherMain { {}, "/44'/60'/0'/0/0", {}, "https://blockchair.com/ethereum/transaction/%1" };
    const NetForms etherTest { {}, "/44'/1'/0'/0/0", {}, "https://sepolia.etherscan.io/tx/%1" };
    // Each entry: code, name, decimals, unconfirmed minutes, parent, family, account kind, amount
    // digits; icon, quote names; cache scope, Electrum server key, fee ceiling; main and test net;
    // block time.
    return {
        { "BTC", "Bitcoin", 8, 120, {}, ChainFamily::Bitcoin, AccountKind::Bitcoin, kBitcoinAmountDigits,
            ":/res/svg/currencies/BTC.svg", "bitcoin", "BTC-USD", "BTC", "bitcoin", kBitcoinFeeCeiling, bitcoinMain,
            bitcoinTest, 600 },
        { "ETH", "Ethereum", 18, 60, {}, ChainFamily::Ether, AccountKind::Ether, kWidestAmountDigits,
            ":/res/svg/currencies/ETH.svg", "ethereum", "ETH-USD", "ETH", {}, kEtherFeeCeiling, etherMain, etherTest,
            12 },
        // A token of the catalogue that no network deploys: the wallet holds no account of it.
        { "QOV", "QOV", 18, 60, "ETH", ChainFamily::Ether, AccountKind::None, kWidestAmountDigits, {}, {}, {}, {}, {},
            {}, TokenForms(etherMain, {}), TokenForms(etherTest, {}) },
        // The token account's cache entries carry the literal "ERC20", not the token's code.
        { "USDT", "Tether USD", 6, 60, "ETH", ChainFamily::Ether, AccountKind::Erc20, kWidestAmountDigits,
            ":/res/svg/currencies/USDT.svg", "tether", "USDT-USD", "ETH::ERC20", {}, {},
            TokenForms(etherMain, "0xdac17f958d2ee523a2206206994597c13d831ec7"),
            TokenForms(etherTest, kTestnetUsdtContract) },
    };
}

} // namespace

const std::vector<ChainFacts>& Table()
{
    static const std::vector<ChainFacts> table = MakeTable();
    return table;
}

const std::vector<MarketPair>& MarketPairs()
{
    static const std::vector<MarketPair> pairs { { "BTC", "USDT" }, { "ETH", "BTC" }, { "ETH", "USDT" } };
    return pairs;
}

const ChainFacts* FindChain(const std::string& code)
{
    for (const ChainFacts& chain : Table()) {
        if (chain.code == code)
            return &chain;
    }
    return nullptr;
}

const ChainFacts* FindChain(const api::CurrencyUnit& unit)
{
    const ChainFacts* chain = FindChain(unit.code.toStdString());
    if (chain == nullptr || chain->parent_code.empty() != (unit.parent == nullptr))
        return nullptr;
    return chain;
}

const ChainFacts* FindPayingChain(const api::CurrencyUnit& unit)
{
    const ChainFacts* chain = FindChain(unit);
    if (chain == nullptr || chain->parent_code.empty())
        return chain;
    return FindChain(chain->parent_code);
}

const ChainFacts& AccountChainOf(const api::CurrencyUnit& unit, ChainFamily family)
{
    if (const ChainFacts* chain = FindPayingChain(unit))
        return *chain;
    for (const ChainFacts& chain : Table()) {
        if (chain.family == family && chain.parent_code.empty())
            return chain;
    }
    throw std::logic_error("the chain table has no chain of the family");
}

std::string CacheScopeOf(const api::CurrencyUnit& unit)
{
    const ChainFacts* chain = FindChain(unit);
    return chain ? chain->cache_scope : unit.code.toStdString();
}

} // namespace kalvren::core::chains
