// The HTML sanitiser at display time: one ordinary visitor message, a 500-message transcript body, and
// hostile input of the same order as a long message: one tag of 550 KB of distinct attributes. The
// views run it on the UI thread each time a page is shown, so its time must stay linear in the input.

#include <benchmark/benchmark.h>

#include <string>

#include "ui/browser/html_sanitizer.h"

namespace {

using morvale::ui::SanitizeHtml;
using morvale::ui::SanitizeOptions;

const SanitizeOptions kOptions{"http://127.0.0.1:8848"};

std::string Message(int i) {
    return "<div class='outMsg'><div class='titleTag'><span class='nameTag'>visitor[10.0.0." +
           std::to_string(i % 250) +
           "]</span>: <span class='createTime'>(2024-05-06 10:11:12)</span></div><div class='msg'><P><FONT "
           "color=\"#ff0000\" size=\"3\">hello, is the <STRONG>blue</STRONG> one in stock?</FONT> see "
           "http://shop.example/p?id=" +
           std::to_string(i) + "</P></div></div>\r\n";
}

std::string OneTagOfDistinctAttributes(size_t bytes) {
    std::string html = "<b";
    for (int i = 0; html.size() < bytes; ++i) html += " a" + std::to_string(i) + "=1";
    return html + ">x</b>";
}

void Run(benchmark::State& state, const std::string& html) {
    for (auto _ : state) benchmark::DoNotOptimize(SanitizeHtml(html, kOptions));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
    state.counters["input_bytes"] = static_cast<double>(html.size());
}

void BM_SanitizeMessage(benchmark::State& state) { Run(state, Message(1)); }

void BM_SanitizeTranscript500(benchmark::State& state) {
    std::string body;
    for (int i = 0; i < 500; ++i) body += Message(i);
    Run(state, body);
}

void BM_SanitizeOneTag550KB(benchmark::State& state) { Run(state, OneTagOfDistinctAttributes(550 * 1024)); }

}  // namespace

BENCHMARK(BM_SanitizeMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SanitizeTranscript500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeOneTag550KB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
