#include "ui/send/SendDialogFixture.h"

#include <QImage>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <future>
#include <initializer_list>

namespace send_dialog_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;
using kalvren::test::TurnEventLoop;
using kalvren::test::BusyDialog;
using kalvren::widgets::SendCoinsDialog;

class SendDialogTest : public kalvren::test::SendDialogFixture {
protected:
    static std::vector<QTimer*> OwnTimers(const QWidget& dialog)
    {
        const auto timers = dialog.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        return { timers.begin(), timers.end() };
    }
};

TEST_F(SendDialogTest, RecordsAreRegisteredUnderTheirFullNames)
{
    SendCoinsDialog::RegisterMetatypes();
    const std::pair<const char*, int> names[] = {
        { "MarketInfo", qMetaTypeId<MarketInfo>() },
        { "kalvren::core::api::CurrencyUnit", qMetaTypeId<kalvren::core::api::CurrencyUnit>() },
        { "kalvren::widgets::SendCoinsDialog::BtcData", qMetaTypeId<SendCoinsDialog::BtcData>() },
        { "kalvren::widgets::SendCoinsDialog::EthData", qMetaTypeId<SendCoinsDialog::EthData>() },
        { "kalvren::widgets::SendCoinsDialog::Erc20Data", qMetaTypeId<SendCoinsDialog::Erc20Data>() },
        { "kalvren::widgets::SendCoinsDialog::CurrencyData", qMetaTypeId<SendCoinsDialog::CurrencyData>() },
        { "kalvren::widgets::SendCoinsDialog::TransactionData", qMetaTypeId<SendCoinsDialog::TransactionData>() },
        { "kalvren::widgets::SendCoinsDialog::SendTransactionData", qMetaTypeId<SendCoinsDialog::SendTransactionData>() },
    };
    for (const auto& [name, id] : names)
        EXPECT_EQ(QMetaType::type(name), id) << name;
}

// Amount texts at the digit counts the dialog writes: 8 for what it shows, a unit's decimals
// (up to 18) for what it puts in the amount field, 2 for dollars.
TEST_F(SendDialogTest, DecimalTextsCutTrailingZerosAtAnyDigitCount)
{
    const struct {
        const char* value;
        int digits;
        const char* text;
    } cases[] = {
        { "1.23", 4, "1.23" },
        { "5", 3, "5" },
        { "0", 18, "0" },
        { "0", 0, "0" },
        { "123.4", 0, "123" },
        { "0.000000000000000001", 18, "0.000000000000000001" },
        { "0.0000000000000000004", 18, "0" },
        { "1.0000000000000000015", 18, "1.000000000000000002" },
        { "115792089237316195423570985008687907853269984665640564039457.584007913129639935", 18,
            "115792089237316195423570985008687907853269984665640564039457.584007913129639935" },
        { "0.123456785", 8, "0.12345678" }, // a tie goes to the even digit
        { "0.125", 2, "0.12" },
        { "0.135", 2, "0.14" },
        { "7.499", 2, "7.5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SendCoinsDialog::DecimalToString(float100_t(c.value), c.digits).toStdString(), c.text)
            << c.value << " with " << c.digits;
}

// Ether and token data have the same members but must never be taken for each other, and a
// queued copy keeps an empty optional empty rather than zero.
TEST_F(SendDialogTest, RecordsCrossAQueuedSignalWithTheirTypeAndEmptiness)
{
    SendCoinsDialog* dialog = Open(ether_);
    QObject receiver;
    std::vector<SendCoinsDialog::CurrencyData> received;
    std::vector<SendCoinsDialog::TransactionData> fees;
    QObject::connect(dialog, &SendCoinsDialog::CurrencyDataReceived, &receiver,
        [&](const SendCoinsDialog::CurrencyData& data) { received.push_back(data); }, Qt::QueuedConnection);
    QObject::connect(dialog, &SendCoinsDialog::TxFeeReceived, &receiver,
        [&](const SendCoinsDialog::TransactionData& data) { fees.push_back(data); }, Qt::QueuedConnection);

    SendCoinsDialog::EthData ether;
    ether.balance = kalvren::core::api::Balance { 0, 5 };
    ether.nonceConfirmed = uint128_t(0);
    emit dialog->CurrencyDataReceived({ false, QString(), QVariant::fromValue(ether) });
    emit dialog->TxFeeReceived(SendCoinsDialog::TransactionData());
    ASSERT_TRUE(SpinUntil([&] { return received.size() == 1 && fees.size() == 1; }, 5s));

    const QVariant& data = received[0].data;
    EXPECT_TRUE(data.canConvert<SendCoinsDialog::EthData>());
    EXPECT_FALSE(data.canConvert<SendCoinsDialog::Erc20Data>());
    EXPECT_FALSE(data.canConvert<SendCoinsDialog::BtcData>());
    const auto copy = data.value<SendCoinsDialog::EthData>();
    EXPECT_EQ(copy.balance, ether.balance);
    EXPECT_FALSE(copy.nonceUnconfirmed.has_value());
    EXPECT_EQ(copy.nonceConfirmed, uint128_t(0));
    EXPECT_FALSE(copy.networkFee.has_value());

    const auto& fee = fees[0];
    EXPECT_FALSE(fee.error);
    EXPECT_FALSE(fee.transaction.canConvert<kalvren::BitcoinAccount::TransactionData>());
    EXPECT_FALSE(fee.transaction.canConvert<kalvren::EthereumAccount::TransactionData>());
}

// Each account's dialog reads its own family's entries; the token's are its own, under the
// literal "ERC20", with the nonces of the Ether address.
TEST_F(SendDialogTest, OpensLockedUntilTheAccountsCachedDataArrives)
{
    CacheBalance("Account::BTC::Balance", "40000000", "10000000");
    CacheBalance("Account::ETH::Balance", "0", "2000000000000000000");
    CacheBalance("Account::ETH::ERC20::Balance", "0", "1500000");
    // As made, before any event has been handled.
    SendCoinsDialog* dialog = Make(bitcoin_);
    EXPECT_TRUE(Locked(*dialog));
    EXPECT_EQ(Overlay(*dialog)->GetStatus(), "Loading data...");
    EXPECT_TRUE(Child(*dialog, "close_push_button")->isEnabled()) << "the user can always leave";
    EXPECT_TRUE(Child(*dialog, "amount_page")->isVisibleTo(dialog));
    dialog->show();
    EXPECT_EQ(Overlay(*dialog)->geometry(), dialog->rect()) << "the overlay covers the whole dialog";

    ASSERT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 10s));
    const auto* available = Child<QLabel>(*dialog, "amount_available_label");
    EXPECT_EQ(available->text(), "0.5 BTC");
    EXPECT_EQ(available->toolTip(), "0.5 BTC");

    const struct {
        kalvren::core::api::Account& account;
        const char* shown;
    } others[] = { { ether_, "2 ETH" }, { tether_, "1.5 USDT" } };
    for (const auto& other : others) {
        SendCoinsDialog* opened = OpenWithData(other.account);
        EXPECT_EQ(Child<QLabel>(*opened, "amount_available_label")->text(), other.shown);
    }
}

TEST_F(SendDialogTest, HeaderAndFieldsFollowTheAccountsCurrency)
{
    const struct {
        kalvren::core::api::Account& account;
        const char* title;
        const char* code;
        const char* fee;
        const char* longest;
        const char* typed;
    } cases[] = {
        { bitcoin_, "SEND BITCOIN", " BTC", "... BTC", "123456789.123456789", "12345678.12345678" },
        { ether_, "SEND ETHEREUM", " ETH", "... ETH", "1.1234567890123456789", "1.123456789012345678" },
        { tether_, "SEND TETHER USD", " USDT", "... ETH", "1.1234567", "1.123456" },
    };
    CacheBalance("Account::BTC::Balance", "2100000000000000", "0");
    CacheBalance("Account::ETH::Balance", "0", "9000000000000000000000");
    CacheBalance("Account::ETH::ERC20::Balance", "0", "9000000000");
    for (const auto& c : cases) {
        SendCoinsDialog* dialog = OpenWithData(c.account);
        EXPECT_EQ(Child<QLabel>(*dialog, "coin_name_label")->text(), c.title);
        EXPECT_EQ(Child<QLabel>(*dialog, "amount_coin_code_label")->text(), c.code);
        EXPECT_EQ(Child<QLabel>(*dialog, "amount_fee_coin_label")->text(), c.fee) << "a token pays its fee in Ether";
        auto* coin = Field(*dialog, "amount_coin_line_edit");
        Retype(coin, c.longest);
        EXPECT_EQ(coin->text(), c.typed) << c.code;
    }
}

// The header of a fresh dialog, read from its pixels: the current step and the way ahead.
TEST_F(SendDialogTest, HeaderShowsTheAmountStepAsCurrent)
{
    SendCoinsDialog* dialog = Open(bitcoin_);
    auto* line = Child<SendCoinsDialog::StateLine>(*dialog, "state_line_widget");
    ASSERT_EQ(line->GetStates().size(), 3);
    const QImage image = line->grab().toImage();
    const int step = (line->width() - 24) / 2;
    const QColor expected[] = { QColor("#ECC30E"), QColor("#B2B2C0"), QColor("#B2B2C0") };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(image.pixelColor(11 + i * step, 11).name(), expected[i].name()) << "circle " << i;
    EXPECT_EQ(image.pixelColor(11 + step / 2, 11).name(), expected[1].name()) << "the line into the second step";
}

// Circles, lines and captions where the geometry puts them, for no, one and three steps.
TEST_F(SendDialogTest, StateLineDrawsEachStepWhereItsGeometrySays)
{
    const QColor line("#ff0000");
    const QColor circle("#00ff00");
    const QColor text("#0000ff");
    for (int count : { 0, 1, 3 }) {
        SendCoinsDialog::StateLine header;
        QVector<SendCoinsDialog::StateData> states;
        for (int i = 0; i < count; ++i)
            states.append({ QString("Step%1").arg(i), text, circle, line });
        header.SetStates(states);
        const QSize hint = header.minimumSizeHint();
        EXPECT_EQ(hint.height(), QFontMetrics(SendCoinsDialog::StateLine::GetTextFont()).height() + 29);
        if (count == 0) {
            EXPECT_EQ(hint.width(), 0);
        }
        header.resize(300, hint.height());
        QImage image(header.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        header.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        const int step = (300 - 24) / std::max(1, count - 1);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(image.pixelColor(11 + i * step, 11), circle) << count << " steps, circle " << i;
            EXPECT_EQ(image.pixelColor(11 + i * step, 22).alpha(), 0) << "a circle is 20 pixels high";
            if (i > 0) {
                EXPECT_EQ(image.pixelColor(11 + i * step - step / 2, 11), line) << count << " steps, line " << i;
            }
        }
        int firstText = -1;
        int lastText = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 24; y < image.height(); ++y) {
                if (image.pixelColor(x, y).alpha() > 0) {
                    firstText = firstText < 0 ? x : firstText;
                    lastText = x;
                }
            }
        }
        if (count == 0) {
            EXPECT_EQ(firstText, -1) << "nothing drawn";
            EXPECT_EQ(image.pixelColor(150, 11).alpha(), 0);
        } else {
            EXPECT_GE(firstText, 1) << count << " steps: the first caption starts at the circle's left edge";
            EXPECT_LE(firstText, 3);
            const int lastCentre = 11 + (count - 1) * step;
            EXPECT_LE(lastText, count == 1 ? 300 : lastCentre + 10) << count << " steps: the last caption ends by its circle";
            EXPECT_GE(lastText, count == 1 ? 20 : lastCentre) << count << " steps";
        }
        if (count == 1) {
            EXPECT_EQ(image.pixelColor(150, 11).alpha(), 0) << "one step has no line";
        }
    }
}

TEST_F(SendDialogTest, StateLineRepaintsAtOnceEvenWhenDisabled)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    SendCoinsDialog::StateLine header;
    header.resize(300, 60);
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    header.setEnabled(false);
    header.installEventFilter(&counter);
    header.SetStates({ { "Amount", Qt::white, Qt::white, Qt::white } });
    EXPECT_EQ(counter.paints, 1) << "painted before SetStates returned";
}

// The address field takes the focus when the dialog first opens up, and never again after.
TEST_F(SendDialogTest, OnlyTheFirstUnlockFocusesTheAddress)
{
    CacheBalance("Account::BTC::Balance", "100000000", "0");
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    auto* address = Field(*dialog, "amount_address_line_edit");
    ASSERT_TRUE(SpinUntil([&] { return address->hasFocus(); }, 5s));

    auto* coin = Field(*dialog, "amount_coin_line_edit");
    QTest::keyClicks(address, "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7");
    Retype(coin, "0.1");
    QTest::mouseClick(Child<QPushButton>(*dialog, "amount_continue_push_button"), Qt::LeftButton);
    ASSERT_TRUE(Locked(*dialog));
    // No summary is being prepared, so the next account data opens the dialog again.
    ASSERT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 10s));
    kalvren::test::Spin(100ms);
    EXPECT_FALSE(address->hasFocus());
}

TEST_F(SendDialogTest, EveryWayOfClosingStopsTimersAndQuotesAndLetsTheDialogGo)
{
    const std::pair<const char*, std::function<void(SendCoinsDialog&)>> closers[] = {
        { "close button", [](SendCoinsDialog& d) { QTest::mouseClick(Child<QPushButton>(d, "close_push_button"), Qt::LeftButton); } },
        { "Escape", [](SendCoinsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); } },
        { "close request", [](SendCoinsDialog& d) { d.close(); } },
        { "accept", [](SendCoinsDialog& d) { d.accept(); } },
    };
    const auto quotesListeners = [this] {
        struct Counting : QuotesManager {
            using QObject::receivers;
        };
        return static_cast<Counting&>(quotes_).receivers(SIGNAL(QuotesRequestComplete(MarketInfo, kalvren::core::api::CurrencyUnit)));
    };
    for (const auto& [name, close] : closers) {
        const int before = quotesListeners();
        QPointer<SendCoinsDialog> dialog = Open(bitcoin_);
        EXPECT_EQ(quotesListeners(), before + 1);
        // From the event loop, where the user's actions come from; what the dialog is right
        // after, before it may go.
        struct {
            bool closed = false;
            bool visible = true;
            int result = -1;
            int activeTimers = -1;
            int listeners = -1;
        } after;
        QObject::connect(dialog, &QDialog::finished, [&](int result) { after.result = result; });
        QTimer::singleShot(0, dialog, [&, &closer = close, dialog] {
            closer(*dialog);
            after.closed = true;
            after.visible = dialog->isVisible();
            const auto timers = OwnTimers(*dialog);
            after.activeTimers = static_cast<int>(std::count_if(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); }));
            after.listeners = quotesListeners();
        });
        ASSERT_TRUE(SpinUntil([&] { return after.closed; }, 5s)) << name;
        EXPECT_FALSE(after.visible) << name;
        EXPECT_EQ(after.result, QDialog::Rejected) << name;
        EXPECT_EQ(after.activeTimers, 0) << name;
        EXPECT_EQ(after.listeners, before) << name;
        EXPECT_TRUE(SpinUntil([&] { return dialog.isNull(); }, 10s)) << name << ": the idle dialog deletes itself";
    }
}

TEST_F(SendDialogTest, ClosingWhileATaskRunsHidesAtOnceAndDeletesOnceItEnds)
{
    std::promise<void> gate;
    QPointer<BusyDialog> dialog = Open<BusyDialog>(bitcoin_);
    ASSERT_TRUE(dialog->Hold(BusyDialog::Task::Send, gate.get_future().share()));
    EXPECT_FALSE(dialog->Hold(BusyDialog::Task::Send, {})) << "one task of a kind at a time";

    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Hold(BusyDialog::Task::Fee, {})) << "a closing dialog starts nothing";
    kalvren::test::Spin(300ms);
    ASSERT_FALSE(dialog.isNull()) << "the task still reports to it";
    // Results that arrive now change nothing on the closed dialog.
    emit dialog->CurrencyDataReceived({});
    kalvren::test::Spin(100ms);
    ASSERT_FALSE(dialog.isNull());

    gate.set_value();
    EXPECT_TRUE(SpinUntil([&] { return dialog.isNull(); }, 10s));
}

// While a transaction is being prepared or broadcast, no data or quotes answer may open the
// pages: going back, changing the amount or sending again must wait for the outcome.
TEST_F(SendDialogTest, MovingMoneyKeepsTheDialogLocked)
{
    CacheBalance("Account::BTC::Balance", "100000000", "0");
    for (auto kind : { BusyDialog::Task::Summary, BusyDialog::Task::Send }) {
        std::promise<void> gate;
        BusyDialog* dialog = OpenWithData<BusyDialog>(bitcoin_);
        ASSERT_TRUE(dialog->Hold(kind, gate.get_future().share()));
        Overlay(*dialog)->setStatus("Broadcasting transaction...");
        emit dialog->CurrencyDataReceived(
            { false, QString(), QVariant::fromValue(SendCoinsDialog::BtcData { kalvren::core::api::Balance { 5, 0 }, {}, {} }) });
        AnnouncePrice(Unit("BTC"), 30000);
        kalvren::test::Spin(200ms);
        EXPECT_TRUE(Locked(*dialog));
        EXPECT_EQ(Overlay(*dialog)->GetStatus(), "Broadcasting transaction...");

        gate.set_value();
        ASSERT_TRUE(SpinUntil([&] { return !dialog->IsTaskRunning(kind); }, 5s));
        AnnouncePrice(Unit("BTC"), 30000);
        EXPECT_FALSE(Locked(*dialog)) << "the next answer after the task opens it";
    }
}

// Where a one-line label's text stands in its parent, placed by the label's alignment: as wide
// as the text, also where the label is narrower and the text runs past it.
QRect TextArea(const QLabel& label)
{
    const QRect room = label.contentsRect().translated(label.pos());
    const int width = label.fontMetrics().horizontalAdvance(label.text());
    const Qt::Alignment alignment = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
    int left = room.left();
    if (alignment & Qt::AlignRight)
        left = room.right() + 1 - width;
    else if (alignment & Qt::AlignHCenter)
        left = room.left() + (room.width() - width) / 2;
    return { left, room.top(), width, room.height() };
}

// The texts side by side (visible one-line labels of one parent whose heights overlap) with
// less than `gap` pixels between them, one line each: a value that touches the label beside it
// reads as one word with it.
std::string CrampedTexts(const QWidget& dialog, int gap)
{
    const auto shown = [](const QLabel& label) {
        return label.isVisible() && !label.text().isEmpty() && !label.wordWrap();
    };
    std::string found;
    const auto labels = dialog.findChildren<QLabel*>();
    for (const QLabel* left : labels) {
        for (const QLabel* right : labels) {
            if (left == right || left->parentWidget() != right->parentWidget() || !shown(*left) || !shown(*right))
                continue;
            const QRect first = TextArea(*left);
            const QRect second = TextArea(*right);
            if (first.left() >= second.left() || first.bottom() < second.top() || second.bottom() < first.top())
                continue;
            const int between = second.left() - first.right() - 1;
            if (between < gap)
                found += "\"" + left->text().toStdString() + "\" and \"" + right->text().toStdString() + "\" "
                    + std::to_string(between) + " px apart\n";
        }
    }
    return found;
}

// Runs the layout passes a change has posted, as the event loop does before the next paint: one
// round per level of the window's widget tree (each level's pass posts the next one up), and one
// more for the scroll area that holds the content.
void RunLayoutPasses(const QWidget& window)
{
    int depth = 0;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        int level = 0;
        for (const QWidget* up = widget; up != &window; up = up->parentWidget())
            ++level;
        depth = std::max(depth, level);
    }
    for (int round = 0; round <= depth + 1; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// A window system may set the dialog smaller than its minimum (a tiling window manager, a
// script): the content keeps the size it needs and scrolls. Long amounts, on either page, at
// any size: nothing cut, the dollar code whole, every value apart from the label beside it.
TEST_F(SendDialogTest, NoSizeAndNoLongAmountCutsTheDialogScreenshot)
{
    CacheBalance("Account::BTC::Balance", "2100000000000000", "0");
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    AnnouncePrice(Unit("BTC"), 98765.43);
    Retype(Field(*dialog, "amount_coin_line_edit"), "12345678.12345678");
    Field(*dialog, "amount_address_line_edit")->setFocus();
    ASSERT_EQ(Field(*dialog, "amount_equivalent_line_edit")->text(), "1219326208504.80");
    const auto* dollars = Child<QLabel>(*dialog, "amount_equivalent_coin_code_label");
    const auto* area = dialog->findChild<QScrollArea*>("windowScrollArea");
    EXPECT_TRUE(area) << "the content can scroll";
    const auto scrolls = [&] {
        return area && (area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible());
    };

    const auto expectWhole = [&](const std::string& when) {
        SCOPED_TRACE(when + " at " + std::to_string(dialog->width()) + "x" + std::to_string(dialog->height()));
        EXPECT_EQ(kalvren::test::CutOffParts(*dialog).toStdString(), "");
        EXPECT_LE(dollars->fontMetrics().horizontalAdvance(dollars->text()), dollars->contentsRect().width());
        EXPECT_EQ(CrampedTexts(*dialog, 4), "");
        if (area) {
            // The content keeps the size it needs, and the window's minimum holds all of it.
            const QWidget& content = *area->widget();
            EXPECT_EQ(content.size(), content.minimumSizeHint().expandedTo(area->viewport()->size()));
            EXPECT_EQ(dialog->minimumSize(), content.minimumSizeHint());
        }
    };
    const auto settle = [&] { RunLayoutPasses(*dialog); };
    // A resize the dialog's minimum does not hold up, as a tiling window manager makes it.
    const auto setByWindowSystem = [&](QSize size) {
        dialog->windowHandle()->resize(size);
        ASSERT_TRUE(SpinUntil([&] { return dialog->size() == size; }, 5s)) << dialog->width() << "x" << dialog->height();
        settle();
    };
    const auto everySize = [&](const QString& page) {
        expectWhole(page.toStdString());
        kalvren::test::ExpectScreenshot(*dialog, page, 0.05);
        const QImage image = dialog->grab().toImage();
        for (const QPoint corner : { QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                 QPoint(image.width() - 1, image.height() - 1) })
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << "a rounded corner stays see-through";
        const QSize least = dialog->minimumSize();
        for (const QSize small : { QSize(250, 200), QSize(100, 80) }) {
            setByWindowSystem(small);
            expectWhole(page.toStdString() + " made small");
            EXPECT_TRUE(scrolls());
            if (small.width() == 250)
                kalvren::test::ExpectScreenshot(*dialog, page + "-made-small", 0.05);
        }
        setByWindowSystem(least);
        expectWhole(page.toStdString() + " at its minimum");
        EXPECT_FALSE(scrolls()) << "at its minimum everything shows";
    };
    settle();
    everySize("amount-long");

    // The summary's long values need more than the amount page: shown in a dialog at the amount
    // page's minimum, they widen it.
    SendCoinsDialog::TransactionData built;
    built.destination = "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7";
    built.amountText = "12345678.12345678";
    built.fee = 123456789;
    built.amount = uint256_t("1234567812345678");
    built.total = built.amount + built.fee;
    const int amountPageWidth = dialog->width();
    emit dialog->TxFeeSummaryReceived(built);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 5s));
    settle();
    EXPECT_GT(dialog->width(), amountPageWidth);
    EXPECT_FALSE(scrolls());
    everySize("summary-long");
}

// The notice of a lowered amount wraps over two lines: the dialog grows for them, so that
// nothing under it is cut off or scrolled away, whichever account's wording it shows.
TEST_F(SendDialogTest, TheLoweredAmountsNoticeGrowsTheDialogScreenshot)
{
    CacheBalance("Account::BTC::Balance", "50000000", "0");
    CacheBalance("Account::ETH::ERC20::Balance", "0", "1000000000");
    for (kalvren::core::api::Account* account : std::initializer_list<kalvren::core::api::Account*> { &bitcoin_, &tether_ }) {
        const QString code = account->GetCurrencyUnit().code;
        SCOPED_TRACE(code.toStdString());
        SendCoinsDialog* dialog = OpenWithData(*account);
        RunLayoutPasses(*dialog);
        const int before = dialog->height();
        Retype(Field(*dialog, "amount_coin_line_edit"), "1500");
        Field(*dialog, "amount_address_line_edit")->setFocus();
        const auto* notice = Child<QLabel>(*dialog, "amount_lowered_label");
        ASSERT_TRUE(notice->isVisible());
        RunLayoutPasses(*dialog);
        const auto* area = dialog->findChild<QScrollArea*>("windowScrollArea");
        ASSERT_TRUE(area);
        EXPECT_GT(dialog->height(), before);
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the content scrolls at " << dialog->height() << " px";
        EXPECT_EQ(kalvren::test::CutOffParts(*dialog).toStdString(), "");
        kalvren::test::ExpectScreenshot(*dialog, "lowered-" + code, 0.05);
        delete dialog;
    }
}

} // namespace send_dialog_test
