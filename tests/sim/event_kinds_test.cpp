// The stand-in service and the client keep their own lists of event kinds (the service shares no
// client code); this holds the two against each other, number by number and name by name.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "protocol/in_packet.h"
#include "service/wire.h"

namespace morvale {
namespace {

// The largest number either side could plausibly use for a kind.
constexpr int kHighestNumber = 2000;

// "kVisitorChatContent" and "DOWN_VISITOR_CHAT_CONTENT" alike become "visitorchatcontent".
std::string Plain(std::string_view name) {
    if (name.rfind("DOWN_", 0) == 0) {
        name.remove_prefix(5);
    } else if (name.size() > 1 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1]))) {
        name.remove_prefix(1);
    }
    std::string out;
    for (char c : name) {
        if (c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

TEST(EventKinds, TheServiceSendsExactlyTheKindsTheClientReadsFromIt) {
    std::map<int, std::string> service, client;
    for (int n = 0; n <= kHighestNumber; ++n) {
        if (const std::string_view name = service::WireTypeName(static_cast<service::WireType>(n)); !name.empty())
            service[n] = Plain(name);
        const PacketKindRow row = KindRow(static_cast<PacketKind>(n));
        if (!row.name.empty() && row.source == PacketSource::Service) client[n] = Plain(row.name);
    }
    EXPECT_FALSE(service.empty());
    EXPECT_EQ(service, client);
}

}  // namespace
}  // namespace morvale
