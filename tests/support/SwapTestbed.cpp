/*
 * Brings up a Bitcoin and an Ethereum chain with the servers that swap wallets trade through, runs
 * wallet processes against them, pays them, and reads balances and fees back from the nodes.
 * Files() turns the server addresses into a configuration, which Start() overlays with the
 * wallet's own settings before it launches the process. The shared clock state is m_offsetSecs:
 * JumpTime() raises it and moves both chains, Start() hands it to later wallets and Now() adds it
 * to the system time. A wallet must be started before it is funded or its holdings are read,
 * because its addresses come from its running process.
 */
#include "support/SwapTestbed.h"

#include "currency/CurrencyCatalogue.h"

#include "support/ChainScenes.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <stdexcept>

namespace kalvren::test {
namespace {

GanacheOptions NodeOptions(EthereumNode node)
{
    GanacheOptions options;
    options.node = node;
    return options;
}

// Blocks whose median time is what a Bitcoin lock time is compared with.
constexpr int kMedianTimeBlocks = 11;
// The ganache account that pays the wallets their Ether and tokens.
constexpr int kPayer = 9;

// The base that Start() patches with a wallet's own settings, so a wallet can change one of the
// four counts and keep the rest.
nlohmann::json OneConfirmationPerStep()
{
    const nlohmann::json one = { { "deploy-confirmations-min", 1 }, { "fund-confirmations-min", 1 },
        { "redeem-confirmations-min", 1 }, { "refund-confirmations-min", 1 } };
    return { { "transaction-confirmations",
        { { "rick-model", "test" }, { "models", { { "test", { { "Default", one } } } } } } } };
}

// Searching backwards from position 0 tests only the start of the text: "ab12" becomes "0xab12",
// and "0xab12" stays as it is.
std::string Prefixed(const std::string& hash) { return hash.rfind("0x", 0) == 0 ? hash : "0x" + hash; }

std::int64_t LatestBlockTime(Ganache& node)
{
    // The node gives the time as hexadecimal text, and base 16 accepts its "0x" prefix: "0x64" is
    // read as 100. The false asks for transaction hashes instead of whole transactions.
    return std::stoll(node.Rpc("eth_getBlockByNumber", { "latest", false }).at("timestamp").get<std::string>(), nullptr, 16);
}

// Mined (with its block and outcome), waiting in the node's pool, or unknown to the node.
std::string WhereIs(Ganache& node, const std::string& hash)
{
    // An error becomes the answer instead of escaping, so one failed lookup does not cost the
    // caller the rest of its description.
    try {
        const nlohmann::json tx = node.GetTransactionByHash(hash);
        if (tx.is_null())
            return "unknown to the node";
        // A block number that is absent and one that is null both count as not mined yet.
        if (tx.value("blockNumber", nlohmann::json()).is_null())
            return "waiting in the node's pool";
        return "mined in block " + tx.at("blockNumber").get<std::string>() + ", status "
            + node.GetTransactionReceipt(hash).value("status", std::string("?"));
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace

// Returns a reference, so a caller can adjust an expected amount in place by asset name.
uint256_t& Holdings::Of(const std::string& asset)
{
    if (asset == "BTC")
        return btc;
    if (asset == "ETH")
        return eth;
    if (asset == "USDT")
        return usdt;
    throw std::invalid_argument("no holding of " + asset);
}

void PrintTo(const Holdings& holdings, std::ostream* out)
{
    *out << "{ BTC " << holdings.btc << " sat, ETH " << holdings.eth << " wei, USDT " << holdings.usdt << " }";
}

SwapTestbed::SwapTestbed(EthereumNode node)
    : m_ethereum(NodeOptions(node))
{
    // The relay and the token are made in the body because both need the running node of
    // m_ethereum. Coinbase coins can be spent only once they are mature, so the maturing blocks
    // must be mined before Fund() can pay anyone.
    m_relay = std::make_unique<NodeRelay>(m_ethereum.Node().Url());
    m_token = std::make_unique<TestToken>(m_ethereum.Node());
    m_bitcoin.Miner().MineToMaturity();
    m_bitcoin.ConnectElectrum();
}

// Members are destroyed in reverse order of declaration, so the token and the relay go before
// m_ethereum, on whose node they were built.
SwapTestbed::~SwapTestbed() = default;

void SwapTestbed::PutServersBehindSlowLinks(std::chrono::milliseconds latency)
{
    // The HTTP servers wait for a request longer than the link takes to bring it.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(4 * latency) + std::chrono::seconds(1);
    // The cast drops fractions of a second, and the added second makes up for that: 100 ms gives
    // 400 ms, cut to 0 s, so 1 s in all; 600 ms gives 2400 ms, cut to 2 s, so 3 s.
    m_relay->HoldIdleConnections(idle);
    m_ethereum.Explorer().HoldIdleConnections(idle);
    for (const QUrl& server : { QUrl(m_orderServer.Url()), m_bitcoin.Electrum().Address(),
             QUrl(QString::fromStdString(m_relay->Url())), QUrl(QString::fromStdString(m_ethereum.Explorer().Url())) }) {
        // The server's own port is the key under which Files() looks for a link. A second call
        // replaces the links, so wallets configured with the earlier ones must be started again.
        const auto port = static_cast<std::uint16_t>(server.port());
        m_slowLinks[port] = std::make_unique<DelayRelay>(port, latency);
    }
}

WalletFiles SwapTestbed::Files()
{
    // The server's address, or its slow link's when it has one.
    const auto reached = [this](QUrl server) {
        const auto link = m_slowLinks.find(static_cast<std::uint16_t>(server.port()));
        // Only the port is exchanged; the scheme and host stay as the server gave them.
        if (link != m_slowLinks.end())
            server.setPort(link->second->Port());
        return server.toString().toStdString();
    };
    nlohmann::json servers;
    servers["order-server"]["address"] = reached(QUrl(m_orderServer.Url()));
    servers["bitcoin"]["node"]["address"] = reached(m_bitcoin.Electrum().Address());
    servers["ethereum"]["node"]["address"] = reached(QUrl(QString::fromStdString(m_relay->Url())));
    servers["ethereum"]["block-explorer"]
        = { { "address", reached(QUrl(QString::fromStdString(m_ethereum.Explorer().Url()))) }, { "api-key", "KEY" } };
    WalletFiles files;
    files.config = { { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "database-name", "swaps-testnet.db" }, { "servers", servers } } } };
    files.blockchainSettings = OneConfirmationPerStep();
    return files;
}

void SwapTestbed::Start(SwapWallet& wallet)
{
    // Released before the new process is made. The assignment below would otherwise construct the
    // new one while the old object still existed, with both on the same data folder.
    wallet.process.reset();
    WalletFiles files = Files();
    // update() replaces whole keys of "common", whereas merge_patch() descends into nested
    // objects, and a null in the patch removes its key.
    files.config["common"].update(wallet.commonSettings);
    files.blockchainSettings.merge_patch(wallet.blockchainSettings);
    nlohmann::json& bitcoinServer = files.config["testnet"]["servers"]["bitcoin"]["node"]["address"];
    if (!wallet.electrumServer.isEmpty())
        bitcoinServer = wallet.electrumServer.toString().toStdString();
    // With witnesses the address changes from one string to an array, the wallet's main server
    // first: one witness gives [main, witness].
    if (!wallet.electrumWitnesses.empty()) {
        nlohmann::json servers = nlohmann::json::array();
        servers.push_back(bitcoinServer);
        for (const QUrl& witness : wallet.electrumWitnesses)
            servers.push_back(witness.toString().toStdString());
        bitcoinServer = servers;
    }
    wallet.process = std::make_unique<ClientCoreProcess>(wallet.directory.path(), files, wallet.program);
    // A new process knows nothing of earlier jumps, so it gets their whole sum, and gets it before
    // the wait for readiness. After jumps of 3600 and 1800 seconds that is 5400.
    if (m_offsetSecs != 0)
        wallet->Advance(m_offsetSecs);
    if (!wallet->AwaitReady())
        throw std::runtime_error("the wallet did not come up");
}

void SwapTestbed::Fund(const SwapWallet& wallet, std::uint64_t satoshi, const uint256_t& wei, const uint256_t& tokenUnits)
{
    const nlohmann::json& accounts = wallet->Accounts();
    Fund(accounts.at("BTC").at("htlc").get<std::string>(), accounts.at("ETH").at("address").get<std::string>(),
        accounts.at("USDT").at("address").get<std::string>(), satoshi, wei, tokenUnits);
}

void SwapTestbed::Fund(const std::string& bitcoinHtlcAddress, const std::string& etherAddress,
    const std::string& tokenAddress, std::uint64_t satoshi, const uint256_t& wei, const uint256_t& tokenUnits)
{
    m_bitcoin.Fund(bitcoinHtlcAddress, satoshi);
    ChainScenes scenes(m_ethereum.Node());
    const std::string payer = Ganache::AccountAddress(kPayer);
    // Sent even when `wei` is 0; only the token payment is skipped for a zero amount.
    scenes.Send(payer, etherAddress, wei);
    if (tokenUnits == 0)
        return;
    // The token mints nothing: the payer's own balance is written into its storage, and the
    // wallet is paid by a transfer, which leaves the Transfer event a history looks for.
    m_token->SetBalance(payer, m_token->BalanceOf(payer) + tokenUnits);
    // The transaction goes to the token contract and carries no Ether; the wallet's address and
    // the amount are in the call data.
    const std::string transfer
        = scenes.Send(payer, m_token->Address(), 0, TestToken::TransferCallData(tokenAddress, tokenUnits));
    // A reverted transaction is mined and has a hash too, so only the receipt's status shows that
    // the tokens moved.
    if (scenes.Receipt(transfer).value("status", "") != "0x1")
        throw std::runtime_error("the token payment failed: " + transfer);
}

Holdings SwapTestbed::HoldingsOf(const SwapWallet& wallet)
{
    const nlohmann::json& accounts = wallet->Accounts();
    Holdings holdings;
    // Bitcoin keeps coins, not balances, so the holding is their sum: coins of 50000 and 30000
    // satoshi give 80000.
    for (const auto& coin : m_bitcoin.Node().GetCoinsOfAddress(accounts.at("BTC").at("address").get<std::string>()))
        holdings.btc += uint256_t(coin.at("value").get<std::uint64_t>());
    holdings.eth = m_ethereum.Node().GetBalance(accounts.at("ETH").at("address").get<std::string>());
    holdings.usdt = m_token->BalanceOf(accounts.at("USDT").at("address").get<std::string>());
    return holdings;
}

bool SwapTestbed::MinePending()
{
    // With an empty mempool no block is mined, so a long wait in AwaitMining() does not raise the
    // chain's height by itself.
    if (m_bitcoin.Node().GetRawMempool().empty())
        return false;
    m_bitcoin.Miner().Mine(1);
    return true;
}

void SwapTestbed::HoldEtherBlocks(bool hold)
{
    // Remembered for MineEtherBlockAt(), which must not wait for an empty pool while blocks are
    // held.
    m_etherBlocksHeld = hold;
    Ganache& node = m_ethereum.Node();
    if (node.Node() == EthereumNode::Ganache) {
        node.Rpc(hold ? "miner_stop" : "miner_start");
        return;
    }
    // Nodes other than ganache switch automatic mining instead. The extra evm_mine on release
    // takes up the transactions that waited meanwhile.
    node.Rpc("evm_setAutomine", { !hold });
    if (!hold)
        node.Rpc("evm_mine");
}

void SwapTestbed::JumpTime(std::int64_t seconds, const std::vector<SwapWallet*>& wallets)
{
    // Raised first, because the Bitcoin time below is computed from the new sum. Running wallets
    // that are not in `wallets` stay behind the chains.
    m_offsetSecs += seconds;
    for (SwapWallet* wallet : wallets)
        (*wallet)->Advance(seconds);
    // setmocktime takes an absolute time and so needs the total offset, whereas evm_increaseTime
    // below takes only this jump's seconds.
    m_bitcoin.Node().Rpc("setmocktime", { QDateTime::currentSecsSinceEpoch() + m_offsetSecs });
    m_bitcoin.Miner().Mine(kMedianTimeBlocks);
    // Read before the node's time moves, so that the target is the old block time plus the jump:
    // 1000 and 3600 give 4600.
    const std::int64_t latest = LatestBlockTime(m_ethereum.Node());
    m_ethereum.Node().Rpc("evm_increaseTime", { seconds });
    MineEtherBlockAt(latest + seconds);
}

void SwapTestbed::MineEtherBlockAt(std::int64_t timestamp)
{
    Ganache& node = m_ethereum.Node();
    node.Rpc("evm_mine");
    if (m_etherBlocksHeld)
        return;
    // Only "pending" counts: transactions under "queued" wait for an earlier nonce, and mining
    // more blocks would not clear them.
    const auto settled = [&] {
        return LatestBlockTime(node) >= timestamp
            && node.Rpc("txpool_content").value("pending", nlohmann::json::object()).empty();
    };
    // A net only: each turn mines a block, and the wallets send a few transactions at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the Ethereum node leaves transactions in its pool");
        node.Rpc("evm_mine");
    }
}

std::int64_t SwapTestbed::Now() const { return QDateTime::currentSecsSinceEpoch() + m_offsetSecs; }

bool SwapTestbed::Broadcast(std::string secretHex)
{
    if (secretHex.rfind("0x", 0) == 0)
        secretHex.erase(0, 2);
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    secretHex = lower(secretHex);
    // An empty text is found in every string, so without this check any broadcast at all would
    // count as a match.
    if (secretHex.empty())
        throw std::invalid_argument("no secret to look for");
    std::vector<std::string> broadcasts = m_relay->Broadcasts();
    for (std::string& raw : m_bitcoin.Electrum().Broadcasts())
        broadcasts.push_back(std::move(raw));
    // Both sides are lower-cased hex, and the secret may stand anywhere inside the raw
    // transaction.
    return std::any_of(broadcasts.begin(), broadcasts.end(),
        [&](const std::string& raw) { return lower(raw).find(secretHex) != std::string::npos; });
}

SwapTestbed::Fees SwapTestbed::FeesOf(const peertopeer::Swap& swap)
{
    Fees fees;
    if (!swap.transaction_data.is_object())
        return fees;
    // Shared by all sides, steps and lists, so a transaction recorded more than once under the
    // same hash is charged once.
    std::set<std::string> counted;
    for (const std::string side : { "alpha", "beta" }) {
        // "alpha" is the first currency of the pair and "beta" the second. Whatever is not BTC is
        // looked up on the Ethereum chain, so a USDT side adds its fees in wei, not in tokens.
        const bool bitcoin = (side == "alpha" ? swap.trading_pair.first : swap.trading_pair.second).code == "BTC";
        for (const std::string step : { "deploy", "fund", "redeem", "refund" }) {
            const nlohmann::json records = swap.transaction_data.value(side, nlohmann::json::object())
                                               .value(step, nlohmann::json::object());
            // Transactions moved to "tx_rm" are looked up as well, since one of them may have been
            // mined and have cost its fee.
            for (const char* list : { "tx", "tx_rm" }) {
                for (const auto& info : records.value(list, nlohmann::json::array())) {
                    const std::string hash = info.value("hash", std::string());
                    if (hash.empty() || !counted.insert(hash).second)
                        continue;
                    if (bitcoin) {
                        const nlohmann::json tx = m_bitcoin.Node().RestGet("/tx/" + hash);
                        // A transaction without a block has no height of 0 or more, and its fee is
                        // left out.
                        if (!tx.is_null() && tx.value("height", -1) >= 0)
                            fees.btc += tx.at("fee").get<std::uint64_t>();
                        continue;
                    }
                    const nlohmann::json receipt = m_ethereum.Node().GetTransactionReceipt(Prefixed(hash));
                    // No receipt means not mined, so nothing was paid. A mined transaction that
                    // failed does have one, and its gas counts.
                    if (receipt.is_null())
                        continue;
                    const nlohmann::json tx = m_ethereum.Node().GetTransactionByHash(Prefixed(hash));
                    // Gas used times price: "0x5208" (21000) at "0x3b9aca00" (1000000000 wei) adds
                    // 21000000000000 wei.
                    fees.eth += uint256_t(receipt.at("gasUsed").get<std::string>())
                        * uint256_t(tx.at("gasPrice").get<std::string>());
                }
            }
        }
    }
    return fees;
}

std::string SwapTestbed::DescribeEtherTransactions(const peertopeer::Swap& swap)
{
    Ganache& node = m_ethereum.Node();
    std::string text;
    // The text goes into the message of a failed wait, so an error from the node is appended to it
    // and the swap's transactions are still listed.
    try {
        text = "the Ethereum node is at block " + node.Rpc("eth_blockNumber").get<std::string>() + ", mining "
            + node.Rpc("eth_mining").dump();
        if (node.Node() == EthereumNode::Ganache) {
            const nlohmann::json pool = node.Rpc("txpool_content");
            for (const char* part : { "pending", "queued" }) {
                text += std::string(", ") + part + " in its pool:";
                const nlohmann::json senders = pool.value(part, nlohmann::json::object());
                if (senders.empty())
                    text += " none";
                // The pool is grouped by sender and then by nonce; each entry reads sender#nonce
                // and the hash, which makes a gap in the nonces visible.
                for (const auto& [from, byNonce] : senders.items()) {
                    for (const auto& [nonce, tx] : byNonce.items())
                        text += " " + from + "#" + nonce + " " + tx.value("hash", std::string());
                }
            }
        }
    } catch (const std::exception& error) {
        text += std::string(" (") + error.what() + ")";
    }
    if (!swap.transaction_data.is_object())
        return text;
    for (const std::string side : { "alpha", "beta" }) {
        if ((side == "alpha" ? swap.trading_pair.first : swap.trading_pair.second).code == "BTC")
            continue;
        for (const std::string step : { "deploy", "fund", "redeem", "refund" }) {
            const nlohmann::json records
                = swap.transaction_data.value(side, nlohmann::json::object()).value(step, nlohmann::json::object());
            for (const char* list : { "tx", "tx_rm" }) {
                for (const auto& info : records.value(list, nlohmann::json::array())) {
                    const std::string hash = Prefixed(info.value("hash", std::string()));
                    text += "\n  " + side + " " + step + (std::string(list) == "tx" ? "" : " (moved aside)") + " nonce "
                        + info.value("nonce", std::string("?")) + " " + hash + ": " + WhereIs(node, hash);
                }
            }
        }
    }
    return text;
}

uint256_t SwapTestbed::BaseUnits(const std::string& asset, const std::string& nominal)
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(asset);
    if (unit == nullptr)
        throw std::runtime_error("no currency " + asset);
    const auto point = nominal.find('.');
    std::string fraction = point == std::string::npos ? std::string() : nominal.substr(point + 1);
    const auto decimals = static_cast<std::size_t>(unit->decimals);
    // Refused instead of cut off, so the result is exactly the amount that was written.
    if (fraction.size() > decimals)
        throw std::runtime_error("too many decimals in " + nominal);
    // Padding to the full number of decimals lets the two parts be joined as one integer: with 8
    // decimals "1.5" becomes "1" and "50000000", so 150000000.
    fraction.append(decimals - fraction.size(), '0');
    // A leading zero would make the text octal.
    std::string digits = nominal.substr(0, point) + fraction;
    // With 6 decimals "0.05" gives "0050000", stripped to "50000". For an amount of zero no other
    // digit is found, and the minimum keeps the last "0" so that the text is not empty.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return uint256_t(digits);
}

} // namespace kalvren::test
