/*
 * Tests the long-wait warning. LongWaitSeconds takes a visitor, the own operator id and now, and
 * returns the seconds waited only when the request counts as waiting too long. WaitSpanText turns
 * seconds into Chinese hour, minute and second text. The list model uses both to mark a row's
 * background, wait column and state tooltip. Fixture visitors are built at the fixed now, and each
 * case then overwrites the request time.
 */
#include "ui/workbench/wait_warning.h"

#include <gtest/gtest.h>

#include <QBrush>

#include "ui/workbench/visitor_columns.h"
#include "ui/workbench/visitor_fixture.h"
#include "ui/workbench/visitor_list_model.h"

namespace morvale::ui {
namespace {

using test::MakeVisitor;
using test::Now;
using test::SecondsAgo;

// Which rows count as a request waiting too long, and from when.
TEST(WaitWarning, OnlyRequestsThisOperatorCouldTakeAfterAMinute) {
    // A case expecting nullopt is one the warning must leave alone. The limit is strictly more
    // than 60 s, so a request of exactly a minute does not count.
    const struct {
        const char* name;
        std::uint8_t state;
        double waited;  // seconds since the request; < 0: no request time
        const char* transferTo;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"a request of 59 s", vsCalling, 59, "op1", std::nullopt},
        {"a request of exactly a minute", vsCalling, 60, "op1", std::nullopt},
        {"a request of 61 s", vsCalling, 61, "op1", 61},
        {"a request of an hour", vsCalling, 3725, "op1", 3725},
        {"a transfer offered to me for 90 s", vsTransfer, 90, "op1", 90},
        {"a transfer offered to someone else", vsTransfer, 90, "op2", std::nullopt},
        {"a chat of mine", vsChatMine, 900, "op1", std::nullopt},
        {"a browsing visitor", vsBrowsing, 900, "op1", std::nullopt},
        {"a request without a time", vsCalling, -1, "op1", std::nullopt},
        {"a request timed ahead of this clock", vsCalling, -120, "op1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = MakeVisitor(c.state, "v1", c.transferTo);
        // A waited value of -1 sets the request time to 0, meaning no time. -120 puts the request
        // two minutes after now.
        if (v->chat != nullptr) v->chat->callTime = c.waited == -1 ? 0 : SecondsAgo(c.waited);
        // The own operator is op1, so a transfer offered to op2 is not counted.
        EXPECT_EQ(LongWaitSeconds(*v, "op1", Now()), c.expected) << c.name;
    }
}

TEST(WaitWarning, SpanText) {
    EXPECT_EQ(WaitSpanText(45), "45秒");
    // Under a minute the text is seconds only. From a minute on, seconds take two digits; from an
    // hour on, minutes do too. For example, 3725 s is 1 h, 2 min and 5 s.
    EXPECT_EQ(WaitSpanText(60), "1分00秒");
    EXPECT_EQ(WaitSpanText(61), "1分01秒");
    EXPECT_EQ(WaitSpanText(65), "1分05秒");
    EXPECT_EQ(WaitSpanText(600), "10分00秒");
    EXPECT_EQ(WaitSpanText(3725), "1小时02分05秒");
}

// The list marks the row: its background, the wait column's text and a hint on the state; a fresh
// request of the same list is left as it was.
TEST(WaitWarning, ListMarksTheLongWaitingRow) {
    VisitorListModel model;
    model.SetOwnOpId("op1");
    model.SetClock(Now);
    VisitorList visitors;
    // The fixture's request is 65 s old, which is past the minute.
    visitors.push_back(MakeVisitor(vsCalling, "old"));  // waits 65 s
    visitors.push_back(MakeVisitor(vsCalling, "new"));
    // Moving this request to 20 s ago keeps it under the limit.
    visitors.back()->chat->callTime = SecondsAgo(20);
    model.Rebuild(visitors);
    const int oldRow = model.RowOf(visitors[0].get()), newRow = model.RowOf(visitors[1].get());

    EXPECT_EQ(model.index(oldRow, kColWaitTime).data().toString(), QStringLiteral(u"1分05秒"));
    EXPECT_EQ(model.index(oldRow, kColState).data(Qt::ToolTipRole).toString(),
              QStringLiteral(u"已等待 1分05秒，尚无人接受"));
    // The warning colour covers the whole row, checked here at columns 0, 2 and 13.
    for (int column : {0, 2, 13})
        EXPECT_EQ(model.index(oldRow, column).data(Qt::BackgroundRole).value<QBrush>().color(),
                  QColor(0xFF, 0xE3, 0xA0));
    // The dark list uses its own warning colour.
    model.SetDarkList(true);
    EXPECT_EQ(model.index(oldRow, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
              QColor(0x5C, 0x43, 0x00));

    // A request under the limit keeps the plain minutes:seconds wait text and gets no background
    // or tooltip.
    EXPECT_EQ(model.index(newRow, kColWaitTime).data().toString(), QStringLiteral("0:20"));
    EXPECT_FALSE(model.index(newRow, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.index(newRow, 0).data(Qt::ToolTipRole).isValid());
}

}  // namespace
}  // namespace morvale::ui
