/*
 * Checks an EthereumAccount end to end by driving it through an observer that counts node
 * requests, then comparing its results with the node's own RPC answers. For each test the fixture
 * builds a worker pool and a peer of node, explorer, observer and account. SetUp then installs a
 * new wallet and waits until the connection is up and the pool is idle. A typical test funds the
 * account, builds a transaction, sends it and reads the receipt and balances back. The main thread
 * must keep its event loop turning while workers wait, so waiting goes through AwaitFuture,
 * CallOnWorker or SpinUntil. Cache entries and the wallet live outside the fixture and pass from
 * one test to the next unless overwritten.
 */
#include "accounts/EthereumAccount.h"

#include "accounts/aleth/CommonData.h"
#include "cache/GlobalCache.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/Ganache.h"
#include "support/HttpStandIn.h"
#include "common/ThreadPool.h"


#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>

// The account against a real ganache node on loopback (gas price pinned at 1 gwei, so the
// test network's estimate is exactly 3 gwei): what it reads must be what the node holds to
// the wei, and what it signs must be mined and cost exactly the fee it showed.
namespace ethereum_account_peer_test {

using kalvren::EthereumAccount;
using kalvren::core::api::Balance;
using kalvren::core::api::INetworkService;
using kalvren::core::cache::GlobalCache;
using kalvren::ethereum::EthereumObserver;
using kalvren::ethereum::EthereumObserverTiming;
using kalvren::test::FixedConfigurator;
using kalvren::test::Ganache;
using kalvren::test::HttpStandIn;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using kalvren::test::SpinUntil;
using nlohmann::json;
using namespace std::chrono_literals;

const uint256_t kEther("1000000000000000000");
// A price per unit of gas, in wei. It becomes a fee once multiplied by a gas amount: 3000000000
// wei times 21000 gas, the cost of a plain transfer, is 63000000000000 wei. ARefusedSendSaysWhy
// uses that number as a balance.
const uint256_t kEstimate = 3 * uint256_t(Ganache::kGasPrice);
const uint256_t kTransferFee = kEstimate * EthereumAccount::EtherStandardTxGas;

// Writes a number as JSON-RPC expects a quantity, with a 0x prefix and no leading zeros: 17
// becomes 0x11 and zero becomes 0x0.
std::string HexQuantity(const uint256_t& value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The observer, counting the node requests it sends by method.
class CountingObserver : public EthereumObserver {
public:
    using EthereumObserver::EthereumObserver;

    int Count(const std::string& method) const
    {
        // Looks the name up without inserting it, so the method can stay const and a request that
        // was never sent reads as zero.
        const auto found = m_counts.find(method);
        return found == m_counts.end() ? 0 : found->second;
    }
    void ResetCounts() { m_counts.clear(); }

protected:
    // Runs on the main thread, like every send of the observer.
    void SendPostImpl(const QByteArray& body, kalvren::core::HttpClient::Done answered) override
    {
        // Counted before the request is handed on, so a request that later fails counts too. A
        // JSON object without a method is counted under the empty name.
        ++m_counts[json::parse(body.toStdString()).value("method", "")];
        EthereumObserver::SendPostImpl(body, std::move(answered));
    }

private:
    // Has no lock: the sends that write it run on the main thread, and the tests read and clear it
    // there as well.
    std::map<std::string, int> m_counts;
};

// An explorer that answers every query, so that the observer's explorer pings never fail.
std::unique_ptr<HttpStandIn> ExplorerUp()
{
    auto explorer = std::make_unique<HttpStandIn>();
    // The route matches on the path alone, so whatever query string follows /api gets this same
    // reply. It is registered before Start so that no request can find the server without it.
    explorer->Server().Get("/api", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":"1","message":"OK","result":"1"})", "application/json");
    });
    explorer->Start();
    return explorer;
}

// A node, an observer connected to it and an account on the test network.
struct Peer {
    explicit Peer(thread_pool& pool)
        : node(std::make_unique<Ganache>())
        , explorer(ExplorerUp())
        , configurator(FixedConfigurator::WithEthereum(node->Url(), explorer->Url(), std::string("key")))
    {
        EthereumObserverTiming timing;
        // A ping still unanswered at the next one counts as failed, and the third failure in a
        // row reconnects, which refreshes balance, fee and nonces: on a loaded machine the node
        // may answer three pings 200 ms apart too late, and the refresh's requests would land
        // in the counts of a test. A second apart, a lost node is still noticed in seconds.
        timing.pingIntervalMs = 1000;
        timing.reconnectDelayMs = 200;
        observer = std::make_unique<CountingObserver>(&configurator, nullptr, timing);
        account = std::make_unique<EthereumAccount>(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, observer.get(), pool);
        // Started last, when the account already exists, so that the first connection finds an
        // account to refresh. SetUp waits for that refresh.
        observer->Start();
    }
    ~Peer()
    {
        // The account was given a plain pointer to the observer, so it has to go first. The
        // observer in turn goes before the configurator it points to, which is destroyed with the
        // other members after this body.
        account.reset();
        observer.reset();
    }

    bool Connected() const { return observer->GetConnectionState() == INetworkService::ConnectionState::Connected; }

    // Declaration order matters here: members are initialised from top to bottom, and the
    // configurator needs the addresses of a node and an explorer that already exist.
    std::unique_ptr<Ganache> node;
    std::unique_ptr<HttpStandIn> explorer;
    FixedConfigurator configurator;
    std::unique_ptr<CountingObserver> observer;
    std::unique_ptr<EthereumAccount> account;
};

// GoogleTest constructs a new fixture for each test, so balances and transaction counts on the
// node start over every time. The pool has four workers, which lets two builds run side by side.
class EthereumAccountPeerTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture is constructed, so the account's types are registered
    // before an account exists.
    static void SetUpTestSuite() { EthereumAccount::RegisterMetaTypes(); }

    EthereumAccountPeerTest()
        : m_pool(4)
        , m_peer(m_pool)
    {
    }

    void SetUp() override
    {
        // A wallet of its own for each test: every test's node starts afresh, while the nonces
        // this process used stay taken for a while.
        static std::uint8_t wallet = 0x30;
        // The counter is raised before use, so the first test's entropy is sixteen bytes of 0x31,
        // the next one's sixteen of 0x32, and so on. The wallet is set before the wait for the
        // connection, because the connection's refresh asks for the balance and nonces of this
        // wallet's address.
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, ++wallet)));
        ASSERT_TRUE(SpinUntil([&] { return m_peer.Connected(); }, 20s));
        // The connection's own refresh is done before the test begins.
        ASSERT_TRUE(SpinUntil([&] { return m_pool.get_tasks_total() == 0; }, 20s));
    }

    // Dereferences the owning pointer, so neither this nor a helper built on it may be used after
    // a test has reset the node, as the last test does.
    Ganache& Node() { return *m_peer.node; }
    EthereumAccount& Account() { return *m_peer.account; }
    std::string Address() { return Account().GetAddress(); }

    // Waits for an account task while the main thread's loop carries its requests.
    // Pays the account from one of ganache's own accounts and waits until it is mined.
    void Fund(const uint256_t& wei)
    {
        // Account 9 is kept for paying. The tests send to accounts 1 to 8, so funding never
        // disturbs a recipient's balance that a test compares.
        const std::string hash = Node()
                                     .Rpc("eth_sendTransaction",
                                         json::array({ { { "from", Ganache::AccountAddress(9) }, { "to", Address() },
                                             { "value", HexQuantity(wei) } } }))
                                     .get<std::string>();
        // A failed assertion leaves this helper but not the test that called it, which would go on
        // with an unfunded account.
        ASSERT_TRUE(SpinUntil([&] { return !Node().GetTransactionReceipt(hash).is_null(); }, 10s));
    }

    // The amount is decimal text in ether. Balance, fee and nonces stay unset, so the account has
    // to fetch them itself; a test that wants to supply one fills SendBuildParams on its own.
    EthereumAccount::SendBuildResult BuildSend(const std::string& destination, const std::string& amount, bool sendAll = false)
    {
        EthereumAccount::SendBuildParams params;
        params.destination = destination;
        params.amount = amount;
        params.send_all = sendAll;
        return AwaitFuture(Account().BuildTransactionForSend(params));
    }

    // Broadcasts and waits until the transaction is mined; its receipt.
    json SendAndMine(const EthereumAccount::TransactionData& data)
    {
        const std::string hash = AwaitFuture(Account().SendTransaction(data.transaction));
        // The hash can be computed locally from the signed transaction. If the node returns the
        // same one, it decoded exactly the bytes that were signed.
        const auto expected = data.transaction.sha3();
        EXPECT_EQ(hash, dev::toHex(expected.begin(), expected.end(), "0x"));
        // Stays null until the node has mined the transaction. The wait is checked with EXPECT,
        // since ASSERT cannot be used in a function that returns a value. After a timeout the null
        // receipt is therefore returned, and a caller's receipt.value() throws instead of giving
        // its default.
        json receipt;
        EXPECT_TRUE(SpinUntil([&] { return !(receipt = Node().GetTransactionReceipt(hash)).is_null(); }, 10s));
        return receipt;
    }

    // The tag picks what is counted: "latest" covers mined transactions, "pending" also those
    // waiting in the node's pool. The answer is hex text such as 0x1, which the number's
    // constructor parses.
    uint128_t NodeCount(const char* tag)
    {
        return uint128_t(Node().Rpc("eth_getTransactionCount", json::array({ Address(), tag })).get<std::string>());
    }

    // Must stay above m_peer. The account works on this pool by reference, and members are
    // destroyed in reverse order, so the pool outlives it.
    thread_pool m_pool;
    Peer m_peer;
};

TEST_F(EthereumAccountPeerTest, ItsAddressIsTheSenderTheNodeSees)
{
    Fund(kEther);
    const auto result = BuildSend(Ganache::AccountAddress(1), "0.001");
    ASSERT_FALSE(result.error) << result.error_message;
    const json receipt = SendAndMine(result.transaction_data);
    // This compares text, so the account's address must match the node's in prefix and letter case
    // too, not just in value.
    EXPECT_EQ(receipt.value("from", ""), Address());
    EXPECT_EQ(receipt.value("status", ""), "0x1");
}

TEST_F(EthereumAccountPeerTest, BalanceFeeAndNoncesAreWhatTheNodeReportsAndAreCached)
{
    // The 17 odd wei show up any rounding: a double has 53 bits of precision and could not hold
    // 3000000000000000017 exactly.
    Fund(3 * kEther + 17);
    Balance announced;
    QObject::connect(&Account(), &EthereumAccount::BalanceUpdated, [&](const Balance& balance) { announced = balance; });
    kalvren::core::FeeInfo announcedFee;
    QObject::connect(&Account(), &EthereumAccount::NetworkFeeUpdated,
        [&](const kalvren::core::FeeInfo& fee) { announcedFee = fee; });

    const Balance balance = AwaitFuture(Account().UpdateBalance());
    EXPECT_EQ(balance.confirmed, 0);
    // Ether holdings are reported wholly as unconfirmed. They are checked against the node and
    // then against the funded sum, so a mistake shared by both readings would still show.
    EXPECT_EQ(balance.unconfirmed, int256_t(Node().GetBalance(Address())));
    EXPECT_EQ(balance.unconfirmed, int256_t(3 * kEther + 17));
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "Balance").value<Balance>(), balance);

    const kalvren::core::FeeInfo fee = AwaitFuture(Account().UpdateNetworkFee());
    // The first check ties the estimate to three times whatever price the node reports, the second
    // to the pinned number.
    EXPECT_EQ(fee.GetEstimateFee(), 3 * uint256_t(Node().Rpc("eth_gasPrice").get<std::string>()));
    EXPECT_EQ(fee.GetEstimateFee(), kEstimate);
    EXPECT_EQ(fee.GetStandardTxFee(), kTransferFee);
    EXPECT_EQ(fee.GetFundFee(), kEstimate * EthereumAccount::EtherFundGas);
    EXPECT_EQ(fee.GetDeployFee(), 0);
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "NetworkFee").value<kalvren::core::FeeInfo>().GetEstimateFee(),
        kEstimate);

    // One transaction sent, so both counts are 1.
    SendAndMine(BuildSend(Ganache::AccountAddress(1), "1").transaction_data);
    EXPECT_EQ(AwaitFuture(Account().GetNonceUnconfirmed()), NodeCount("pending"));
    EXPECT_EQ(AwaitFuture(Account().GetNonceConfirmed()), NodeCount("latest"));
    EXPECT_EQ(NodeCount("latest"), 1);
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "NonceUnconfirmed").value<uint128_t>(), 1);
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "NonceConfirmed").value<uint128_t>(), 1);

    // The announcements are waited for, as they need not have arrived when the futures are ready.
    // The announced balance must still be the one read before the send, not a later one.
    ASSERT_TRUE(SpinUntil([&] { return announcedFee.GetEstimateFee() == kEstimate; }, 5s));
    EXPECT_EQ(announced, balance);
}

TEST_F(EthereumAccountPeerTest, AKnownBalanceIsAskedAgainWhileTheNodeAnswersZero)
{
    CountingObserver& observer = *m_peer.observer;
    // One row gives what the cache holds beforehand, what is paid in, and how many balance
    // requests should follow. A zero answer is doubted when the cache knows a non-zero balance,
    // and then it takes three requests. With an empty cache, a cached zero, or a non-zero answer,
    // one request is enough.
    struct Case {
        std::optional<Balance> cached;
        uint256_t funds;
        int requests;
    };
    // The node holds nothing at first, then one ether.
    const Case cases[] = {
        { std::nullopt, 0, 1 },
        { Balance { 0, 0 }, 0, 1 },
        { Balance { 0, 5 }, 0, 3 },
        { Balance { 0, 5 }, kEther, 1 },
    };
    // The rows share one node and their order counts. The funded row comes last, because
    // afterwards the node holds one ether and a row expecting zero would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requests);
        if (c.funds != 0)
            Fund(c.funds);
        // Written after the funding and just before the request, so that the account starts from
        // exactly this entry. An invalid QVariant stands for no known balance.
        GlobalCache::SetValue(c.cached ? QVariant::fromValue(*c.cached) : QVariant(), "Account", "ETH", "Balance");
        observer.ResetCounts();
        const Balance balance = AwaitFuture(Account().UpdateBalance());
        EXPECT_EQ(observer.Count("eth_getBalance"), c.requests);
        EXPECT_EQ(balance.unconfirmed, int256_t(c.funds));
        // Even three zero answers replace the known balance.
        EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "Balance").value<Balance>(), balance);
    }
}

TEST_F(EthereumAccountPeerTest, ABuildFedItsEarlierResultAsksTheNodeNothing)
{
    Fund(kEther);
    CountingObserver& observer = *m_peer.observer;
    observer.ResetCounts();
    const auto first = BuildSend(Ganache::AccountAddress(6), "0.5");
    ASSERT_FALSE(first.error) << first.error_message;
    EXPECT_EQ(observer.Count("eth_getBalance"), 1);
    EXPECT_EQ(observer.Count("eth_gasPrice"), 1);
    // Two requests, one for the pending and one for the latest count.
    EXPECT_EQ(observer.Count("eth_getTransactionCount"), 2);

    // The returned parameters already hold the fee and both nonces. The balance is not among them,
    // since the first build had to fetch it, so it is added by hand below.
    EthereumAccount::SendBuildParams again = first.params;
    again.amount = "0.25";
    again.balance = Balance { 0, int256_t(kEther) };
    observer.ResetCounts();
    const auto second = AwaitFuture(Account().BuildTransactionForSend(again));
    ASSERT_FALSE(second.error) << second.error_message;
    EXPECT_EQ(second.transaction_data.amount, kEther / 4);
    EXPECT_EQ(second.transaction_data.fee, kTransferFee);
    for (const char* method : { "eth_getBalance", "eth_gasPrice", "eth_getTransactionCount" })
        EXPECT_EQ(observer.Count(method), 0) << method;
}

TEST_F(EthereumAccountPeerTest, PreparationAsksTheNodeOnlyForWhatIsMissing)
{
    CountingObserver& observer = *m_peer.observer;
    const dev::Address recipient = dev::toAddress(Ganache::AccountAddress(7));
    // The value a transaction skeleton uses for a field nobody has filled in. Zero would not do,
    // because it is a legitimate number.
    const uint256_t unset = dev::eth::Invalid256;
    // Gas grows linearly with the data: the standard amount plus a fixed charge for each of the 32
    // bytes.
    const uint256_t withData = EthereumAccount::EtherStandardTxGas + 32 * EthereumAccount::DataByteGas;
    struct Case {
        const char* name;
        std::size_t dataBytes;
        uint256_t skeletonGas;
        uint256_t skeletonPrice;
        std::optional<uint256_t> nonce;
        std::optional<uint256_t> gasPrice;
        uint256_t gas;
        uint256_t price;
        int countRequests;
        int priceRequests;
    };
    // Together the rows fix the precedence for the price: an argument beats the skeleton's value,
    // and the node is asked when neither is there. With 9 in the skeleton and 5 given, the result
    // is 5 and no price request is sent. A missing nonce costs two count requests, a given one
    // none.
    const Case cases[] = {
        { "nothing given", 0, unset, unset, {}, {}, EthereumAccount::EtherStandardTxGas, kEstimate, 2, 1 },
        { "nonce and price given", 0, unset, unset, 7, 5, EthereumAccount::EtherStandardTxGas, 5, 0, 0 },
        { "the skeleton's price stays", 0, unset, 9, {}, {}, EthereumAccount::EtherStandardTxGas, 9, 2, 0 },
        { "a given price wins", 0, unset, 9, {}, 5, EthereumAccount::EtherStandardTxGas, 5, 2, 0 },
        { "each data byte adds gas", 32, unset, unset, 3, {}, withData, kEstimate, 0, 1 },
        { "the skeleton's gas limit stays", 32, 50000, unset, 3, {}, 50000, kEstimate, 0, 1 },
    };
    // Nonces the node does not count yet stay taken by the builds that leased them.
    uint256_t nextLeased = NodeCount("pending");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = recipient;
        skeleton.value = 11;
        skeleton.data = dev::bytes(c.dataBytes, 0xab);
        skeleton.gas = c.skeletonGas;
        skeleton.gasPrice = c.skeletonPrice;
        observer.ResetCounts();
        // PrepareTransaction returns its result directly, not as a future, so it blocks while the
        // node answers. It therefore runs on a worker, leaving the main thread free to carry the
        // requests it waits for.
        const auto prepared
            = CallOnWorker([&] { return Account().PrepareTransaction(skeleton, c.nonce, c.gasPrice); });
        EXPECT_EQ(observer.Count("eth_getTransactionCount"), c.countRequests);
        EXPECT_EQ(observer.Count("eth_gasPrice"), c.priceRequests);
        // The counter moves on only in rows without a nonce of their own. The first, third and
        // fourth rows thus expect 0, 1 and 2, while the given nonces 7 and 3 leave the sequence
        // alone.
        EXPECT_EQ(prepared.nonce, c.nonce ? *c.nonce : nextLeased++);
        EXPECT_EQ(prepared.gas, c.gas);
        EXPECT_EQ(prepared.gasPrice, c.price);
        // The skeleton's sender was never set; the account fills in its own address.
        EXPECT_EQ(prepared.from, dev::toAddress(Address()));
        EXPECT_EQ(prepared.to, recipient);
        EXPECT_EQ(prepared.value, 11);
        EXPECT_EQ(prepared.data, skeleton.data);
    }
}

// A build needs the balance and the fee; were they tasks queued behind it, a pool of one
// worker would wait for ever.
TEST_F(EthereumAccountPeerTest, ASendBuildsOnAPoolOfOneWorker)
{
    Fund(kEther);
    // Declared before the account that uses it, so that it is destroyed after it.
    thread_pool single(1);
    EthereumAccount account(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, m_peer.observer.get(), single);
    EthereumAccount::SendBuildParams params;
    params.destination = Ganache::AccountAddress(8);
    params.amount = "0.5";
    const auto result = AwaitFuture(account.BuildTransactionForSend(params));
    ASSERT_FALSE(result.error) << result.error_message;
    EXPECT_EQ(result.transaction_data.total, kEther / 2 + kTransferFee);
    // Sent through the fixture's account although another one built it. The transaction is already
    // signed, and both accounts share the wallet.
    EXPECT_EQ(SendAndMine(result.transaction_data).value("status", ""), "0x1");
}

TEST_F(EthereumAccountPeerTest, EveryConnectionRefreshesBalanceFeeAndBothNonces)
{
    Fund(kEther);
    // Marks in the cache that only the refresh can replace.
    GlobalCache::SetValue(QVariant::fromValue(Balance { 0, 5 }), "Account", "ETH", "Balance");
    GlobalCache::SetValue(QVariant::fromValue(kalvren::core::FeeInfo()), "Account", "ETH", "NetworkFee");
    // This account has sent nothing, so its true counts are 0 and 77 can only be the mark. Without
    // it the checks below could pass at once, because a missing entry also converts to 0.
    GlobalCache::SetValue(QVariant::fromValue(uint128_t(77)), "Account", "ETH", "NonceUnconfirmed");
    GlobalCache::SetValue(QVariant::fromValue(uint128_t(77)), "Account", "ETH", "NonceConfirmed");

    // Forces a second connection, as SetUp has already used up the refresh of the first one.
    m_peer.observer->Restart();
    const auto cached = [](const char* name) { return GlobalCache::GetValue("Account", "ETH", name); };
    // The entries may change one after another, so the condition asks for all four at the same
    // moment.
    EXPECT_TRUE(SpinUntil(
        [&] {
            return cached("Balance").value<Balance>().unconfirmed == int256_t(kEther)
                && cached("NetworkFee").value<kalvren::core::FeeInfo>().GetEstimateFee() == kEstimate
                && cached("NonceUnconfirmed").value<uint128_t>() == 0 && cached("NonceConfirmed").value<uint128_t>() == 0;
        },
        20s));
}

TEST_F(EthereumAccountPeerTest, ASendArrivesAndCostsExactlyTheFeeShown)
{
    Fund(5 * kEther);
    const std::string recipient = Ganache::AccountAddress(2);
    // Ganache's own accounts start out with funds, so the recipient is judged by the difference
    // and not by the final balance.
    const uint256_t senderBefore = Node().GetBalance(Address());
    const uint256_t recipientBefore = Node().GetBalance(recipient);
    QString broadcast;
    // Connected before anything is sent, so the signal cannot be missed.
    QObject::connect(&Account(), &EthereumAccount::TransactionBroadcasted, [&](const QString& hash) { broadcast = hash; });

    const auto result = BuildSend(recipient, "1.25");
    ASSERT_FALSE(result.error) << result.error_message;
    const auto& data = result.transaction_data;
    EXPECT_EQ(data.amount, kEther + kEther / 4);
    EXPECT_EQ(data.fee, kTransferFee);
    EXPECT_EQ(data.total, data.amount + data.fee);
    EXPECT_EQ(data.transaction.gasPrice(), kEstimate);
    EXPECT_EQ(data.transaction.gas(), EthereumAccount::EtherStandardTxGas);
    // The result carries what was fetched, for the next build to reuse; the balance only when given.
    ASSERT_TRUE(result.params.network_fee);
    EXPECT_EQ(result.params.network_fee->GetEstimateFee(), kEstimate);
    // Zero is a fetched value here, not an absent one: the account has sent nothing yet, and the
    // optional must be filled.
    EXPECT_EQ(result.params.nonce_unconfirmed, uint128_t(0));
    EXPECT_EQ(result.params.nonce_confirmed, uint128_t(0));
    EXPECT_FALSE(result.params.balance);

    const json receipt = SendAndMine(data);
    EXPECT_EQ(receipt.value("status", ""), "0x1");
    EXPECT_EQ(Node().GetBalance(recipient), recipientBefore + data.amount);
    // Holds to the wei because a plain transfer uses its whole gas limit. Nothing is refunded, and
    // the fee shown equals the fee charged.
    EXPECT_EQ(Node().GetBalance(Address()), senderBefore - data.total);
    ASSERT_TRUE(SpinUntil([&] { return !broadcast.isEmpty(); }, 5s));
    EXPECT_EQ(broadcast.toStdString(), receipt.value("transactionHash", ""));
}

TEST_F(EthereumAccountPeerTest, SendingEverythingLeavesNotOneWei)
{
    Fund(2 * kEther + 12345);
    const uint256_t balance = Node().GetBalance(Address());
    // The whole balance as the amount: the fee comes off it.
    const auto result = BuildSend(Ganache::AccountAddress(3), kalvren::core::FormatAmount(balance, *kalvren::core::GetCurrencyUnitFromCode("ETH"), -1), true);
    ASSERT_FALSE(result.error) << result.error_message;
    // The total stays at the balance and the amount shrinks: 2000000000000012345 less the fee of
    // 63000000000000 sends 1999937000000012345 wei.
    EXPECT_EQ(result.transaction_data.total, balance);
    EXPECT_EQ(result.transaction_data.amount, balance - kTransferFee);
    EXPECT_EQ(SendAndMine(result.transaction_data).value("status", ""), "0x1");
    EXPECT_EQ(Node().GetBalance(Address()), 0);
}

TEST_F(EthereumAccountPeerTest, SendsBuiltBeforeTheNodeCountsTheFirstTakeConsecutiveNoncesAndAllMine)
{
    Fund(10 * kEther);
    const std::string recipient = Ganache::AccountAddress(4);
    const uint256_t recipientBefore = Node().GetBalance(recipient);

    // Two builds at the same time.
    auto first = Account().BuildTransactionForSend({ recipient, "1", false, {}, {}, {}, {} });
    auto second = Account().BuildTransactionForSend({ recipient, "2", false, {}, {}, {}, {} });
    std::string hashA;
    std::string hashB;
    {
        // The results live in this block alone, so that they are destroyed before the third build
        // starts.
        const auto a = AwaitFuture(std::move(first));
        const auto b = AwaitFuture(std::move(second));
        ASSERT_FALSE(a.error) << a.error_message;
        ASSERT_FALSE(b.error) << b.error_message;
        // Either build may get its nonce first, so the pair is compared by smallest and largest
        // rather than by order of creation.
        EXPECT_EQ(std::min(a.transaction_data.transaction.nonce(), b.transaction_data.transaction.nonce()), 0);
        EXPECT_EQ(std::max(a.transaction_data.transaction.nonce(), b.transaction_data.transaction.nonce()), 1);

        // With mining stopped ganache counts neither, so once they are sent and their build
        // results gone, only the account knows that nonces 0 and 1 are taken.
        Node().Rpc("miner_stop");
        hashA = AwaitFuture(Account().SendTransaction(a.transaction_data.transaction));
        hashB = AwaitFuture(Account().SendTransaction(b.transaction_data.transaction));
    }
    EXPECT_EQ(NodeCount("pending"), 0);
    const auto c = BuildSend(recipient, "3");
    ASSERT_FALSE(c.error) << c.error_message;
    // The node still reports a count of 0, so a build that trusted it alone would take nonce 0
    // again and collide with the first send.
    EXPECT_EQ(c.transaction_data.transaction.nonce(), 2);
    const std::string hashC = AwaitFuture(Account().SendTransaction(c.transaction_data.transaction));
    Node().Rpc("miner_start");

    for (const std::string& hash : { hashA, hashB, hashC }) {
        json receipt;
        ASSERT_TRUE(SpinUntil([&] { return !(receipt = Node().GetTransactionReceipt(hash)).is_null(); }, 10s)) << hash;
        EXPECT_EQ(receipt.value("status", ""), "0x1");
    }
    EXPECT_EQ(NodeCount("latest"), 3);
    // One, two and three ether arrived, six together. The fees were paid by the sender and do not
    // show here.
    EXPECT_EQ(Node().GetBalance(recipient), recipientBefore + 6 * kEther);
}

TEST_F(EthereumAccountPeerTest, ANonceWhoseBroadcastTheNodeRefusedIsTakenByTheNextSend)
{
    // Fault: a refused broadcast keeps its nonce taken, so every later send leaves a gap the
    // node never mines past.
    const std::string recipient = Ganache::AccountAddress(6);
    {
        // A balance the node does not hold lets the build through; the node refuses the send.
        EthereumAccount::SendBuildParams params;
        params.destination = recipient;
        params.amount = "1";
        // The account is not funded yet. Supplying two ether makes the funds check pass without
        // asking the node.
        params.balance = Balance { 0, int256_t(2 * kEther) };
        const auto refused = AwaitFuture(Account().BuildTransactionForSend(params));
        ASSERT_FALSE(refused.error) << refused.error_message;
        EXPECT_EQ(refused.transaction_data.transaction.nonce(), 0);
        // A failed broadcast surfaces as an exception from the future, whereas a failed build
        // reports through its result's error flag.
        EXPECT_ANY_THROW(AwaitFuture(Account().SendTransaction(refused.transaction_data.transaction)));
    }
    EXPECT_EQ(NodeCount("pending"), 0);

    Fund(kEther);
    const auto next = BuildSend(recipient, "0.001");
    ASSERT_FALSE(next.error) << next.error_message;
    // Nonce 0 must be handed out again. With nonce 1 the transaction would wait for a predecessor
    // that never comes, and SendAndMine would time out.
    EXPECT_EQ(next.transaction_data.transaction.nonce(), 0);
    EXPECT_EQ(SendAndMine(next.transaction_data).value("status", ""), "0x1");
    EXPECT_EQ(NodeCount("latest"), 1);
}

TEST_F(EthereumAccountPeerTest, ARefusedSendSaysWhy)
{
    Fund(kEther);
    const std::string recipient = Ganache::AccountAddress(5);
    // Takes wei as text and fills the unconfirmed part, the field that holds an ether balance.
    const auto balance = [](const char* wei) { return std::optional<Balance>(Balance { 0, int256_t(wei) }); };
    struct Case {
        std::string amount;
        bool sendAll;
        std::optional<Balance> balance;
        std::string destination;
        const char* error;
    };
    // Rows without a balance are measured against the one ether funded above. One ether exactly
    // fits the balance but fails once the fee is added, and one wei more fails even when sending
    // everything. The balance of 63000000000000 wei is precisely the fee, 21000 gas at 3 gwei, so
    // nothing is left to send. A sign or an exponent makes the text no number.
    const Case cases[] = {
        { "0", false, std::nullopt, recipient, "wei amount is zero" },
        { "0.0", true, std::nullopt, recipient, "wei amount is zero" },
        { "1.000000000000000001", false, std::nullopt, recipient, "insufficient funds" },
        { "1.000000000000000001", true, std::nullopt, recipient, "insufficient funds" },
        // Within the balance, but not with the fee.
        { "1", false, std::nullopt, recipient, "insufficient funds" },
        { "0.000000000000001", true, balance("63000000000000"), recipient, "wei amount after tx fee subtraction is zero" },
        { "0.000000000000001", false, balance("1000"), recipient, "insufficient funds" },
        { "-1", false, std::nullopt, recipient, "wei amount is not a number" },
        { "1e-3", false, std::nullopt, recipient, "wei amount is not a number" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount + (c.sendAll ? " all" : ""));
        EthereumAccount::SendBuildParams params;
        params.destination = c.destination;
        params.amount = c.amount;
        params.send_all = c.sendAll;
        params.balance = c.balance;
        const auto result = AwaitFuture(Account().BuildTransactionForSend(params));
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.error_message, c.error);
        // A failed build hands back no fee, even in the rows that fail because of it, so a caller
        // cannot pick up a half-finished result for the next build.
        EXPECT_FALSE(result.params.network_fee);
        EXPECT_EQ(result.transaction_data.fee, 0);
    }
    // An address one digit short is no address.
    const auto shortAddress = BuildSend(recipient.substr(0, 41), "0.1");
    // A full address has 42 characters, the 0x prefix and 40 digits; keeping 41 drops the last
    // digit.
    EXPECT_TRUE(shortAddress.error);
    // None of the refused builds reached the node as a transaction.
    EXPECT_EQ(NodeCount("latest"), 0);
}

TEST_F(EthereumAccountPeerTest, ANodeThatWentAwayGivesEachTaskItsFailureText)
{
    m_peer.node.reset();
    // The loss is noticed through failing pings, so this takes some seconds. The calls below need
    // the observer to know already, or they would fail in some other way than being refused as not
    // connected.
    ASSERT_TRUE(SpinUntil([&] { return !m_peer.Connected(); }, 20s));

    // Generic because the tasks return futures of different types. It polls with a zero wait so
    // that the event loop keeps running, then turns the exception into its text. A task that
    // succeeds yields "no failure", which matches none of the expected texts.
    const auto failureOf = [](auto future) {
        EXPECT_TRUE(SpinUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s));
        try {
            future.get();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failureOf(Account().UpdateBalance()), "ethereum observer is not connected");
    // A price update reports its own text with the currency code and not the observer's reason,
    // unlike the balance and nonce tasks around it.
    EXPECT_EQ(failureOf(Account().UpdateNetworkFee()), "Gas price update failed: ETH");
    EXPECT_EQ(failureOf(Account().GetNonceUnconfirmed()), "ethereum observer is not connected");
    EXPECT_EQ(failureOf(Account().GetNonceConfirmed()), "ethereum observer is not connected");
    EXPECT_EQ(failureOf(Account().SendTransaction(dev::eth::Transaction())),
        "ETH transaction send failed: ethereum observer is not connected");
    // Building does not throw: the same reason arrives in the result's error message.
    const auto send = BuildSend(Ganache::AccountAddress(1), "1");
    EXPECT_TRUE(send.error);
    EXPECT_EQ(send.error_message, "ethereum observer is not connected");
}

} // namespace ethereum_account_peer_test
