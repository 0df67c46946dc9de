// How soon a visitor's message is on the screen: the real workbench (start-up form, automatic sign-in,
// TCustomerForm with its chat pane) in this process, signed in to the stand-in service in a child
// process, chatting with one visitor whose transcript already holds a number of messages. Each
// measured message is asked for from a thread of its own, one at a time; two spans are taken:
//
//   callback -> paint   from the session's callback for the message (a listener registered before the
//                       workbench's, so it runs first) to the end of the next paint of the
//                       transcript's viewport
//   queued -> paint     from just before the service is asked to queue the message to the same paint
//
//   paint_bench [MESSAGES [TRANSCRIPT]]   defaults 1000 and 2000; prints "key value" lines
//
// The offscreen platform unless QT_QPA_PLATFORM or DISPLAY says otherwise.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/load_form.h"
#include "app/login_form.h"
#include "core/app_config.h"
#include "live/live_support.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sees the end of every paint of one widget: an event filter would only see its start.
class PaintWatchApplication : public QApplication {
  public:
    using QApplication::QApplication;
    QWidget* watched = nullptr;
    std::function<void()> onPainted;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool paint = receiver == watched && event->type() == QEvent::Paint;
        const bool result = QApplication::notify(receiver, event);
        if (paint && onPainted) onPainted();
        return result;
    }
};

// The callbacks for the visitor, before the workbench handles them.
class FirstListener : public ClientListener {
  public:
    std::function<void(const CallbackInfo&)> onCallback;
    void OnClientCallback(const CallbackInfo& info) override {
        if (onCallback) onCallback(info);
    }
};

void RunUntil(const std::function<bool()>& done, int timeoutMs, const char* what) {
    if (!QTest::qWaitFor(done, timeoutMs)) Die(std::string("no ") + what + " in time");
}

int Run(int port, int messages, int transcript, int argc, char** argv) {
    // Settings in a private folder: the demo operator signs in automatically.
    const std::string home = std::filesystem::temp_directory_path().string() + "/paint_bench." +
                             std::to_string(getpid());
    std::filesystem::create_directories(home);
    setenv("MORVALE_HOME", home.c_str(), 1);
    std::ofstream(ConfigPath())
        << "[general]\r\nFirstRun=0\r\nRememberPass=1\r\nAutoLogin=1\r\nAutoLoginSite=demo\r\n"
           "AutoLoginUser=admin\r\nAutoLoginPass=123456\r\n";
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // No session bus: the desktop's secret store stays untouched (the password stays in the file).
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").c_str(), 1);
    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/morvale";
    setenv("MORVALE_BASE_URL", baseUrl.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    PaintWatchApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int rc = 0;
    {
        ui::TLoadForm load;
        FirstListener first;
        load.client().RegisterWindow(&first);
        // The login window shows only when the automatic sign-in failed: close it to end.
        QTimer::singleShot(30000, &load, [&] {
            if (load.loginForm() && load.loginForm()->isVisible()) load.loginForm()->close();
        });
        if (!load.RunStartup()) Die("the start-up did not sign in");
        ui::TCustomerForm* workbench = load.mainForm();
        Client& client = load.client();

        Control control(port);
        const std::string vid = JsonText(control.Post("visitor/arrive", R"({"site":"demo","ip":"10.1.2.3"})"), "vid");
        if (vid.empty()) Die("no visitor id");
        control.Post("visitor/call", R"({"vid":")" + vid + R"(","question":"hello"})");
        Visitor* visitor = nullptr;
        RunUntil([&] { return (visitor = FindVisitor(client.visitors(), vid)) && visitor->state == vsCalling; },
                 30000, "chat request");
        workbench->visitorList()->FocusVisitor(visitor);
        workbench->AcceptFocused();
        // A visitor list arriving meanwhile replaces the records: look the visitor up each time.
        RunUntil(
            [&] {
                visitor = FindVisitor(client.visitors(), vid);
                return visitor && visitor->state == vsChatMine && workbench->currentVisitor() == visitor;
            },
            30000, "chat start");

        // The transcript is filled from a thread of its own as fast as the service takes the messages.
        int received = 0;
        first.onCallback = [&](const CallbackInfo& info) {
            if (info.code == CbcVisitorMsg && info.visitor() == visitor) ++received;
        };
        std::thread filler([&] {
            Control c(port);
            for (int i = 0; i < transcript; ++i)
                c.Post("visitor/send", R"({"vid":")" + vid + R"(","msg":"earlier message )" + std::to_string(i) + R"("})");
        });
        RunUntil([&] { return received >= transcript; }, 120000 + transcript * 50, "transcript");
        filler.join();
        QTest::qWait(500);  // the last pages of the transcript laid out and painted

        QWidget* viewport = workbench->chatPane()->chatView()->documentView()->viewport();
        app.watched = viewport;

        std::mutex mu;
        std::condition_variable painted;
        std::string expected;
        std::optional<Clock::time_point> calledBack, paintedAt;
        first.onCallback = [&](const CallbackInfo& info) {
            if (info.code != CbcVisitorMsg || info.visitor() != visitor) return;
            const auto now = Clock::now();
            std::lock_guard lock(mu);
            if (visitor->chat->lastMsg == expected && !calledBack) calledBack = now;
        };
        app.onPainted = [&] {
            const auto now = Clock::now();
            std::lock_guard lock(mu);
            if (calledBack && !paintedAt) {
                paintedAt = now;
                painted.notify_all();
            }
        };

        // The UI thread waits in its own event loop (no polling sleep) while the messages flow.
        QEventLoop loop;
        std::vector<double> callbackToPaint, queuedToPaint;
        std::atomic<bool> failed{false};
        std::thread sender([&] {
            Control c(port);
            for (int i = 0; i < messages && !failed; ++i) {
                const std::string msg = "m" + std::to_string(i);
                {
                    std::lock_guard lock(mu);
                    expected = msg;
                    calledBack.reset();
                    paintedAt.reset();
                }
                const auto queued = Clock::now();
                c.Post("visitor/send", R"({"vid":")" + vid + R"(","msg":")" + msg + R"("})");
                std::unique_lock lock(mu);
                if (!painted.wait_for(lock, 10s, [&] { return paintedAt.has_value(); })) {
                    std::fprintf(stderr, "paint_bench: message %s not painted\n", msg.c_str());
                    failed = true;
                    break;
                }
                callbackToPaint.push_back(std::chrono::duration<double, std::milli>(*paintedAt - *calledBack).count());
                queuedToPaint.push_back(std::chrono::duration<double, std::milli>(*paintedAt - queued).count());
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        sender.join();
        app.onPainted = nullptr;
        first.onCallback = nullptr;
        client.UnregisterWindow(&first);
        if (failed) {
            rc = 1;
        } else {
            std::printf("messages %zu\ntranscript %d\nplatform %s\n", callbackToPaint.size(), transcript,
                        qPrintable(QGuiApplication::platformName()));
            std::printf("callback_p50_ms %.3f\ncallback_p99_ms %.3f\ncallback_max_ms %.3f\n",
                        Percentile(callbackToPaint, 0.50), Percentile(callbackToPaint, 0.99),
                        Percentile(callbackToPaint, 1.0));
            std::printf("queued_p50_ms %.3f\nqueued_p99_ms %.3f\nqueued_max_ms %.3f\n", Percentile(queuedToPaint, 0.50),
                        Percentile(queuedToPaint, 0.99), Percentile(queuedToPaint, 1.0));
        }
    }
    std::filesystem::remove_all(home);
    return rc;
}

}  // namespace
}  // namespace morvale::bench

int main(int argc, char** argv) {
    using namespace morvale::bench;
    const int messages = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int transcript = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (argc > 3 || messages <= 0 || transcript < 0) {
        std::fprintf(stderr, "usage: paint_bench [MESSAGES [TRANSCRIPT]]\n");
        return 2;
    }
    // Forked before any thread exists.
    SimChild sim;
    sim.Start();
    const int rc = Run(sim.port, messages, transcript, argc, argv);
    sim.Stop();
    return rc;
}
