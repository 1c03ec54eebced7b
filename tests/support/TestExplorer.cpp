/*
 * Answers block-explorer account queries over HTTP by turning them into JSON-RPC calls to a test
 * node. The handler set up in the constructor records a request and applies the chosen fault;
 * Answer then checks the parameters, clamps the block range and passes it to the kept block rows
 * or to a log search. Normal and internal rows are built for a whole block and filtered by address
 * afterwards, while token rows are read anew for each query. Addresses are matched as text, so
 * they must be in lower case by then. The kept rows outlive a request and are shared under their
 * own mutex.
 */
#include "support/TestExplorer.h"

#include "common/Numbers.h"

#include "support/HttpStandIn.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kalvren::test {
namespace {

using nlohmann::json;

// keccak256("Transfer(address,address,uint256)").
const std::string kTransferTopic = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string HexDigits(const std::string& text)
{
    // Text without the prefix comes back unchanged, so callers may pass either form.
    return text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
}

uint256_t Number(const std::string& hex)
{
    const std::string digits = HexDigits(hex);
    // A bare "0x", as a call without return data gives, counts as 0. The prefix is put back so
    // that the digits are read as hex: "10" gives 16.
    return digits.empty() ? uint256_t(0) : uint256_t("0x" + digits);
}

std::string Decimal(const json& hexQuantity) { return Number(hexQuantity.get<std::string>()).str(); }

std::string Quantity(std::uint64_t number)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Runs at least once, so 0 gives "0x0" and not a bare "0x". Digits come out lowest first and
    // go in at the front: 26 gives "a", then "1a".
    do {
        text.insert(text.begin(), digits[number % 16]);
        number /= 16;
    } while (number != 0);
    return "0x" + text;
}

// The address in the low 20 bytes of a 32-byte word (a stack item or a log topic).
std::string WordAddress(const std::string& word)
{
    std::string digits = HexDigits(word);
    // A word may come without its leading zeros. Unpadded, `size() - 40` below would wrap around
    // and substr would throw.
    if (digits.size() < 40)
        digits.insert(0, 40 - digits.size(), '0');
    return "0x" + Lower(digits.substr(digits.size() - 40));
}

// Log topics are 32-byte words: 24 zeros and the address's 40 digits make the 64. The address must
// be a full 20 bytes, which IsAddress has checked by then.
std::string AddressTopic(const std::string& address) { return "0x" + std::string(24, '0') + HexDigits(address); }

// JSON null, as in the "to" of a contract creation, becomes an empty text.
std::string TextOrEmpty(const json& value) { return value.is_string() ? Lower(value.get<std::string>()) : ""; }

// JSON-RPC calls to the test node.
class Node {
public:
    explicit Node(const std::string& url)
        : m_client(url)
    {
        m_client.set_read_timeout(30, 0);
    }

    // Returns the "result" member, which may itself be null. It throws when there is no HTTP 200,
    // when the body is not JSON and when the node reports an error; unless a caller catches that,
    // the request ends as the handler's 502.
    json Rpc(const std::string& method, const json& params)
    {
        const json request = { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", method }, { "params", params } };
        const auto reply = m_client.Post("/", request.dump(), "application/json");
        if (!reply || reply->status != 200)
            throw std::runtime_error("the node did not answer " + method);
        const json answer = json::parse(reply->body);
        if (answer.contains("error"))
            throw std::runtime_error(method + ": " + answer["error"].dump());
        return answer["result"];
    }

    std::uint64_t Head()
    {
        return static_cast<std::uint64_t>(Number(Rpc("eth_blockNumber", json::array()).get<std::string>()));
    }
    json Block(std::uint64_t number, bool withTransactions)
    {
        // Without transactions the block lists just their hashes, which is enough where the hash
        // or the time is wanted.
        return Rpc("eth_getBlockByNumber", { Quantity(number), withTransactions });
    }
    json Receipt(const std::string& hash) { return Rpc("eth_getTransactionReceipt", { hash }); }

private:
    httplib::Client m_client;
};

// Both ends are inclusive. `head` is kept beside them so that one query counts all its
// confirmations from the same block, even if the node mines meanwhile.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t head = 0;
    bool empty = true;
};

// The query's block range, both ends included, clamped to the node's head.
Range ReadRange(Node& node, const std::string& start, const std::string& end)
{
    const auto read = [](const std::string& text) -> std::uint64_t {
        // stoull alone would take "-1", "+5", " 7" and "12abc"; the digit check refuses them
        // first.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("Error! Invalid block number");
        return std::stoull(text);
    };
    Range range;
    range.first = read(start);
    range.last = read(end);
    range.head = node.Head();
    // With the head at 12, a query for 0 to 99999999 becomes 0 to 12, and one starting at 20
    // becomes 20 to 12, which is empty.
    range.last = std::min(range.last, range.head);
    range.empty = range.first > range.last;
    return range;
}

// The head block itself has one confirmation: head 12 and block 10 give 3. The block must not lie
// above the head, or the unsigned difference wraps; the clamped range ensures that.
std::string Confirmations(const Range& range, std::uint64_t block) { return std::to_string(range.head - block + 1); }

// The call data's selector; "0x" for a plain transfer.
std::string MethodId(const std::string& input) { return input.size() >= 10 ? input.substr(0, 10) : "0x"; }

// A row of "txlist" or "txlistinternal" with the addresses that find it.
struct Row {
    // In lower case, and some may be empty, as for a creation's "to". An empty entry matches no
    // query, since Answer lets only full addresses through.
    std::vector<std::string> addresses;
    json row;
};

// The "txlist" rows of every transaction of the block, without their confirmations.
std::vector<Row> NormalRows(Node& node, const json& block, std::uint64_t number)
{
    std::vector<Row> rows;
    for (const json& tx : block["transactions"]) {
        // Status, gas used and the address of a created contract stand in the receipt, not in the
        // transaction, hence one more call per transaction.
        const json receipt = node.Receipt(tx["hash"].get<std::string>());
        const std::string from = TextOrEmpty(tx["from"]);
        const std::string to = TextOrEmpty(tx["to"]);
        const std::string created = TextOrEmpty(receipt["contractAddress"]);
        const bool ok = receipt["status"] == "0x1";
        // The created contract is among the addresses, so a query for a contract also finds the
        // transaction that made it.
        rows.push_back({ { from, to, created },
            {
                { "blockNumber", std::to_string(number) },
                { "blockHash", block["hash"] },
                { "timeStamp", Decimal(block["timestamp"]) },
                { "hash", tx["hash"] },
                { "nonce", Decimal(tx["nonce"]) },
                { "transactionIndex", Decimal(tx["transactionIndex"]) },
                { "from", from },
                { "to", to },
                { "value", Decimal(tx["value"]) },
                { "gas", Decimal(tx["gas"]) },
                { "gasPrice", Decimal(tx["gasPrice"]) },
                { "input", tx["input"] },
                { "contractAddress", created },
                { "cumulativeGasUsed", Decimal(receipt["cumulativeGasUsed"]) },
                { "isError", ok ? "0" : "1" },
                { "txreceipt_status", ok ? "1" : "0" },
                { "gasUsed", Decimal(receipt["gasUsed"]) },
                { "methodId", MethodId(tx["input"].get<std::string>()) },
                { "functionName", "" },
            } });
    }
    return rows;
}

// One value transfer made by contract code.
struct Transfer {
    std::string from;
    std::string to;
    uint256_t value;
    // "call", "create" or "suicide", as TraceTransfers sets it.
    std::string type;
    // Stays "0" for creations and self-destructs, which take no gas argument from the stack.
    std::string gas = "0";
    std::string gasUsed = "0";
    // Filled in once a creation is known to have succeeded; empty otherwise.
    std::string contractAddress;
    bool failed = false;
};

// A call frame of the trace: whose code runs, and the transfers made in it so far (undone
// together when the frame fails).
struct Frame {
    std::string address;
    // Indexes into TraceTransfers' list rather than pointers, because that list grows and may move
    // its elements.
    std::vector<std::size_t> transfers;
    // The index of the creation that started this frame, if one with value did; endFrame needs it
    // to store the new contract's address.
    std::optional<std::size_t> creation;
    std::uint64_t entryGas = 0;
};

// Balances as the transaction changes them, read from the node as of the previous block.
class Balances {
public:
    Balances(Node& node, std::uint64_t block)
        : m_node(node)
        , m_block(block)
    {
    }

    // The first request for an address loads its balance from the node; later ones return the
    // local figure with the changes made so far. The reference can be written through, which is
    // how callers credit an account.
    uint256_t& Of(const std::string& address)
    {
        auto found = m_balances.find(address);
        if (found == m_balances.end()) {
            // Block 0 has no predecessor, and `m_block - 1` would wrap around, so it uses
            // "earliest".
            const std::string before = m_block == 0 ? "earliest" : Quantity(m_block - 1);
            const uint256_t value = Number(m_node.Rpc("eth_getBalance", { address, before }).get<std::string>());
            found = m_balances.emplace(address, value).first;
        }
        return found->second;
    }

    void Move(const std::string& from, const std::string& to, const uint256_t& value)
    {
        uint256_t& source = Of(from);
        // The balances are unsigned, so a source that seems too small stops at 0: 5 less 7 gives
        // 0.
        source = source > value ? source - value : uint256_t(0);
        Of(to) += value;
    }

private:
    Node& m_node;
    const std::uint64_t m_block;
    std::map<std::string, uint256_t> m_balances;
};

// ganache writes a step's gas as a hex text and its cost as a number.
std::uint64_t StepNumber(const json& step, const char* key)
{
    const auto found = step.find(key);
    // A step that lacks the key counts as 0.
    if (found == step.end())
        return 0;
    return found->is_string() ? static_cast<std::uint64_t>(Number(found->get<std::string>()))
                              : found->get<std::uint64_t>();
}

std::uint64_t StepGas(const json& step) { return StepNumber(step, "gas"); }

// Walks the transaction's execution steps with a stack of frames that follows the call depth. What
// an instruction does is read from the stack of its own step, before it runs; whether it worked is
// read from the top of the stack at the first step back in the caller. Transfers are returned in
// the order they were made, failed ones included and marked.
std::vector<Transfer> TraceTransfers(Node& node, const json& tx, const json& receipt, std::uint64_t block)
{
    // Storage and memory are left out to keep the trace smaller. The stack must stay in, as the
    // operands and results are read from it.
    const json trace
        = node.Rpc("debug_traceTransaction", { tx["hash"], { { "disableStorage", true }, { "disableMemory", true } } });
    const json& steps = trace["structLogs"];
    std::vector<Transfer> transfers;
    // Without steps no code ran, and `steps[0]` below needs at least one.
    if (steps.empty())
        return transfers;

    // A creation has no "to": its code runs as the new contract, whose address the receipt gives.
    const std::string top
        = tx["to"].is_string() ? Lower(tx["to"].get<std::string>()) : TextOrEmpty(receipt["contractAddress"]);
    Balances balances(node, block);
    // The transaction's own value arrives before the first step, so a self-destruct pays it out
    // too: 3 held before and 2 sent make 5. It is not listed as a transfer, since it belongs to
    // the normal transaction.
    balances.Of(top) += Number(tx["value"].get<std::string>());

    // Depths are counted from the first step, so it does not matter whether the node starts at 0
    // or 1.
    const std::uint64_t baseDepth = StepNumber(steps[0], "depth");
    // The bottom frame is the transaction's own. It is not popped in the loop, so `frames.back()`
    // is valid throughout.
    std::vector<Frame> frames { Frame { top, {}, std::nullopt, StepGas(steps[0]) } };
    const auto stackTop = [](const json& step) { return step["stack"].back().get<std::string>(); };
    const auto depthOf = [&](const json& step) { return StepNumber(step, "depth") - baseDepth; };
    // Closes the innermost frame. `returnStep` is the caller's step after the return, with the
    // result on top of its stack: 0 for failure, otherwise 1 for a call or the new address for a
    // creation. `lastStep` is the step just before it.
    const auto endFrame = [&](const json& returnStep, const json& lastStep) {
        Frame frame = std::move(frames.back());
        frames.pop_back();
        const bool ok = Number(stackTop(returnStep)) != 0;
        if (frame.creation && ok)
            transfers[*frame.creation].contractAddress = WordAddress(stackTop(returnStep));
        if (frame.creation || !frame.transfers.empty()) {
            // A step's gas is what was there before it ran, so its cost still comes off. A frame
            // entered with 9000 whose last step has 6500 and costs 500 leaves 6000 and used 3000.
            // The std::min calls keep the unsigned differences from wrapping.
            const std::uint64_t left = StepGas(lastStep) - std::min(StepGas(lastStep), StepNumber(lastStep, "gasCost"));
            const std::size_t own = frame.creation ? *frame.creation : frame.transfers.front();
            transfers[own].gasUsed = std::to_string(frame.entryGas - std::min(frame.entryGas, left));
        }
        // Transfers of a successful frame pass to the caller, because a later failure there undoes
        // them as well. If A calls B, B calls C, C succeeds and B then reverts, the transfers into
        // both B and C are marked failed.
        for (const std::size_t index : frame.transfers) {
            if (!ok)
                transfers[index].failed = true;
            else
                frames.back().transfers.push_back(index);
        }
    };

    for (std::size_t i = 0; i < steps.size(); ++i) {
        const json& step = steps[i];
        // Frames that have ended are closed before the step is looked at, so that `self` below is
        // the account now running. With three frames open and a step at relative depth 1, one is
        // closed.
        while (frames.size() - 1 > depthOf(step) && frames.size() > 1)
            endFrame(step, steps[i - 1]);

        const std::string op = step["op"].get<std::string>();
        const json& stack = step["stack"];
        // Counts from the top of the stack, which is the last element. CALL has gas, address and
        // value at 0, 1 and 2; CREATE and CREATE2 have the value at 0.
        const auto item = [&](std::size_t fromTop) { return stack[stack.size() - 1 - fromTop].get<std::string>(); };
        const json* next = i + 1 < steps.size() ? &steps[i + 1] : nullptr;
        // A next step one level deeper means the call ran code. A call to a plain account is
        // followed by a step at the same depth.
        const bool entersFrame = next && depthOf(*next) == depthOf(step) + 1;
        const std::string self = frames.back().address;

        // Set only for calls and creations with value, whose outcome must still be found. A
        // self-destruct leaves no result on the stack and simply shares the fate of its frame.
        std::optional<std::size_t> recorded;
        // Calls without value move nothing. CALLCODE is left out although it takes a value,
        // because the Ether stays with the calling account.
        if ((op == "CALL" && Number(item(2)) != 0) || ((op == "CREATE" || op == "CREATE2") && Number(item(0)) != 0)) {
            Transfer transfer;
            transfer.from = self;
            const bool creation = op != "CALL";
            transfer.to = creation ? "" : WordAddress(item(1));
            transfer.value = Number(item(creation ? 0 : 2));
            transfer.type = creation ? "create" : "call";
            // The gas argument in decimal, so 0x5208 is given as "21000".
            transfer.gas = creation ? "0" : Number(item(0)).str();
            if (!transfer.to.empty())
                balances.Move(transfer.from, transfer.to, transfer.value);
            transfers.push_back(transfer);
            recorded = transfers.size() - 1;
            // Entered under the caller for now; if the instruction starts a frame, the entry moves
            // there below.
            frames.back().transfers.push_back(*recorded);
        } else if (op == "SELFDESTRUCT") {
            Transfer transfer;
            transfer.from = self;
            transfer.to = WordAddress(item(0));
            // Copied before Move empties the account, as the payout is everything it holds. An
            // account with nothing gets no row.
            transfer.value = balances.Of(self);
            transfer.type = "suicide";
            if (transfer.value != 0) {
                balances.Move(transfer.from, transfer.to, transfer.value);
                transfers.push_back(transfer);
                frames.back().transfers.push_back(transfers.size() - 1);
            }
        }

        const bool call = op == "CALL" || op == "CALLCODE" || op == "DELEGATECALL" || op == "STATICCALL";
        const bool creation = op == "CREATE" || op == "CREATE2";
        if (!call && !creation)
            continue;
        if (entersFrame) {
            Frame frame;
            // CALL and STATICCALL run as the called account. DELEGATECALL and CALLCODE run foreign
            // code in the caller's name, so transfers made there come from `self`.
            frame.address = (op == "CALL" || op == "STATICCALL") ? WordAddress(item(1)) : creation ? "" : self;
            // Taken from the first step inside the frame, to be set against the gas left at its
            // last step.
            frame.entryGas = StepGas(*next);
            if (recorded) {
                // The transfer belongs to the frame it starts: it fails with it.
                frames.back().transfers.pop_back();
                // Goes in ahead of the frame's own transfers, so endFrame finds the opening one at
                // the front.
                frame.transfers.push_back(*recorded);
                if (creation)
                    frame.creation = recorded;
            }
            frames.push_back(std::move(frame));
        } else if (recorded && next) {
            // No code ran (a plain account, or a creation without code): the result is on the stack.
            const std::string result = stackTop(*next);
            // The EVM pushes 0 when it refuses the transfer, for instance because the caller's
            // balance is too small.
            if (Number(result) == 0)
                transfers[*recorded].failed = true;
            else if (creation)
                transfers[*recorded].contractAddress = WordAddress(result);
        }
    }
    // The bottom frame is not closed by endFrame, so a failure of the whole transaction shows only
    // in the receipt. It undoes every transfer, including those whose own frame succeeded.
    if (receipt["status"] != "0x1") {
        for (Transfer& transfer : transfers)
            transfer.failed = true;
    }
    return transfers;
}

// The "txlistinternal" rows of every value transfer that contract code made in the block.
std::vector<Row> InternalRows(Node& node, const json& block, std::uint64_t number)
{
    std::vector<Row> rows;
    // Creations have no "to" and are therefore traced without the code check. Block 0 holds no
    // transactions, so `number - 1` does not wrap.
    for (const json& tx : block["transactions"]) {
        // Only contract code moves Ether on its own; a contract may be gone after the block.
        if (tx["to"].is_string() && node.Rpc("eth_getCode", { tx["to"], Quantity(number - 1) }) == "0x")
            continue;
        const json receipt = node.Receipt(tx["hash"].get<std::string>());
        const auto transfers = TraceTransfers(node, tx, receipt, number);
        // The index becomes the "traceId", numbered from "0" within each transaction. Failed
        // transfers take a number too.
        for (std::size_t index = 0; index < transfers.size(); ++index) {
            const Transfer& transfer = transfers[index];
            rows.push_back({ { transfer.from, transfer.to, transfer.contractAddress },
                {
                    { "blockNumber", std::to_string(number) },
                    { "timeStamp", Decimal(block["timestamp"]) },
                    { "hash", tx["hash"] },
                    { "from", transfer.from },
                    { "to", transfer.to },
                    { "value", transfer.value.str() },
                    { "contractAddress", transfer.contractAddress },
                    { "input", "" },
                    { "type", transfer.type },
                    { "gas", transfer.gas },
                    { "gasUsed", transfer.gasUsed },
                    { "traceId", std::to_string(index) },
                    { "isError", transfer.failed ? "1" : "0" },
                    { "errCode", transfer.failed ? "Reverted" : "" },
                } });
        }
    }
    return rows;
}

// What the explorer read of one block.
struct BlockRows {
    // DropReplaced compares this with the node's hash for the same number to tell whether the
    // block is still in the chain.
    std::string hash;
    // Read checks this against the kept block one below.
    std::string parentHash;
    std::vector<Row> normal;
    std::vector<Row> internal;
};

// The rows of the blocks read so far, by number. A block's rows never change, so each block is
// read from the node once: every new wallet asks for its history from block 0, and the chain a
// test suite shares grows with each of its tests (re-reading it, traces and all, for every
// query took longer than a wallet waits once a suite had run a few swaps). A block that a
// reverted node no longer has is read again: a kept block is checked by its hash, and the
// parent hashes vouch for the kept blocks below it.
class BlockRowsKept {
public:
    // The rows of `kind` ("txlist", "txlistinternal") that name `address` in the blocks of
    // `range`, oldest first, with their confirmations.
    json Rows(Node& node, const std::string& kind, const std::string& address, const Range& range)
    {
        json list = json::array();
        if (range.empty)
            return list;
        // Must come before the loop, since Read returns a kept block without asking the node about
        // it.
        DropReplaced(node, range.last);
        for (std::uint64_t number = range.first; number <= range.last; ++number) {
            // The shared pointer keeps the rows alive even if another request drops the block from
            // the map meanwhile.
            const std::shared_ptr<const BlockRows> block = Read(node, number);
            for (const Row& row : kind == "txlist" ? block->normal : block->internal) {
                if (std::find(row.addresses.begin(), row.addresses.end(), address) == row.addresses.end())
                    continue;
                // Copied because the kept row is shared and confirmations depend on the query:
                // they grow with the head while the row stays the same.
                json entry = row.row;
                if (kind == "txlist")
                    entry["confirmations"] = Confirmations(range, number);
                list.push_back(std::move(entry));
            }
        }
        return list;
    }

private:
    // Drops the kept blocks from the highest at or below `last` upwards while that block's hash
    // is not the node's.
    void DropReplaced(Node& node, std::uint64_t last)
    {
        // Each round tests the highest kept block left in reach and ends at the first match. With
        // 0 to 9 kept and the node reverted to 6 and mined back to 9, blocks 9, 8 and 7 go and 6
        // ends the loop.
        for (;;) {
            std::uint64_t number = 0;
            std::string hash;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // The entry before the first one above `last` is the highest in reach; if there is
                // none, nothing needs checking. Kept blocks above `last` wait until a query
                // reaches them.
                auto above = m_blocks.upper_bound(last);
                if (above == m_blocks.begin())
                    return;
                --above;
                number = above->first;
                hash = above->second->hash;
            }
            // Asked with the mutex released, so a slow node does not hold up other requests.
            if (node.Block(number, false)["hash"] == hash)
                return;
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Blocks above a replaced one descend from it, so they go as well.
            m_blocks.erase(m_blocks.lower_bound(number), m_blocks.end());
        }
    }

    // Returns the kept block or reads and stores it. The node is read without the lock, so two
    // requests may build the same block at once; the later one then replaces the earlier, and both
    // callers hold usable rows.
    std::shared_ptr<const BlockRows> Read(Node& node, std::uint64_t number)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto kept = m_blocks.find(number);
            if (kept != m_blocks.end())
                return kept->second;
        }
        const json block = node.Block(number, true);
        auto rows = std::make_shared<BlockRows>();
        rows->hash = block["hash"].get<std::string>();
        rows->parentHash = block["parentHash"].get<std::string>();
        rows->normal = NormalRows(node, block, number);
        rows->internal = InternalRows(node, block, number);
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The node changed its chain while it was read: the kept blocks below may be gone.
        const auto below = number == 0 ? m_blocks.end() : m_blocks.find(number - 1);
        // How far down the change reaches is not known here, so everything kept is dropped and
        // read again on demand.
        if (below != m_blocks.end() && below->second->hash != rows->parentHash)
            m_blocks.clear();
        // Stored after the possible clear, so the block just read stays.
        m_blocks[number] = rows;
        return rows;
    }

    // Guards `m_blocks` only and is not held during calls to the node.
    std::mutex m_mutex;
    // The order by number matters: DropReplaced searches for the highest block and erases from one
    // number upwards.
    std::map<std::uint64_t, std::shared_ptr<const BlockRows>> m_blocks;
};

// What a token contract says of itself; empty when it does not answer.
struct TokenInfo {
    std::string name;
    std::string symbol;
    std::string decimals;
};

// Decodes the text a token returns, either as an ABI string or as a single fixed 32-byte word. An
// empty reply gives an empty text.
std::string AbiText(const std::string& hex)
{
    const std::string digits = HexDigits(hex);
    std::string bytes;
    // 128 digits are two words, the least an ABI string takes: an offset and, at that offset, the
    // length. Both count bytes, hence the doubling. Offset 32 and length 4 put the text's 8 digits
    // at position 128.
    if (digits.size() >= 128) {
        const auto offset = static_cast<std::size_t>(Number(digits.substr(0, 64))) * 2;
        if (offset + 64 > digits.size())
            return "";
        const auto length = static_cast<std::size_t>(Number(digits.substr(offset, 64))) * 2;
        bytes = digits.substr(offset + 64, length);
    } else {
        bytes = digits.substr(0, 64);
    }
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char c = static_cast<char>(std::stoi(bytes.substr(i, 2), nullptr, 16));
        // The zero bytes that pad a fixed word are not part of the text.
        if (c != '\0')
            text.push_back(c);
    }
    return text;
}

TokenInfo ReadTokenInfo(Node& node, const std::string& contract)
{
    // Any failure gives an empty text, so a token that lacks one of these calls is still listed
    // with the rest of its data.
    const auto call = [&](const std::string& selector) -> std::string {
        try {
            const json result = node.Rpc("eth_call", { { { "to", contract }, { "data", selector } }, "latest" });
            return result.is_string() ? HexDigits(result.get<std::string>()) : "";
        } catch (const std::exception&) {
            return "";
        }
    };
    TokenInfo info;
    info.name = AbiText(call("0x06fdde03"));
    info.symbol = AbiText(call("0x95d89b41"));
    const std::string decimals = call("0x313ce567");
    // Keeps apart a token that answers 0, which gives "0", and one that does not answer, which
    // gives an empty text.
    info.decimals = decimals.empty() ? "" : Number(decimals).str();
    return info;
}

json TokenTransfers(Node& node, const std::string& contract, const std::string& address, const Range& range)
{
    json list = json::array();
    if (range.empty)
        return list;
    // Keyed by block and log index, which lists the transfers oldest first and keeps just one
    // entry for a transfer from the address to itself, found by both searches below.
    std::map<std::pair<std::uint64_t, std::uint64_t>, json> logs;
    // Topics match by position: the first search finds the address as sender, and the second,
    // where null accepts any sender, as recipient.
    for (const json& topics : { json::array({ kTransferTopic, AddressTopic(address) }),
             json::array({ kTransferTopic, nullptr, AddressTopic(address) }) }) {
        json filter
            = { { "fromBlock", Quantity(range.first) }, { "toBlock", Quantity(range.last) }, { "topics", topics } };
        // Without a contract the search covers all tokens.
        if (!contract.empty())
            filter["address"] = contract;
        for (const json& log : node.Rpc("eth_getLogs", json::array({ filter }))) {
            // ERC721 transfers carry the token id as a fourth topic.
            if (log["topics"].size() != 3)
                continue;
            const auto key = std::make_pair(static_cast<std::uint64_t>(Number(log["blockNumber"].get<std::string>())),
                static_cast<std::uint64_t>(Number(log["logIndex"].get<std::string>())));
            logs.emplace(key, log);
        }
    }
    // Asks a token contract for its details once per query, however many transfers it has.
    std::map<std::string, TokenInfo> tokens;
    for (const auto& [key, log] : logs) {
        const std::string token = Lower(log["address"].get<std::string>());
        if (tokens.count(token) == 0)
            tokens.emplace(token, ReadTokenInfo(node, token));
        const TokenInfo& info = tokens.at(token);
        const json block = node.Block(key.first, false);
        // json::array is spelled out because braces around a single JSON value may be taken as a
        // copy of that value instead of a one-element list.
        const json tx = node.Rpc("eth_getTransactionByHash", json::array({ log["transactionHash"] }));
        const json receipt = node.Receipt(log["transactionHash"].get<std::string>());
        list.push_back({
            { "blockNumber", std::to_string(key.first) },
            { "timeStamp", Decimal(block["timestamp"]) },
            { "hash", log["transactionHash"] },
            { "nonce", Decimal(tx["nonce"]) },
            { "blockHash", block["hash"] },
            { "from", WordAddress(log["topics"][1].get<std::string>()) },
            { "contractAddress", token },
            { "to", WordAddress(log["topics"][2].get<std::string>()) },
            { "value", Number(log["data"].get<std::string>()).str() },
            { "tokenName", info.name },
            { "tokenSymbol", info.symbol },
            { "tokenDecimal", info.decimals },
            { "transactionIndex", Decimal(tx["transactionIndex"]) },
            { "gas", Decimal(tx["gas"]) },
            { "gasPrice", Decimal(tx["gasPrice"]) },
            { "gasUsed", Decimal(receipt["gasUsed"]) },
            { "cumulativeGasUsed", Decimal(receipt["cumulativeGasUsed"]) },
            { "input", tx["input"] },
            { "confirmations", Confirmations(range, key.first) },
        });
    }
    return list;
}

// The Ether held by the node's own accounts: the one supply figure a test chain can give.
std::string EtherSupply(Node& node)
{
    uint256_t total = 0;
    for (const json& account : node.Rpc("eth_accounts", json::array()))
        total += Number(node.Rpc("eth_getBalance", { account, "latest" }).get<std::string>());
    return total.str();
}

json Listed(json list)
{
    // Read before the list is moved into the answer, which leaves it unspecified. An empty result
    // has status "0" but still carries a list.
    const bool found = !list.empty();
    return { { "status", found ? "1" : "0" }, { "message", found ? "OK" : "No transactions found" },
        { "result", std::move(list) } };
}

// Here "result" is a text instead of a list, which is how a caller can tell a refusal from an
// empty history.
json NotOk(const std::string& text) { return { { "status", "0" }, { "message", "NOTOK" }, { "result", text } }; }

bool IsAddress(const std::string& text)
{
    // "0x" and 40 digits make 42. Capital digits are refused, so the text must have passed Lower.
    return text.size() == 42 && text.rfind("0x", 0) == 0
        && text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

json Answer(Node& node, BlockRowsKept& blocks, const httplib::Request& request)
{
    // A missing parameter reads as an empty text, so it falls into the refusals below.
    const std::string module = request.get_param_value("module");
    const std::string action = request.get_param_value("action");
    if (module == "stats" && action == "ethsupply")
        return { { "status", "1" }, { "message", "OK" }, { "result", EtherSupply(node) } };
    if (module != "account" || (action != "txlist" && action != "txlistinternal" && action != "tokentx"))
        return NotOk("Error! Missing Or invalid Module name");
    const std::string address = Lower(request.get_param_value("address"));
    // Optional, and used by "tokentx" alone, but a malformed one is refused for the other actions
    // too.
    const std::string contract = Lower(request.get_param_value("contractaddress"));
    if (!IsAddress(address) || (!contract.empty() && !IsAddress(contract)))
        return NotOk("Error! Invalid address format");
    Range range;
    // Catches only malformed block numbers. A node failure, or a number too large for stoull,
    // passes on to the handler and becomes a 502.
    try {
        range = ReadRange(node, request.get_param_value("startblock"), request.get_param_value("endblock"));
    } catch (const std::invalid_argument& e) {
        return NotOk(e.what());
    }
    if (action == "txlist" || action == "txlistinternal")
        return Listed(blocks.Rows(node, action, address, range));
    return Listed(TokenTransfers(node, contract, address, range));
}

} // namespace

// The kept rows sit in a shared pointer because httplib stores the handler as a copyable function,
// while the cache holds a mutex and cannot be copied. The route is registered before the server
// starts.
TestExplorer::TestExplorer(std::string nodeUrl, std::chrono::milliseconds slowDelay)
    : m_nodeUrl(std::move(nodeUrl))
    , m_slowDelay(slowDelay)
    , m_server(std::make_unique<HttpStandIn>())
{
    // An address configured with a trailing "/" asks for "//api".
    m_server->Server().Get(R"(/+api)", [this, blocks = std::make_shared<BlockRowsKept>()](
                                           const httplib::Request& request, httplib::Response& response) {
        Fault fault = Fault::None;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the fault applies, so failed queries appear in Requests too.
            m_requests.push_back(request.target);
            if (m_faultAction.empty() || m_faultAction == request.get_param_value("action"))
                fault = m_fault;
        }
        switch (fault) {
        case Fault::TextResult:
            response.set_content(NotOk("Max rate limit reached").dump(), "application/json");
            return;
        case Fault::ErrorObject:
            response.set_content(R"({"error":{"code":-1,"message":"x"}})", "application/json");
            return;
        case Fault::Http500:
            response.status = 500;
            return;
        case Fault::Slow:
            // Waits outside the lock, then leaves the switch to give the normal answer.
            Wait(m_slowDelay);
            break;
        case Fault::None:
            break;
        }
        try {
            // A client per request, so requests served at the same time do not share a connection.
            Node node(m_nodeUrl);
            response.set_content(Answer(node, *blocks, request).dump(), "application/json");
        } catch (const std::exception& e) {
            response.status = 502;
            response.set_content(e.what(), "text/plain");
        }
    });
    m_server->Start();
}

TestExplorer::~TestExplorer()
{
    // Set before the server goes, so that a handler sleeping in Wait leaves at its next check. The
    // handler uses this object's members, so the server is torn down while they still exist.
    m_stopping = true;
    m_server.reset();
}

void TestExplorer::HoldIdleConnections(std::chrono::seconds wait) { m_server->HoldIdleConnections(wait); }

std::string TestExplorer::Url() const { return m_server->Url(); }

void TestExplorer::SetFault(Fault fault, const std::string& action)
{
    // Both fields change under one lock, so a request cannot pair the new fault with the old
    // action.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_faultAction = action;
}

std::vector<std::string> TestExplorer::Requests() const
{
    // The lock covers the copying, as the handler may be adding a request at the same time.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void TestExplorer::Wait(std::chrono::milliseconds delay) const
{
    // In small steps, so that a test that ends meanwhile is not held up.
    const auto until = std::chrono::steady_clock::now() + delay;
    // `m_stopping` is atomic because it is read here without the mutex. The steady clock is not
    // moved by changes to the system time.
    while (!m_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace kalvren::test
