// The visitor list at 10,000 rows: the one-second duration refresh (announce the columns, repaint the
// visible rows), a full re-sort, the show-left switch, and a whole new list shown (the window's part
// of a full visitor list: the rows rebuilt, the left visitors' rows shown or hidden, the visible rows
// painted). Runs on the offscreen platform.

#include <QApplication>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

#include "core/text_utils.h"
#include "ui/workbench/visitor_list_view.h"

namespace {

using namespace morvale;

const int kRows = std::getenv("MORVALE_BENCH_ROWS") ? std::atoi(std::getenv("MORVALE_BENCH_ROWS")) : 10000;

struct List {
    List() {
        const DateTime now = NowDateTime();
        for (int i = 0; i < kRows; ++i) {
            auto v = std::make_unique<Visitor>();
            // Formatted into a buffer: GCC 12 at -O3 warns falsely on "literal" + std::to_string(...).
            char text[64];
            std::snprintf(text, sizeof text, "v%d", i);
            v->vid = text;
            std::snprintf(text, sizeof text, "10.0.%d.%d", i / 256, i % 256);
            v->ip = text;
            v->area = "北京";
            v->pageTitle = "首页";
            std::snprintf(text, sizeof text, "http://www.example.cn/p/%d", i);
            v->pageUrl = text;
            v->arriveTime = now - (i % 3600) / 86400.0;
            v->state = i % 7 == 0 ? vsLeft : (i % 3 == 0 ? vsChatOther : vsBrowsing);
            if (v->state == vsChatOther) NewChat(*v, "r", "op2", "li", "小李", now - (i % 600) / 86400.0);
            visitors.push_back(std::move(v));
        }
        view.resize(1200, 400);
        view.show();
        QApplication::processEvents();
        view.Model().Rebuild(visitors);
    }
    VisitorList visitors;
    ui::VisitorListView view;
};

List& Shared() {
    static List* list = new List;  // lives to the end of the process, like the main window
    return *list;
}

void BM_DurationTick(benchmark::State& state) {
    List& list = Shared();
    for (auto _ : state) {
        list.view.Model().RepaintColumns({9, 10, 11});
        list.view.viewport()->repaint();
    }
}
BENCHMARK(BM_DurationTick)->Unit(benchmark::kMillisecond);

// The announcement alone: it must not depend on the number of rows.
void BM_DurationTickAnnounce(benchmark::State& state) {
    List& list = Shared();
    for (auto _ : state) {
        list.view.Model().RepaintColumns({9, 10, 11});
        QApplication::processEvents();
    }
}
BENCHMARK(BM_DurationTickAnnounce)->Unit(benchmark::kMicrosecond);

void BM_Resort(benchmark::State& state) {
    List& list = Shared();
    int column = 0;
    for (auto _ : state) {
        list.view.Model().Sort(column, Qt::AscendingOrder);
        column = column == 0 ? 9 : 0;
    }
}
BENCHMARK(BM_Resort)->Unit(benchmark::kMillisecond);

void BM_ShowLeftSwitch(benchmark::State& state) {
    List& list = Shared();
    bool show = false;
    for (auto _ : state) {
        list.view.SetShowLeft(show);
        list.view.viewport()->repaint();
        show = !show;
    }
}
BENCHMARK(BM_ShowLeftSwitch)->Unit(benchmark::kMillisecond);

// The records stay the same; the model and the view rebuild everything from them and sort it, as the
// window does for a new list.
void BM_VisitorAllShown(benchmark::State& state) {
    List& list = Shared();
    for (auto _ : state) {
        list.view.Model().Rebuild(list.visitors);
        list.view.Model().Resort();
        list.view.SetShowLeft(true);
        list.view.viewport()->repaint();
    }
}
BENCHMARK(BM_VisitorAllShown)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
