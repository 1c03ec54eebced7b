#pragma once

#include <QLabel>
#include <QTextDocument>

namespace kalvren::widgets {

// A label of rich text whose lines break between words and, where one word is wider than the
// label (an address, a transaction hash, a web address), between any two of its characters, so
// the whole text stays in view; it is as tall as the text needs at its width. Its links follow
// QLabel's rules for the mouse: with `openExternalLinks` a click opens the link in the system
// browser, otherwise it emits `linkActivated`. Text selection and keyboard navigation of links
// are not offered. Set the text with this class's `setText`; `text()` returns it as set.
class RichTextLabel : public QLabel {
public:
    explicit RichTextLabel(QWidget* parent = nullptr);

    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The text laid out `width` pixels wide, or on unbroken lines when `width` is negative, in
    // the label's current font and horizontal alignment.
    const QTextDocument& LaidOut(int width) const;
    // Where the text's top left corner is drawn, after a layout at the contents' width.
    QPoint TextOrigin() const;
    // The link under `position`, in the label's coordinates; empty where there is none.
    QString AnchorAt(const QPoint& position) const;
    bool LinksFollowMouse() const;

    mutable QTextDocument m_document;
    QString m_pressedAnchor;
};

} // namespace kalvren::widgets
