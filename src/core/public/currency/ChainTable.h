#pragma once

#include "bitcoin/HeaderRules.h"
#include "bitcoin/Network.h"
#include "currency/ChainKinds.h"
#include "currency/CurrencyUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the program knows of each currency it carries, in one table: the catalogue is built from
// it, and every decision by currency (which account, which HTLC, which server, which cache
// entries, which ceiling, which explorer) reads it here instead of comparing codes. The table is
// fixed for the run; lookups are safe from any thread.
namespace kalvren::core::chains {

// The highest fee a chain's accounts pay, and the "common" setting that overrides it.
struct FeeCeiling {
    // The setting's key ("max-fee-rate-sat-per-vbyte").
    const char* setting_key = nullptr;
    // The default on the main and the test network, in the setting's unit.
    std::uint64_t mainnet = 0;
    std::uint64_t testnet = 0;
};

// The digits of a 256-bit amount in base units, the widest any chain's amounts reach.
inline constexpr int kWidestAmountDigits = 77;

// The ceilings of today's two chains: satoshi per virtual byte, gwei (10^9 wei) per gas.
inline constexpr FeeCeiling kBitcoinFeeCeiling { "max-fee-rate-sat-per-vbyte", 1000, 1000 };
inline constexpr FeeCeiling kEtherFeeCeiling { "max-gas-price-gwei", 1000, 10000 };

// How the account of a Bitcoin-like chain verifies the chain's block headers on a network.
struct HeaderFacts {
    // The network's proof-of-work rules, from the program's checkpoint.
    bitcoin::HeaderRules rules;
    // The file in the data folder that keeps the verified headers; one per chain and network.
    std::string file;
};

// What differs between the main and the test network.
struct NetForms {
    // The address forms of a Bitcoin-like chain (empty for others).
    bitcoin::Network address_forms;
    // A Bitcoin-like chain's header rules (none for others).
    std::optional<HeaderFacts> headers;
    // The key path of the account's key under the wallet's root ("/84'/0'/0'/0/0"); empty for
    // a token, whose account uses its chain's key.
    std::string derivation_path;
    // A token's contract, "0x" and 40 lower-case hex digits; empty for a chain's own coin and
    // for a token not deployed on the network.
    std::string token_contract;
    // A public explorer's page of a transaction, "%1" standing for its hash; empty for none.
    std::string explorer_transaction_link;
};

struct ChainFacts {
    // "BTC": the catalogue code, the order asset's name and the unit's JSON form.
    std::string code;
    // Shown on the account card ("Bitcoin").
    std::string name;
    int decimals = 0;
    // How long a swap step's transaction may stay unconfirmed before the step is tried again.
    std::int64_t unconfirmed_timeout_minutes = 0;
    // A token's chain, by code; empty for a chain's own coin.
    std::string parent_code;
    ChainFamily family = ChainFamily::Ether;
    AccountKind account = AccountKind::None;
    // The digits an amount in base units can have: what the chain's amounts can reach.
    int amount_digits = 0;
    // Icon resource and the names at the two quote sources; empty when the screens show none.
    std::string icon;
    std::string gecko_id;
    std::string yahoo_id;
    // The middle of the account's value-cache keys ("Account::<scope>::Balance::").
    std::string cache_scope;
    // A chain served by Electrum: the section under the network's "servers" that holds the
    // server's "node" / "address" (bitcoin). Empty for other chains.
    std::string electrum_server_key;
    // No setting key for a token, which pays its chain's fees.
    FeeCeiling fee_ceiling;
    NetForms mainnet;
    NetForms testnet;
    // The time the chain takes for a block, on average: how many blocks a deadline leaves. Zero
    // for a token, whose transactions wait for its chain's blocks.
    std::int64_t block_secs = 0;

    const NetForms& Forms(bool testnetForms) const { return testnetForms ? testnet : mainnet; }
};

// A pair the order book trades, the base currency first ("BTC" / "USDT" is 1 BTC = x USDT).
struct MarketPair {
    std::string base;
    std::string quote;
};

// Every currency, in catalogue order: Bitcoin, Ethereum, QOV, Tether USD. Accounts are made in
// this order.
const std::vector<ChainFacts>& Table();
// The pairs of the order book.
const std::vector<MarketPair>& MarketPairs();

// The entry of `code` (exact, case-sensitive); null when the table has none.
const ChainFacts* FindChain(const std::string& code);
// The entry of a unit: its code's entry when that agrees on being a token (a unit with a parent)
// or not; null for the null unit and units the table does not hold.
const ChainFacts* FindChain(const api::CurrencyUnit& unit);
// The entry of the chain that carries a unit and pays its fees: a token's parent's entry, a
// coin's own; null as FindChain.
const ChainFacts* FindPayingChain(const api::CurrencyUnit& unit);

// The chain whose keys and forms an account of `unit` uses: FindPayingChain's answer, or for a
// unit the table does not hold, the table's first chain of `family`.
const ChainFacts& AccountChainOf(const api::CurrencyUnit& unit, ChainFamily family);

// The middle of the value-cache keys of the account that carries `unit`: its entry's
// cache_scope, or its code for a unit the table does not hold.
std::string CacheScopeOf(const api::CurrencyUnit& unit);

// The Ether-family USDT contract the test network's node serves.
inline constexpr char kTestnetUsdtContract[] = "0xe78a0f7e598cc8b0bb87894b0f60dd2a88d6a8ab";

} // namespace kalvren::core::chains
