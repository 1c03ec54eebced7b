#pragma once

#include <QLabel>

namespace kalvren::widgets {

// A centred text that breaks between any two characters (long addresses have no blanks) and
// is as tall as the text needs at the label's current width, also after the width changes.
// It hides QLabel's own text: set it with this class's `setText` only.
class Label : public QLabel {
public:
    explicit Label(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString GetText() const { return m_text; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitHeight();

    QString m_text;
};

} // namespace kalvren::widgets
