#include "exchange/SwapWidget.h"

#include "delegates/IconItemDelegate.h"
#include "informer/Informer.h"
#include "models/SwapLogsTableModel.h"
#include "style/SvgIcons.h"
#include "swaps/SwapLog.h"
#include "widgetutils/WidgetUtils.h"

#include <QAction>
#include <QBrush>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>

namespace kalvren::widgets {
namespace {

constexpr int kLogsRole = Qt::UserRole + 1;
constexpr int kArrowCell = 1;
constexpr const char* kPressProperty = "mouse-press-pos";
constexpr const char* kColourProperty = "text-colour";

// The cells, the log and its menu. A change of a style sheet restyles every widget below it, so
// the row has this one sheet, set before its children are made, and paints its background itself.
constexpr const char* kRowStyleSheet
    = "QLabel#ColumnLabel { background-color: rgba(0, 0, 0, 0); color: rgba(255, 255, 255, 255); }\n"
      "QTableView { background-color: #2e3136; }\n"
      "QMenu { color: #FFFFFF; background-color: #494C53; border: 1px solid #272A2D; }\n"
      "QMenu::item { background-color: rgba(0, 0, 0, 0); }\n"
      "QMenu::item:selected { background-color: rgba(255, 255, 255, 50); }";

} // namespace

SwapWidget::SwapWidget(const QAbstractItemModel* model, int row, Informer* channel, QWidget* parent)
    : QWidget(parent), m_model(model), m_row(row), m_channel(channel)
{
    setObjectName("SwapWidget");
    setStyleSheet(kRowStyleSheet);
    m_layout = new QGridLayout(this);
    m_logsModel = new models::SwapLogsTableModel(model, row, this);
    for (QLabel*& cell : m_cells)
        cell = new QLabel(this);
    SetupUi();
}

void SwapWidget::SetupUi()
{
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    for (int column = 0; column < kCellCount; ++column) {
        QLabel* cell = m_cells[static_cast<std::size_t>(column)];
        cell->setObjectName("ColumnLabel");
        cell->setContentsMargins(3, 0, 10, 0);
        m_layout->addWidget(cell, 0, column);
        m_layout->setColumnStretch(column, column == kCellCount - 1 ? 1 : 0);
    }
}

QTableView* SwapWidget::LogsTable()
{
    if (m_logsTable)
        return m_logsTable;
    m_logsTable = new QTableView(this);
    m_logsTable->hide();
    m_logsTable->setModel(m_logsModel);
    m_logsTable->setItemDelegateForColumn(models::SwapLogsTableModel::FlagColumn, new IconItemDelegate(m_logsTable));
    m_logsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_logsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_logsTable->setFrameShape(QFrame::NoFrame);
    m_logsTable->horizontalHeader()->hide();
    m_logsTable->verticalHeader()->hide();
    m_logsTable->setShowGrid(false);
    m_logsTable->horizontalHeader()->setDefaultSectionSize(150);
    m_logsTable->setColumnWidth(models::SwapLogsTableModel::FlagColumn, 50);
    // The time stamps keep to one line.
    m_logsTable->horizontalHeader()->setSectionResizeMode(
        models::SwapLogsTableModel::TimeColumn, QHeaderView::ResizeToContents);
    m_logsTable->horizontalHeader()->setSectionResizeMode(models::SwapLogsTableModel::TextColumn, QHeaderView::Stretch);
    m_logsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_logsTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_logsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_logsTable->setFocusPolicy(Qt::NoFocus);
    m_logsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    m_logsTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_logsTable->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_logsTable->setAttribute(Qt::WA_StyledBackground);
    m_layout->addWidget(m_logsTable, 1, 0, 1, kCellCount);
    connect(m_logsTable, &QTableView::customContextMenuRequested, this,
        &SwapWidget::OnSwapStepsTableCustomContextMenuRequested);
    return m_logsTable;
}

QVector<QSize> SwapWidget::GetSizeHints() const
{
    QVector<QSize> sizes;
    for (const QLabel* cell : m_cells)
        sizes.append(cell->sizeHint());
    return sizes;
}

void SwapWidget::SetColumnSizeHints(const QVector<int>& widths)
{
    for (int column = 0; column < kCellCount && column < widths.size(); ++column)
        m_cells[static_cast<std::size_t>(column)]->setMinimumWidth(widths[column]);
}

void SwapWidget::SetDefaultRowHeight(int height)
{
    for (QLabel* cell : m_cells)
        cell->setMinimumHeight(height);
}

void SwapWidget::SetLogsVisibility(bool visible)
{
    if (LogsIsVisibile() == visible)
        return;
    // A row may show another swap since its log was last read.
    if (visible)
        ReadLogs();
    LogsTable()->setVisible(visible);
}

void SwapWidget::ReadLogs()
{
    if (m_model)
        m_logsModel->OnModelDataChanged(m_model->index(m_row, 0), m_model->index(m_row, 0));
}

bool SwapWidget::LogsIsVisibile() const
{
    return m_logsTable && !m_logsTable->isHidden();
}

void SwapWidget::EnableUpdates(bool enable)
{
    if (!m_model)
        return;
    if (enable)
        connect(m_model.data(), &QAbstractItemModel::dataChanged, this, &SwapWidget::OnModelDataChanged);
    else
        disconnect(m_model.data(), &QAbstractItemModel::dataChanged, this, &SwapWidget::OnModelDataChanged);
}

void SwapWidget::UpdateData()
{
    if (!m_model)
        return;
    ReadBackground();
    ReadFont();
    for (int column = 0; column < kCellCount; ++column)
        ReadCell(column);
    // The unfolded log's entries make the row's height, which the list sums right after.
    if (LogsIsVisibile())
        ReadLogs();
}

void SwapWidget::ReadBackground()
{
    const QVariant background = m_model->index(m_row, 0).data(Qt::BackgroundRole);
    const QColor colour
        = background.userType() == QMetaType::QBrush ? background.value<QBrush>().color() : QColor(0, 0, 0, 0);
    if (colour != m_background) {
        m_background = colour;
        update();
    }
}

void SwapWidget::ReadFont()
{
    const QVariant font = m_model->index(m_row, 0).data(Qt::FontRole);
    if (font.userType() != QMetaType::QFont || font.value<QFont>() == m_cells[0]->font())
        return;
    for (QLabel* cell : m_cells)
        cell->setFont(font.value<QFont>());
}

void SwapWidget::ReadCell(int column)
{
    const QModelIndex index = m_model->index(m_row, column);
    QLabel* cell = m_cells[static_cast<std::size_t>(column)];
    bool isInteger = false;
    const int alignment = index.data(Qt::TextAlignmentRole).toInt(&isInteger);
    if (isInteger)
        cell->setAlignment(Qt::Alignment(alignment));
    if (column == kArrowCell) {
        const QVariant path = index.data(Qt::DecorationRole);
        const QVariant size = index.data(Qt::SizeHintRole);
        const bool drawn = path.canConvert<QString>() && size.userType() == QMetaType::QSize;
        const QString file = drawn ? path.toString() : QString();
        const QSize pixels = drawn ? size.toSize() : QSize();
        // Drawing the picture is the costliest part of a row: only a new one is drawn.
        if (file == m_arrowFile && pixels == m_arrowSize)
            return;
        m_arrowFile = file;
        m_arrowSize = pixels;
        cell->setPixmap(drawn ? kalvren::style::SvgIcon(file).pixmap(pixels, QIcon::Normal, QIcon::Off) : QPixmap());
        return;
    }
    // The sheet's white, unless the model asks for another colour (a failed state).
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const QString colour = foreground.userType() == QMetaType::QBrush
        ? foreground.value<QBrush>().color().name()
        : QString();
    if (cell->property(kColourProperty).toString() != colour) {
        cell->setProperty(kColourProperty, colour);
        cell->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour));
    }
    const QVariant text = index.data(Qt::DisplayRole);
    if (text.canConvert<QString>())
        cell->setText(text.toString());
    else
        cell->clear();
}

void SwapWidget::OnModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>&)
{
    if (!m_model || !topLeft.isValid() || !bottomRight.isValid())
        return;
    if (m_row < topLeft.row() || m_row > bottomRight.row())
        return;
    UpdateData();
    emit SizeHintsChanged();
}

void SwapWidget::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_background);
}

void SwapWidget::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    setProperty(kPressProperty, event->localPos().toPoint());
}

void SwapWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Only a press on this row counts: a release without one toggles nothing.
    const QVariant press = property(kPressProperty);
    setProperty(kPressProperty, QVariant());
    const QRect area(0, 0, width(), height());
    if (!press.isValid() || !area.contains(press.toPoint()) || !area.contains(event->localPos().toPoint()))
        return;
    SetLogsVisibility(!LogsIsVisibile());
    emit LogsVisibilityChanged();
}

void SwapWidget::OnSwapStepsTableCustomContextMenuRequested(const QPoint& pos)
{
    if (!m_model)
        return;
    const QModelIndex entry = m_logsTable->indexAt(pos);
    if (!entry.isValid() || entry.column() != models::SwapLogsTableModel::TextColumn)
        return;
    if (!m_model->index(m_row, 0).isValid())
        return;
    const QVariant stored = m_model->index(m_row, entry.column()).data(kLogsRole);
    if (stored.userType() != qMetaTypeId<peertopeer::SwapLogs>())
        return;
    const auto logs = stored.value<peertopeer::SwapLogs>();
    if (static_cast<std::size_t>(entry.row()) >= logs.size())
        return;
    const auto& details = logs[static_cast<std::size_t>(entry.row())].GetMetaData().data;
    if (details.empty())
        return;

    QMenu menu(m_logsTable);
    for (const auto& [key, value] : details) {
        QAction* action = utils::AddCopyAction(menu, QString::fromStdString(key), QString::fromStdString(value));
        connect(action, &QAction::triggered, this, &SwapWidget::OnSwapStepsTableActionTriggered);
    }
    menu.exec(m_logsTable->viewport()->mapToGlobal(pos));
}

void SwapWidget::OnSwapStepsTableActionTriggered()
{
    const auto* action = qobject_cast<const QAction*>(sender());
    if (action == nullptr)
        return;
    utils::CopyAndAnnounce(
        utils::CopiedValueName(utils::CopyActionKey(*action)), utils::CopyActionValue(*action), m_channel);
}

} // namespace kalvren::widgets
