#include "delegates/ButtonStyledItemDelegate.h"

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QPushButton>

namespace kalvren::delegates {
namespace {

constexpr const char* kButtonName = "button";
constexpr const char* kIndexProperty = "model_index";

bool IsCell(const QModelIndex& index)
{
    return index.row() >= 0 && index.column() >= 0 && index.model() != nullptr;
}

QString TextOf(const QVariant& value)
{
    return value.canConvert<QString>() ? value.toString() : QString();
}

// Sets a style sheet only when it changes, so that the widget is not polished again for nothing.
void ApplyStyleSheet(QWidget& widget, const QVariant& value)
{
    const QString styleSheet = TextOf(value);
    if (widget.styleSheet() != styleSheet)
        widget.setStyleSheet(styleSheet);
}

} // namespace

ButtonStyledItemDelegate::ButtonStyledItemDelegate(QObject* parent) : QAbstractItemDelegate(parent) { }

void ButtonStyledItemDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const { }

QSize ButtonStyledItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return option.rect.size();
}

QWidget* ButtonStyledItemDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (parent == nullptr || !index.isValid())
        return nullptr;
    auto* editor = new QWidget(parent);
    editor->setAutoFillBackground(true);
    auto* button = new QPushButton(editor);
    button->setObjectName(kButtonName);
    connect(button, &QPushButton::clicked, this, &ButtonStyledItemDelegate::OnPushButtonClicked);
    auto* layout = new QGridLayout(editor);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button, 0, 0, Qt::AlignCenter);
    SetEditorSettings(editor, index);
    SetButtonSettings(button, index);
    return editor;
}

void ButtonStyledItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (editor == nullptr)
        return;
    if (auto* button = editor->findChild<QPushButton*>(kButtonName))
        SetButtonSettings(button, index);
    SetEditorSettings(editor, index);
}

void ButtonStyledItemDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (editor != nullptr)
        editor->setGeometry(option.rect);
}

void ButtonStyledItemDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const
{
    if (editor == nullptr)
        return;
    if (auto* button = editor->findChild<QPushButton*>(kButtonName))
        button->disconnect();
    editor->hide();
    editor->deleteLater();
}

void ButtonStyledItemDelegate::SetEditorSettings(QWidget* editor, const QModelIndex& index) const
{
    if (editor == nullptr || !IsCell(index))
        return;
    ApplyStyleSheet(*editor, index.data(Qt::BackgroundRole));
}

void ButtonStyledItemDelegate::SetButtonSettings(QPushButton* button, const QModelIndex& index) const
{
    if (button == nullptr || !IsCell(index))
        return;
    button->setProperty(kIndexProperty, QVariant::fromValue(index));

    const QVariant visible = index.data(Qt::EditRole);
    if (visible.canConvert<bool>() && visible.toBool()) {
        button->setFixedSize(40, 20);
        button->show();
    } else {
        button->setFixedSize(0, 0);
        button->hide();
    }
    button->setText(TextOf(index.data(Qt::DisplayRole)));
    ApplyStyleSheet(*button, index.data(Qt::DecorationRole));
    button->setToolTip(TextOf(index.data(Qt::ToolTipRole)));
    const QVariant font = index.data(Qt::FontRole);
    button->setFont(font.userType() == QMetaType::QFont ? font.value<QFont>() : QApplication::font());
    const QVariant size = index.data(Qt::SizeHintRole);
    button->setFixedSize(size.userType() == QMetaType::QSize ? size.toSize() : QSize(0, 0));
}

void ButtonStyledItemDelegate::OnPushButtonClicked(bool checked) const
{
    const auto* button = qobject_cast<const QPushButton*>(sender());
    if (button == nullptr)
        return;
    const QVariant index = button->property(kIndexProperty);
    if (index.userType() == qMetaTypeId<QModelIndex>())
        emit Clicked(index.value<QModelIndex>(), checked);
}

} // namespace kalvren::delegates
