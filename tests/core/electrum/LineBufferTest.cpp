/*
 * Checks how LineBuffer turns a stream of reads, cut at arbitrary places, into whole lines. The
 * table tests feed a fresh buffer read by read through Append and gather what comes out, then
 * compare the lines, the bytes still waiting and the count of dropped lines. The constructor's
 * argument is the longest line let through.
 */
#include "electrum/LineBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace line_buffer_test {

using kalvren::electrum::LineBuffer;

// Converts to std::string so that the lines compare directly with the expected lists.
std::vector<std::string> Texts(const std::vector<QByteArray>& lines)
{
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(line.toStdString());
    return texts;
}

TEST(LineBufferTest, OnlyLinesEndedByANewlineComeOut)
{
    // Pending counts the bytes after the last newline: the unfinished {"a":1} leaves 7, although
    // it is already a complete JSON value.
    const struct {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<std::string> lines;
        int pending;
    } cases[] = {
        { "two lines in one read", { "{\"a\":1}\n{\"b\":2}\n" }, { "{\"a\":1}", "{\"b\":2}" }, 0 },
        { "a line split over two reads", { "{\"a\":", "1}\n" }, { "{\"a\":1}" }, 0 },
        { "a whole value without its newline waits", { "{\"a\":1}" }, {}, 7 },
        { "the newline of a waiting value arrives", { "{\"a\":1}", "\n" }, { "{\"a\":1}" }, 0 },
        { "a line then an unfinished one", { "1\n2" }, { "1" }, 1 },
        { "empty lines", { "\n\n" }, { "", "" }, 0 },
        { "a line over three reads", { "a", "b", "c\nd" }, { "abc" }, 1 },
    };
    for (const auto& c : cases) {
        LineBuffer buffer(100);
        std::vector<std::string> lines;
        for (const auto& read : c.reads) {
            const auto texts = Texts(buffer.Append(read));
            lines.insert(lines.end(), texts.begin(), texts.end());
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.PendingBytes(), c.pending) << c.name;
        EXPECT_EQ(buffer.DroppedLineCount(), 0u) << c.name;
    }
}

TEST(LineBufferTest, LinesOverTheLimitAreDroppedWholeAndTheNextLinesSurvive)
{
    // The newline does not count towards the limit of 8. In the third case the second read brings
    // the line to 10 bytes, so it is dropped; its last five bytes are skipped up to the newline,
    // and it counts once.
    const struct {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<std::string> lines;
        std::size_t dropped;
    } cases[] = {
        { "exactly the limit passes", { QByteArray(8, 'x') + "\n" }, { "xxxxxxxx" }, 0 },
        { "one byte over in one read", { QByteArray(9, 'x') + "\nok\n" }, { "ok" }, 1 },
        { "over the limit across reads", { "xxxxx", "xxxxx", "xxxxx\nok\n" }, { "ok" }, 1 },
        { "dropped rest spans several reads", { QByteArray(20, 'x'), QByteArray(20, 'y'), "z\nok\nn" }, { "ok" }, 1 },
        { "a line before the long one", { "a\n" + QByteArray(30, 'x') + "\nb\n" }, { "a", "b" }, 1 },
        { "two long lines", { QByteArray(9, 'x') + "\n" + QByteArray(9, 'y') + "\nok\n" }, { "ok" }, 2 },
    };
    for (const auto& c : cases) {
        LineBuffer buffer(8);
        std::vector<std::string> lines;
        for (const auto& read : c.reads) {
            const auto texts = Texts(buffer.Append(read));
            lines.insert(lines.end(), texts.begin(), texts.end());
            // Checked after each read, so a long line cannot pile up even while its newline is
            // still to come.
            EXPECT_LE(buffer.PendingBytes(), 8) << c.name;
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.DroppedLineCount(), c.dropped) << c.name;
    }
}

TEST(LineBufferTest, ClearForgetsTheUnfinishedRestAndAnyLineBeingDropped)
{
    LineBuffer buffer(8);
    buffer.Append("{\"id\":");
    buffer.Clear();
    EXPECT_EQ(buffer.PendingBytes(), 0);
    EXPECT_EQ(Texts(buffer.Append("1\n")), std::vector<std::string> { "1" });

    // These 20 bytes start a drop that lasts until a newline. If Clear did not end it, "2\n" would
    // be swallowed as the tail of the dropped line.
    buffer.Append(QByteArray(20, 'x'));
    buffer.Clear();
    EXPECT_EQ(Texts(buffer.Append("2\n")), std::vector<std::string> { "2" });
}

} // namespace line_buffer_test
