#include "models/TransactionsHistoryTableModel.h"

#include "accounts/Account.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlScopedLock.h"
#include "electrum/TransactionVerbose.h"
#include "ethereum/TokenRegistry.h"
#include "keys/KeyGenerator.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/ScreenBackground.h"
#include "support/TemporaryDatabase.h"
#include "wallet/StoredHistory.h"
#include "wallet/Wallet.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transactions_history_table_model_test {

using namespace std::chrono_literals;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlScopedLock;
using kalvren::models::TransactionsHistoryTableModel;
using kalvren::test::SpinUntil;
using Addresses = std::optional<std::vector<std::string>>;
using MetaDataType = TransactionsHistoryTableModel::MetaDataType;
using Pairs = std::vector<std::pair<std::string, std::string>>;

AddressHistoryEntry Entry(const std::string& hash, std::int64_t time, const std::string& amount = "1",
    const std::string& currency = "BTC")
{
    return { hash, amount, currency, false, Addresses { { "sender" } }, Addresses { { "own" } }, time, time > 0,
        std::nullopt };
}

AddressHistoryEntry Sent(const std::string& hash, Addresses to)
{
    AddressHistoryEntry entry = Entry(hash, 0);
    entry.direction = true;
    entry.to = std::move(to);
    return entry;
}

AddressHistoryEntry Received(const std::string& hash, Addresses from)
{
    AddressHistoryEntry entry = Entry(hash, 0);
    entry.from = std::move(from);
    return entry;
}

bool SameIcon(const QVariant& value, const char* path)
{
    const QImage shown = value.value<QIcon>().pixmap(15, 15).toImage();
    return !shown.isNull() && shown == QIcon(path).pixmap(15, 15).toImage();
}

// What `icon` paints in a cell's icon rectangle of `size`, as the table's icon delegate paints it.
QImage Painted(const QIcon& icon, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter);
    return image;
}

// A model over no account, on a temporary database of its own, checked by Qt's model tester
// through every change.
class TransactionsHistoryTableModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(database.Create()); }

    std::unique_ptr<TransactionsHistoryTableModel> MakeModel()
    {
        auto model = std::make_unique<TransactionsHistoryTableModel>(
            std::vector<kalvren::wallet::WalletAccount*> {}, stored, screens.background);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return model;
    }

    // A model whose (empty) database load is over.
    std::unique_ptr<TransactionsHistoryTableModel> MakeLoadedModel()
    {
        auto model = MakeModel();
        // The load starts with the model; a turn after it ends takes its result in.
        kalvren::test::TurnEventLoop();
        screens.pool.wait_until_idle();
        kalvren::test::TurnEventLoop();
        return model;
    }

    static void Store(const AddressHistory& history)
    {
        ASSERT_TRUE(kalvren::test::CallOnWorker([&] { return KalvrenDatabase().AddUpdateTransactionHistory(history); }));
    }

    // Each row as "hash currency amount time".
    static std::vector<std::string> Rows(const TransactionsHistoryTableModel& model)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            const AddressHistoryEntry entry = *model.GetElementByIndex(row);
            rows.push_back(entry.tx_hash + " " + entry.currency_name + " " + entry.amount + " "
                + std::to_string(entry.timestamp));
        }
        return rows;
    }

    static int RowOf(const TransactionsHistoryTableModel& model, const std::string& hash)
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.GetElementByIndex(row)->tx_hash == hash)
                return row;
        }
        return -1;
    }

    kalvren::test::TemporaryDatabase database { "history-model-test.db" };
    // Where the models load.
    kalvren::wallet::StoredHistory stored;
    kalvren::test::ScreenBackground screens;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TransactionsHistoryTableModelTest, EachMergeKeepsOneRowPerEntryInAStableOrder)
{
    const struct {
        const char* name;
        std::vector<AddressHistory> announcements;
        std::vector<std::string> rows;
    } cases[] = {
        { "a known hash that gets a time stamp moves from the top block to its dated place",
            { { Entry("u", 0), Entry("d1", 100), Entry("d2", 300) }, { Entry("u", 200, "1.5") } },
            { "d2 BTC 1 300", "u BTC 1.5 200", "d1 BTC 1 100" } },
        { "undated entries come first in the order they came",
            { { Entry("a", 0) }, { Entry("b", 50) }, { Entry("c", 0) } },
            { "a BTC 1 0", "c BTC 1 0", "b BTC 1 50" } },
        { "entries of equal time keep their places across merges",
            { { Entry("a", 100), Entry("b", 100) }, { Entry("c", 100) }, { Entry("b", 100, "2") } },
            { "a BTC 1 100", "b BTC 2 100", "c BTC 1 100" } },
        { "negative times are dated and come last",
            { { Entry("n", -5), Entry("p", 10), Entry("z", 0) } }, { "z BTC 1 0", "p BTC 1 10", "n BTC 1 -5" } },
        { "an Ether fee and a token transfer of one transaction are two rows",
            { { Entry("h", 5, "0.01", "ETH") }, { Entry("h", 5, "2.5", "USDT") } },
            { "h ETH 0.01 5", "h USDT 2.5 5" } },
        { "two outputs of one send stay apart and are updated in place",
            { { Entry("h", 0, "1"), Entry("h", 0, "2") }, { Entry("h", 9, "1"), Entry("h", 9, "2") } },
            { "h BTC 1 9", "h BTC 2 9" } },
        { "outputs of one send keep their places when other entries come between them",
            { { Entry("h", 0, "1"), Entry("g", 0, "5"), Entry("h", 0, "2") },
                { Entry("h", 9, "1.1"), Entry("g", 9, "5"), Entry("h", 9, "2.1"), Entry("h", 9, "3") } },
            { "h BTC 1.1 9", "g BTC 5 9", "h BTC 2.1 9", "h BTC 3 9" } },
        { "an empty announcement changes nothing", { { Entry("a", 1) }, {} }, { "a BTC 1 1" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = MakeLoadedModel();
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        for (const AddressHistory& announcement : c.announcements)
            model->OnHistoryUpdated(announcement);
        EXPECT_EQ(Rows(*model), c.rows);
        ASSERT_EQ(changed.size(), static_cast<int>(c.announcements.size())) << "every merge tells the page";
        EXPECT_EQ(changed.back()[0].toModelIndex(), model->index(0, 0));
        EXPECT_EQ(changed.back()[1].toModelIndex(), model->index(model->rowCount() - 1, 5));
    }
}

// A change of no cell is no change a view could be told of.
TEST_F(TransactionsHistoryTableModelTest, AnEmptyAnnouncementToAnEmptyTableTellsNothing)
{
    auto model = MakeLoadedModel();
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->OnHistoryUpdated({});
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(TransactionsHistoryTableModelTest, CellsShowTheEntryOrNothingButNeverFail)
{
    const QDateTime localTime(QDate(2023, 11, 14), QTime(22, 13), Qt::LocalTime);
    AddressHistoryEntry dated = Entry("dated", localTime.toSecsSinceEpoch(), "0.5");
    const struct {
        const char* name;
        AddressHistoryEntry entry;
        int column;
        QString text;
    } cases[] = {
        { "amount and code", Entry("amount", 0, "0.5"), 2, "0.5 BTC" },
        { "whole amount", Entry("whole", 0, "12", "USDT"), 2, "12 USDT" },
        { "a null amount", Entry("null", 0, "null"), 2, "" },
        { "an exponent", Entry("exponent", 0, "1e80"), 2, "" },
        { "no amount", Entry("empty", 0, ""), 2, "" },
        { "a negative amount", Entry("negative", 0, "-1"), 2, "" },
        { "an unknown currency", Entry("unknown", 0, "0.5", "XYZ"), 2, "" },
        { "senders A, B, A", Received("senders", Addresses { { "A", "B", "A" } }), 3, "A,B" },
        { "receivers of a sent entry", Sent("receivers", Addresses { { "X", "Y" } }), 3, "X,Y" },
        { "a sent entry without receivers", Sent("none", std::nullopt), 3, "" },
        { "a received entry without senders", Received("nosender", std::nullopt), 3, "" },
        { "a created contract", Sent("created", Addresses { { "Contract creation: ", "0xC" } }), 3,
            "Contract creation: 0xC" },
        { "a local time", dated, 4, "14.11.2023 22:13" },
        { "no time", Entry("undated", 0), 4, "Not mined" },
        { "a negative time", Entry("before", -7), 4, "Not mined" },
    };
    auto model = MakeLoadedModel();
    for (const auto& c : cases)
        model->OnHistoryUpdated({ c.entry });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QModelIndex cell = model->index(RowOf(*model, c.entry.tx_hash), c.column);
        EXPECT_EQ(model->data(cell, Qt::DisplayRole).toString(), c.text);
        if (c.column != 4) {
            EXPECT_EQ(model->data(cell, Qt::ToolTipRole).toString(), c.text);
        }
    }
}

TEST_F(TransactionsHistoryTableModelTest, IconsShowDirectionCurrencyAndStatus)
{
    auto model = MakeLoadedModel();
    AddressHistoryEntry sent = Sent("sent", Addresses { { "peer" } });
    sent.mined = true;
    model->OnHistoryUpdated({ Entry("received", 0), sent, Entry("unknown", 0, "1", "XYZ") });
    const int received = RowOf(*model, "received");
    const int sentRow = RowOf(*model, "sent");
    EXPECT_TRUE(SameIcon(model->data(model->index(received, 0), Qt::DecorationRole), ":/res/svg/ui/plus.svg"));
    EXPECT_TRUE(SameIcon(model->data(model->index(sentRow, 0), Qt::DecorationRole), ":/res/svg/ui/minus.svg"));
    EXPECT_TRUE(SameIcon(model->data(model->index(received, 5), Qt::DecorationRole), ":/res/svg/ui/red-flag.svg"));
    EXPECT_TRUE(SameIcon(model->data(model->index(sentRow, 5), Qt::DecorationRole), ":/res/svg/ui/green-flag.svg"));
    EXPECT_TRUE(
        SameIcon(model->data(model->index(received, 1), Qt::DecorationRole), ":/res/svg/currencies/BTC.svg"));
    EXPECT_FALSE(model->data(model->index(RowOf(*model, "unknown"), 1), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model->data(model->index(received, 2), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model->data(model->index(received, 0), Qt::DisplayRole).isValid());
}

TEST_F(TransactionsHistoryTableModelTest, CellsShareOneLookAndTheHeaderIsEmpty)
{
    auto model = MakeLoadedModel();
    model->OnHistoryUpdated({ Entry("a", 2), Entry("b", 1) });
    const QSize sizes[] = { { 15, 15 }, { 20, 20 }, {}, {}, {}, { 15, 15 } };
    for (int column = 0; column < 6; ++column) {
        SCOPED_TRACE(column);
        const QFont font = model->data(model->index(0, column), Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.family(), "RobotoMono-Regular");
        EXPECT_EQ(font.pixelSize(), 12);
        EXPECT_EQ(font.weight(), QFont::Normal);
        EXPECT_EQ(model->data(model->index(0, column), Qt::TextAlignmentRole).toInt(), column == 1 ? 0x84 : 0x81);
        EXPECT_EQ(model->data(model->index(0, column), Qt::BackgroundRole).value<QBrush>().color(), QColor("#393c43"));
        EXPECT_FALSE(model->data(model->index(1, column), Qt::BackgroundRole).isValid()) << "odd rows have none";
        EXPECT_EQ(model->data(model->index(1, column), Qt::ForegroundRole).value<QBrush>().color(), Qt::white);
        EXPECT_EQ(model->data(model->index(1, column), Qt::SizeHintRole).toSize(), sizes[column]);
        EXPECT_FALSE(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).isValid());
        EXPECT_FALSE(model->headerData(column, Qt::Vertical, Qt::DisplayRole).isValid());
    }
    EXPECT_FALSE(model->data(model->index(2, 0), Qt::FontRole).isValid()) << "outside the table";
    EXPECT_FALSE(model->data(model->index(0, 6), Qt::FontRole).isValid());
    EXPECT_FALSE(model->GetElementByIndex(2));
    EXPECT_FALSE(model->GetElementByIndex(-1));
}

TEST_F(TransactionsHistoryTableModelTest, MetaInfoGivesTheTextsToCopy)
{
    auto model = MakeLoadedModel();
    model->OnHistoryUpdated({ Sent("created", Addresses { { "Contract creation: ", "0xC" } }) });
    model->OnHistoryUpdated({ Received("senders", Addresses { { "A", "B" } }) });
    model->OnHistoryUpdated({ Sent("none", std::nullopt) });
    const int created = RowOf(*model, "created");
    const struct {
        const char* name;
        int row;
        int column;
        MetaDataType type;
        std::optional<Pairs> pairs;
    } cases[] = {
        { "amount of any column", created, 4, MetaDataType::Amount, Pairs { { "amount", "1" } } },
        { "amount past the end", 3, 2, MetaDataType::Amount, Pairs {} },
        { "a created contract's address", created, 3, MetaDataType::Address,
            Pairs { { "txid", "created" }, { "address", "0xC" } } },
        { "a list of senders is one address", RowOf(*model, "senders"), 3, MetaDataType::Address,
            Pairs { { "txid", "senders" }, { "address", "A,B" } } },
        { "an empty cell", RowOf(*model, "none"), 3, MetaDataType::Address,
            Pairs { { "txid", "none" }, { "address", "" } } },
        { "address past the end", 3, 3, MetaDataType::Address, std::nullopt },
        { "a column without text", created, 0, MetaDataType::Address, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = model->GetMetaInfo(model->index(c.row, c.column), c.type);
        ASSERT_EQ(info.has_value(), c.pairs.has_value());
        if (info) {
            EXPECT_EQ(info->type, c.type);
            EXPECT_EQ(info->pairs, *c.pairs);
        }
    }
}

// A sent row's amount is what left the wallet, fee included: its text, the value copied, and the
// width the column is fitted to. Rows from before fees were kept, and received ones, show their
// amount alone.
TEST_F(TransactionsHistoryTableModelTest, ASentAmountAddsItsFeeEverywhereTheAmountIsUsed)
{
    const auto sent = [](const char* hash, std::int64_t time, const char* amount, std::optional<std::string> fee) {
        AddressHistoryEntry entry = Entry(hash, time, amount);
        entry.direction = true;
        entry.fee = std::move(fee);
        return entry;
    };
    AddressHistoryEntry received = Entry("received", 300, "0.12345");
    received.fee = "0.5";
    auto model = MakeLoadedModel();
    model->OnHistoryUpdated({ received, sent("paid", 200, "0.1", "0.0000141"), sent("carried", 100, "0.9", "0.2"),
        sent("stored-before-fees", 50, "0.3", std::nullopt) });
    const struct {
        const char* hash;
        QString shown;
        QString tip;
    } rows[] = {
        { "received", "0.12345 BTC", "0.12345 BTC" },
        { "paid", "0.1000141 BTC", "0.1 BTC + fee 0.0000141 BTC" },
        { "carried", "1.1 BTC", "0.9 BTC + fee 0.2 BTC" },
        { "stored-before-fees", "0.3 BTC", "0.3 BTC" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hash);
        const QModelIndex amount = model->index(RowOf(*model, r.hash), TransactionsHistoryTableModel::AmountColumn);
        EXPECT_EQ(model->data(amount, Qt::DisplayRole).toString(), r.shown);
        EXPECT_EQ(model->data(amount, Qt::ToolTipRole).toString(), r.tip);
        const auto info = model->GetMetaInfo(amount, MetaDataType::Amount);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->pairs, (Pairs { { "amount", r.shown.section(' ', 0, 0).toStdString() } }));
    }
    // The received row comes first and is longer than the sent one's amount alone.
    EXPECT_EQ(model->WidestRow(TransactionsHistoryTableModel::AmountColumn), RowOf(*model, "paid"));
}

// The read waits for the database lock, which this thread holds: had it run on this thread,
// the model would never have been made.
TEST_F(TransactionsHistoryTableModelTest, TheStoredHistoryLoadsOffTheGuiThreadInOrder)
{
    Store({ Entry("old", 100), Entry("new", 300), Entry("pending", 0), Entry("pending", 0, "2") });
    std::unique_ptr<TransactionsHistoryTableModel> model;
    {
        SqlScopedLock lock;
        model = MakeModel();
        kalvren::test::Spin(50ms);
        EXPECT_EQ(model->rowCount(), 0);
        // Newer than what is stored: the load must not undo it.
        model->OnHistoryUpdated({ Entry("old", 100, "7") });
    }
    ASSERT_TRUE(SpinUntil([&] { return model->rowCount() == 4; }, 10s));
    EXPECT_EQ(Rows(*model),
        (std::vector<std::string> { "pending BTC 1 0", "pending BTC 2 0", "new BTC 1 300", "old BTC 7 100" }));
}

// The load draws the stored rows' icons off the GUI thread; each cell paints what its file
// paints at the cell's size.
TEST_F(TransactionsHistoryTableModelTest, TheLoadDrawsTheStoredRowsIconsAsTheirFilesPaintInTheCells)
{
    AddressHistoryEntry sent = Sent("sent", Addresses { { "peer" } });
    sent.mined = true;
    Store({ Entry("received", 0), sent, Entry("ether", 100, "1", "ETH"), Entry("tether", 200, "1", "USDT") });
    auto model = MakeLoadedModel();
    ASSERT_EQ(model->rowCount(), 4);
    struct Cell {
        const char* hash;
        int column;
        const char* file;
    };
    for (const Cell& cell : { Cell { "received", 0, ":/res/svg/ui/plus.svg" }, Cell { "sent", 0, ":/res/svg/ui/minus.svg" },
             Cell { "received", 5, ":/res/svg/ui/red-flag.svg" }, Cell { "sent", 5, ":/res/svg/ui/green-flag.svg" },
             Cell { "received", 1, ":/res/svg/currencies/BTC.svg" }, Cell { "ether", 1, ":/res/svg/currencies/ETH.svg" },
             Cell { "tether", 1, ":/res/svg/currencies/USDT.svg" } }) {
        SCOPED_TRACE(cell.file);
        const QModelIndex index = model->index(RowOf(*model, cell.hash), cell.column);
        const QSize size = index.data(Qt::SizeHintRole).toSize();
        ASSERT_FALSE(size.isEmpty());
        EXPECT_EQ(Painted(index.data(Qt::DecorationRole).value<QIcon>(), size), Painted(QIcon(cell.file), size));
    }
}

TEST_F(TransactionsHistoryTableModelTest, AFailedLoadIsLoggedAndAnnouncementsStillFillTheTable)
{
    kalvren::test::LogCapture logs;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "history-model-test-raw");
        raw.setDatabaseName(database.File());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(QSqlQuery("DROP TABLE transactions_history;", raw).isActive());
        raw.close();
    }
    QSqlDatabase::removeDatabase("history-model-test-raw");
    auto model = MakeLoadedModel();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(logs.Lines("database.log").join('\n').contains("Failed to load all transaction history for model!"));
    model->OnHistoryUpdated({ Entry("a", 1) });
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(TransactionsHistoryTableModelTest, AModelGoneBeforeItsLoadEndsDropsTheResult)
{
    Store({ Entry("stored", 1) });
    {
        SqlScopedLock lock;
        auto model = MakeModel();
        // The read starts and waits for the lock.
        ASSERT_TRUE(SpinUntil([this] { return screens.pool.get_tasks_total() > 0; }, 5s));
        tester.reset();
        model.reset();
    }
    screens.pool.wait_until_idle();
    kalvren::test::Spin(20ms);
    // The next model loads as usual.
    auto model = MakeModel();
    ASSERT_TRUE(SpinUntil([&] { return model->rowCount() == 1; }, 10s));
}

// Fault: a claim replaced by one paying more stayed a row "not mined", stored or announced, and
// the rows added up to more than the chain held. A database written before the fix holds the
// replaced version's row still: it is not loaded; an announced drop takes out the rows shown.
TEST_F(TransactionsHistoryTableModelTest, AReplacedTransactionIsNeitherLoadedNorKeptOnceDropped)
{
    using kalvren::electrum::transaction_verbose::TransactionVerbose;
    const auto spend = [](const std::string& txid, const std::string& previous, double paid) {
        TransactionVerbose transaction;
        transaction.txid = txid;
        transaction.vin.emplace_back();
        transaction.vin.back().txid = previous;
        transaction.vout.emplace_back();
        transaction.vout.back().value = paid;
        return transaction;
    };
    ASSERT_TRUE(kalvren::test::CallOnWorker([&] {
        const KalvrenDatabase db;
        return db.AddUpdateBtcLikeTransactionVerbose(spend("funding", "coinbase", 0.01))
            && db.AddUpdateBtcLikeTransactionVerbose(spend("first", "funding", 0.0099857))
            && db.AddUpdateBtcLikeTransactionVerbose(spend("raised", "funding", 0.00967409));
    }));
    Store({ Entry("first", 0, "0.0099857"), Entry("raised", 0, "0.00967409"), Entry("other", 5) });
    auto model = MakeLoadedModel();
    EXPECT_EQ(Rows(*model), (std::vector<std::string> { "raised BTC 0.00967409 0", "other BTC 1 5" }));

    // Shown while it waited, then replaced: its rows leave, the others stay in order.
    model->OnHistoryUpdated({ Entry("shown", 0, "1"), Entry("shown", 0, "2") });
    ASSERT_EQ(model->rowCount(), 4);
    model->OnHistoryDropped({ QStringLiteral("shown"), QStringLiteral("never shown") });
    EXPECT_EQ(Rows(*model), (std::vector<std::string> { "raised BTC 0.00967409 0", "other BTC 1 5" }));
    // Sent again later, it is a row again, once.
    model->OnHistoryUpdated({ Entry("shown", 7, "1") });
    EXPECT_EQ(Rows(*model), (std::vector<std::string> { "raised BTC 0.00967409 0", "shown BTC 1 7", "other BTC 1 5" }));
}

// An approve call of a token moved nothing and paid gas, and a transfer call's Ether row is the
// gas it cost: each row says which before the token contract, whether the pass that found it
// marked it or it was stored before token calls were marked; the label is no address to copy.
// A transfer call to a contract the registry does not know stays unlabelled.
TEST_F(TransactionsHistoryTableModelTest, ATokenCallRowIsLabelledStoredOrAnnounced)
{
    using kalvren::etherscan::eth_history::EthHistoryElement;
    const std::string words = "000000000000000000000000ffcf8fdee72ac11b5c542428b35eef5769c409f0"
                              "0000000000000000000000000000000000000000000000000de0b6b3a7640000";
    const std::string token = "0xdac17f958d2ee523a2206206994597c13d831ec7";
    const std::string known = kalvren::ethereum::erc20::FindAddressByName("USDT").value();
    const std::string stranger = "0x2222222222222222222222222222222222222222";
    const auto call = [&](const std::string& hash, const std::string& selector, const std::string& to) {
        EthHistoryElement element;
        element.hash = hash;
        element.blockNumber = "7";
        element.timeStamp = "1700000000";
        element.to = to;
        element.value = "0";
        element.input = "0x" + selector + words;
        return element;
    };
    const auto gasOnly = [](const std::string& hash, std::vector<std::string> to) {
        AddressHistoryEntry entry = Sent(hash, Addresses { std::move(to) });
        entry.amount = "0";
        entry.currency_name = "ETH";
        entry.fee = "0.000046";
        return entry;
    };
    const std::string approval = kalvren::core::kTokenApprovalMarker;
    const std::string transfer = kalvren::core::kTokenTransferMarker;
    ASSERT_TRUE(kalvren::test::CallOnWorker([&] {
        return KalvrenDatabase().AddUpdateEthLikeTransactionVerbose(std::vector { call("stored-approval", "095ea7b3", token),
            call("stored-marked", "095EA7B3", token), call("stored-transfer", "a9059cbb", stranger),
            call("stored-token-transfer", "A9059CBB", known) });
    }));
    Store({ gasOnly("stored-approval", { token }), gasOnly("stored-marked", { approval, token }),
        gasOnly("stored-transfer", { stranger }), gasOnly("stored-token-transfer", { known }) });
    auto model = MakeLoadedModel();
    model->OnHistoryUpdated({ gasOnly("announced", { approval, token }), gasOnly("announced-transfer", { transfer, known }) });
    ASSERT_EQ(model->rowCount(), 6);

    const struct {
        const char* hash;
        std::string shown;
        std::string contract;
    } rows[] = {
        { "stored-approval", approval + token, token },
        { "stored-marked", approval + token, token },
        { "announced", approval + token, token },
        { "stored-transfer", stranger, stranger },
        { "stored-token-transfer", transfer + known, known },
        { "announced-transfer", transfer + known, known },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hash);
        const QModelIndex cell = model->index(RowOf(*model, row.hash), TransactionsHistoryTableModel::AddressColumn);
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), QString::fromStdString(row.shown));
        EXPECT_EQ(model->GetMetaInfo(cell, MetaDataType::Address)->pairs,
            (Pairs { { "txid", row.hash }, { "address", row.contract } }));
        EXPECT_EQ(model->index(cell.row(), TransactionsHistoryTableModel::AmountColumn).data().toString(),
            QStringLiteral("0.000046 ETH"));
    }
}

// The wallet's accounts announce from its worker threads; the model merges on its own.
TEST(TransactionsHistoryTableModelWalletTest, FollowsEveryAccountOfTheWallet)
{
    ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5d)));
    kalvren::test::FixedConfigurator configurator(kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "database-name", "history-model-wallet-test.db" } } },
    }));
    kalvren::Wallet wallet(&configurator);
    TransactionsHistoryTableModel model(&wallet);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const kalvren::core::api::Account* account : wallet.GetCoreAccounts()) {
        const std::string code = account->GetCurrencyUnit().code.toStdString();
        kalvren::test::CallOnWorker([&] {
            emit account->HistoryUpdated({ Entry("tx-" + code, 1, "1", code) });
            return 0;
        });
    }
    ASSERT_TRUE(SpinUntil([&] { return model.rowCount() == 3; }, 10s));
    std::vector<std::string> currencies;
    for (int row = 0; row < 3; ++row)
        currencies.push_back(model.GetElementByIndex(row)->currency_name);
    std::sort(currencies.begin(), currencies.end());
    EXPECT_EQ(currencies, (std::vector<std::string> { "BTC", "ETH", "USDT" }));
}

// Passes announced together are merged over several turns: the later one of an entry wins.
TEST(TransactionsHistoryTableModelWalletTest, AnnouncementsAreMergedInTheOrderTheyCame)
{
    ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5e)));
    kalvren::test::FixedConfigurator configurator(kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "database-name", "history-model-order-test.db" } } },
    }));
    kalvren::Wallet wallet(&configurator);
    TransactionsHistoryTableModel model(&wallet);
    const kalvren::core::api::Account* account = wallet.GetCoreAccounts().front();
    const std::string code = account->GetCurrencyUnit().code.toStdString();
    kalvren::test::CallOnWorker([&] {
        emit account->HistoryUpdated({ Entry("pending", 0, "1", code), Entry("other", 3, "1", code) });
        emit account->HistoryUpdated({ Entry("pending", 7, "1", code) });
        emit account->HistoryUpdated({ Entry("last", 9, "1", code) });
        return 0;
    });
    ASSERT_TRUE(SpinUntil([&] { return model.rowCount() == 3; }, 10s));
    // A drop comes in its turn too: after the announcement that brought the row, before the next.
    kalvren::test::CallOnWorker([&] {
        emit account->HistoryUpdated({ Entry("replaced", 0, "1", code) });
        emit account->HistoryDropped({ QStringLiteral("replaced") });
        emit account->HistoryUpdated({ Entry("replaced", 0, "1", code) });
        emit account->HistoryDropped({ QStringLiteral("replaced") });
        emit account->HistoryUpdated({ Entry("latest", 10, "1", code) });
        return 0;
    });
    // The last announcement merged is the newest row.
    ASSERT_TRUE(SpinUntil([&] { return model.GetElementByIndex(0)->tx_hash == "latest"; }, 10s));
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.emplace_back(model.GetElementByIndex(row)->tx_hash, model.GetElementByIndex(row)->timestamp);
    EXPECT_EQ(rows,
        (std::vector<std::pair<std::string, std::int64_t>> { { "latest", 10 }, { "last", 9 }, { "pending", 7 }, { "other", 3 } }));
}

} // namespace transactions_history_table_model_test
