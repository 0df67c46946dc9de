/*
 * Checks the callback code table and the CallbackInfo data it governs. Every named code must carry
 * a unique "Cbc" name. A CallbackInfo fits only if its data pointer matches the kind its code's
 * row expects. The typed readers hand back data only when both the kind and the type match.
 */
#include "session/callback.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/in_packet.h"
#include "session/model.h"

namespace morvale {
namespace {

TEST(CallbackTable, EveryCodeHasItsOwnName) {
    std::set<std::string_view> names;
    // Codes 0 to 100 are scanned, and codes without a row come back with an empty name and are
    // skipped.
    for (int n = 0; n <= 100; ++n) {
        const CallbackRow row = CodeRow(static_cast<CallbackCode>(n));
        if (row.name.empty()) continue;
        EXPECT_EQ(row.name.rfind("Cbc", 0), 0u) << n;
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " named twice";
    }
    EXPECT_EQ(CallbackName(CbcVisitorMsg), "CbcVisitorMsg");
    // Code 22 is one of the gaps, so asking for its name yields an empty string.
    EXPECT_EQ(CallbackName(static_cast<CallbackCode>(22)), "");
}

// A callback carries nothing or what its row says; each reader sees only the data it asks for.
TEST(CallbackTable, TheDataFitsTheCode) {
    Visitor visitor;
    std::vector<Visitor*> left{&visitor};
    std::string text = "修改备注姓名失败";
    InLoginPacket login;
    struct Case {
        const char* name;
        CallbackInfo info;
        bool fits;
    };
    // Each case pairs a code with data of the right or wrong kind. The CbcLogin case named for a
    // timeout carries no pointer, only 1 in the last field, and still fits.
    const Case cases[] = {
        {"a visitor's message", {CbcVisitorMsg, &visitor, 0}, true},
        {"a text where a visitor belongs", {CbcVisitorMsg, &text, 0}, false},
        {"visitors who left", {CbcVisitorLeft, &left, 0}, true},
        {"a visitor where the left list belongs", {CbcVisitorLeft, &visitor, 0}, false},
        {"a sign-in reply", {CbcLogin, &login, 0}, true},
        {"a sign-in that timed out", {CbcLogin, {}, 1}, true},
        {"a sign-in reply for the server question", {CbcLoginServer, &login, 0}, false},
        {"a message to show", {CbcShowMessage, &text, 0}, true},
        {"the list arrived", {CbcVisitorAll, {}, 0}, true},
        {"the list with a visitor", {CbcVisitorAll, &visitor, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.info.Fits(), c.fits) << c.name;

    const CallbackInfo reply{CbcLogin, &login, 0};
    EXPECT_EQ(reply.reply<InLoginPacket>(), &login);
    EXPECT_EQ(reply.packet(), &login);
    // The pointer is an InLoginPacket, so asking for a different packet type returns null rather
    // than a cast.
    EXPECT_EQ(reply.reply<InLoginServerPacket>(), nullptr);
    EXPECT_EQ(reply.visitor(), nullptr);
    const CallbackInfo message{CbcVisitorMsg, &visitor, 0};
    EXPECT_EQ(message.visitor(), &visitor);
    EXPECT_EQ(message.packet(), nullptr);
    // A visitor message's data is the visitor, so the packet and text readers both return null.
    EXPECT_EQ(message.text(), nullptr);
}

}  // namespace
}  // namespace morvale
