/*
 * Checks Merkle proofs on two levels. The first test folds a transaction hash and its branch with
 * MerkleRootOf and compares the result with the block's root. The second starts from an honest
 * proof, lets each table row spoil or shift one part of the situation, and asks
 * ConfirmationsProvenBy for its verdict. FixedHeaders stands in for the header chain there, so tip
 * and root are whatever the row says.
 */
#include "bitcoin/Codecs.h"
#include "bitcoin/MerkleProof.h"
#include "electrum/ProvenTransaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Proofs of transactions of main-network block 100000, whose four transactions and Merkle root
// are public record, judged as the server's word against verified headers.
namespace proven_confirmations_test {

using kalvren::bitcoin::DecodeHash;
using kalvren::bitcoin::EncodeHash;
using kalvren::bitcoin::MerkleRootOf;
using kalvren::crypto::Hash256;
using kalvren::electrum::ConfirmationsProvenBy;
using kalvren::electrum::TransactionMerkle;
using kalvren::electrum::VerifiedHeaders;

constexpr std::int64_t kBlock = 100000;
const std::string kRoot = "f3e94742aca4b5ef85488dc37c06c3282295ffec960994b2c0d5ac2a25a95766";
// The index is the transaction's position in the block, which the tests pass as pos, so the order
// must not change.
const std::vector<std::string> kTxids { "8c14f0db3df150123e6f3dbbf30f8b955a8249b62ac1d1ff16284aefa3d06d87",
    "fff2525b8931402dd09222c50775608f75787bd2b87e56995a7bdd30f79702c4",
    "6359f0868171b1d194cbee1af2f16ea598ae8fad666d9b012c8ed2b79a236ec4",
    "e9a66845e05d5abc0ad04ec80f774a7e585c6e8db975962d069a522137b80c1d" };
// The two inner nodes: of the first pair and of the second.
const std::string kLeftPair = "ccdafb73d8dcd0173d5d5c3c9a0770d0b3953db889dab99ef05b1907518cb815";
const std::string kRightPair = "8e30899078ca1813be036a073bbf80b86cdddde1c96e9e9c99e9e3782df4ae49";

// The decoded value is dereferenced unchecked, so the text must be a valid hash. The malformed
// "zz" of a case below stays a string inside the proof and never comes through here.
Hash256 H(const std::string& hex) { return *DecodeHash(hex); }

// Headers verified up to `tip`, holding one block's root.
class FixedHeaders final : public VerifiedHeaders {
public:
    FixedHeaders(std::uint32_t tip, std::uint32_t height, const std::string& root) : m_tip(tip), m_height(height), m_root(H(root)) {}
    std::optional<std::uint32_t> TipHeight() const override { return m_tip; }
    void CatchUp(std::uint32_t) override {}
    // Answers by height alone and ignores the tip, so a root is handed out even when the tip lies
    // below it. A case that lowers the tip therefore changes nothing but the tip.
    std::optional<Hash256> MerkleRootAt(std::uint32_t height) const override
    {
        return height == m_height ? std::optional<Hash256>(m_root) : std::nullopt;
    }
    // Proofs are judged here at a height given: no block is looked for by its hash.
    std::optional<std::uint32_t> HeightOf(const Hash256&) const override { return std::nullopt; }

private:
    std::uint32_t m_tip;
    std::uint32_t m_height;
    Hash256 m_root;
};

TEST(MerkleProofTest, EveryTransactionOfTheBlockLeadsToItsRoot)
{
    // A branch runs from the leaf upwards: first the other transaction of the pair, then the node
    // of the other pair. For pos 2 (binary 10) the low bit 0 puts kTxids[2] left of kTxids[3],
    // giving kRightPair; the next bit 1 puts that node right of kLeftPair, giving kRoot.
    const std::vector<std::vector<std::string>> branches { { kTxids[1], kRightPair }, { kTxids[0], kRightPair },
        { kTxids[3], kLeftPair }, { kTxids[2], kLeftPair } };
    for (std::uint64_t pos = 0; pos < kTxids.size(); ++pos) {
        std::vector<Hash256> branch;
        for (const std::string& hex : branches[pos])
            branch.push_back(H(hex));
        const auto root = MerkleRootOf(H(kTxids[pos]), pos, branch);
        ASSERT_TRUE(root) << pos;
        EXPECT_EQ(EncodeHash(*root), kRoot) << pos;
    }
    // A block of one transaction: its root is the transaction's hash.
    EXPECT_EQ(MerkleRootOf(H(kTxids[0]), 0, {}), H(kTxids[0]));
    // No block holds 2^32 transactions: a branch of 32 hashes is the longest taken.
    EXPECT_TRUE(MerkleRootOf(H(kTxids[0]), 0, std::vector<Hash256>(32, H(kLeftPair))));
    EXPECT_FALSE(MerkleRootOf(H(kTxids[0]), 0, std::vector<Hash256>(33, H(kLeftPair))));
}

struct ProofCase {
    const char* name;
    // Receives the honest values by reference and alters what the case is about. The generic
    // lambdas below swallow the arguments they leave alone with a trailing auto&..., so the
    // parameter order here matters to all of them.
    std::function<void(std::string& txid, TransactionMerkle& proof, std::int64_t& asked, std::string& root, std::uint32_t& tip)> change;
    // Empty means the proof is rejected; 0 means the headers cannot confirm it yet, which is not
    // held against the proof.
    std::optional<std::int64_t> confirmations;
};

TEST(ProvenConfirmationsTest, AProofCountsOnlyWhereItLeadsToTheVerifiedRootOfTheHeightAsked)
{
    // The honest count is tip - height + 1: 100005 - 100000 + 1 = 6. The odd positions are chosen
    // with care: 6 (binary 110) and -2 both end in the bits 10, like the true position 2, so
    // folding two hashes by the low bits alone would still reach the right root. They must be
    // rejected for the bits left over and for the sign.
    const std::vector<ProofCase> cases {
        { "honest", [](auto&...) {}, 6 },
        { "honest, headers at that very block", [](auto&, auto&, auto&, auto&, std::uint32_t& tip) { tip = kBlock; }, 1 },
        { "flipped branch hash",
            [](auto&, TransactionMerkle& proof, auto&...) { proof.merkle[0][5] = proof.merkle[0][5] == '0' ? '1' : '0'; },
            std::nullopt },
        { "wrong pos", [](auto&, TransactionMerkle& proof, auto&...) { proof.pos = 3; }, std::nullopt },
        { "pos beyond the branch", [](auto&, TransactionMerkle& proof, auto&...) { proof.pos = 6; }, std::nullopt },
        { "negative pos", [](auto&, TransactionMerkle& proof, auto&...) { proof.pos = -2; }, std::nullopt },
        { "wrong root", [](auto&, auto&, auto&, std::string& root, auto&) { root = kLeftPair; }, std::nullopt },
        { "another transaction", [](std::string& txid, auto&...) { txid = kTxids[0]; }, std::nullopt },
        { "proof of another height", [](auto&, TransactionMerkle& proof, auto&...) { proof.block_height = kBlock - 1; },
            std::nullopt },
        { "over-long branch",
            [](auto&, TransactionMerkle& proof, auto&...) {
                // Keeps the two honest hashes and appends 31 more, one past the longest branch
                // taken.
                proof.merkle.resize(33, kLeftPair);
            },
            std::nullopt },
        { "branch hash not hex", [](auto&, TransactionMerkle& proof, auto&...) { proof.merkle[1] = "zz"; }, std::nullopt },
        { "headers not up to the block yet", [](auto&, auto&, auto&, auto&, std::uint32_t& tip) { tip = kBlock - 1; }, 0 },
        { "headers without the block's root",
            [](auto&, TransactionMerkle& proof, std::int64_t& asked, auto&...) {
                // Both heights move together, so the proof still matches what was asked. The tip
                // is beyond that height but FixedHeaders has no root for it, hence 0 and not a
                // rejection.
                asked = kBlock + 1;
                proof.block_height = kBlock + 1;
            },
            0 },
    };
    for (const ProofCase& row : cases) {
        std::string txid = kTxids[2];
        // Height, branch and position of the third transaction, built anew for each row so that no
        // change leaks into the next.
        TransactionMerkle proof { kBlock, { kTxids[3], kLeftPair }, 2 };
        std::int64_t asked = kBlock;
        std::string root = kRoot;
        std::uint32_t tip = kBlock + 5;
        row.change(txid, proof, asked, root, tip);
        // Copies tip and root, so it has to be built after the row's change has run.
        const FixedHeaders headers(tip, kBlock, root);
        EXPECT_EQ(ConfirmationsProvenBy(headers, txid, asked, proof), row.confirmations) << row.name;
    }
}

} // namespace proven_confirmations_test
