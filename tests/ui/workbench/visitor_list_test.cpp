/*
 * Tests VisitorListView and its model together at the fixed now, with the own operator set to op1.
 * Each test adds fixture visitors to a list it owns, rebuilds the model from that list, then
 * checks rows, cell data, sort order, hidden rows, emitted signals or log lines. Order() joins the
 * vid of each row from the top, so one-letter vids make an expected order a short string. Tests
 * that send real clicks, pointer enter and leave events or key presses show the view and wait
 * until it is exposed first.
 */
#include <QApplication>
#include <QEnterEvent>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/temp_dir.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/visitor_columns.h"
#include "ui/workbench/visitor_fixture.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {
namespace {

using test::MakeVisitor;
using test::Now;

// Holds one view and the visitor records that the view's rows point at; each test starts with an
// empty model.
class VisitorListTest : public ::testing::Test {
  protected:
    // The clock is set before any cell reads a duration, so every time column is computed against
    // the fixture's fixed now. The operator id op1 is what mine-chats and transfers are compared
    // with.
    VisitorListTest() {
        model().SetClock(Now);
        model().SetOwnOpId("op1");
    }

    VisitorListModel& model() { return view.Model(); }

    // The fixture list keeps the record, so the returned pointer stays valid for the whole test.
    // The model does not see the visitor until Rebuild or AddVisitor.
    Visitor* Add(std::uint8_t state, const std::string& vid) {
        visitors.push_back(MakeVisitor(state, vid));
        return visitors.back().get();
    }

    // The vids of the rows from the top.
    std::string Order() {
        // For example, rows with vids T, C and B from the top give "TCB".
        std::string s;
        for (int r = 0; r < model().RowCount(); ++r) s += model().VisitorAt(r)->vid;
        return s;
    }

    // Looks up the visitor's current row first, so the check still follows the visitor after a
    // sort moves it.
    bool Hidden(const Visitor* v) { return view.isRowHidden(model().RowOf(v), QModelIndex()); }

    VisitorListView view;
    VisitorList visitors;
};

TEST_F(VisitorListTest, ViewShape) {
    EXPECT_EQ(view.objectName(), "vstVisitor");
    EXPECT_EQ(view.accessibleName(), QStringLiteral(u"访客列表"));
    EXPECT_FALSE(view.rootIsDecorated());
    EXPECT_TRUE(view.uniformRowHeights());
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    for (int c = 0; c < kVisitorColumnCount; ++c) {
        // Columns 0 to 13 are shown and every later column is hidden. Each caption comes from
        // VisitorColumnCaption.
        EXPECT_EQ(view.isColumnHidden(c), c >= 14) << c;
        EXPECT_EQ(model().headerData(c, Qt::Horizontal).toString(), ToQ(VisitorColumnCaption(c)));
    }
    // Column 0 starts at 56 and is also capped at 56, so widening it to 200 has no effect. Column
    // 3 has a floor of 20, so a resize to 5 is clamped.
    EXPECT_EQ(view.header()->sectionSize(0), 56);
    view.header()->resizeSection(0, 200);  // beyond the column's largest width
    EXPECT_EQ(view.header()->sectionSize(0), 56);
    view.header()->resizeSection(3, 5);
    EXPECT_EQ(view.header()->sectionSize(3), 20);
    // With no sort asked for yet, the model sorts by column 0, highest first.
    EXPECT_EQ(model().SortColumn(), 0);
    EXPECT_EQ(model().SortOrder(), Qt::DescendingOrder);
}

TEST_F(VisitorListTest, CellsThroughTheModel) {
    Add(vsChatMine, "m");
    // The transfer is offered to op9, not to the own operator op1.
    visitors.push_back(MakeVisitor(vsTransfer, "t", "op9"));
    model().Rebuild(visitors);
    const int mine = model().RowOf(visitors[0].get());
    const int transfer = model().RowOf(visitors[1].get());
    // The chat started 3600 s before now, which shows as 1:00:00.
    EXPECT_EQ(model().data(model().index(mine, kColChatTime)).toString(), "1:00:00");
    EXPECT_EQ(model().data(model().index(mine, kColOperator), Qt::AccessibleTextRole).toString(),
              QStringLiteral(u"小李[li]"));
    // A chat held by the own operator paints its row red.
    EXPECT_EQ(model().data(model().index(mine, kColIp), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(model().data(model().index(mine, kColIp), Qt::ToolTipRole).toString(), QStringLiteral(u"北京"));
    EXPECT_EQ(model().data(model().index(mine, kColGuest), Qt::ToolTipRole).toString(), QStringLiteral("g1"));
    EXPECT_FALSE(model().data(model().index(mine, kColPageUrl), Qt::ToolTipRole).isValid());
    // The guest id alone is no returning guest; earlier chats in the history make one.
    EXPECT_FALSE(model().data(model().index(mine, kColGuest), Qt::DecorationRole).isValid());
    // The callback reports one earlier chat for the mine visitor only, and after that the guest
    // column gains an icon.
    model().SetEarlierChats([&](const Visitor& v) { return &v == visitors[0].get() ? 1 : 0; });
    EXPECT_FALSE(model().data(model().index(mine, kColGuest), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model().data(model().index(mine, kColState), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model().data(model().index(mine, kColIp), Qt::DecorationRole).isValid());
    // A transfer offered to another operator keeps the view's colour.
    EXPECT_FALSE(model().data(model().index(transfer, kColIp), Qt::ForegroundRole).isValid());
}

TEST_F(VisitorListTest, AFailingCellIsLoggedAndLeftEmpty) {
    morvale::test::TempDir dir;
    SetLogFilePath(dir / "log.cdd");
    Add(vsBrowsing, "b");
    model().Rebuild(visitors);
    // This clock throws on every call. Only cells that need the time fail.
    model().SetClock([]() -> DateTime { throw std::runtime_error("clock broken"); });
    // The stay-time cell comes back empty instead of letting the exception escape data().
    EXPECT_EQ(model().data(model().index(0, kColStayTime)).toString(), "");
    EXPECT_EQ(model().data(model().index(0, kColIp)).toString(), "10.0.0.9");  // needs no clock
    // Logging to the file stops here, before the file is read back.
    SetLogFilePath("");
    const std::string log = morvale::test::ReadFile(dir / "log.cdd");
    // The log line names the form, the call and the column index, followed by the exception's
    // text.
    EXPECT_NE(log.find("[Form] Exception vstVisitorGetText::Column=9clock broken"), std::string::npos) << log;
}

TEST_F(VisitorListTest, DefaultSortIsByStateHighestFirst) {
    const std::pair<std::uint8_t, const char*> states[] = {{vsLeft, "L"},     {vsChatMine, "M"}, {vsBrowsing, "B"},
                                                           {vsTransfer, "T"}, {vsChatOther, "O"}, {vsChatEnded, "E"},
                                                           {vsCalling, "C"}};
    for (auto [state, vid] : states) Add(state, vid);
    model().Rebuild(visitors);
    // Rebuild keeps the list's order; only Resort or Sort reorders rows.
    EXPECT_EQ(Order(), "LMBTOEC");  // a rebuild keeps list order until the next sort
    model().Resort();
    // From highest to lowest state the order is transfer, calling, mine, other, ended, browsing,
    // left.
    EXPECT_EQ(Order(), "TCMOEBL");
    // RowOf must stay the inverse of VisitorAt after a sort.
    for (int r = 0; r < model().RowCount(); ++r) EXPECT_EQ(model().RowOf(model().VisitorAt(r)), r);
    // A new request goes after the requests already waiting; ties keep their order.
    Visitor* late = Add(vsCalling, "c");
    // AddVisitor places the new row into the current sort. Here it lands after the waiting request
    // C, because ties keep their order.
    model().AddVisitor(late);
    EXPECT_EQ(Order(), "TCcMOEBL");
    EXPECT_EQ(late->node, &model());
    // Adding a record a second time leaves the row count at 8.
    model().AddVisitor(late);  // once only
    EXPECT_EQ(model().RowCount(), 8);
}

TEST_F(VisitorListTest, TimeColumnSortsByDurationWithChatlessVisitorsTogether) {
    Add(vsBrowsing, "a");
    Add(vsChatMine, "h");     // an hour
    Add(vsCalling, "c");      // no chat duration while waiting
    Add(vsChatEnded, "e");    // five minutes
    Add(vsBrowsing, "b");
    Visitor* shortChat = Add(vsChatOther, "s");
    // Shortens s's chat to 30 s, so it sorts before e (300 s) and h (3600 s).
    shortChat->chat->startTime = test::SecondsAgo(30);
    model().Rebuild(visitors);
    model().Sort(kColChatTime, Qt::AscendingOrder);
    // Ascending puts the chatless a, c and b first, in list order, then s, e and h by duration.
    EXPECT_EQ(Order(), "acbseh");
    model().Sort(kColChatTime, Qt::DescendingOrder);
    // Descending puts the longest chats first. The chatless group keeps its list order at the end.
    EXPECT_EQ(Order(), "hesacb");
}

TEST_F(VisitorListTest, HeaderClicksFlipOrStartAscending) {
    // Each vid is the state's number as text, so the expected orders are built from those digits.
    for (auto s : {vsBrowsing, vsCalling, vsChatMine}) Add(s, std::to_string(s));
    model().Rebuild(visitors);
    view.resize(900, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QHeaderView* h = view.header();
    const auto click = [&](int column, Qt::MouseButton button = Qt::LeftButton) {
        // The click lands 5 px inside the section's left edge, halfway down the header.
        QTest::mouseClick(h->viewport(), button, {}, QPoint(h->sectionViewportPosition(column) + 5, h->height() / 2));
    };
    struct Step {
        int column;
        Qt::MouseButton button;
        int sortColumn;
        Qt::SortOrder order;
        const char* rows;
    } steps[] = {
        {0, Qt::LeftButton, 0, Qt::AscendingOrder, "157"},
        {0, Qt::LeftButton, 0, Qt::DescendingOrder, "751"},
        {9, Qt::LeftButton, 9, Qt::AscendingOrder, "751"},  // equal durations keep their order
        {0, Qt::RightButton, 9, Qt::AscendingOrder, "751"},
        {0, Qt::LeftButton, 0, Qt::AscendingOrder, "157"},
    };
    for (const auto& s : steps) {
        click(s.column, s.button);
        EXPECT_EQ(model().SortColumn(), s.sortColumn) << s.column;
        EXPECT_EQ(model().SortOrder(), s.order) << s.column;
        // The header's sort indicator has to move with the model's sort column.
        EXPECT_EQ(h->sortIndicatorSection(), s.sortColumn);
        EXPECT_EQ(Order(), s.rows);
    }
}

TEST_F(VisitorListTest, FocusFollowsTheVisitorThroughSorts) {
    Add(vsBrowsing, "a");
    Visitor* b = Add(vsCalling, "b");
    model().Rebuild(visitors);
    QSignalSpy focus(&view, &VisitorListView::FocusChanged);
    // Setting the focus emits FocusChanged once, carrying the visitor.
    view.FocusVisitor(b);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.takeFirst().at(0).value<Visitor*>(), b);
    // Two sorts move b's row. The current index follows b, and no further FocusChanged is emitted
    // because the visitor did not change.
    model().Sort(kColState, Qt::AscendingOrder);
    model().Sort(kColState, Qt::DescendingOrder);
    EXPECT_EQ(view.CurrentVisitor(), b);
    EXPECT_EQ(view.currentIndex().row(), model().RowOf(b));
    EXPECT_EQ(focus.count(), 0);
}

TEST_F(VisitorListTest, ShowLeftSwitchAndLeavingVisitors) {
    morvale::test::TempDir dir;
    SetLogFilePath(dir / "log.cdd");
    Visitor* staying = Add(vsBrowsing, "s");
    Visitor* gone = Add(vsLeft, "g");
    Visitor* leaving = Add(vsChatMine, "l");
    leaving->ip = "1.2.3.4";
    model().Rebuild(visitors);

    // With the switch off, left visitors are hidden and every other visitor stays visible.
    view.SetShowLeft(false);
    EXPECT_TRUE(Hidden(gone));
    EXPECT_FALSE(Hidden(staying));
    for (int column : {kColIp, kColChatTime, kColState}) {  // hidden rows stay hidden through sorts
        model().Sort(column, Qt::AscendingOrder);
        EXPECT_TRUE(Hidden(gone)) << column;
        EXPECT_FALSE(Hidden(staying)) << column;
        EXPECT_FALSE(Hidden(leaving)) << column;
    }

    // Sets the state before HideLeftRows, which hides only visitors that are now left.
    leaving->state = vsLeft;
    // The row is taken before hiding because the last log line names it.
    const int row = model().RowOf(leaving);
    view.HideLeftRows({leaving});
    EXPECT_TRUE(Hidden(leaving));
    view.SetShowLeft(true);
    EXPECT_FALSE(Hidden(gone));
    EXPECT_FALSE(Hidden(leaving));
    // With the switch back on, the first column shows the row's left state.
    EXPECT_EQ(model().data(model().index(model().RowOf(leaving), 0)).toString(), QStringLiteral(u"离开"));
    view.SetShowLeft(false);
    EXPECT_TRUE(Hidden(gone));
    EXPECT_TRUE(Hidden(leaving));
    // A visitor who comes back (a new page) reappears with the repaint of its row.
    gone->state = vsBrowsing;
    // A repaint of a visitor that is no longer left shows its row again.
    model().RepaintRow(gone);
    EXPECT_FALSE(Hidden(gone));

    SetLogFilePath("");
    const std::string log = morvale::test::ReadFile(dir / "log.cdd");
    // HideLeftRows logs the callback, the match found on screen and the hidden node, naming the
    // visitor's IP.
    EXPECT_NE(log.find("[Form] L0     [TCustomerForm::WMClientCallback]CbcVisitorLeft"), std::string::npos);
    EXPECT_NE(log.find("[Trace] L1 1.2.3.4 CbcVisitorLeft 界面上找到了"), std::string::npos);
    EXPECT_NE(log.find("[Trace] L1 1.2.3.4 Node[" + std::to_string(row) + "] CbcVisitorLeft界面上隐藏了"),
              std::string::npos)
        << log;
}

TEST_F(VisitorListTest, LeftVisitorWithSwitchOnStaysGrey) {
    Visitor* v = Add(vsChatMine, "v");
    model().Rebuild(visitors);
    v->state = vsLeft;
    // The switch is still at its default here, so the row stays visible and only turns grey.
    view.HideLeftRows({v});
    EXPECT_FALSE(Hidden(v));
    EXPECT_EQ(model().data(model().index(0, kColIp), Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
}

TEST_F(VisitorListTest, RebuildWithNewRecords) {
    Add(vsBrowsing, "a");
    Visitor* oldB = Add(vsChatMine, "b");
    model().Rebuild(visitors);
    view.SetShowLeft(false);
    // The focus is set before the spy exists, so only the rebuild's signals are counted.
    view.FocusVisitor(oldB);
    QSignalSpy focus(&view, &VisitorListView::FocusChanged);

    VisitorList fresh;
    for (auto [state, vid] : {std::pair{vsLeft, "c"}, {vsChatMine, "b"}, {vsCalling, "d"}})
        fresh.push_back(MakeVisitor(state, vid));
    // The new list holds a different record with b's vid.
    model().Rebuild(fresh);
    // Clearing the old records right after the rebuild checks that the model no longer uses them.
    visitors.clear();  // the old records are gone after the rebuild

    EXPECT_EQ(Order(), "cbd");
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(model().VisitorAt(r), fresh[static_cast<std::size_t>(r)].get());
        EXPECT_EQ(model().RowOf(fresh[static_cast<std::size_t>(r)].get()), r);
        EXPECT_EQ(fresh[static_cast<std::size_t>(r)]->node, &model());
    }
    // c is left and the switch is off, so its new row starts hidden.
    EXPECT_TRUE(Hidden(fresh[0].get()));  // the switch holds for rebuilt rows as well
    // The focus moves to the new record of the same visitor.
    ASSERT_EQ(focus.count(), 1);
    // The focus moves by vid to the new record of b and is reported once.
    EXPECT_EQ(focus.at(0).at(0).value<Visitor*>(), fresh[1].get());
    EXPECT_EQ(view.CurrentVisitor(), fresh[1].get());
    EXPECT_EQ(model().data(model().index(1, kColState)).toString(), QStringLiteral(u"对话"));

    // Without that visitor in the new list nothing stays focused.
    VisitorList other;
    other.push_back(MakeVisitor(vsBrowsing, "z"));
    // No visitor in this list has b's vid, so the focus is cleared with a null visitor and the old
    // record has no row.
    model().Rebuild(other);
    ASSERT_EQ(focus.count(), 2);
    EXPECT_EQ(focus.at(1).at(0).value<Visitor*>(), nullptr);
    EXPECT_EQ(model().RowOf(fresh[1].get()), -1);
}

// The one-second tick announces whole columns, one range each, and nothing else.
TEST_F(VisitorListTest, RepaintColumnsAnnouncesOneRangePerColumn) {
    for (int i = 0; i < 50; ++i) Add(vsBrowsing, "v" + std::to_string(i));
    model().Rebuild(visitors);
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    // Two columns over 50 rows give two dataChanged signals, each covering rows 0 to 49 of a
    // single column.
    model().RepaintColumns({kColStayTime, kColChatTime});
    ASSERT_EQ(changed.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto from = changed.at(i).at(0).toModelIndex();
        const auto to = changed.at(i).at(1).toModelIndex();
        EXPECT_EQ(from.row(), 0);
        EXPECT_EQ(to.row(), 49);
        EXPECT_EQ(from.column(), to.column());
    }
    // RepaintRow adds one signal, and it starts at the visitor's own row.
    model().RepaintRow(visitors[3].get());
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(0).toModelIndex().row(), model().RowOf(visitors[3].get()));
}

TEST_F(VisitorListTest, ClickSignalsCarryTheVisitor) {
    Visitor* v = Add(vsCalling, "c");
    model().Rebuild(visitors);
    view.resize(900, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy clicked(&view, &VisitorListView::VisitorClicked);
    QSignalSpy doubled(&view, &VisitorListView::VisitorDoubleClicked);
    const QPoint at = view.visualRect(model().index(0, kColIp)).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
    // The click count is only bounded from below, so the double click's own press and release may
    // add clicks.
    ASSERT_GE(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<Visitor*>(), v);
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(0).value<Visitor*>(), v);
    EXPECT_EQ(view.CurrentVisitor(), v);
}

// Rows do not move under the pointer: re-sorts and new rows wait while it is over the list and a
// second after a click, then happen once; nothing keeps a timer running afterwards.
TEST_F(VisitorListTest, RowsHoldStillUnderThePointer) {
    Add(vsBrowsing, "B");
    Visitor* calling = Add(vsBrowsing, "C");
    model().Rebuild(visitors);
    // Both visitors are browsing and ties keep their order, so the rows read B then C.
    model().Resort();
    view.resize(900, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The view's child timer with this object name paces the wait that follows a click.
    auto* timer = view.findChild<QTimer*>(QStringLiteral("resortTimer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(Order(), "BC");

    // Tells the view the pointer is over it without moving the real pointer.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(&view, &enter);
    calling->state = vsCalling;
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    view.RequestResort();
    // Only the order waits: the row's new state is announced for every cell at once.
    const auto announced = [&](const Visitor* v) {
        const int row = model().RowOf(v);
        for (const auto& args : changed) {
            const auto from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
            if (from.row() <= row && row <= to.row() && from.column() == 0 && to.column() == kVisitorColumnCount - 1)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(announced(calling));
    Visitor* late = Add(vsTransfer, "T");
    // While the pointer is over the list, a new row is appended at the bottom instead of taking
    // its sorted place.
    view.AddVisitor(late);
    EXPECT_EQ(Order(), "BCT");
    EXPECT_FALSE(timer->isActive());  // the pointer's leaving ends the wait, no timer needed
    QEvent leave(QEvent::Leave);
    // Leaving applies the held re-sort once: transfer T, calling C, browsing B.
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(Order(), "TCB");
    EXPECT_FALSE(timer->isActive());

    // A click, then the pointer goes: the list waits out the second after the click.
    calling->state = vsLeft;
    // Clicks the centre of the IP cell in the bottom row.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model().index(2, kColIp)).center());
    QCoreApplication::processEvents();  // the pointer's arrival that the click brings
    // The pointer has left, but the click was less than a second ago, so the request only starts
    // the timer.
    QApplication::sendEvent(&view, &leave);
    view.RequestResort();
    EXPECT_EQ(Order(), "TCB");
    EXPECT_TRUE(timer->isActive());
    // When the timer fires, C, now left, sorts below B and the timer stops.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Order() == "TBC"; }, 5000));
    EXPECT_FALSE(timer->isActive());
    // Without pointer and click, a re-sort is immediate.
    calling->state = vsCalling;
    // Neither the pointer nor a recent click holds the list, so the re-sort happens at once.
    view.RequestResort();
    EXPECT_EQ(Order(), "TCB");
}

TEST_F(VisitorListTest, EnterOnARowAsksForWhatADoubleClickDoes) {
    Visitor* v = Add(vsCalling, "c");
    model().Rebuild(visitors);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy entered(&view, &VisitorListView::EnterPressed);
    view.FocusVisitor(v);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
    // Return and keypad Enter both signal, but Ctrl+Return does not, which gives a count of two.
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(entered.count(), 2);
    EXPECT_EQ(entered.at(0).at(0).value<Visitor*>(), v);
}

}  // namespace
}  // namespace morvale::ui
