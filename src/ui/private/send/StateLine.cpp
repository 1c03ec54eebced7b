#include "send/SendCoinsDialog.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace kalvren::widgets {
namespace {

// Circles are 20 pixels wide with their centres 11 pixels in from the ends, on a line at y 11.
constexpr int kCircleInset = 11;
constexpr int kLineY = 11;
constexpr int kCircleSpan = 19;
// Captions sit below the circles.
constexpr int kCaptionBaseline = 26;
constexpr int kHeightBelowText = 29;
constexpr int kMinimumStepWidth = 15;
constexpr int kCaptionGap = 5;

} // namespace

SendCoinsDialog::StateLine::StateLine(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

SendCoinsDialog::StateLine::~StateLine() = default;

void SendCoinsDialog::StateLine::SetStates(const QVector<StateData>& states)
{
    if (!m_states.isSharedWith(states))
        m_states = states;
    repaint();
}

QFont SendCoinsDialog::StateLine::GetTextFont()
{
    return QFont(QStringLiteral("Roboto Mono"), 10, 400);
}

QSize SendCoinsDialog::StateLine::minimumSizeHint() const
{
    const QFontMetrics metrics(GetTextFont());
    int captions = 0;
    for (const StateData& state : m_states)
        captions += metrics.horizontalAdvance(state.text) + kCaptionGap;
    return { std::max(kMinimumStepWidth * m_states.size(), captions), metrics.height() + kHeightBelowText };
}

QSize SendCoinsDialog::StateLine::sizeHint() const
{
    return { QWIDGETSIZE_MAX, minimumSizeHint().height() };
}

void SendCoinsDialog::StateLine::paintEvent(QPaintEvent* event)
{
    const int count = m_states.size();
    const int step = (width() - 2 * (kCircleInset + 1)) / std::max(1, count - 1);
    const auto centre = [&](int i) { return kCircleInset + i * step; };

    QPainter painter(this);
    for (int i = 1; i < count; ++i) {
        painter.setPen(QPen(m_states[i].lineColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(centre(i - 1), kLineY, centre(i), kLineY);
    }

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < count; ++i) {
        painter.setBrush(m_states[i].circleColor);
        painter.drawEllipse(QRect(QPoint(1 + i * step, 1), QPoint(1 + kCircleSpan + i * step, 1 + kCircleSpan)));
    }
    painter.restore();

    const QFont font = GetTextFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    for (int i = 0; i < count; ++i) {
        const int advance = metrics.horizontalAdvance(m_states[i].text);
        int x = centre(i) - advance / 2;
        if (i == 0)
            x = centre(i) - GetCircleRadius();
        else if (i == count - 1)
            x = centre(i) - std::max(advance / 2, advance - GetCircleRadius());
        painter.setPen(m_states[i].textColor);
        painter.drawText(x, metrics.height() + kCaptionBaseline, m_states[i].text);
    }
    event->accept();
}

} // namespace kalvren::widgets
