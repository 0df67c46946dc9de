// Applying a full visitor list of 10,000 visitors (a third of them chatting) to the session, against
// a bare libxml2 parse of the same document: the list handler should cost at most 1.5 times the parse.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <random>

#include "bench_session.h"
#include "protocol/in_packet.h"
#include "session/client.h"

namespace morvale {
namespace {

// Sizes the generated document; BM_ApplyVisitorAll also checks the applied list against it.
constexpr int kVisitors = 10000;

class CountingListener : public ClientListener {
  public:
    void OnClientCallback(const CallbackInfo& info) override { calls += static_cast<int>(info.code); }
    long calls = 0;
};

// Gives one attribute with a leading space, ready to be appended inside a tag; the value is not
// escaped, so callers pass text already valid in XML.
std::string Attr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

// The document the service sends: GBK, declared as gb2312, attributes in position order.
const std::string& VisitorListDocument() {
    // Built once, on the first call, by an immediately invoked lambda; later calls and every
    // benchmark share the same string.
    static const std::string doc = [] {
        const char* areas[] = {"广东省深圳市", "北京市",       "上海市",
                               "浙江省杭州市", "四川省成都市", "湖北省武汉市"};
        const char* titles[] = {"夏季新款连衣裙 - 优品商城", "联系我们 - 优品商城", "首页 - 优品商城",
                                "订单查询"};
        const char* engines[] = {"百度", "谷歌", "搜狗", ""};
        const char* words[] = {"连衣裙 新款", "在线客服系统", "优品 折扣", ""};
        const char* names[] = {"", "", "张先生", "李女士"};
        // A fixed seed makes the document, and so each benchmark's input, the same on every run.
        std::mt19937 rng(42);
        std::string out = "<?xml version=\"1.0\" encoding=\"gb2312\"?><visitors>";
        for (int i = 0; i < kVisitors; ++i) {
            // Draws an index in [0, n) by modulo, e.g. pick(6) chooses one of the six areas.
            const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
            const std::string vid = std::to_string(1702345678000000LL + i);
            out += "<v";
            out += Attr("vid", vid);
            out += Attr("t", std::to_string(1702345000 + pick(3600)));
            out += Attr("s", "0");
            // The first octet falls in 1..223 and the other three in 0..255.
            out += Attr("ip", std::to_string(1 + pick(223)) + "." + std::to_string(pick(256)) + "." +
                                  std::to_string(pick(256)) + "." + std::to_string(pick(256)));
            out += Attr("a", areas[pick(6)]);
            out += Attr("u", "http://www.youpin-shop.example/products/item-" + std::to_string(pick(99999)) +
                                 ".html?from=search&amp;id=" + std::to_string(pick(9999)));
            out += Attr("ti", titles[pick(4)]);
            out += Attr("r", "http://www.baidu.com/s?wd=%C1%AC%D2%C2%C8%B9&amp;rsv_bp=1&amp;tn=" +
                                 std::to_string(pick(999)));
            // One index selects both the engine and the word, so the empty engine (index 3) always
            // comes with the empty word.
            const int engine = pick(4);
            out += Attr("kn", engines[engine]);
            out += Attr("kv", words[engine]);
            const int name = pick(4);
            // Index 0 gives an empty g and empty gn; index 1 gives a g but an empty gn, because
            // names[1] is empty.
            out += Attr("g", name == 0 ? "" : "g" + std::to_string(100000 + i));
            out += Attr("gn", names[name]);
            // Visitors 0, 3, 6, … chat, which is 3334 of the 10,000; about half of these chats
            // have op1, the opId given to the benchmark's user.
            if (i % 3 == 0) {
                const bool mine = pick(2) == 0;
                out += Attr("rid", "r" + std::to_string(5000000 + i));
                out += Attr("op", mine ? "op1" : "op2");
                out += Attr("ol", mine ? "op01" : "op02");
                out += Attr("on", mine ? "客服小王" : "客服小李");
                out += Attr("ct", std::to_string(1702346000 + pick(3600)));
            } else {
                // Visitors who are not chatting still carry the rid attribute, with an empty
                // value.
                out += Attr("rid", "");
            }
            out += "/>";
        }
        out += "</visitors>";
        return out;
    }();
    return doc;
}

// Uses the same frame layout as bench::Frame, with the kind written as a literal and sequence 1;
// the length counts the payload's bytes.
std::string Frame(const std::string& payload) {
    return "\x02"
           "119\x05"
           "1\x05" +
           std::to_string(payload.size()) + "\x05" + payload + "\x03";
}

// This baseline builds and frees a full libxml2 tree; XML_PARSE_NONET stops the parser from
// fetching anything over the network.
void BM_BareLibxml2Parse(benchmark::State& state) {
    const std::string& doc = VisitorListDocument();
    for (auto _ : state) {
        xmlDocPtr parsed =
            xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(parsed);
        xmlFreeDoc(parsed);
    }
    // Reporting bytes lets the benchmarks be compared as throughput over the same document.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

// The barest parse libxml2 offers: the document's events with nobody listening, no tree built.
void BM_BareLibxml2SaxParse(benchmark::State& state) {
    const std::string& doc = VisitorListDocument();
    // A zero-initialised handler registers no callbacks, so the parser does nothing but tokenise.
    xmlSAXHandler none{};
    for (auto _ : state) {
        // A non-zero result marks the run as failed instead of timing a parse that did not finish.
        if (xmlSAXUserParseMemory(&none, nullptr, doc.data(), static_cast<int>(doc.size())) != 0) {
            state.SkipWithError("document not parsed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_BareLibxml2SaxParse)->Unit(benchmark::kMillisecond);

// The handler's whole work: read the document, build the records (sessions for the chats), keep the
// known visitors' conversations, replace the list, notify, free the previous records.
void BM_ApplyVisitorAll(benchmark::State& state) {
    // The reply is framed once, outside the timed loop.
    const std::string reply = Frame(VisitorListDocument());
    InlineExecutor executor;
    Client client(std::make_unique<bench::NullNet>(), executor, ClientOptions{"morvale", "http://127.0.0.1/x"});
    auto user = std::make_unique<User>("demo", "op01", "x");
    // Setting opId by hand gives the user the same id as the "op1" chats in the document.
    user->opId = "op1";
    client.SetUser(std::move(user));
    CountingListener listener;
    client.RegisterWindow(&listener);
    client.ApplyPackets(ParsePackets(reply));  // the steady state: a list replacing a list
    for (auto _ : state) {
        // Parsing the batch runs with the timer paused, so only ApplyPackets is measured.
        state.PauseTiming();
        InPacketList batch = ParsePackets(reply);
        state.ResumeTiming();
        client.ApplyPackets(std::move(batch));
    }
    // This check runs after the loop, so its cost does not count in the timing.
    if (client.visitors().size() != static_cast<std::size_t>(kVisitors))
        state.SkipWithError("visitor list not applied");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ApplyVisitorAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvale

BENCHMARK_MAIN();
