#pragma once

// Visitors in every state at a fixed "now", for the visitor list's tests.

#include <memory>
#include <string>

#include "core/text_utils.h"
#include "session/model.h"

namespace morvale::ui::test {

inline DateTime Now() { return EncodeDateTime({2024, 5, 1, 10, 0, 0, 0}); }
inline DateTime SecondsAgo(double s) { return Now() - s / 86400.0; }

// A visitor who arrived 245 s ago from a search, in the given state, with the chat that state implies:
// mine/other chats started an hour ago (operator "小李"/"li", own id "op1" or "op2"), a request 65 s
// ago, an ended chat of five minutes, a transfer offered to transferTo ("小王"/"wang"), a departure 100 s
// after arrival.
inline std::unique_ptr<Visitor> MakeVisitor(std::uint8_t state, std::string vid = "v1",
                                            std::string transferTo = "op1") {
    auto v = std::make_unique<Visitor>();
    v->vid = std::move(vid);
    v->ip = "10.0.0.9";
    v->area = "北京";
    v->guestId = "g1";
    v->pageUrl = "http://a.cn/p?u=http://b.cn";
    v->pageTitle = "首页";
    v->referUrl = "http://www.so.cn/s";
    v->keyName = "百度";
    v->keyValue = "客服";
    v->arriveTime = SecondsAgo(245);
    v->state = state;
    switch (state) {
        case vsChatMine:
        case vsChatOther:
            NewChat(*v, "r1", state == vsChatMine ? "op1" : "op2", "li", "小李", SecondsAgo(3600));
            break;
        case vsCalling:
            NewCall(*v, "c1", "r1", "价格?", SecondsAgo(65));
            break;
        case vsChatEnded:
            NewChat(*v, "r1", "op1", "li", "小李", SecondsAgo(600)).endTime = SecondsAgo(300);
            break;
        case vsTransfer:
            NewChat(*v, "r1", "op2", "li", "小李", SecondsAgo(900));
            MarkTransfer(*v, "c2", "r1", transferTo, "wang", "小王", SecondsAgo(30));
            break;
        case vsLeft:
            v->leftTime = v->arriveTime + 100.0 / 86400.0;
            break;
        default:
            break;
    }
    return v;
}

}  // namespace morvale::ui::test
