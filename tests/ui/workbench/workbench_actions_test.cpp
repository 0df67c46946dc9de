// `morvale --action` through the real local socket: the request reaches the listening workbench with
// its activation token, the socket is private to the user, one workbench answers while a later one
// leaves its socket alone, a socket left by an ended program is taken over, and a garbled request
// does nothing. The asking side blocks, so it runs on a thread of its own here.

#include "ui/workbench/workbench_actions.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_wait.h"

namespace morvale::ui {
namespace {

class WorkbenchActionsTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        before_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", before_); }

    // Runs the blocking asking side while this thread's event loop serves the socket.
    template <typename F>
    static auto Asked(F ask) {
        auto future = std::async(std::launch::async, ask);
        test::WaitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return future.get();
    }
    // Writes `line` as it is and returns the server's answer.
    static QByteArray RawRequest(const QByteArray& line) {
        return Asked([line] {
            QLocalSocket socket;
            socket.connectToServer(ActionSocketPath());
            if (!socket.waitForConnected(3000)) return QByteArray("<no connection>");
            socket.write(line);
            socket.waitForBytesWritten(3000);
            while (!socket.canReadLine())
                if (!socket.waitForReadyRead(3000)) return QByteArray("<no answer>");
            return socket.readLine();
        });
    }

    QTemporaryDir runtime_;
    QByteArray before_;
};

struct Received {
    WorkbenchAction action;
    QByteArray token;
};

TEST(WorkbenchActionNames, ParseTheFourActionsOnly) {
    const std::vector<std::pair<const char*, WorkbenchAction>> known = {{"show", WorkbenchAction::Show},
                                                                       {"next-message", WorkbenchAction::NextMessage},
                                                                       {"replies", WorkbenchAction::Replies},
                                                                       {"accept", WorkbenchAction::Accept}};
    for (const auto& [name, action] : known) {
        EXPECT_EQ(ParseWorkbenchAction(name), action) << name;
        EXPECT_STREQ(WorkbenchActionName(action), name);
    }
    for (const char* bad : {"", "Show", "show ", "next_message", "quit"}) EXPECT_FALSE(ParseWorkbenchAction(bad)) << bad;
}

TEST_F(WorkbenchActionsTest, ARequestReachesTheWorkbenchWithItsTokenThroughAPrivateSocket) {
    ActionServer server;
    std::vector<Received> got;
    QObject::connect(&server, &ActionServer::Requested,
                     [&](WorkbenchAction a, const QByteArray& token) { got.push_back({a, token}); });
    ASSERT_TRUE(server.Listen());

    EXPECT_EQ(Asked([] { return SendWorkbenchAction(WorkbenchAction::Accept, "sway-token-17"); }), ActionResult::Done);
    EXPECT_EQ(Asked([] { return SendWorkbenchAction(WorkbenchAction::Show, {}); }), ActionResult::Done);
    ASSERT_TRUE(test::WaitUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0].action, WorkbenchAction::Accept);
    EXPECT_EQ(got[0].token, "sway-token-17");
    EXPECT_EQ(got[1].action, WorkbenchAction::Show);
    EXPECT_TRUE(got[1].token.isEmpty());

    const QString path = ActionSocketPath();
    EXPECT_TRUE(path.startsWith(runtime_.path() + "/morvale/")) << path.toStdString();
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(runtime_.path() + "/morvale").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);

    // Garbled or unknown requests, or a token with a space or control character, do nothing.
    for (const QByteArray& line : {QByteArray("quit\n"), QByteArray("show two words\n"), QByteArray("show \x01\n"),
                                   QByteArray("\n")})
        EXPECT_EQ(RawRequest(line), "unknown\n") << line.toStdString();
    EXPECT_EQ(RawRequest("replies\n"), "ok\n");
    ASSERT_TRUE(test::WaitUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got[2].action, WorkbenchAction::Replies);
    QTest::qWait(50);
    EXPECT_EQ(got.size(), 3u);
}

TEST_F(WorkbenchActionsTest, TheFirstWorkbenchAnswersAndALeftOverSocketIsTakenOver) {
    // Nobody listening: the asking side says so at once.
    EXPECT_EQ(Asked([] { return SendWorkbenchAction(WorkbenchAction::Show, {}); }), ActionResult::NoWorkbench);

    // A socket file left by a program that ended (bound, never listened on, closed).
    const QByteArray path = QFile::encodeName(ActionSocketPath());
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    auto first = std::make_unique<ActionServer>();
    int firstGot = 0;
    QObject::connect(first.get(), &ActionServer::Requested, [&] { ++firstGot; });
    ASSERT_TRUE(first->Listen()) << "the left-over socket was not replaced";

    // A second workbench leaves the live socket alone; the first keeps answering.
    ActionServer second;
    int secondGot = 0;
    QObject::connect(&second, &ActionServer::Requested, [&] { ++secondGot; });
    EXPECT_FALSE(second.Listen());
    EXPECT_EQ(Asked([] { return SendWorkbenchAction(WorkbenchAction::NextMessage, {}); }), ActionResult::Done);
    ASSERT_TRUE(test::WaitUntil([&] { return firstGot == 1; }));
    EXPECT_EQ(secondGot, 0);

    // With the first gone, the second can take over.
    first.reset();
    EXPECT_TRUE(second.Listen());
    EXPECT_EQ(Asked([] { return SendWorkbenchAction(WorkbenchAction::Show, {}); }), ActionResult::Done);
    EXPECT_TRUE(test::WaitUntil([&] { return secondGot == 1; }));
}

}  // namespace
}  // namespace morvale::ui
