// history_bench [MESSAGES [CONVERSATIONS]]: prints "key value" lines.
//   push_p50_us / push_p99_us   the UI thread's cost of recording one line (a queue push)
//   writer_msgs_per_s           lines the writer commits per second
//   search_p50_ms / _p95_ms     a 3-character query over the generated history (Chinese and ASCII)
//   short_p95_ms                a 2-character query (the LIKE path)
//   db_bytes / plain_bytes / size_ratio
// The history is generated in a temporary folder: MESSAGES lines (default 1,000,000) in CONVERSATIONS
// conversations (default 20,000), a third of them ASCII.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "history/history_store.h"
#include "history/history_text.h"
#include "history/history_writer.h"
#include "session/transcript.h"

namespace {

using namespace morvale;
using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional milliseconds; callers multiply by 1000 for
// microseconds or divide by 1000 for seconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value, so sorting leaves the caller's vector in recording order. Every
// caller here passes a non-empty vector.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // The index is floor(p * size), clamped to the last element. For example, 200 samples at p =
    // 0.95 pick element 190 of the sorted copy, and p = 0.99 of 100,000 pushes picks element
    // 99,000.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Chinese words of a shop's chats (GBK) and ASCII ones.
const std::vector<std::string>& ChineseWords() {
    // Built once, on the first call, by converting each UTF-8 literal to GBK, so generated lines
    // are in the same encoding as the other text the store is given.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        for (const char* u8 :
             {"你好", "请问", "价格", "多少钱", "快递", "物流", "订单号", "退货", "换货", "发票", "优惠", "包邮",
              "什么时候", "发货", "到货", "尺码", "颜色", "库存", "客服", "谢谢", "好的", "稍等", "查询", "地址",
              "修改", "电话", "质量", "保修", "安装", "说明书", "会员", "积分", "活动", "满减", "红包", "支付",
              "微信", "支付宝", "银行卡", "退款", "已经", "还没", "收到", "破损", "少件", "补发", "上海", "北京"}) {
            w.push_back(Utf8ToGbk(u8, GbkFallback::Question));
        }
        return w;
    }();
    return words;
}
// The ASCII vocabulary, used for every third conversation and every third timed line.
const std::vector<std::string> kAsciiWords = {"hello", "order", "price", "refund", "shipping", "tracking",
                                              "invoice", "size", "color", "thanks", "please", "when",
                                              "address", "number", "discount", "coupon", "account", "login"};

// Builds a line of 3 to 8 random words. ASCII words are separated by spaces, while Chinese words
// are joined directly.
std::string Sentence(std::mt19937& rng, bool ascii) {
    const auto& words = ascii ? kAsciiWords : ChineseWords();
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> count(3, 8);
    std::string s;
    for (int i = count(rng); i > 0; --i) {
        if (!s.empty() && ascii) s += ' ';
        s += words[pick(rng)];
    }
    // When the draw from 0..3 gives 0 (about one line in four), a space and a number below 100000
    // are appended.
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) s += " " + std::to_string(rng() % 100000);
    return s;
}

// Three (or two) characters taken from a generated line, as an operator would type them.
std::string Query(std::mt19937& rng, std::size_t chars) {
    // Redraws until a usable query comes out. The condition rng() % 3 == 0 makes about a third of
    // the source sentences ASCII.
    for (;;) {
        // Converted to UTF-8 so that characters can be found by their lead bytes: any byte whose
        // top two bits are not 10 starts a character.
        const std::string utf8 = GbkToUtf8(Sentence(rng, rng() % 3 == 0));
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < utf8.size(); ++i)
            if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
        // Needs chars + 1 character starts, so that starts[first + chars] exists as the end
        // boundary. For example, a 3-character query needs 4 starts. This means the sentence's
        // last character never ends a query.
        if (starts.size() < chars + 1) continue;
        // first ranges over 0 .. starts.size() - chars - 1. With 10 starts and chars = 3, first is
        // 0..6 and the end index is at most 9.
        const std::size_t first = rng() % (starts.size() - chars);
        const std::string q = utf8.substr(starts[first], starts[first + chars] - starts[first]);
        // A query spanning a gap between ASCII words, or before an appended number, is dropped and
        // redrawn, so no query holds a space.
        if (q.find(' ') != std::string::npos) continue;
        return Utf8ToGbk(q, GbkFallback::Question);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long conversations = argc > 2 ? std::atol(argv[2]) : 20000;
    // Each run gets its own folder, named by process id. It is removed at the end unless
    // MORVALE_BENCH_KEEP is set.
    const std::string dir = (std::filesystem::temp_directory_path() / ("history-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    // The fixed seed gives the same generated text and the same queries on every run.
    std::mt19937 rng(42);

    // Recording: what the UI thread pays per line, and what the writer gets done.
    {
        HistoryWriter writer(dir + "/writer.sqlite");
        ConversationRecord chat;
        chat.key = "r";
        // The conversation "r" is created and flushed before any timing, so every timed line goes
        // to an existing conversation and the setup stays out of the figures.
        writer.Post([chat](HistoryStore& s) { s.UpsertConversation(chat); });
        writer.Flush();
        constexpr int kLines = 100000;
        std::vector<std::string> lines;
        // All 100,000 lines are formatted before the clock starts, so only the Post itself is
        // timed. Their times run from 46000 toward 46001 in steps of 1e-5.
        for (int i = 0; i < kLines; ++i)
            lines.push_back(VisitorMessageFragment(Visitor{}, Sentence(rng, i % 3 == 0), 46000 + i / 1e5));
        std::vector<double> push;
        push.reserve(kLines);
        const auto start = Clock::now();
        for (const std::string& line : lines) {
            const auto t = Clock::now();
            // As the recorder queues a line: taken apart on the writer's thread.
            writer.Post([line](HistoryStore& s) { s.AddLine("r", LineFromTranscript(line, 46000)); });
            // Ms() * 1000 gives microseconds per push.
            push.push_back(Ms(Clock::now() - t) * 1000);
        }
        writer.Flush();
        // The span covers the first Post through the Flush, so the rate counts lines the writer
        // has processed, not only lines queued.
        const double seconds = Ms(Clock::now() - start) / 1000;
        std::printf("push_p50_us %.3f\npush_p99_us %.3f\nwriter_msgs_per_s %.0f\n", Percentile(push, 0.5),
                    Percentile(push, 0.99), kLines / seconds);
    }

    // A year of history, generated straight into the store.
    const std::string path = dir + "/search.sqlite";
    // The UTF-8 size of each raw message text, summed; it is the denominator of size_ratio.
    std::uint64_t plainBytes = 0;
    {
        HistoryStore store(path);
        // Integer division with at least one line per conversation. The defaults give 1,000,000 /
        // 20,000 = 50, and any remainder is dropped.
        const long perChat = std::max(1L, messages / conversations);
        const auto start = Clock::now();
        // One open transaction is committed and reopened after conversations 999, 1999 and so on;
        // the final Commit closes the last batch.
        store.Begin();
        for (long c = 0; c < conversations; ++c) {
            ConversationRecord r;
            r.key = "r" + std::to_string(c);
            r.vid = "v" + std::to_string(c);
            // guestId cycles through 5000 values, so each guest appears in several conversations.
            r.guestId = "g" + std::to_string(c % 5000);
            // Spreads the start times over 365 days from day 46000. For example, conversation
            // 10000 of 20000 starts at 46182.5.
            r.startTime = 46000 + static_cast<double>(c) * 365.0 / static_cast<double>(conversations);
            r.opName = "op";
            r.mine = c % 2 == 0;
            store.UpsertConversation(r);
            const bool ascii = c % 3 == 0;
            Visitor visitor;
            visitor.ip = "10.0.0.1";
            for (long m = 0; m < perChat; ++m) {
                // Lines in the transcript's own markup, both ways, as recorded.
                const std::string text = Sentence(rng, ascii);
                // DateTime counts days, so each message lands one second after the previous one.
                const DateTime at = r.startTime + static_cast<double>(m) / 86400;
                // Visitor and operator lines alternate, with the visitor first.
                const bool own = m % 2 == 1;
                // The text is escaped before it is wrapped in the transcript's markup, and
                // LineFromTranscript takes it apart again.
                const std::string html = own ? OwnMessageFragment("op", XmlEscapeText(text), at)
                                             : VisitorMessageFragment(visitor, XmlEscapeText(text), at);
                store.AddLine(r.key, LineFromTranscript(html, at));
                plainBytes += GbkToUtf8(text).size();
            }
            if (c % 1000 == 999) {
                store.Commit();
                store.Begin();
            }
        }
        store.Commit();
        std::printf("generated_lines %lld\ngenerate_s %.1f\n", static_cast<long long>(store.LineCount()),
                    Ms(Clock::now() - start) / 1000);
    }
    {
        HistoryStore checkpoint(path);  // the WAL folded into the file before it is measured
        (void)checkpoint.LineCount();
    }
    std::uint64_t dbBytes = 0;
    // Sums the main file with its -wal and -shm companions; a companion that does not exist sets
    // ec and is skipped.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path + suffix, ec);
        if (!ec) dbBytes += size;
    }
    std::printf("db_bytes %llu\nplain_bytes %llu\nsize_ratio %.2f\n", static_cast<unsigned long long>(dbBytes),
                static_cast<unsigned long long>(plainBytes), static_cast<double>(dbBytes) / static_cast<double>(plainBytes));

    HistoryStore store(path);
    // Each query is drawn before its clock starts, so only Search is timed. The mean hit count
    // uses integer division by count.
    auto timeQueries = [&](std::size_t chars, int count) {
        std::vector<double> ms;
        std::size_t hits = 0;
        for (int i = 0; i < count; ++i) {
            SearchFilter f;
            f.words = Query(rng, chars);
            const auto t = Clock::now();
            hits += store.Search(f).size();
            ms.push_back(Ms(Clock::now() - t));
        }
        return std::make_pair(ms, hits / static_cast<std::size_t>(count));
    };
    const auto [three, threeHits] = timeQueries(3, 200);
    std::printf("search_p50_ms %.2f\nsearch_p95_ms %.2f\nsearch_mean_results %zu\n", Percentile(three, 0.5),
                Percentile(three, 0.95), threeHits);
    // 50 two-character queries; only their times are printed.
    const auto [two, twoHits] = timeQueries(2, 50);
    std::printf("short_p50_ms %.2f\nshort_p95_ms %.2f\n", Percentile(two, 0.5), Percentile(two, 0.95));
    if (std::getenv("MORVALE_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
    return 0;
}
