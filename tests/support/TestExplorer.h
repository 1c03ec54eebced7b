#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kalvren::test {

class HttpStandIn;

// A block explorer of the test's own over a test node (ganache), on a free 127.0.0.1 port, in
// this process. It answers the account API's GET queries ("txlist", "txlistinternal",
// "tokentx") and the "stats" ping in the explorer's own form: every value a text, numbers in
// decimal, addresses in lower case, "result" a list; everything in an answer is read from the
// node at the time of the query (blocks, receipts, traces of contract code, logs), nothing is
// made up; a block is read once and its rows kept while the node keeps the block. A switch
// makes it answer the ways a real explorer fails instead.
//
// Internal transactions are the value transfers found in debug_traceTransaction's steps (calls
// with value, contract creations with value, self-destruct payouts); a self-destructing
// contract's payout is its balance at the end of the previous block plus what the transaction
// moved into it so far, exact while every block holds one transaction, as on an
// instantly-mining test node. A creation, in "txlist" and "txlistinternal" alike, leaves "to"
// empty and names the contract made in "contractAddress".
class TestExplorer {
public:
    enum class Fault {
        None,
        // HTTP 200, {"status":"0","message":"NOTOK","result":"Max rate limit reached"}.
        TextResult,
        // HTTP 200, {"error":{"code":-1,"message":"x"}}.
        ErrorObject,
        // HTTP 500 with an empty body.
        Http500,
        // The right answer, after the slow delay.
        Slow,
    };

    // `nodeUrl`: the node's JSON-RPC address, "http://127.0.0.1:<port>". Serves until destroyed.
    explicit TestExplorer(std::string nodeUrl, std::chrono::milliseconds slowDelay = std::chrono::seconds(6));
    ~TestExplorer();
    TestExplorer(const TestExplorer&) = delete;
    TestExplorer& operator=(const TestExplorer&) = delete;

    // "http://127.0.0.1:<port>", the explorer address for the code under test.
    std::string Url() const;

    // Applies to the queries that follow: those of the given action ("txlistinternal", …), or
    // every one, the ping included, when no action is given.
    void SetFault(Fault fault, const std::string& action = "");

    // Path and query of every request received, oldest first.
    std::vector<std::string> Requests() const;
    // See HttpStandIn::HoldIdleConnections.
    void HoldIdleConnections(std::chrono::seconds wait);

private:
    void Wait(std::chrono::milliseconds delay) const;

    const std::string m_nodeUrl;
    const std::chrono::milliseconds m_slowDelay;
    Fault m_fault = Fault::None;
    std::string m_faultAction;
    std::atomic<bool> m_stopping { false };
    // Over the fault and the requests.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::unique_ptr<HttpStandIn> m_server;
};

} // namespace kalvren::test
