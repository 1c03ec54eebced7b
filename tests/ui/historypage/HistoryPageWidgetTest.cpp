/*
 * Checks the history page by feeding it made-up histories through the signals of a wallet's
 * accounts and reading back what the table, clipboard, menus and message channel then hold. One
 * wallet serves the whole suite, while the page, its channel and its models are new for each test.
 * A test announces entries, waits until the table has the expected number of rows, and then clicks
 * or asks for a menu at a cell's position. Rows are addressed by number, so the timestamps given
 * to the entries decide which row a check reads.
 */
#include "historypage/HistoryPageWidget.h"

#include "accounts/Account.h"
#include "database/KalvrenDatabase.h"
#include "ethereum/TokenRegistry.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/NotificationsTableModel.h"
#include "models/TransactionsHistoryTableModel.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/ScreenAnswers.h"
#include "support/Screenshot.h"
#include "ui/exchange/ServerlessWallet.h"
#include "widgets/TransactionsLogTableView.h"
#include "widgetutils/WidgetUtils.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace history_page_widget_test {

using namespace std::chrono_literals;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::api::NotificationType;
using kalvren::models::TransactionsHistoryTableModel;
using kalvren::test::SpinUntil;
using kalvren::widgets::TransactionsLogTableView;
using Addresses = std::optional<std::vector<std::string>>;

const std::string kBitcoinSender = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
const std::string kBitcoinReceiver = "tb1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l";
const std::string kContract = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
const std::string kEtherSender = "0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1";
const std::string kTokenReceiver = "0xffcf8fdee72ac11b5c542428b35eef5769c409f0";
const std::string kBitcoinTxid = "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";
const std::string kEtherHash = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";

// The counterparts go into `to` for a send and into `from` for a receipt, and the other list stays
// empty. Passing nullopt leaves both empty, as for a send without receivers. A time of 0 makes an
// entry that is not mined.
AddressHistoryEntry Entry(const std::string& hash, const std::string& amount, const std::string& currency,
    bool sent, Addresses counterparts, std::int64_t time)
{
    // The fields are filled by position, so this line has to follow the order in which the struct
    // declares them.
    AddressHistoryEntry entry { hash, amount, currency, sent, std::nullopt, std::nullopt, time, time > 0, std::nullopt };
    (sent ? entry.to : entry.from) = std::move(counterparts);
    return entry;
}

// Works on its own copy and returns it, so it can wrap an Entry call in place. An entry that is
// not wrapped has no fee at all, which is a different case from a fee of "0". The fee is plain
// text, which lets a test pass one that is no number.
AddressHistoryEntry Paid(AddressHistoryEntry entry, const char* fee)
{
    entry.fee = fee;
    return entry;
}

// One page over a wallet without servers, whose accounts the test makes announce histories;
// both of the page's models are held to the model contract.
class HistoryPageWidgetTest : public kalvren::test::ScreenTest {
public:
    // The notification type is registered so that Qt can carry it in queued signals and variants.
    // The key generator is seeded before the wallet is built.
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        qRegisterMetaType<Notification>();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x57)));
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("history-page-test.db");
    }
    static void TearDownTestSuite()
    {
        // Tasks still running in the global thread pool may use the wallet, so they are waited for
        // before it is destroyed.
        QThreadPool::globalInstance()->waitForDone();
        serverless.reset();
    }

protected:
    HistoryPageWidgetTest()
    {
        page.resize(900, 520);
        // Override cursors belong to the application and not to a widget, so one left behind would
        // carry over into the next test. They are cleared both before and after each test.
        kalvren::test::ClearOverrideCursors();
    }
    ~HistoryPageWidgetTest() override
    {
        // Members are destroyed in reverse order, so `posted` goes before the page and the channel
        // do. Cutting the connection first keeps a late message from being pushed into a vector
        // that no longer exists.
        QObject::disconnect(listening);
        kalvren::test::ClearOverrideCursors();
    }

    // The account of `code` announces `history`, as after a history pass; returns once the
    // page's table has `rows` rows.
    void Announce(const char* code, const AddressHistory& history, int rows)
    {
        for (const kalvren::core::api::Account* account : serverless->wallet.GetCoreAccounts()) {
            if (account->GetCurrencyUnit().code == code)
                emit account->HistoryUpdated(history);
        }
        // The count is that of the whole table, not of the history just announced: the sample
        // announces two BTC entries and waits for 2, then two ETH entries and waits for 4. If the
        // table already has that many rows the wait ends at once. A failed ASSERT here leaves this
        // helper, and the calling test goes on.
        ASSERT_TRUE(SpinUntil([&] { return Table().model()->rowCount() == rows; }, 10s));
    }

    // The rows the click and menu tests use, in the table's order (newest first).
    void AnnounceSample()
    {
        // The timestamps end in 300, 200, 100 and 000, so newest first gives rows 0 to 3, which
        // the constants below name. A change to a time here has to keep that order. The rows cover
        // a plain receipt, a send without receivers, a contract creation whose first address is a
        // marker, and an amount that is not a number.
        Announce("BTC",
            { Entry(kBitcoinTxid, "0.5", "BTC", false, Addresses { { kBitcoinSender } }, 1700000300),
                Entry("sent-nowhere", "0.1", "BTC", true, std::nullopt, 1700000200) },
            2);
        Announce("ETH",
            { Entry(kEtherHash, "0.25", "ETH", true,
                  Addresses { { kalvren::core::kContractCreationMarker, kContract } }, 1700000100),
                Entry("unreadable", "null", "ETH", false, Addresses { { kEtherSender } }, 1700000000) },
            4);
    }
    static constexpr int kReceivedRow = 0;
    static constexpr int kNoReceiverRow = 1;
    static constexpr int kContractRow = 2;
    static constexpr int kUnreadableRow = 3;

    template <typename T = QWidget> T* Child(const char* name) const
    {
        // A missing child is reported by its name, and the null pointer is still returned, because
        // EXPECT does not end the test.
        T* child = page.findChild<T*>(name);
        EXPECT_TRUE(child) << name;
        return child;
    }
    TransactionsLogTableView& Table() const { return *Child<TransactionsLogTableView>("TransactionsTableView"); }
    int Shown(const char* stack) const { return Child<QStackedWidget>(stack)->currentIndex(); }
    // The centre of a cell in viewport coordinates, which is what both the simulated clicks and
    // the context menu signal take. The result depends on the current layout and scroll position,
    // so it is computed anew for each use.
    QPoint At(int row, int column) const { return Table().visualRect(Table().model()->index(row, column)).center(); }

    // Shows the transactions log on screen.
    void ShowTransactions()
    {
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QTest::mouseClick(Child<QPushButton>("btnTransactions"), Qt::LeftButton);
    }

    // Static, so that the tests share one wallet and one database. What a test writes to that
    // database is still there for the next one unless the test removes it.
    static inline std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    Informer channel;
    kalvren::models::NotificationsTableModel notifications { &channel, nullptr };
    HistoryPageWidget page { &serverless->wallet, &channel, &notifications, nullptr };
    // The tester follows the model's signals from here on and aborts the run at the first breach
    // of Qt's model rules, whichever check is under way.
    QAbstractItemModelTester transactionsTester { page.findChild<TransactionsHistoryTableModel*>(),
        QAbstractItemModelTester::FailureReportingMode::Fatal };
    QAbstractItemModelTester notificationsTester { &notifications, QAbstractItemModelTester::FailureReportingMode::Fatal };
    // What the page posts on its channel.
    std::vector<Notification> posted;
    // The listener is connected after the page is built, so messages from its construction are not
    // recorded. Whatever is emitted on the channel lands in `posted`, including the messages a
    // test emits itself, so counts have to be checked before a test adds its own.
    QMetaObject::Connection listening = QObject::connect(&channel, &Informer::newMessage,
        [this](const Notification& notification) { posted.push_back(notification); });
};

TEST_F(HistoryPageWidgetTest, NotificationsShowFirstAndEachLogLeavesItsEmptyPageWithItsFirstRow)
{
    // The page is not on screen yet, so isVisible would be false for every child. isHidden tells
    // that this button was hidden on purpose.
    EXPECT_TRUE(Child<QPushButton>("btnOrders")->isHidden());
    EXPECT_TRUE(Child<QPushButton>("btnNotifications")->isChecked());
    EXPECT_FALSE(Child<QPushButton>("btnTransactions")->isChecked());
    // In the outer stack 2 is the notifications log and 1 the transactions log. In each log's own
    // stack 0 is the empty page and 1 the table.
    EXPECT_EQ(Shown("stackedWidget"), 2);
    EXPECT_EQ(Shown("notifications_log_stacked_widget"), 0);
    EXPECT_EQ(Shown("transactions_log_stacked_widget"), 0);
    EXPECT_EQ(Child<QLabel>("empty_notifications_log_label")->text(), "No notifications yet");
    EXPECT_EQ(Child<QLabel>("empty_transactions_log_label")->text(), "No transactions yet");

    // A change told while the table is empty keeps the empty page.
    ASSERT_TRUE(QMetaObject::invokeMethod(&page, "OnTransactionsHistoryModelDataChanged"));
    EXPECT_EQ(Shown("transactions_log_stacked_widget"), 0);

    emit channel.newMessage(Notification(NotificationType::Warning, QString("Balance update failed")));
    EXPECT_TRUE(SpinUntil([&] { return Shown("notifications_log_stacked_widget") == 1; }, 5s));

    page.show();
    QTest::mouseClick(Child<QPushButton>("btnTransactions"), Qt::LeftButton);
    EXPECT_EQ(Shown("stackedWidget"), 1);
    EXPECT_TRUE(Child<QPushButton>("btnTransactions")->isChecked());
    EXPECT_FALSE(Child<QPushButton>("btnNotifications")->isChecked());
    Announce("USDT", { Entry("t", "2.5", "USDT", false, Addresses { { kEtherSender } }, 0) }, 1);
    EXPECT_EQ(Shown("transactions_log_stacked_widget"), 1);
    EXPECT_TRUE(Table().isVisible());

    QTest::mouseClick(Child<QPushButton>("btnNotifications"), Qt::LeftButton);
    EXPECT_EQ(Shown("stackedWidget"), 2);
}

// A left click on the amount or the addresses copies what the cell shows of them, on any other
// cell of a row the transaction id, and says what it copied; every other click copies nothing,
// and the clipboard keeps what it held.
TEST_F(HistoryPageWidgetTest, ALeftClickCopiesTheAmountTheFirstAddressOrTheTransactionIdAndSaysWhich)
{
    AnnounceSample();
    ShowTransactions();
    kalvren::test::LogCapture log(kalvren::log::info);
    // Column 2 is the amount and column 3 the addresses; a left click on another column gives the
    // transaction id. A null `copied` marks a click that must change nothing. For the created
    // contract the first address is the marker, so the value copied is the one after it.
    const struct {
        const char* name;
        Qt::MouseButton button;
        int row;
        int column;
        const char* copied;
        const char* what;
    } cases[] = {
        { "the amount without its currency", Qt::LeftButton, kReceivedRow, 2, "0.5", "Amount" },
        { "the sender", Qt::LeftButton, kReceivedRow, 3, kBitcoinSender.c_str(), "Address" },
        { "the created contract, without its label", Qt::LeftButton, kContractRow, 3, kContract.c_str(), "Address" },
        { "the amount of the contract's funding", Qt::LeftButton, kContractRow, 2, "0.25", "Amount" },
        { "the direction", Qt::LeftButton, kReceivedRow, 0, kBitcoinTxid.c_str(), "Transaction id" },
        { "the currency", Qt::LeftButton, kContractRow, 1, kEtherHash.c_str(), "Transaction id" },
        { "the time of a row whose amount cannot show", Qt::LeftButton, kUnreadableRow, 4, "unreadable", "Transaction id" },
        { "the flag of a row without receivers", Qt::LeftButton, kNoReceiverRow, 5, "sent-nowhere", "Transaction id" },
        { "the middle button", Qt::MiddleButton, kReceivedRow, 2, nullptr, nullptr },
        { "the right button", Qt::RightButton, kReceivedRow, 3, nullptr, nullptr },
        { "an empty addresses cell", Qt::LeftButton, kNoReceiverRow, 3, nullptr, nullptr },
        { "an amount the cell cannot show", Qt::LeftButton, kUnreadableRow, 2, nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A known text goes in first, so that a click that copies nothing can be told from one
        // that copies an empty string.
        QApplication::clipboard()->setText("held before");
        posted.clear();
        QTest::mouseClick(Table().viewport(), c.button, Qt::NoModifier, At(c.row, c.column));
        kalvren::test::TurnEventLoop();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied ? QString(c.copied) : QString("held before"));
        ASSERT_EQ(posted.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_EQ(posted[0].type, NotificationType::Success);
            // Whole, however long: a transaction id cut short could not be looked up.
            EXPECT_EQ(posted[0].text, QString("%1 copied: %2").arg(c.what, c.copied));
            // The log is captured once for the whole loop and is not cleared between cases.
            // Counting exactly one line still works because no two cases copy the same value; a
            // new case that repeats a value would need another count.
            EXPECT_EQ(log.Lines("swaps.log").filter(QString("Copy to clipboard: ") + c.copied).size(), 1);
        }
    }

    // The same value again is another copy, said again.
    posted.clear();
    QTest::mouseClick(Table().viewport(), Qt::LeftButton, Qt::NoModifier, At(kReceivedRow, 2));
    QTest::mouseClick(Table().viewport(), Qt::LeftButton, Qt::NoModifier, At(kReceivedRow, 2));
    EXPECT_EQ(posted.size(), 2u);
}

// A right click on the amount or the addresses offers each of the cell's values, cut in the
// middle to fit the menu; the chosen one is copied whole.
TEST_F(HistoryPageWidgetTest, TheMenuOffersEveryValueOfTheCellAndCopiesTheChosenOneWhole)
{
    AnnounceSample();
    ShowTransactions();
    kalvren::test::LogCapture log(kalvren::log::info);
    // Cuts a value to 200 pixels with the font of the menu that is open, so the expected texts
    // hold whatever font the platform picks.
    const auto cut = [](const std::string& value, const QMenu& menu) {
        return kalvren::utils::CutStringToWidth(QString::fromStdString(value), "...", menu.fontMetrics(), 200);
    };
    // `offered` lists the key and value of each action in menu order, and `chosen` is an index
    // into it. The row without receivers offers just its id, while the contract's row leaves the
    // creation marker out.
    const struct {
        const char* name;
        int row;
        int column;
        std::vector<std::pair<std::string, std::string>> offered;
        int chosen;
        const char* what;
    } cases[] = {
        { "an amount", kReceivedRow, 2, { { "amount", "0.5" } }, 0, "Amount" },
        { "a sender", kReceivedRow, 3, { { "txid", kBitcoinTxid }, { "address", kBitcoinSender } }, 0, "Transaction id" },
        { "a created contract", kContractRow, 3, { { "txid", kEtherHash }, { "address", kContract } }, 1, "Address" },
        { "no receivers: the transaction id alone", kNoReceiverRow, 3, { { "txid", "sent-nowhere" } }, 0,
            "Transaction id" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        QStringList texts;
        QStringList expected;
        QStringList toolTips;
        // The handler has to be armed before the signal is emitted, since it answers the menu
        // while that is open. The texts and tool tips are copied out inside it, so the checks
        // further down need no menu.
        const auto answer = kalvren::test::WhenMenuOpens([&](QMenu& menu) {
            texts = kalvren::test::ActionTexts(menu);
            for (const auto& [key, value] : c.offered)
                expected << QString("Copy %1: %2").arg(QString::fromStdString(key), cut(value, menu));
            for (const QAction* action : menu.actions()) {
                toolTips << action->toolTip();
                // The action's text may be cut, so the whole value is carried in its tool tip and
                // in a property, and both have to agree.
                EXPECT_EQ(action->property("meta-data").toString(), action->toolTip());
            }
            EXPECT_TRUE(kalvren::test::ChooseAction(menu, expected.value(c.chosen)));
        });
        emit Table().customContextMenuRequested(At(c.row, c.column));
        ASSERT_TRUE(answer->Answered());
        EXPECT_EQ(texts, expected);
        QStringList whole;
        for (const auto& pair : c.offered)
            whole << QString::fromStdString(pair.second);
        EXPECT_EQ(toolTips, whole);
        const QString chosen = whole.value(c.chosen);
        EXPECT_EQ(QApplication::clipboard()->text(), chosen);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].text, QString("%1 copied: %2").arg(c.what, chosen));
        EXPECT_EQ(log.Lines("swaps.log").filter("Copy to clipboard: " + chosen).size(), 1);
    }
    // Without this check the comparisons above would also pass if nothing were ever cut, because
    // the expected texts come from the same function. The id has 64 digits, too many for 200
    // pixels.
    const QMenu menu(&Table());
    EXPECT_TRUE(cut(kBitcoinTxid, menu).contains("...")) << "a long transaction id is shown cut";

    // Places that offer no menu: the four columns that hold neither amount nor addresses, the
    // amount that cannot be shown, and a point near the bottom of the viewport, below the last
    // row. The handler closes a menu that opens after all, so that the test reports it instead of
    // waiting on it.
    for (const QPoint place : { At(kReceivedRow, 0), At(kReceivedRow, 1), At(kReceivedRow, 4), At(kReceivedRow, 5),
             At(kUnreadableRow, 2), QPoint(30, Table().viewport()->height() - 5) }) {
        const auto answer = kalvren::test::WhenMenuOpens([](QMenu& open) { open.close(); });
        emit Table().customContextMenuRequested(place);
        kalvren::test::TurnEventLoop();
        EXPECT_FALSE(answer->Answered()) << "no menu at " << place.x() << "," << place.y();
    }
}

// A send's row shows what left the wallet: the amount and its fee added up, the tool tip the
// two apart. So do the rows of the Ether a token send or a contract call spent as gas, and the
// amount a click copies is the one shown. A row stored before fees were kept shows its amount.
TEST_F(HistoryPageWidgetTest, ASendRowShowsTheAmountWithItsFee)
{
    // The times fall from one entry to the next across both announcements, so the rows stand in
    // the order written here. They cover a send with a fee, a receipt with the fee "0", a send
    // with no fee stored, a send of nothing but gas, and a fee that is not a number.
    Announce("BTC",
        { Paid(Entry("btc-send", "0.1", "BTC", true, Addresses { { kBitcoinReceiver } }, 1700000400), "0.0000141"),
            Paid(Entry("btc-received", "0.5", "BTC", false, Addresses { { kBitcoinSender } }, 1700000300), "0"),
            Entry("btc-stored-before-fees", "0.2", "BTC", true, Addresses { { kBitcoinReceiver } }, 1700000200) },
        3);
    Announce("ETH",
        { Paid(Entry("eth-token-send", "0", "ETH", true, Addresses { { kContract } }, 1700000100), "0.000052034"),
            Paid(Entry("eth-bad-fee", "1", "ETH", true, Addresses { { kContract } }, 1700000000), "x") },
        5);
    ShowTransactions();
    // For row 0 the cell shows 0.1 + 0.0000141 = 0.1000141. Row 3 moved 0 ETH, so its cell shows
    // the fee alone while the tool tip still names both parts. The unreadable fee of row 4 leaves
    // the cell and the tool tip empty, although its amount of 1 could be read.
    const struct {
        int row;
        const char* shown;
        const char* tip;
    } rows[] = {
        { 0, "0.1000141 BTC", "0.1 BTC + fee 0.0000141 BTC" },
        { 1, "0.5 BTC", "0.5 BTC" },
        { 2, "0.2 BTC", "0.2 BTC" },
        { 3, "0.000052034 ETH", "0 ETH + fee 0.000052034 ETH" },
        { 4, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shown);
        const QModelIndex amount = Table().model()->index(r.row, TransactionsHistoryTableModel::AmountColumn);
        EXPECT_EQ(amount.data(Qt::DisplayRole).toString(), r.shown);
        EXPECT_EQ(amount.data(Qt::ToolTipRole).toString(), r.tip);
    }

    QTest::mouseClick(Table().viewport(), Qt::LeftButton, Qt::NoModifier, At(0, 2));
    EXPECT_EQ(QApplication::clipboard()->text(), "0.1000141");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, "Amount copied: 0.1000141");
}

// A token approval moved nothing and paid gas, and a token transfer's Ether row (a token swap's
// funding) is the gas the call cost: each row says which before the token contract, the one a
// history pass marked and the one stored before token calls were marked alike.
TEST_F(HistoryPageWidgetTest, TokenCallRowsAreLabelledScreenshot)
{
    using kalvren::core::database::KalvrenDatabase;
    // The contract's address is looked up in the registry by name, so that the calls built below
    // go to a contract the program knows as a token.
    const std::string token = kalvren::ethereum::erc20::FindAddressByName("USDT").value();
    const std::string approval = kalvren::core::kTokenApprovalMarker;
    const std::string transfer = kalvren::core::kTokenTransferMarker;
    // The arguments of a token call, to be put after its four-byte selector. An address has 40 hex
    // digits, so 24 zeros in front fill it up to the 64 digits of a 32-byte word; substr(2) drops
    // the "0x".
    const std::string words = "000000000000000000000000" + kTokenReceiver.substr(2)
        + "0000000000000000000000000000000000000000000000000de0b6b3a7640000";
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const auto call = [&](const std::string& hash, std::int64_t time, const std::string& input) {
        kalvren::etherscan::eth_history::EthHistoryElement element;
        element.hash = hash;
        element.blockNumber = "7";
        element.timeStamp = std::to_string(time);
        element.to = token;
        element.value = "0";
        element.input = input;
        return element;
    };
    // Two raw calls that differ in their selector, ERC-20's approve for 0xa5 and its transfer for
    // 0xa7. Their history entries below name the contract without a marker, so the labels expected
    // for them have to come from this call data.
    const std::vector stored { call("0xa5", now - 7200, "0x095ea7b3" + words),
        call("0xa7", now - 3600, "0xa9059cbb" + words) };
    AddressHistory before;
    for (const auto& element : stored) {
        before.push_back(Paid(
            Entry(element.hash, "0", "ETH", true, Addresses { { token } }, std::stoll(element.timeStamp)), "0.000046"));
        // Entry fills just the receivers of a send, so the sender is added by hand.
        before.back().from = Addresses { { kEtherSender } };
    }
    // The suite's database outlives the test: the rows go whatever the test finds.
    struct Forget {
        // The hashes are held by value and the object is declared before the rows are written, so
        // its destructor also runs when an ASSERT below leaves the test early. The database is
        // opened on a worker thread here, as it is for the writes.
        std::set<std::string> hashes;
        ~Forget()
        {
            kalvren::test::CallOnWorker([this] { return KalvrenDatabase().DeleteTransactionHistory(hashes); });
        }
    } forget { { "0xa5", "0xa7" } };
    ASSERT_TRUE(kalvren::test::CallOnWorker([&] {
        const KalvrenDatabase database;
        // The raw calls are written first, and the history entries are not written if that fails.
        // Both have to be stored before the model loads, or the labels would have no call data to
        // come from.
        return database.AddUpdateEthLikeTransactionVerbose(stored) && database.AddUpdateTransactionHistory(before);
    }));
    page.findChild<TransactionsHistoryTableModel*>()->LoadFromDatabase();
    ASSERT_TRUE(SpinUntil([&] { return Table().model()->rowCount() == 2; }, 10s));
    Announce("ETH",
        { Paid(Entry("0xa6", "0", "ETH", true, Addresses { { approval, token } }, now - 600), "0.000052034"),
            Paid(Entry("0xt1", "0", "ETH", true, Addresses { { transfer, token } }, now - 300), "0.000154602") },
        4);
    // The same hash as the ETH row announced just before, yet the table grows from 4 rows to 5: a
    // token transfer has one row for the token and one for the Ether its gas cost.
    Announce("USDT", { Entry("0xt1", "100", "USDT", true, Addresses { { kTokenReceiver } }, now - 300) }, 5);
    ShowTransactions();

    std::vector<std::string> addresses;
    for (int row = 0; row < Table().model()->rowCount(); ++row) {
        const QModelIndex cell = Table().model()->index(row, TransactionsHistoryTableModel::AddressColumn);
        addresses.push_back(cell.data().toString().toStdString());
    }
    // Newest first: the two rows of 0xt1 with Ether above the token, then 0xa6, 0xa7 and 0xa5. A
    // marker stands directly before the contract's address in the cell, and the stored rows read
    // exactly like the announced ones of their kind.
    EXPECT_EQ(addresses,
        (std::vector<std::string> {
            transfer + token, kTokenReceiver, approval + token, transfer + token, approval + token }));
    kalvren::test::Spin(50ms);
    kalvren::test::ExpectScreenshot(page, "token-calls", 0.1);

    // The labels are nothing to copy: a stored row's menu offers its id and the contract.
    for (const auto& [row, hash] : { std::pair(3, "0xa7"), std::pair(4, "0xa5") }) {
        SCOPED_TRACE(hash);
        QStringList offered;
        const auto answer = kalvren::test::WhenMenuOpens([&](QMenu& menu) {
            // Tool tips are read here instead of the texts, because they hold the values uncut.
            for (const QAction* action : menu.actions())
                offered << action->toolTip();
            menu.close();
        });
        emit Table().customContextMenuRequested(At(row, TransactionsHistoryTableModel::AddressColumn));
        ASSERT_TRUE(answer->Answered());
        EXPECT_EQ(offered, (QStringList { hash, QString::fromStdString(token) }));
    }
}

// The amount and time columns are as wide as their widest cells need, wherever those stand in
// a history of years: the longest amount here is the oldest entry, far below the first screen.
TEST_F(HistoryPageWidgetTest, TheAmountAndTimeColumnsFitTheirWidestCellsWhereverTheyStand)
{
    ShowTransactions();
    constexpr int kEntries = 1500;
    AddressHistory history;
    history.push_back(Entry("undated", "0.1", "BTC", false, Addresses { { kBitcoinSender } }, 0));
    // Entry n is n seconds older than a fixed time, so it stands in row n, below the undated one
    // in row 0. The long amount goes to n = 1499, the last row, where a width measured from the
    // visible rows alone would miss it.
    for (int n = 1; n < kEntries; ++n) {
        const bool oldest = n == kEntries - 1;
        history.push_back(Entry("tx" + std::to_string(n), oldest ? "12345678.87654321" : "0.5", "BTC", false,
            Addresses { { kBitcoinSender } }, 1700000000 - n));
    }
    Announce("BTC", history, kEntries);
    const QHeaderView* header = Table().horizontalHeader();
    const struct {
        int column;
        int widestRow;
    } columns[] = { { TransactionsHistoryTableModel::AmountColumn, kEntries - 1 },
        { TransactionsHistoryTableModel::TimeColumn, 1 } };
    for (const auto& c : columns) {
        SCOPED_TRACE(c.column);
        const QModelIndex widest = Table().model()->index(c.widestRow, c.column);
        QStyleOptionViewItem unbounded;
        // The option has no rectangle, so the delegate answers with the width the text wants and
        // not with one limited by the present column.
        unbounded.widget = &Table();
        const int needed = Table().itemDelegate(widest)->sizeHint(unbounded, widest).width();
        // Equality checks both directions: the column may be neither too narrow for its widest
        // cell nor wider than that cell needs. The header's minimum section size is the one
        // exception.
        EXPECT_EQ(header->sectionSize(c.column), std::max(needed, header->minimumSectionSize()))
            << widest.data().toString().toStdString();
    }
    EXPECT_EQ(Table().model()->index(0, TransactionsHistoryTableModel::TimeColumn).data().toString(), "Not mined");
}

// The table's cells are drawn as Qt's own delegate draws them, pixel for pixel, whether their
// texts fit (a wide page) or the addresses are elided (a narrow one).
TEST_F(HistoryPageWidgetTest, TheTableLooksAsWithQtsOwnDelegate)
{
    ShowTransactions();
    AnnounceSample();
    // Two of these three entries repeat the sample's, so the table goes from 4 rows to 5 and not
    // to 7. The new one is not mined and has two receivers, which makes its addresses cell the
    // longest.
    Announce("BTC",
        { Entry(kBitcoinTxid, "0.5", "BTC", false, Addresses { { kBitcoinSender } }, 1700000300),
            Entry("sent-nowhere", "0.1", "BTC", true, std::nullopt, 1700000200),
            Paid(Entry("unmined", "0.00042", "BTC", true, Addresses { { kBitcoinSender, kBitcoinReceiver } }, 0),
                "0.0000141") },
        5);
    QStyledItemDelegate qts;
    // A view does not take ownership of its delegate. The page's own is therefore put back in
    // every round, before the local one goes out of scope and before the next width is drawn.
    QAbstractItemDelegate* own = Table().itemDelegate();
    for (const int width : { 1400, 560 }) {
        SCOPED_TRACE(width);
        page.resize(width, 400);
        // Lets the layout take up the new width before the table is drawn; both pictures are then
        // taken at the same size.
        kalvren::test::TurnEventLoop();
        const QImage drawn = Table().grab().toImage();
        Table().setItemDelegate(&qts);
        const QImage expected = Table().grab().toImage();
        Table().setItemDelegate(own);
        EXPECT_EQ(drawn, expected);
        // Whether an address is cut short, as the narrow page means it to be.
        bool elided = false;
        // Shows that the two widths really cover both cases: a text wider than its column has to
        // occur at 560 and must not at 1400. If it did not, the comparison above would miss one
        // way of drawing. The width is measured with the font the model gives for the cell.
        for (int row = 0; row < Table().model()->rowCount(); ++row) {
            const QModelIndex cell = Table().model()->index(row, TransactionsLogTableView::AddressColumn);
            const QFontMetrics metrics(cell.data(Qt::FontRole).value<QFont>());
            elided = elided || metrics.horizontalAdvance(cell.data().toString()) > Table().columnWidth(cell.column());
        }
        EXPECT_EQ(elided, width < 1000);
    }
}

// The two logs with rows of each kind, and the empty page.
TEST_F(HistoryPageWidgetTest, ScreenshotsOfBothLogs)
{
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(Child<QPushButton>("btnTransactions"), Qt::LeftButton);
    // Taken before the first announcement, since the empty page gives way to the table with the
    // first row.
    kalvren::test::ExpectScreenshot(page, "transactions-empty", 0.02);

    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    Announce("BTC",
        { Entry(kBitcoinTxid, "0.5", "BTC", false, Addresses { { kBitcoinSender } }, now - 86400),
            Paid(Entry("b2", "0.125", "BTC", true, Addresses { { kBitcoinReceiver } }, now - 3600), "0.0000141"),
            Entry("b3", "0.00042", "BTC", false, Addresses { { kBitcoinSender, kBitcoinReceiver } }, 0) },
        3);
    Announce("ETH",
        { Entry(kEtherHash, "1", "ETH", false, Addresses { { kEtherSender } }, now - 7200),
            Entry("e2", "0.25", "ETH", true, Addresses { { kalvren::core::kContractCreationMarker, kContract } },
                now - 600),
            Paid(Entry("e3", "0", "ETH", true, Addresses { { kContract } }, now - 200), "0.000052034") },
        6);
    Announce("USDT",
        { Entry("u1", "2.5", "USDT", false, Addresses { { kEtherSender } }, now - 5000),
            Entry("u2", "1", "USDT", true, Addresses { { kTokenReceiver } }, now - 300) },
        8);
    kalvren::test::Spin(50ms);
    const QHeaderView* header = Table().horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 30);
    EXPECT_EQ(header->sectionSize(1), 40);
    EXPECT_EQ(header->sectionSize(5), 40);
    // The last column starts 40 pixels before the right edge of the viewport, so the columns fill
    // the table with no gap and nothing to scroll sideways.
    EXPECT_EQ(header->sectionPosition(5) + 40, Table().viewport()->width()) << "the addresses take the rest";
    // Every date and time fits its column on one line: what the cell needs unbounded, with the
    // style's margins and the item padding of the page's style sheet.
    for (int row = 0; row < Table().model()->rowCount(); ++row) {
        const QModelIndex time = Table().model()->index(row, TransactionsHistoryTableModel::TimeColumn);
        QStyleOptionViewItem unbounded;
        unbounded.widget = &Table();
        EXPECT_LE(Table().itemDelegate(time)->sizeHint(unbounded, time).width(),
            header->sectionSize(TransactionsHistoryTableModel::TimeColumn))
            << time.data().toString().toStdString();
    }
    kalvren::test::ExpectScreenshot(page, "transactions", 0.1);

    // The copy menu of an addresses cell, over the table.
    const auto answer = kalvren::test::WhenMenuOpens([](QMenu& menu) {
        kalvren::test::ExpectScreenshot(menu, "copy-menu", 0.1);
        menu.close();
    });
    // Row 0 is the entry that is not mined, which sorts above the dated ones. It has two senders,
    // so the menu in the picture has more than one address to offer.
    emit Table().customContextMenuRequested(At(0, 3));
    EXPECT_TRUE(answer->Answered());

    // A click on a row's time says what it copied, the whole id.
    int received = 0;
    // The row is searched by its amount, because its number depends on the times of the other
    // entries. If no row matched, the loop would stop at the row count and the check on the posted
    // messages would fail.
    while (received < Table().model()->rowCount() && Table().model()->index(received, 2).data() != "0.5 BTC")
        ++received;
    QTest::mouseClick(Table().viewport(), Qt::LeftButton, Qt::NoModifier, At(received, 4));
    // Exactly one message also shows that closing the copy menu without a choice posted nothing.
    // The two notifications below are emitted after this check because the listener records them
    // as well.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, QString::fromStdString("Transaction id copied: " + kBitcoinTxid));
    for (const auto& [type, text] :
        { std::pair(NotificationType::Warning, "Balance update failed: BTC"),
            std::pair(NotificationType::Error, "Failed to connect to the order service") })
        emit channel.newMessage(Notification(type, QString(text)));
    QTest::mouseClick(Child<QPushButton>("btnNotifications"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Shown("notifications_log_stacked_widget") == 1; }, 5s));
    kalvren::test::Spin(50ms);
    kalvren::test::ExpectScreenshot(page, "notifications", 0.05);
}

} // namespace history_page_widget_test
