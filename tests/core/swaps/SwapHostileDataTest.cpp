/*
 * Feeds malformed or overreaching peer messages to the swap record and checks that nothing of them
 * sticks. Each table case holds a starting record, a hostile call and, where the rest of the
 * message may still be applied, an honest twin of that call. The loop runs the twin on one copy of
 * the record and the hostile call on another, then compares the two copies and counts the lines in
 * swaps.log. Small factories above the table turn a change to a valid message into such a call and
 * check the outcome it must give.
 */
#include "HtlcAccounts.h"
#include "SwapSamples.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace swap_hostile_data_test {

namespace protocol = kalvren::peertopeer::protocol;
using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::test::kCreated;

const char kBtcTx[] = "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";
const char kEthTx[] = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
const char kEthTx2[] = "0x2222222222222222222222222222222222222222222222222222222222222222";

// A taker whose maker has funded beta (not yet verified here) while its own alpha funding is
// still to come.
Swap TakerAwaitingItsFunding()
{
    // Starts from a filled record and blanks what must not have happened yet. The processed
    // actions are cleared too, so that none from the golden record bears on how a report is taken.
    Swap swap = kalvren::test::GoldenSwap();
    swap.state = Swap::State::ReadyForFund;
    swap.alpha_blockchain_state = {};
    swap.alpha_blockchain_state.deploy.tx = "null";
    auto& beta = swap.beta_blockchain_state;
    beta = {};
    beta.deploy.tx = "null";
    beta.fund.tx = kEthTx;
    beta.fund.tx_conf = 7;
    beta.htlc_location = BlockchainState::EthLikeHtlcLocation { kEthTx, kEthTx, "0x5b38da6a701c568545dcfcb03fcb875f56beddc4" };
    swap.processed_actions.clear();
    swap.logs.clear();
    return swap;
}

// The maker's report of its funding, as the taker's own view of the chains, with `change`.
Swap FundReport(const Swap& receiver, const std::function<void(BlockchainState& alpha, BlockchainState& beta)>& change)
{
    // The peer record gets just the id and the two chain states, copied from the receiver. Without
    // a change it therefore claims nothing the receiver doesn't already hold.
    Swap peer;
    peer.id = receiver.id;
    peer.alpha_blockchain_state = receiver.alpha_blockchain_state;
    peer.beta_blockchain_state = receiver.beta_blockchain_state;
    // Honest reports pass nullptr, and calling an empty std::function would throw.
    if (change)
        change(peer.alpha_blockchain_state, peer.beta_blockchain_state);
    return peer;
}

Swap::SwapDataOutcome Apply(Swap& receiver, const std::function<void(BlockchainState&, BlockchainState&)>& change)
{
    return receiver.SwapDataReceived(protocol::fund_exec_action, true, FundReport(receiver, change));
}

// Each hostile input leaves the receiving record as it would be without the hostile part and
// logs exactly one line: peer data never reaches a script, a contract or a step of this
// party's own.
TEST(SwapHostileDataTest, HostilePeerDataLeavesTheRecordUnchangedWithOneLogLine)
{
    // Must come before the swaps are created, since the limits tested in the table count from
    // kCreated.
    kalvren::test::ManualClock clock(kCreated);
    const kalvren::test::HtlcAccounts accounts;
    const Swap freshMaker = *Swap::Create(kalvren::test::AcceptedOrder(), kalvren::test::MakerIdentities(), Swap::Role::Maker);
    const Swap freshTaker = *Swap::Create(kalvren::test::AcceptedOrder(), kalvren::test::TakerIdentities(), Swap::Role::Taker);
    const auto request = freshTaker.CreateSwapRequest();
    // Serves twice: it makes the valid accept that the accept cases alter, and it is the receiver
    // for a second request once terms are agreed.
    Swap agreedMaker = freshMaker;
    ASSERT_EQ(agreedMaker.SwapRequestReceived(request, accounts.Builder()), Swap::HandshakeOutcome::Agreed);
    const auto accept = agreedMaker.CreateSwapAccept();

    // The returned call keeps its own copy of change, as the parameter is gone by the time the
    // table runs; request and accounts are held by reference and outlive the table. Invalid
    // differs from Refused: a refused handshake sets error_state, an invalid message leaves the
    // record as it was.
    const auto requestWith = [&](const std::function<void(protocol::SwapRequest&)>& change) {
        return [&, change](Swap& receiver) {
            auto hostile = request;
            change(hostile);
            EXPECT_EQ(receiver.SwapRequestReceived(hostile, accounts.Builder()), Swap::HandshakeOutcome::Invalid);
        };
    };
    const auto acceptWith = [&](const std::function<void(protocol::SwapAccept&)>& change) {
        return [&, change](Swap& receiver) {
            auto hostile = accept;
            change(hostile);
            EXPECT_EQ(receiver.SwapAcceptReceived(hostile, accounts.Builder()), Swap::HandshakeOutcome::Invalid);
        };
    };
    // For well-formed reports that claim too much: the report is applied, but the claim about this
    // party's own steps must be dropped. The comparison with the twin in the loop shows that.
    const auto claiming = [](const std::function<void(BlockchainState&, BlockchainState&)>& change) {
        return [change](Swap& receiver) { EXPECT_EQ(Apply(receiver, change), Swap::SwapDataOutcome::Applied); };
    };
    // For reports with a malformed or mismatched part, which are turned down whole, honest parts
    // included.
    const auto refused = [](const std::function<void(BlockchainState&, BlockchainState&)>& change) {
        return [change](Swap& receiver) { EXPECT_EQ(Apply(receiver, change), Swap::SwapDataOutcome::Refused); };
    };
    // Ignores the receiver because the message must fail while it is unpacked, before there is a
    // peer record to apply.
    const auto payload = [](const std::string& data) {
        return [data](Swap&) {
            protocol::SwapData message;
            message.set_action(protocol::fund_exec_action);
            message.set_success(true);
            message.set_data(data);
            EXPECT_FALSE(Swap::GetSwapFromSwapData(message));
        };
    };
    // CreateSwapData packs the record with qCompress and base64. Unwrapping a valid one gives the
    // payload cases correct contents, so size is what they get wrong: 2097152 spaces added, or a
    // declared length twice the real one.
    const std::string honestPayload = [] {
        const auto message = TakerAwaitingItsFunding().CreateSwapData(protocol::fund_exec_action, true);
        return qUncompress(QByteArray::fromBase64(QByteArray::fromStdString(message.data()))).toStdString();
    }();

    // Several cases miss a limit by one: 63 digits instead of 64, alpha 7199 s after beta instead
    // of 7200, alpha one second beyond 96 h. In these the other fields stay valid, so the rule
    // named in the case is the one that has to catch it.
    const struct {
        const char* name;
        Swap receiver;
        std::function<void(Swap&)> hostile;
        // The same message without its hostile part; nothing when none may be applied.
        std::function<void(Swap&)> honestTwin;
    } cases[] = {
        { "a report claiming our verification of the peer's funding", TakerAwaitingItsFunding(),
            claiming([](auto&, BlockchainState& beta) { beta.fund.verified = true; }), claiming(nullptr) },
        { "a report filling our own fund hash", TakerAwaitingItsFunding(),
            claiming([](BlockchainState& alpha, auto&) { alpha.fund.tx = kBtcTx; }), claiming(nullptr) },
        { "a report filling our own redeem hash", TakerAwaitingItsFunding(),
            claiming([](auto&, BlockchainState& beta) { beta.redeem.tx = kEthTx2; }), claiming(nullptr) },
        { "a report filling our own refund hash", TakerAwaitingItsFunding(),
            claiming([](BlockchainState& alpha, auto&) { alpha.refund.tx = kBtcTx; }), claiming(nullptr) },
        { "a Bitcoin location on an Ether side", TakerAwaitingItsFunding(),
            refused([](auto&, BlockchainState& beta) { beta.htlc_location = BlockchainState::BtcLikeHtlcLocation { kBtcTx, "", 0 }; }),
            nullptr },
        { "a 63-digit transaction hash", TakerAwaitingItsFunding(),
            refused([](auto&, BlockchainState& beta) { beta.redeem.tx = std::string(kEthTx).substr(0, 65); }), nullptr },
        { "an unknown action", TakerAwaitingItsFunding(),
            [](Swap& receiver) {
                // 11 is no known action; the report itself is honest, so the action is the one
                // reason to refuse.
                EXPECT_EQ(receiver.SwapDataReceived(static_cast<protocol::SwapDataActionType>(11), true, FundReport(receiver, nullptr)),
                    Swap::SwapDataOutcome::Refused);
            },
            nullptr },
        { "a 2 MiB inflated payload", TakerAwaitingItsFunding(),
            payload(kalvren::test::Packed(honestPayload + std::string(2 * 1024 * 1024, ' '))), nullptr },
        { "a declared size that lies", TakerAwaitingItsFunding(),
            payload(kalvren::test::Packed(honestPayload, static_cast<std::uint32_t>(honestPayload.size() * 2))), nullptr },
        { "a 63-digit secret hash", freshMaker,
            requestWith([](auto& r) { r.set_secret_hash(r.secret_hash().substr(1)); }), nullptr },
        { "a secret hash in capitals", freshMaker,
            requestWith([](auto& r) { r.set_secret_hash(QString::fromStdString(r.secret_hash()).toUpper().toStdString()); }),
            nullptr },
        { "an HTLC identity of 41 digits", freshMaker,
            requestWith([](auto& r) { r.set_beta_htlc_redeem_identity(r.beta_htlc_redeem_identity() + "0"); }), nullptr },
        { "a script fragment as an identity", freshMaker,
            requestWith([](auto& r) { r.set_alpha_htlc_refund_identity("6a" + std::string(38, '0') + "87"); }), nullptr },
        { "an Ether wallet that is no address", freshMaker,
            requestWith([](auto& r) { r.set_beta_wallet_redeem_identity("0xnothex"); }), nullptr },
        { "an expiry of 2^32", freshMaker, requestWith([](auto& r) { r.set_alpha_expiry(std::int64_t(1) << 32); }), nullptr },
        { "alpha expiry not after beta expiry", freshMaker,
            requestWith([](auto& r) { r.set_alpha_expiry(r.beta_expiry()); }), nullptr },
        { "alpha expiry less than 2 h after beta", freshMaker,
            requestWith([](auto& r) { r.set_alpha_expiry(r.beta_expiry() + 7199); }), nullptr },
        { "a beta expiry less than 1 h ahead", freshMaker,
            requestWith([](auto& r) {
                // Alpha moves along with beta to keep the gap at exactly 7200 s, so the beta lock
                // of 3599 s is the one broken limit.
                r.set_beta_expiry(kCreated + 3599);
                r.set_alpha_expiry(kCreated + 3599 + 7200);
            }),
            nullptr },
        { "a beta expiry more than 48 h ahead", freshMaker,
            requestWith([](auto& r) {
                // Beta locks for 172801 s and alpha for 180001 s, well under its own limit of
                // 345600 s, so again beta alone is out of range.
                r.set_beta_expiry(kCreated + 48 * 3600 + 1);
                r.set_alpha_expiry(kCreated + 48 * 3600 + 1 + 7200);
            }),
            nullptr },
        { "an alpha expiry more than 96 h ahead", freshMaker,
            requestWith([](auto& r) { r.set_alpha_expiry(kCreated + 96 * 3600 + 1); }), nullptr },
        { "a request for agreed terms", agreedMaker, requestWith([](auto&) {}), nullptr },
        { "an accept with a 39-digit identity", freshTaker,
            acceptWith([](auto& a) { a.set_alpha_htlc_redeem_identity(a.alpha_htlc_redeem_identity().substr(1)); }), nullptr },
        { "an accept with a Bitcoin wallet of odd characters", freshTaker,
            acceptWith([](auto& a) { a.set_alpha_wallet_redeem_identity("tb1q\"; DROP TABLE swaps"); }), nullptr },
        { "an unknown asset", freshMaker,
            [](Swap&) { EXPECT_FALSE(Swap::Create(kalvren::test::AcceptedOrder("BTC", "DOGE"), {}, Swap::Role::Maker)); },
            nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swap expected = c.receiver;
        if (c.honestTwin) {
            // This capture ends with the block, so the twin's lines can't count towards the
            // hostile call's.
            kalvren::test::LogCapture logs;
            c.honestTwin(expected);
            EXPECT_TRUE(logs.Lines("swaps.log").isEmpty()) << "the honest twin logs nothing";
        }
        Swap receiver = c.receiver;
        kalvren::test::LogCapture logs;
        c.hostile(receiver);
        EXPECT_TRUE(receiver == expected);
        // The whole record is compared above; these three narrow a failure down to the part that
        // differs.
        EXPECT_EQ(receiver.communication, expected.communication);
        EXPECT_EQ(receiver.beta_blockchain_state, expected.beta_blockchain_state);
        EXPECT_EQ(receiver.alpha_blockchain_state, expected.alpha_blockchain_state);
        // One line means that the message was neither dropped silently nor reported twice.
        EXPECT_EQ(logs.Lines("swaps.log").size(), 1) << logs.Lines("swaps.log").join("\n").toStdString();
    }
}

} // namespace swap_hostile_data_test
