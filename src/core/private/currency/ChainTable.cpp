#include "currency/ChainTable.h"

#include <stdexcept>
#include <utility>

namespace kalvren::core::chains {
namespace {

// Bitcoin never holds more than 21 million coins: 16 digits of satoshi. Ether and token amounts
// are 256-bit numbers, of which 77 digits always fit.
constexpr int kBitcoinAmountDigits = 16;

// The easiest target a Bitcoin main or test network block may have.
constexpr std::uint32_t kBitcoinPowLimitBits = 0x1d00ffff;

bitcoin::Checkpoint CheckpointAt(std::uint32_t height, const char* hashHex)
{
    return { height, *bitcoin::HashFromHex(hashHex), std::nullopt };
}

// A token's forms on a network: its chain's explorer, its contract (none where it is not
// deployed), no key of its own.
NetForms TokenForms(const NetForms& chain, std::string contract)
{
    return { {}, std::nullopt, {}, std::move(contract), chain.explorer_transaction_link };
}

std::vector<ChainFacts> MakeTable()
{
    // Address forms (Bech32 prefix, key-hash and script-hash versions), header rules, key path,
    // token contract, explorer link.
    // The main network's checkpoint is the block before the fourth halving (840,000): a first sync
    // fetches the 1,344 headers of its retarget period up to it instead of every header since the
    // genesis block. The test network's is block 2,500,000, the 161 headers of its period.
    const NetForms bitcoinMain { { "bc", 0x00, 0x05 },
        HeaderFacts { { kBitcoinPowLimitBits, bitcoin::HeaderRules::kRetargetInterval, false,
                          CheckpointAt(839999, "0000000000000000000172014ba58d66455762add0512355ad651207918494ab") },
            "headers-mainnet.bin" },
        "/84'/0'/0'/0/0", {}, "https://blockchair.com/bitcoin/transaction/%1" };
    // The test network allows a minimum-difficulty block 20 minutes after its parent.
    const NetForms bitcoinTest { { "tb", 0x6f, 0xc4 },
        HeaderFacts { { kBitcoinPowLimitBits, bitcoin::HeaderRules::kRetargetInterval, true,
                          CheckpointAt(2500000, "0000000000000093bcb68c03a9a168ae252572d348a2eaeba2cdf9231d73206f") },
            "headers-testnet.bin" },
        "/84'/1'/0'/0/0", {}, "https://blockchair.com/bitcoin/testnet/transaction/%1" };
    const NetForms etherMain { {}, std::nullopt, "/44'/60'/0'/0/0", {}, "https://blockchair.com/ethereum/transaction/%1" };
    const NetForms etherTest { {}, std::nullopt, "/44'/1'/0'/0/0", {}, "https://sepolia.etherscan.io/tx/%1" };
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
