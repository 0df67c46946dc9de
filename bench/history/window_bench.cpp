// history_window_bench [MESSAGES [CONVERSATIONS]]: the search window over a generated history, from a
// character arriving in its search field to the results painted, for 3-character queries whose most recent 50
// conversations are shown. Prints "key value" lines (window_p50_ms, window_p95_ms, window_results).

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTextBrowser>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "core/gbk.h"
#include "history/history_store.h"
#include "history/history_text.h"
#include "history/history_writer.h"
#include "session/transcript.h"
#include "ui/history/history_window.h"

using namespace morvale;

int main(int argc, char** argv) {
    // Makes Qt default to the offscreen platform, so the window can be built without a display,
    // while keeping any platform the caller has set.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const long messages = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long conversations = argc > 2 ? std::atol(argv[2]) : 20000;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("history-window-bench-" + std::to_string(getpid()))).string();
    const std::string path = dir + "/h.sqlite";
    // A fixed seed gives the same history on every run.
    std::mt19937 rng(7);
    // A small vocabulary, so that the fixed queries below match many conversations.
    const char* const words[] = {"你好", "请问", "价格", "快递", "物流", "订单号", "退货", "发票", "优惠", "发货",
                                 "hello", "order", "price", "refund", "tracking", "invoice", "coupon", "login"};
    std::vector<std::string> gbk;
    for (const char* w : words) gbk.push_back(Utf8ToGbk(w, GbkFallback::Question));
    {
        HistoryStore store(path);
        const long perChat = std::max(1L, messages / conversations);
        store.Begin();
        Visitor visitor;
        visitor.ip = "10.0.0.1";
        for (long c = 0; c < conversations; ++c) {
            ConversationRecord r;
            r.key = "r" + std::to_string(c);
            // Each conversation starts 1/50 day after the previous one, so the highest indexes are
            // the most recent.
            r.startTime = 46000 + static_cast<double>(c) / 50;
            store.UpsertConversation(r);
            for (long m = 0; m < perChat; ++m) {
                std::string text;
                // Five words per line, with a space after the 2nd and 4th (odd i). Words A B C D E
                // become "AB CD E".
                for (int i = 0; i < 5; ++i) text += gbk[rng() % gbk.size()] + (i % 2 ? " " : "");
                const DateTime at = r.startTime + static_cast<double>(m) / 86400;
                store.AddLine(r.key, LineFromTranscript(VisitorMessageFragment(visitor, XmlEscapeText(text), at), at));
            }
            // Commits and reopens the transaction every 1000 conversations.
            if (c % 1000 == 999) {
                store.Commit();
                store.Begin();
            }
        }
        store.Commit();
    }
    {
        HistoryStore reader(path);
        // The reader and the writer open the same file that was just generated.
        HistoryWriter writer(path);
        ui::HistoryWindow window(reader, writer);
        window.show();
        // Lets the window finish showing before anything is timed.
        QApplication::processEvents();
        // Queries whose results fill the window: three characters of the common words.
        const QString queries[] = {QStringLiteral(u"订单号"), QStringLiteral("ord"), QStringLiteral("ref"),
                                   QStringLiteral(u"你好请"), QStringLiteral("ice"), QStringLiteral(u"快递物"),
                                   QStringLiteral("inv"), QStringLiteral(u"价格优")};
        std::vector<double> ms;
        int results = 0;
        for (int round = 0; round < 5; ++round) {
            for (const QString& q : queries) {
                // The first two characters are set and their events processed before the timer
                // starts, so only the change to the full query is measured.
                window.searchEdit()->setText(q.left(2));
                QApplication::processEvents();
                QElapsedTimer t;
                t.start();
                // The third character arrives (typed, or committed by the input method).
                window.searchEdit()->setText(q);
                // repaint() paints at once, so the figure includes the results being drawn and not
                // merely scheduled.
                window.resultsView()->viewport()->repaint();
                ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
                // Keeps the largest count of newlines in the results text over all queries.
                results = std::max<int>(results, window.resultsView()->toPlainText().count(QStringLiteral("\n")));
            }
        }
        std::sort(ms.begin(), ms.end());
        // 40 samples (5 rounds × 8 queries): the median is element 20 of the sorted list and p95
        // is element 38.
        std::printf("window_p50_ms %.2f\nwindow_p95_ms %.2f\nwindow_result_lines %d\n", ms[ms.size() / 2],
                    ms[ms.size() * 95 / 100], results);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
