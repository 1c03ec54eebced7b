#include "style/SvgIcons.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QWidget>

#include <map>
#include <memory>
#include <tuple>

namespace kalvren::style {

namespace {

// Draws as Qt's SVG icon engine does (the file's default size scaled into the size asked for,
// keeping its aspect; any mode but Normal made from the Normal drawing by the style), keeping
// every drawing and the parsed files for good. Copies share them.
class KeptSvgIconEngine : public QIconEngine {
public:
    KeptSvgIconEngine(const QString& off, const QString& on) : m_kept(std::make_shared<Kept>())
    {
        m_kept->files[QIcon::Off] = off;
        m_kept->files[QIcon::On] = on.isEmpty() ? off : on;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const auto key = std::make_tuple(size.width(), size.height(), mode, state);
        auto drawn = m_kept->drawings.find(key);
        if (drawn == m_kept->drawings.end())
            drawn = m_kept->drawings.emplace(key, Draw(size, mode, state)).first;
        return drawn->second;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap drawn = pixmap(size, mode, state);
        return drawn.isNull() ? QSize() : drawn.size();
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        QSize size = rect.size();
        if (painter->device() != nullptr)
            size *= painter->device()->devicePixelRatioF();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

    QIconEngine* clone() const override { return new KeptSvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("kalvren-kept-svg"); }

private:
    struct Kept {
        QString files[2];
        std::unique_ptr<QSvgRenderer> renderers[2];
        std::map<std::tuple<int, int, QIcon::Mode, QIcon::State>, QPixmap> drawings;
    };

    QSvgRenderer& Renderer(QIcon::State state)
    {
        std::unique_ptr<QSvgRenderer>& renderer = m_kept->renderers[state];
        if (!renderer)
            renderer = std::make_unique<QSvgRenderer>(m_kept->files[state]);
        return *renderer;
    }

    QPixmap Draw(const QSize& size, QIcon::Mode mode, QIcon::State state)
    {
        QSvgRenderer& renderer = Renderer(state);
        if (!renderer.isValid())
            return {};
        QSize actual = renderer.defaultSize();
        if (!actual.isNull())
            actual.scale(size, Qt::KeepAspectRatio);
        if (actual.isEmpty())
            return {};
        QImage image(actual, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        QPixmap drawn = QPixmap::fromImage(image);
        if (mode != QIcon::Normal) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
            if (!generated.isNull())
                drawn = generated;
        }
        return drawn;
    }

    std::shared_ptr<Kept> m_kept;
};

// Paints its icon over the widget it watches, before the widget's own paint.
class SvgImagePainter : public QObject {
public:
    SvgImagePainter(QWidget& widget, QIcon icon) : QObject(&widget), m_widget(widget), m_icon(std::move(icon))
    {
        setObjectName(QStringLiteral("svg-image-painter"));
        widget.installEventFilter(this);
    }

    void Show(QIcon icon)
    {
        m_icon = std::move(icon);
        m_widget.update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_widget && event->type() == QEvent::Paint && !m_icon.isNull()) {
            QPainter painter(&m_widget);
            m_icon.paint(&painter, m_widget.rect(), Qt::AlignCenter);
        }
        return false;
    }

private:
    QWidget& m_widget;
    QIcon m_icon;
};

} // namespace

QIcon SvgIcon(const QString& file, const QString& checked)
{
    static QHash<QString, QIcon> icons;
    const QString key = checked.isEmpty() ? file : file + QLatin1Char('\n') + checked;
    auto known = icons.find(key);
    if (known == icons.end())
        known = icons.insert(key, QIcon(new KeptSvgIconEngine(file, checked)));
    return *known;
}

void ShowSvgImage(QWidget& widget, const QString& file)
{
    widget.setProperty("svg-image", file);
    const QIcon icon = file.isEmpty() ? QIcon() : SvgIcon(file);
    auto* painter = widget.findChild<SvgImagePainter*>(QStringLiteral("svg-image-painter"), Qt::FindDirectChildrenOnly);
    if (painter != nullptr)
        painter->Show(icon);
    else
        new SvgImagePainter(widget, icon);
}

} // namespace kalvren::style
