/*
 * Test helpers for the session benchmarks. Frame builds a framed reply from field strings.
 * SignedInClient wires a Client to a link that drops every request, then feeds it a login reply
 * through ParsePackets, so later Feed calls act on a signed-in session.
 */
#include "bench_session.h"

#include "core/log.h"

namespace morvale::bench {

// Lays the frame out as 0x02, kind, 0x05, seq, 0x05, payload byte count, 0x05, payload, 0x03; for
// example, fields {"a","bc"} give payload "a\x06bc" with count 4, and an empty list gives count 0.
std::string Frame(PacketKind kind, std::initializer_list<std::string> fields, int seq) {
    std::string payload;
    bool first = true;
    for (const auto& f : fields) {
        // The separator goes only between fields, never before the first field or after the last.
        if (!first) payload += '\x06';
        payload += f;
        first = false;
    }
    std::string frame(1, '\x02');
    frame += std::to_string(static_cast<std::int32_t>(kind));
    frame += '\x05';
    frame += std::to_string(seq);
    frame += '\x05';
    frame += std::to_string(payload.size());
    frame += '\x05';
    frame += payload;
    frame += '\x03';
    return frame;
}

SignedInClient::SignedInClient() {
    // The handlers' lines are formatted as usual but not written to a file.
    SetLogFilePath("");
    client = std::make_unique<Client>(std::make_unique<NullNet>(), executor,
                                      ClientOptions{"morvale", "http://127.0.0.1:1/morvale"});
    // The user is set before the login reply is fed, so that the reply has a user to apply to.
    client->SetUser(std::make_unique<User>("demo", "op01", "123456"));
    Feed(Frame(DOWN_LOGIN,
               {"1", "sess1", "asp1", "demo", "op1", "op01", "王小明", "0", "/faq/op01.xml", "0", "0"}));
}

}  // namespace morvale::bench
