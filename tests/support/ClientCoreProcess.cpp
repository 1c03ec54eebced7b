/*
 * Runs a wallet or a bare client as a child process and drives it by commands, reading its answers
 * from the events it reports. Both constructors end in StartProgram, which returns once the
 * accounts are known; AwaitReady then waits for the loaded swaps and the connection. A request
 * method counts the events of its answer's kind, sends the command and waits for the count to
 * grow, so one request has to finish before the next of its kind is sent. AskSwapAbility instead
 * matches its answer by a message id.
 */
#include "support/ClientCoreProcess.h"

#include "support/PeerStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace kalvren::test {

namespace {

// Where the program keeps its files below the data folder (organization and application name).
QString InstallationDirectory(const QString& dataDirectory)
{
    return QDir(dataDirectory).filePath(QStringLiteral("Travoske/Ridad"));
}

void WriteWhenMissing(const QString& fileName, const nlohmann::json& document)
{
    QFile file(fileName);
    if (file.exists())
        return;
    const std::string text = document.dump(2);
    // A short write counts as a failure too, so the program is not started on a truncated file.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        throw std::runtime_error("cannot write " + fileName.toStdString());
}

} // namespace

ClientCoreProcess::ClientCoreProcess(
    const QString& serverUrl, const QString& dataDirectory, const QString& assets, const BareChains& chains)
    : m_dataDirectory(dataDirectory)
{
    QStringList arguments { QStringLiteral("--server"), serverUrl, QStringLiteral("--data"), dataDirectory };
    // Options with empty values are left out, so the program's own defaults hold.
    if (!assets.isEmpty())
        arguments << QStringLiteral("--assets") << assets;
    if (!chains.electrum.isEmpty())
        arguments << QStringLiteral("--electrum") << chains.electrum;
    if (!chains.ethereum.isEmpty())
        arguments << QStringLiteral("--ethereum") << chains.ethereum;
    StartProgram(WalletProgram().name, arguments);
}

ClientCoreProcess::ClientCoreProcess(const QString& dataDirectory, const WalletFiles& files, const WalletProgram& program)
    : m_dataDirectory(dataDirectory)
{
    const QDir installation(InstallationDirectory(dataDirectory));
    // mkpath also makes missing parent folders and succeeds when the folder is already there, as
    // on a restart.
    if (!QDir().mkpath(installation.path()))
        throw std::runtime_error("cannot make " + installation.path().toStdString());
    WriteWhenMissing(installation.filePath(QStringLiteral("config.json")), files.config);
    WriteWhenMissing(installation.filePath(QStringLiteral("blockchain-settings.json")), files.blockchainSettings);
    QStringList arguments { QStringLiteral("--wallet"), QStringLiteral("--data"), dataDirectory };
    if (files.regtest)
        arguments << QStringLiteral("--regtest");
    if (!files.password.isEmpty())
        arguments << QStringLiteral("--password") << files.password;
    StartProgram(program.name, arguments + program.arguments);
}

void ClientCoreProcess::StartProgram(const QString& name, const QStringList& arguments)
{
    const QString program = ProgramPath(name);
    if (program.isEmpty())
        throw std::runtime_error(name.toStdString() + " not found; build it");
    Start(program, arguments, QProcessEnvironment::systemEnvironment());
    AwaitFirst("accounts", name.toStdString());
    // The identity is read without a wait of its own, so the program has to report it before its
    // accounts.
    m_uuid = Last("identity").at("uuid").get<std::string>();
    m_accounts = Last("accounts").at("accounts");
}

std::string ClientCoreProcess::Address(const std::string& code) const
{
    const auto account = m_accounts.find(code);
    return account == m_accounts.end() ? std::string() : account->at("address").get<std::string>();
}

bool ClientCoreProcess::AwaitReady()
{
    // A dropped connection must not count as ready: one connect and one disconnect give 1 > 1,
    // false, and a reconnect makes it 2 > 1, true.
    return AwaitPeerStart([this] { return Count("loaded") > 0 && Count("connected") > Count("disconnected"); },
               [this] { return Running(); }, TurnEventLoop)
        == PeerStart::Answered;
}

std::optional<peertopeer::Swap> ClientCoreProcess::LastSwap(const std::string& orderId) const
{
    const auto swaps = All("swap");
    // A swap can be announced many times, so the search runs from the newest event back and the
    // first match is its latest state.
    for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
        peertopeer::Swap swap = it->at("swap").get<peertopeer::Swap>();
        if (swap.id == orderId)
            return swap;
    }
    return std::nullopt;
}

std::vector<peertopeer::Swap> ClientCoreProcess::StoredSwaps()
{
    // Earlier answers stay counted: with two "stored" events so far, the wait ends at the third,
    // and Last gives the fresh answer rather than an old one.
    const int before = Count("stored");
    Command({ { "command", "stored" } });
    if (!WaitFor([&] { return Count("stored") > before; }))
        throw std::runtime_error("client core does not report its stored swaps");
    return Last("stored").at("swaps").get<std::vector<peertopeer::Swap>>();
}

std::optional<peertopeer::Swap> ClientCoreProcess::StoredSwap(const std::string& orderId)
{
    // Each lookup asks the process again and reads its whole list, so a caller that needs several
    // swaps does better with one StoredSwaps call.
    for (peertopeer::Swap& swap : StoredSwaps()) {
        if (swap.id == orderId)
            return swap;
    }
    return std::nullopt;
}

core::AddressHistory ClientCoreProcess::History()
{
    // Each failed pass names its failures as "<message>; ".
    const auto onlyTimeouts = [](const std::string& error) {
        // "timeout; timeout; " splits into two timeouts and allows another pass, while "timeout;
        // bad reply; " holds another failure and does not. The empty piece after the last
        // separator is skipped, or it would fail the comparison.
        const QStringList failures = QString::fromStdString(error).split(QStringLiteral("; "), Qt::SkipEmptyParts);
        return std::all_of(failures.begin(), failures.end(), [](const QString& failure) { return failure == "timeout"; });
    };
    nlohmann::json event;
    for (int pass = 1;; ++pass) {
        // Counted anew for each pass, or the answer to the previous pass would end this wait.
        const int before = Count("history");
        Command({ { "command", "history" } });
        if (!WaitFor([&] { return Count("history") > before; }, AtLeast(std::chrono::seconds(60))))
            throw std::runtime_error("client core does not report its history");
        event = Last("history");
        const std::string error = event.at("error").get<std::string>();
        if (error.empty())
            break;
        // Timeouts in passes 1 and 2 lead to another pass; in pass 3 they throw like any other
        // failure.
        if (pass == kHistoryPasses || !onlyTimeouts(error))
            throw std::runtime_error("history pass failed: " + error);
    }
    core::AddressHistory history;
    for (const nlohmann::json& item : event.at("entries")) {
        core::AddressHistoryEntry entry;
        entry.tx_hash = item.at("tx_hash").get<std::string>();
        entry.amount = item.at("amount").get<std::string>();
        entry.currency_name = item.at("currency").get<std::string>();
        entry.direction = item.at("sent").get<bool>();
        entry.from = item.at("from").get<std::vector<std::string>>();
        entry.to = item.at("to").get<std::vector<std::string>>();
        entry.mined = item.at("mined").get<bool>();
        // With a null fee the entry keeps its initial value; converting null to a string would
        // throw.
        if (!item.at("fee").is_null())
            entry.fee = item.at("fee").get<std::string>();
        history.push_back(std::move(entry));
    }
    return history;
}

std::string ClientCoreProcess::Send(const std::string& code, const std::string& to, const std::string& amount)
{
    const int before = Count("sent");
    Command({ { "command", "send" }, { "code", code }, { "to", to }, { "amount", amount } });
    if (!WaitFor([&] { return Count("sent") > before; }, AtLeast(std::chrono::seconds(60))))
        throw std::runtime_error("client core does not report its send");
    const nlohmann::json event = Last("sent");
    // A failed send is answered by the same kind of event with an "error" member, so it ends the
    // wait at once instead of running into the time limit.
    if (event.contains("error"))
        throw std::runtime_error("send failed: " + event.at("error").get<std::string>());
    return event.at("hash").get<std::string>();
}

std::string ClientCoreProcess::RedeemBitcoinHtlc(const std::string& txid, std::int64_t vout, std::uint64_t satoshi,
    const std::string& script, const std::string& secret, const std::string& payee, std::uint64_t fee)
{
    const int before = Count("redeemed-htlc");
    Command({ { "command", "redeem-btc-htlc" }, { "txid", txid }, { "vout", vout }, { "satoshi", satoshi },
        { "script", script }, { "secret", secret }, { "payee", payee }, { "fee", fee } });
    if (!WaitFor([&] { return Count("redeemed-htlc") > before; }, std::chrono::seconds(60)))
        throw std::runtime_error("client core does not report its redeem");
    const nlohmann::json event = Last("redeemed-htlc");
    if (event.contains("error"))
        throw std::runtime_error("redeem failed: " + event.at("error").get<std::string>());
    return event.at("hash").get<std::string>();
}

bool ClientCoreProcess::SendSwapData(const std::string& orderId, peertopeer::protocol::SwapDataActionType action,
    bool success, const nlohmann::json& alpha, const nlohmann::json& beta)
{
    const int before = Count("sent-data");
    Command({ { "command", "send-data" }, { "id", orderId }, { "action", action }, { "success", success },
        { "alpha", alpha }, { "beta", beta } });
    if (!WaitFor([&] { return Count("sent-data") > before; }))
        throw std::runtime_error("client core does not send the swap data");
    // A false here is a reply that nothing was sent; a missing reply throws above.
    return Last("sent-data").at("sent").get<bool>();
}

bool ClientCoreProcess::SendSwapRequest(const std::string& orderId, const std::string& likeOrderId)
{
    const int before = Count("sent-request");
    Command({ { "command", "send-request" }, { "id", orderId }, { "like", likeOrderId } });
    if (!WaitFor([&] { return Count("sent-request") > before; }))
        throw std::runtime_error("client core does not send the swap request");
    return Last("sent-request").at("sent").get<bool>();
}

std::optional<bool> ClientCoreProcess::AskSwapAbility(const std::string& orderId, std::chrono::milliseconds timeout)
{
    // A fresh id ties the answer to this question, so a late answer to an earlier one for the same
    // order is not taken for it.
    const std::string messageId = QUuid::createUuid().toString().toStdString();
    Command({ { "command", "ask" }, { "id", orderId }, { "message_id", messageId } });
    std::optional<bool> success;
    // The result of WaitFor is not needed: after a time-out success is still empty, which tells a
    // missing answer from a refusal (false).
    WaitFor(
        [&] {
            for (const nlohmann::json& message : All("message")) {
                const nlohmann::json confirm = message.value("confirm", nlohmann::json());
                // Messages without a confirm object are passed over; a confirm that lacks
                // "success" counts as a refusal.
                if (confirm.is_object() && confirm.value("message_id", "") == messageId) {
                    success = confirm.value("success", false);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return success;
}

bool ClientCoreProcess::Received(peertopeer::protocol::SwapDataActionType action) const
{
    const std::vector<nlohmann::json> messages = All("message");
    // A message without an "action" is compared as -1. Messages from the whole run count, so a
    // second report with the same action cannot be told from the first.
    return std::any_of(messages.begin(), messages.end(),
        [action](const nlohmann::json& message) { return message.value("action", -1) == static_cast<int>(action); });
}

void ClientCoreProcess::HoldAt(peertopeer::Swap::State state)
{
    const int before = Count("holding");
    Command({ { "command", "hold-at" }, { "state", static_cast<int>(state) } });
    // Without this wait the caller could go on while the processor still runs past the state it
    // should stop at.
    if (!WaitFor([&] { return Count("holding") > before; }))
        throw std::runtime_error("client core does not hold its processor");
}

void ClientCoreProcess::ReleaseHold()
{
    const int before = Count("hold-released");
    Command({ { "command", "release-hold" } });
    if (!WaitFor([&] { return Count("hold-released") > before; }))
        throw std::runtime_error("client core does not release its processor");
}

void ClientCoreProcess::Advance(std::int64_t seconds)
{
    const int before = Count("advanced");
    Command({ { "command", "advance" }, { "secs", seconds } });
    // The wait makes sure that what the caller does next meets the moved clock.
    if (!WaitFor([&] { return Count("advanced") > before; }))
        throw std::runtime_error("client core does not move its clock");
}

QString ClientCoreProcess::LogPath(const QString& file) const
{
    return QDir(m_dataDirectory).filePath(QStringLiteral("logs/") + file);
}

int ClientCoreProcess::LogLines(const QString& file, const QString& text) const
{
    QFile log(LogPath(file));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // Counts occurrences, so a line holding the text twice adds two; a log that cannot be opened
    // gives 0.
    return QString::fromUtf8(log.readAll()).count(text);
}

std::string ClientCoreProcess::LogTail(const QString& file, int count) const
{
    QFile log(LogPath(file));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With 10 lines and a count of 3, mid starts at 7; with 2 lines, 2 - 3 is negative and max
    // makes it 0, so both are returned. Blank lines are not counted.
    return lines.mid(std::max(0, lines.size() - count)).join(QLatin1Char('\n')).toStdString();
}

QString ClientCoreProcess::ProgramPath(const QString& name)
{
    const QDir here(QCoreApplication::applicationDirPath());
    // Tried in order: the test program's own folder, its parent, and the parent's tests folder.
    // The first executable wins, and its canonical path has links and ".." resolved.
    for (const QString& candidate :
        { here.filePath(name), here.filePath(QStringLiteral("../") + name), here.filePath(QStringLiteral("../tests/") + name) }) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

} // namespace kalvren::test
