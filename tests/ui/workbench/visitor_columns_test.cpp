/*
 * Tests the per-column functions of the visitor list: captions and default layout, cell text,
 * colour, icon, hover hint and sort comparison. Each test builds visitors with MakeVisitor in one
 * of the visitor states, changes one field where a case needs it, and reads a single cell at the
 * fixed Now() the fixture shares. Icons and the state column are checked as indexes into the
 * visitor image list, and the last test checks that list itself.
 */
#include "ui/workbench/visitor_columns.h"

#include <QImage>
#include <set>

#include <gtest/gtest.h>

#include "ui/workbench/visitor_fixture.h"
#include "ui/workbench/visitor_images.h"

namespace morvale::ui {
namespace {

using test::MakeVisitor;
using test::Now;
using test::SecondsAgo;

TEST(VisitorColumns, CaptionsAndLayout) {
    const char* captions[] = {"状态",     "熟客",     "访客IP",   "地区",         "客服",
                              "关注页面", "来源",     "关键词",   "来源网址",     "浏览时长",
                              "等待时长", "对话时长", "开始对话时间", "页面URL", "咨询问题",
                              "历史对话", "浏览页数", "联系方式", "咨询组"};
    // Reads captions by column index, so it relies on kVisitorColumnCount being no more than the
    // nineteen captions listed. ColumnLayout marks columns 0 to 13 as shown and the later ones as
    // hidden.
    for (int c = 0; c < kVisitorColumnCount; ++c) {
        EXPECT_EQ(VisitorColumnCaption(c), captions[c]) << c;
        EXPECT_EQ(ColumnLayout(c).shown, c < 14) << c;
    }
    // Column 19, one past the last caption, yields an empty caption rather than failing.
    EXPECT_EQ(VisitorColumnCaption(19), "");
    EXPECT_EQ(ColumnLayout(0).maxWidth, 56);
    EXPECT_EQ(ColumnLayout(4).maxWidth, 160);
    EXPECT_EQ(ColumnLayout(13).width, 340);
}

// Every column of every state, at a fixed "now".
TEST(VisitorColumns, TextOfEveryColumnPerState) {
    // Durations read m:ss under an hour and h:mm:ss from an hour up, as 4:05 for 245 seconds and
    // 1:00:00 for the hour-old chat. The start-of-chat column reads hh:mm.
    struct Case {
        std::uint8_t state;
        const char* texts[15];  // columns 0..14; 15..18 are always empty
    } cases[] = {
        {vsBrowsing,
         {"浏览", "g1", "10.0.0.9", "北京", "", "首页", "百度", "客服", "www.so.cn/s", "4:05", "", "", "",
          "a.cn/p?u=b.cn", ""}},
        {vsChatEnded,
         {"浏览", "g1", "10.0.0.9", "北京", "小李[li]", "首页", "百度", "客服", "www.so.cn/s", "4:05", "",
          "5:00", "09:50", "a.cn/p?u=b.cn", ""}},
        {vsCalling,
         {"呼叫", "g1", "10.0.0.9", "北京", "", "首页", "百度", "客服", "www.so.cn/s", "4:05", "1:05", "",
          "", "a.cn/p?u=b.cn", "价格?"}},
        {vsChatMine,
         {"对话", "g1", "10.0.0.9", "北京", "小李[li]", "首页", "百度", "客服", "www.so.cn/s", "4:05", "",
          "1:00:00", "09:00", "a.cn/p?u=b.cn", ""}},
        {vsChatOther,
         {"对话", "g1", "10.0.0.9", "北京", "小李[li]", "首页", "百度", "客服", "www.so.cn/s", "4:05", "",
          "1:00:00", "09:00", "a.cn/p?u=b.cn", ""}},
        // A transfer has no end yet: its chat duration stays empty instead of counting from 1899.
        {vsTransfer,
         {"转接", "g1", "10.0.0.9", "北京", "小王[wang]", "首页", "百度", "客服", "www.so.cn/s", "4:05", "",
          "", "", "a.cn/p?u=b.cn", ""}},
        {vsLeft,
         {"离开", "g1", "10.0.0.9", "北京", "", "首页", "百度", "客服", "www.so.cn/s", "1:40", "", "", "",
          "a.cn/p?u=b.cn", ""}},
    };
    // Every state gets a fresh fixture, so the rows differ only by what MakeVisitor sets for that
    // state. That is why the left visitor's stay reads 1:40 where the others read 4:05.
    for (const auto& c : cases) {
        const auto v = MakeVisitor(c.state);
        for (int column = 0; column < kVisitorColumnCount; ++column)
            EXPECT_EQ(CellText(*v, column, Now()), column < 15 ? c.texts[column] : "")
                << VisitorStateName(c.state) << " column " << column;
    }
}

TEST(VisitorColumns, TextDetails) {
    // A transfer offered to an operator whose login is not known names the operator alone.
    auto offered = MakeVisitor(vsTransfer);
    offered->chat->opLogin.clear();
    EXPECT_EQ(CellText(*offered, kColOperator, Now()), "小王");

    auto v = MakeVisitor(vsBrowsing);
    v->guestName = "张三";
    EXPECT_EQ(CellText(*v, kColGuest, Now()), "张三");  // the name wins over the id
    // 59.9996 seconds, held as a fraction of a day, rounds to 60 and shows as 1:00. Truncating it
    // would show 0:59.
    v->arriveTime = SecondsAgo(59.9996);  // rounding, not truncation, of the day fraction
    EXPECT_EQ(CellText(*v, kColStayTime, Now()), "1:00");
    v->arriveTime = Now() + 10.0 / 86400.0;  // a clock behind the server: the absolute difference
    EXPECT_EQ(CellText(*v, kColStayTime, Now()), "0:10");
    v->arriveTime = 0;  // never set
    EXPECT_EQ(CellText(*v, kColStayTime, Now()), "");
    v->referUrl = "http://x.cn/?r=http://y.cn";
    EXPECT_EQ(CellText(*v, kColReferUrl, Now()), "x.cn/?r=y.cn");
    auto calling = MakeVisitor(vsCalling);
    calling->chat = nullptr;  // a request without its session must not crash the list
    EXPECT_EQ(CellText(*calling, kColWaitTime, Now()), "");
    EXPECT_EQ(CellText(*calling, kColQuestion, Now()), "");
}

// Colour depends on the operator passed to CellColour as well as the state. A transfer offered to
// another operator gets std::nullopt instead of a colour.
TEST(VisitorColumns, ColourPerState) {
    struct Case {
        const char* name;
        std::uint8_t state;
        const char* transferTo;
        std::optional<std::uint32_t> colour;
    } cases[] = {
        {"browsing", vsBrowsing, "", 0x000000},     {"ended", vsChatEnded, "", 0x000000},
        {"calling", vsCalling, "", 0x0000FF},       {"mine", vsChatMine, "", 0x0000FF},
        {"other", vsChatOther, "", 0x009DDF},       {"transfer to me", vsTransfer, "op1", 0xFF00FF},
        {"transfer to another", vsTransfer, "op9", std::nullopt}, {"left", vsLeft, "", 0x808080},
    };
    // MakeVisitor's third argument names the operator the transfer is offered to, and it is
    // compared with the op1 given to CellColour.
    for (const auto& c : cases)
        EXPECT_EQ(CellColour(*MakeVisitor(c.state, "v1", c.transferTo), "op1"), c.colour) << c.name;
}

TEST(VisitorColumns, Icons) {
    const std::pair<std::uint8_t, int> stateIcons[] = {{vsBrowsing, 0}, {vsChatEnded, 0}, {vsCalling, 1},
                                                       {vsChatMine, 2}, {vsChatOther, 3}, {vsTransfer, 4},
                                                       {vsLeft, 5}};
    // Browsing and ended share icon 0. Each other state has its own index into the image list.
    for (auto [state, icon] : stateIcons) EXPECT_EQ(CellIcon(*MakeVisitor(state), kColState), icon) << +state;
    // The operator column has an icon only for chats, with one for this operator's chats and
    // another for a colleague's. A calling visitor gets kNoImage.
    EXPECT_EQ(CellIcon(*MakeVisitor(vsChatMine), kColOperator), 7);
    EXPECT_EQ(CellIcon(*MakeVisitor(vsChatOther), kColOperator), 8);
    EXPECT_EQ(CellIcon(*MakeVisitor(vsCalling), kColOperator), kNoImage);

    // Some expected icons are kNoImage and others std::nullopt, and the comparison treats the two
    // as different results.
    struct Case {
        const char* name;
        void (*change)(Visitor&);
        int column;
        std::optional<int> icon;
    } cases[] = {
        // The service gives every new browser a guest id: only a known name marks a returning guest.
        {"guest id of a first visit", [](Visitor&) {}, kColGuest, kNoImage},
        {"named guest", [](Visitor& v) { v.guestName = "a"; }, kColGuest, 6},
        {"guest name only", [](Visitor& v) { v.guestId.clear(), v.guestName = "a"; }, kColGuest, 6},
        {"no guest", [](Visitor& v) { v.guestId.clear(); }, kColGuest, kNoImage},
        {"page", [](Visitor&) {}, kColPageTitle, 9},
        {"baidu and google", [](Visitor& v) { v.keyName = "谷歌/百度"; }, kColKeyName, 12},
        {"google", [](Visitor& v) { v.keyName = "谷歌图片"; }, kColKeyName, 13},
        {"sogou", [](Visitor& v) { v.keyName = "搜狗"; }, kColKeyName, 14},
        {"other source", [](Visitor& v) { v.keyName = "bing"; }, kColKeyName, std::nullopt},
        {"keyword", [](Visitor&) {}, kColKeyValue, 11},
        {"no keyword", [](Visitor& v) { v.keyValue.clear(); }, kColKeyValue, std::nullopt},
        {"refer of 8", [](Visitor& v) { v.referUrl = "http://a"; }, kColReferUrl, 10},
        {"refer of 7", [](Visitor& v) { v.referUrl = "http://"; }, kColReferUrl, std::nullopt},
        {"ip", [](Visitor&) {}, kColIp, std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = MakeVisitor(vsBrowsing);
        c.change(*v);
        EXPECT_EQ(CellIcon(*v, c.column), c.icon) << c.name;
    }
}

// The star of column 1 marks a guest known from before: by a noted name, or by earlier
// conversations in this computer's history; the guest id alone is every visitor's.
TEST(VisitorColumns, ReturningGuests) {
    const struct {
        const char* name;
        const char* guestName;
        int earlierChats;
        bool returning;
    } cases[] = {
        {"first visit", "", 0, false},
        {"named", "张三", 0, true},
        {"earlier chats", "", 2, true},
        {"named with earlier chats", "张三", 1, true},
    };
    // The earlier-chat count comes from the caller rather than the visitor, and it is passed to
    // both IsReturningGuest and CellIcon. Either a name or a count above zero is enough for icon
    // 6.
    for (const auto& c : cases) {
        auto v = MakeVisitor(vsCalling);
        v->guestName = c.guestName;
        EXPECT_EQ(IsReturningGuest(*v, c.earlierChats), c.returning) << c.name;
        EXPECT_EQ(CellIcon(*v, kColGuest, c.earlierChats), c.returning ? 6 : kNoImage) << c.name;
    }
}

TEST(VisitorColumns, HintsOverGuestIpAreaAndPage) {
    const auto v = MakeVisitor(vsBrowsing);
    // Each hint holds the value of a neighbouring field: the guest cell hints the guest id, the IP
    // cell the area, the area cell the page URL and the page-title cell the keyword. Every other
    // column has no hint.
    for (int c = 0; c < kVisitorColumnCount; ++c) {
        const std::string expected = c == kColGuest       ? v->guestId
                                     : c == kColIp        ? v->area
                                     : c == kColArea      ? v->pageUrl
                                     : c == kColPageTitle ? v->keyValue
                                                          : "";
        EXPECT_EQ(CellHint(*v, c), expected) << c;
    }
    // The guest column is narrow: its hint names the guest in full.
    const struct {
        const char* name;
        const char* guestId;
        const char* guestName;
        const char* hint;
    } guests[] = {
        {"id only", "G7C3A91F0", "", "G7C3A91F0"},
        {"name and id", "G7C3A91F0", "张三丰的公司采购部", "张三丰的公司采购部 (G7C3A91F0)"},
        {"name only", "", "张三", "张三"},
        {"neither", "", "", ""},
    };
    // With both a name and an id, the hint reads the name followed by the id in parentheses.
    // Either one alone is shown bare, and neither gives an empty hint.
    for (const auto& g : guests) {
        auto guest = MakeVisitor(vsBrowsing);
        guest->guestId = g.guestId;
        guest->guestName = g.guestName;
        EXPECT_EQ(CellHint(*guest, kColGuest), g.hint) << g.name;
    }
}

TEST(VisitorColumns, CompareByShownValue) {
    auto a = MakeVisitor(vsBrowsing, "a");
    auto b = MakeVisitor(vsBrowsing, "b");
    a->ip = "10.0.0.9";
    b->ip = "10.0.0.10";
    // So the last part 9 sorts before 10, although the character 1 sorts before 9.
    EXPECT_LT(CompareCells(*a, *b, kColIp, Now()), 0);  // digit runs as numbers
    a->pageTitle = "abc";
    b->pageTitle = "ABD";
    // Titles compare without regard to case: abc sorts before ABD and equals ABC.
    EXPECT_LT(CompareCells(*a, *b, kColPageTitle, Now()), 0);
    b->pageTitle = "ABC";
    EXPECT_EQ(CompareCells(*a, *b, kColPageTitle, Now()), 0);
    // GBK characters whose trail bytes look like 'A' and 'a' are different characters.
    a->area = "\x81\x41";
    b->area = "\x81\x61";
    EXPECT_NE(CompareCells(*a, *b, kColArea, Now()), 0);
    // In the state column a left visitor sorts before a browsing one, and two visitors in the same
    // state compare equal.
    EXPECT_LT(CompareCells(*MakeVisitor(vsLeft), *MakeVisitor(vsBrowsing), kColState, Now()), 0);
    EXPECT_EQ(CompareCells(*MakeVisitor(vsChatMine), *MakeVisitor(vsChatMine), kColState, Now()), 0);
    // Start time: the chat an hour ago before the one ten minutes ago; no chat first.
    EXPECT_LT(CompareCells(*MakeVisitor(vsChatMine), *MakeVisitor(vsChatEnded), kColChatStart, Now()), 0);
    EXPECT_LT(CompareCells(*MakeVisitor(vsBrowsing), *MakeVisitor(vsChatMine), kColChatStart, Now()), 0);
}

// The image list: fifteen pictures of this project, all drawn and all different.
TEST(VisitorImages, FifteenDistinctImages) {
    // Each image is drawn at 16 by 16 and converted to ARGB32, so its raw bytes can be compared.
    // More than 20 pixels with any alpha count as drawn, and the set of byte arrays catches
    // duplicates.
    std::set<QByteArray> seen;
    for (int i = 0; i < kVisitorImageCount; ++i) {
        const QImage image = VisitorImage(i).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << i;
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) opaque += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(opaque, 20) << i;
        seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), 15u);
    // Index 15, one past the count, gives a null icon.
    EXPECT_TRUE(VisitorImage(15).isNull());
}

}  // namespace
}  // namespace morvale::ui
