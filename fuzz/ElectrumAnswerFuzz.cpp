// What an Electrum server sends: a byte stream cut into lines, each line read as JSON and
// handed to every kind of request as its answer, and to the opening "server.version". The
// first input byte sets where the stream is cut into reads. Nothing raises an exception, and a
// verbose transaction that is read is stored and read back unchanged.

#include "electrum/LineBuffer.h"
#include "electrum/LineJson.h"
#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestEstimateFeeMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/SendTransactionMessage.h"
#include "electrum/ServerVersion.h"
#include "electrum/SubscribeBlockHeaders.h"
#include "electrum/SubscribeScriptHashMessage.h"
#include "electrum/TransactionVerbose.h"
#include "support/FuzzInput.h"

#include <cstdint>

namespace {

using namespace kalvren::electrum;
using kalvren::fuzz::Answer;
using kalvren::fuzz::Require;

// Short lines keep the fuzzer's inputs small; the program's limit is the same code.
constexpr int kMaxLineBytes = 4096;

void StoreAndReadBack(const nlohmann::json& answer)
{
    const auto result = answer.is_object() ? answer.find("result") : answer.end();
    if (result == answer.end() || !result->is_object())
        return;
    transaction_verbose::TransactionVerbose read;
    try {
        read = result->get<transaction_verbose::TransactionVerbose>();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    const nlohmann::json stored = read;
    Require(stored.get<transaction_verbose::TransactionVerbose>() == read, "a transaction that is not stored as read");
}

void ReadLine(const QByteArray& line)
{
    const auto answer = ReadLineJson(line);
    if (!answer)
        return;
    (void)server_version::ReadAnswer(*answer);
    const std::string scriptHash(64, '0');
    Answer<RequestBalanceMessage>(*answer, scriptHash);
    Answer<RequestEstimateFeeMessage>(*answer, 2);
    Answer<RequestHistoryMessage>(*answer, scriptHash);
    Answer<RequestTransactionVerboseMessage>(*answer, scriptHash);
    Answer<RequestUnspentMessage>(*answer, scriptHash);
    Answer<SendTransactionMessage>(*answer, std::string("00"));
    Answer<SubscribeBlockHeaders>(*answer);
    Answer<SubscribeScriptHashMessage>(*answer, scriptHash);
    StoreAndReadBack(*answer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kalvren::fuzz::FuzzInput input(data, size);
    const std::size_t readSize = input.TakeByte() + 1u;
    LineBuffer buffer(kMaxLineBytes);
    while (!input.Empty()) {
        const QByteArray received = QByteArray::fromStdString(input.TakeText(readSize));
        for (const QByteArray& line : buffer.Append(received)) {
            Require(line.size() <= kMaxLineBytes, "a line longer than the limit");
            Require(!line.contains('\n'), "a line holding a line end");
            ReadLine(line);
        }
        Require(buffer.PendingBytes() <= kMaxLineBytes, "more than the limit held back");
    }
    return 0;
}
