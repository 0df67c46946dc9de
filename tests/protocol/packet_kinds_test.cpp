#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/in_packet.h"

namespace morvale {
namespace {

// A payload every kind decodes: sixteen fields of "1" (a number, a time, a flag, a text).
std::string Ones() {
    std::string payload = "1";
    for (std::size_t i = 1; i < PayloadReader::kMaxFields; ++i) {
        payload += '\x06';
        payload += '1';
    }
    return payload;
}

// The table and the parser agree: a kind the service sends is read from its frame type as that kind;
// the kinds the workers make and the unknown kind are never taken from the wire.
TEST(PacketKinds, TheTableSaysWhichKindsTheParserReads) {
    const std::string payload = Ones();
    std::set<std::string_view> names;
    for (std::int32_t n = 0; n <= 2000; ++n) {
        const PacketKindRow row = KindRow(static_cast<PacketKind>(n));
        DecodeResult decoded = DecodePacket(n, 1, static_cast<std::int32_t>(payload.size()), payload);
        ASSERT_NE(decoded.packet, nullptr) << n << ": " << decoded.error;
        SCOPED_TRACE(std::to_string(n) + " " + std::string(row.name));
        if (row.name.empty()) {
            EXPECT_EQ(decoded.packet->kind, DOWN_UNKNOWN_PACKET);
            continue;
        }
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        EXPECT_TRUE(row.name.rfind("DOWN_", 0) == 0 || row.name.rfind("OP_", 0) == 0);
        const bool read = row.source == PacketSource::Service;
        EXPECT_EQ(decoded.packet->kind, read ? static_cast<PacketKind>(n) : DOWN_UNKNOWN_PACKET);
    }
    EXPECT_EQ(KindRow(DOWN_FILE_DOWNLOAED).source, PacketSource::Worker);
    EXPECT_EQ(KindRow(DOWN_UNKNOWN_PACKET).source, PacketSource::Parser);
}

}  // namespace
}  // namespace morvale
