#include "widgetutils/WidgetUtils.h"

#include <QFont>
#include <QFontMetrics>
#include <QObject>

#include <gtest/gtest.h>

namespace widget_utils_test {

using namespace kalvren::utils;

TEST(CutStringToWidthTest, ElidesTheMiddle)
{
    const QFontMetrics metrics(QFont("Monospace", 10));
    const QString ellipsis = "...";
    const QString text = "0123456789abcdef0123456789abcdef";
    const int full = metrics.horizontalAdvance(text);
    const int dots = metrics.horizontalAdvance(ellipsis);

    EXPECT_EQ(CutStringToWidth(text, ellipsis, metrics, full + dots + 1), text);
    EXPECT_EQ(CutStringToWidth("", ellipsis, metrics, 0), "");
    EXPECT_EQ(CutStringToWidth(text, ellipsis, metrics, dots), "") << "no room beside the ellipsis";
    EXPECT_EQ(CutStringToWidth("a", ellipsis, metrics, dots + 1), "") << "one character that does not fit";

    const QString cut = CutStringToWidth(text, ellipsis, metrics, full / 2);
    EXPECT_LT(metrics.horizontalAdvance(cut), full / 2 + dots);
    EXPECT_TRUE(cut.contains(ellipsis));
    EXPECT_TRUE(cut.startsWith("0123")) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith("cdef")) << cut.toStdString();
}

TEST(ContainsChildrenTest, SearchesAtAnyDepth)
{
    QObject root;
    auto* child = new QObject(&root);
    auto* grandchild = new QObject(child);
    QObject stranger;
    EXPECT_TRUE(ContainsChildren(&root, child));
    EXPECT_TRUE(ContainsChildren(&root, grandchild));
    EXPECT_FALSE(ContainsChildren(child, &root));
    EXPECT_FALSE(ContainsChildren(&root, &stranger));
}

} // namespace widget_utils_test
