#include "exchange/SwapsTableView.h"

#include "exchange/SwapWidget.h"
#include "models/TableLook.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kalvren::views {
namespace {

constexpr int kOrderIdRole = Qt::UserRole;
// The titles over the columns, in the orders tables' look; the arrow column has none.
const char* const kColumnTitles[] = { "Spend:", "", "Receive:", "Rate:", "State:" };
constexpr const char* kTitleStyle = "QLabel { color: #ffffff; background-color: rgba(0, 0, 0, 0); }";
constexpr int kTitleHeight = 20;
constexpr int kRowHeight = 30;
constexpr const char* kVisibleSwapProperty = "last-visible-swap-id";
// A row is a widget of labels and a log table, styled as it is made: a list of a thousand
// finished swaps made at once would hold up the screen for half a second. The rows of one turn
// take at most this long, at least one row, so that the turn stays within a frame on a loaded
// machine too, where a row may take several times longer than on an idle one.
constexpr qint64 kGrowBudgetNs = 6000000;

} // namespace

SwapsTableView::SwapsTableView(Informer* channel, QWidget* parent)
    : QWidget(parent)
    , m_channel(channel)
    , m_scrollArea(new QScrollArea(this))
    , m_rowsLayout(new QVBoxLayout())
    , m_defaultColumnWidths(kColumnCount, 30)
    , m_growTimer(new QTimer(this))
{
    m_growTimer->setSingleShot(true);
    m_growTimer->setInterval(0);
    connect(m_growTimer, &QTimer::timeout, this, &SwapsTableView::GrowRows);
    SetupUi();
}

SwapsTableView::~SwapsTableView()
{
    ClearLayout(m_rowsLayout);
    delete m_model.data();
}

void SwapsTableView::SetupUi()
{
    auto* content = new QWidget(m_scrollArea);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addLayout(m_rowsLayout, 0);
    contentLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Ignored, QSizePolicy::Expanding));
    contentLayout->setStretch(1, 1);

    m_scrollArea->setWidget(content);
    // The scroll area fills its content with the palette's light window colour; below the rows
    // the page's own ground shows instead.
    content->setAutoFillBackground(false);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setFrameShape(QFrame::NoFrame);

    // The titles take the cells' margins, so that each starts where its column's values start.
    auto* titles = new QHBoxLayout();
    titles->setSpacing(0);
    titles->setContentsMargins(0, 0, 0, 0);
    for (int column = 0; column < kColumnCount; ++column) {
        auto* title = new QLabel(QString::fromLatin1(kColumnTitles[column]), this);
        title->setObjectName("SwapsHeaderLabel");
        title->setStyleSheet(kTitleStyle);
        title->setFont(models::TableFont(QFont::Medium, 10));
        title->setContentsMargins(3, 0, 10, 0);
        title->setFixedHeight(kTitleHeight);
        titles->addWidget(title, column == kColumnCount - 1 ? 1 : 0);
        m_titles.append(title);
    }

    auto* layout = new QGridLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(titles, 0, 0);
    layout->addWidget(m_scrollArea, 1, 0);
}

void SwapsTableView::SetModel(QAbstractItemModel* model)
{
    m_rowsFollowModel = false;
    if (m_model) {
        ClearLayout(m_rowsLayout);
        delete m_model.data();
    }
    m_model = model;
    if (m_model)
        ConnectModel();
    // Rows made outside a change of the model's structure read it, then follow its data.
    EnableUpdates(true);
    UpdateLayout();
}

void SwapsTableView::ConnectModel()
{
    QAbstractItemModel* model = m_model.data();
    connect(model, &QAbstractItemModel::dataChanged, this, &SwapsTableView::OnModelDataChanged);
    for (const auto begin : { &QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved,
             &QAbstractItemModel::columnsAboutToBeInserted, &QAbstractItemModel::columnsAboutToBeRemoved })
        connect(model, begin, this, &SwapsTableView::OnModelChangesBegin);
    for (const auto end : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
             &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved })
        connect(model, end, this, &SwapsTableView::OnModelChangesEnd);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &SwapsTableView::OnModelChangesBegin);
    connect(model, &QAbstractItemModel::modelReset, this, &SwapsTableView::OnModelChangesEnd);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &SwapsTableView::OnModelChangesBegin);
    connect(model, &QAbstractItemModel::rowsMoved, this, &SwapsTableView::OnModelChangesEnd);
    connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, &SwapsTableView::OnModelChangesBegin);
    connect(model, &QAbstractItemModel::columnsMoved, this, &SwapsTableView::OnModelChangesEnd);
}

QAbstractItemModel* SwapsTableView::GetModel() const
{
    return m_model.data();
}

void SwapsTableView::SetDefaultColumnSizeHints(const QVector<int>& widths)
{
    m_defaultColumnWidths = widths.mid(0, kColumnCount);
    m_defaultColumnWidths.resize(kColumnCount);
    UpdateColumnSizeHints();
}

QVector<int> SwapsTableView::GetDefaultColumnSizeHints() const
{
    return m_columnWidths;
}

void SwapsTableView::EnableUpdates(bool enable)
{
    m_rowsFollowModel = enable;
}

void SwapsTableView::UpdateColumnSizeHints()
{
    QVector<int> widths = m_defaultColumnWidths;
    for (int column = 0; column < kColumnCount; ++column)
        widths[column] = std::max(widths[column], m_titles[column]->sizeHint().width());
    for (const widgets::SwapWidget* row : Rows()) {
        const QVector<QSize> sizes = row->GetSizeHints();
        for (int column = 0; column < kColumnCount && column < sizes.size(); ++column)
            widths[column] = std::max(widths[column], sizes[column].width());
    }
    m_columnWidths = widths;
    LineUp(Rows());
}

void SwapsTableView::LineUp(const QVector<widgets::SwapWidget*>& rows)
{
    for (widgets::SwapWidget* row : rows)
        row->SetColumnSizeHints(m_columnWidths);
    // The last column takes the rest of the width, as the rows' last cells do.
    for (int column = 0; column + 1 < kColumnCount; ++column)
        m_titles[column]->setFixedWidth(m_columnWidths[column]);
}

void SwapsTableView::UpdateSizeAdjusts()
{
    int height = 0;
    for (const widgets::SwapWidget* row : Rows())
        height += row->sizeHint().height();
    m_scrollArea->setMinimumHeight(height);
}

void SwapsTableView::ChangedLogsVisibilityBySwapId(const QString& swapId)
{
    for (widgets::SwapWidget* row : Rows())
        row->SetLogsVisibility(!swapId.isEmpty() && GetSwapId(row) == swapId);
}

QString SwapsTableView::GetSwapId(const widgets::SwapWidget* row) const
{
    if (!m_model || row == nullptr)
        return {};
    const QVariant id = m_model->index(row->Row(), 0).data(kOrderIdRole);
    return id.canConvert<QString>() ? id.toString() : QString();
}

QVector<widgets::SwapWidget*> SwapsTableView::Rows() const
{
    QVector<widgets::SwapWidget*> rows;
    for (int position = 0; position < m_rowsLayout->count(); ++position) {
        if (auto* row = qobject_cast<widgets::SwapWidget*>(m_rowsLayout->itemAt(position)->widget()))
            rows.append(row);
    }
    return rows;
}

void SwapsTableView::OnModelChangesBegin()
{
    EnableUpdates(false);
}

void SwapsTableView::OnModelChangesEnd()
{
    // The rows that went go at once; new ones come from the timer, so that a model that takes a
    // thousand swaps does not also make and measure rows in the turn it takes them.
    RemoveRowsBeyondModel();
    if (m_model && m_rowsLayout->count() < m_model->rowCount())
        m_growTimer->start();
    EnableUpdates(true);
}

void SwapsTableView::OnModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>&)
{
    const int made = m_rowsLayout->count();
    ResizeLayout();
    // The rows of the change read it first, each once, and the list is measured once after
    // them: a change of a thousand rows must not measure a thousand rows a thousand times.
    if (m_rowsFollowModel && topLeft.isValid() && bottomRight.isValid()) {
        const QVector<widgets::SwapWidget*> rows = Rows();
        const int last = std::min({ bottomRight.row(), made - 1, static_cast<int>(rows.size()) - 1 });
        for (int row = std::max(topLeft.row(), 0); row <= last; ++row)
            rows[row]->UpdateData();
    }
    UpdateColumnSizeHints();
    ChangedLogsVisibilityBySwapId(property(kVisibleSwapProperty).toString());
    UpdateSizeAdjusts();
}

void SwapsTableView::OnLogsVisibilityChanged()
{
    const auto* row = qobject_cast<const widgets::SwapWidget*>(sender());
    if (row == nullptr)
        return;
    setProperty(kVisibleSwapProperty, row->LogsIsVisibile() ? GetSwapId(row) : QString());
    ChangedLogsVisibilityBySwapId(property(kVisibleSwapProperty).toString());
    UpdateSizeAdjusts();
}

void SwapsTableView::UpdateLayout()
{
    if (!m_model)
        return;
    const int lastRow = std::max(m_model->rowCount() - 1, 0);
    const int lastColumn = std::max(m_model->columnCount() - 1, 0);
    OnModelDataChanged(m_model->index(0, 0), m_model->index(lastRow, lastColumn));
}

void SwapsTableView::ResizeLayout()
{
    if (!m_model)
        return;
    RemoveRowsBeyondModel();
    const int wanted = m_model->rowCount();
    // Rows already due in a later turn come from the timer: the dataChanged that follows an
    // insert in the same turn would otherwise make a second batch.
    if (m_growTimer->isActive())
        return;
    QElapsedTimer spent;
    spent.start();
    for (int made = 0; m_rowsLayout->count() < wanted; ++made) {
        if (made > 0 && spent.nsecsElapsed() >= kGrowBudgetNs) {
            m_growTimer->start();
            return;
        }
        AppendItem(m_rowsLayout->count(), m_rowsLayout);
    }
}

void SwapsTableView::RemoveRowsBeyondModel()
{
    const int wanted = m_model ? m_model->rowCount() : 0;
    while (m_rowsLayout->count() > wanted)
        RemoveItem(m_rowsLayout, m_rowsLayout->itemAt(m_rowsLayout->count() - 1));
}

void SwapsTableView::GrowRows()
{
    if (!m_model)
        return;
    const int firstNew = m_rowsLayout->count();
    ResizeLayout();
    const QVector<widgets::SwapWidget*> all = Rows();
    const QVector<widgets::SwapWidget*> rows = all.mid(firstNew);
    if (m_columnWidths.size() != kColumnCount) {
        UpdateColumnSizeHints();
        ChangedLogsVisibilityBySwapId(property(kVisibleSwapProperty).toString());
        UpdateSizeAdjusts();
        return;
    }
    // The rows before fit the widths already and keep their heights and logs: only the new
    // ones are measured, so that the turns of a long list stay short. A new row that widens a
    // column widens it in the rows before too, which measures none of them again.
    bool wider = false;
    for (const widgets::SwapWidget* row : rows) {
        const QVector<QSize> sizes = row->GetSizeHints();
        for (int column = 0; column < kColumnCount && column < sizes.size(); ++column) {
            if (sizes[column].width() > m_columnWidths[column]) {
                m_columnWidths[column] = sizes[column].width();
                wider = true;
            }
        }
    }
    LineUp(wider ? all : rows);
    const QString unfolded = property(kVisibleSwapProperty).toString();
    int height = m_scrollArea->minimumHeight();
    for (widgets::SwapWidget* row : rows) {
        row->SetLogsVisibility(!unfolded.isEmpty() && GetSwapId(row) == unfolded);
        height += row->sizeHint().height();
    }
    m_scrollArea->setMinimumHeight(height);
}

void SwapsTableView::ClearLayout(QLayout* layout)
{
    // No row is due any more: those of a model shown next start at once.
    m_growTimer->stop();
    m_columnWidths.clear();
    while (layout->count() > 0)
        RemoveItem(layout, layout->itemAt(0));
}

void SwapsTableView::AppendItem(int row, QVBoxLayout* layout)
{
    // Made in the widget the layout places it in: moving a styled row to another parent would
    // restyle it.
    auto* item = new widgets::SwapWidget(m_model.data(), row, m_channel, layout->parentWidget());
    connect(item, &widgets::SwapWidget::LogsVisibilityChanged, this, &SwapsTableView::OnLogsVisibilityChanged);
    item->SetDefaultRowHeight(kRowHeight);
    item->SetColumnSizeHints(m_defaultColumnWidths);
    layout->addWidget(item);
    // A row made outside a change of the model's structure reads its swap at once.
    if (m_rowsFollowModel)
        item->UpdateData();
    // Styled now, within the budget of the turn that makes it, rather than when it is first
    // measured after the budget.
    item->ensurePolished();
}

void SwapsTableView::RemoveItem(QLayout* layout, QLayoutItem* item)
{
    layout->removeItem(item);
    if (QWidget* widget = item->widget()) {
        // Out of the list at once; deleted once the model's signal that removed it has returned.
        widget->hide();
        widget->disconnect(this);
        widget->deleteLater();
    }
    delete item;
}

} // namespace kalvren::views
