// kalvren-screen-demo: one swap of 0.01 BTC for 0.5 ETH between two wallets, each the program's
// windows driven through their screens in a process of its own (support/screenparty), on local
// chains and the order-book server program started on loopback (support/SwapTestbed.h). It
// prints each change of state of both parties' swap lists as it happens and where the windows'
// screenshots are written, and exits 0 once both have finished the swap and each side bar shows
// the balances the chains hold for its party (pictured last, "after-swap"); non-zero with the
// reason otherwise. Run under a display server (scripts/run.sh runs it under Xvfb) to see the
// screens drawn as they are on a desktop.
//
//   kalvren-screen-demo [--screenshots DIR]
#include "process/ProcessStores.h"

#include "support/ScreenParty.h"
#include "support/SwapTestbed.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

namespace {

namespace screenparty = kalvren::test::screenparty;

constexpr std::uint64_t kDemoSatoshi = 10000000;
const uint256_t kDemoWei("2000000000000000000");
const uint256_t kDemoTokenUnits("1000000000");

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints the party's swap-list changes and screenshots as its events arrive.
void Follow(kalvren::test::ClientCoreProcess& party, const std::string& name)
{
    party.Observe([name](const nlohmann::json& event) {
        const std::string kind = event.value("event", std::string());
        if (kind == "swap")
            Say(name + ": " + event.value("state", std::string()) + " (the list shows \""
                + event.value("shown", std::string()) + "\")");
        else if (kind == "screenshot")
            Say(name + ": screenshot " + event.value("path", std::string()));
        else if (kind == "question")
            Say(name + ": the screen asked \"" + event.value("message", std::string()) + "\"");
    });
}

int Fail(const std::string& reason)
{
    Say("FAILED: " + reason);
    return 1;
}

int RunDemo(const QString& screenshots)
{
    Say("Starting the local chains and the order-book server ...");
    kalvren::test::SwapTestbed testbed;
    kalvren::test::SwapWallet maker;
    kalvren::test::SwapWallet taker;
    maker.program = screenparty::Program(QDir(screenshots).filePath(QStringLiteral("maker")));
    taker.program = screenparty::Program(QDir(screenshots).filePath(QStringLiteral("taker")));
    Say("Screenshots go to " + QDir(screenshots).absolutePath().toStdString() + "/{maker,taker}");
    for (auto [party, name] : { std::pair { &maker, "maker" }, std::pair { &taker, "taker" } }) {
        testbed.Start(*party);
        Follow(**party, name);
        testbed.Fund(*party, kDemoSatoshi, kDemoWei, kDemoTokenUnits);
        Say(std::string(name) + ": wallet created through the wizard and funded");
    }
    Say("maker: places an order on its trade page (0.5 ETH for 0.01 BTC); taker: takes it on its markets page");
    const std::string id = screenparty::StartSwap(*maker, *taker, "BTC", "0.01", "ETH", "0.5");
    if (id.empty())
        return Fail("the order was not placed, taken and approved through the screens");
    Say("swap " + id + " started");
    const bool finished = testbed.AwaitMining(
        [&] { return screenparty::Shown(*maker, id, "Finished") && screenparty::Shown(*taker, id, "Finished"); },
        std::chrono::minutes(5));
    if (!finished)
        return Fail("the swap did not finish on both screens within five minutes");
    Say("Both parties have finished the swap.");
    for (auto [party, name] : { std::pair { &maker, "maker" }, std::pair { &taker, "taker" } }) {
        if (!screenparty::AwaitDisplayedAsOnChain(testbed, *party))
            return Fail(std::string(name) + "'s side bar does not show what the chains hold for it");
        std::ostringstream held;
        PrintTo(testbed.HoldingsOf(*party), &held);
        Say(std::string(name) + ": the side bar shows the chains' balances after the swap " + held.str());
        screenparty::Screenshot(**party, "after-swap");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const kalvren::ProcessStores stores;
    QCommandLineParser parser;
    const QCommandLineOption screenshots(QStringLiteral("screenshots"), QStringLiteral("Folder for the screenshots."),
        QStringLiteral("DIR"), QDir::current().filePath(QStringLiteral("screen-demo")));
    parser.addOption(screenshots);
    parser.addHelpOption();
    parser.process(app);
    try {
        return RunDemo(parser.value(screenshots));
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
