#include "ui/workbench/workbench_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/text_utils.h"

namespace morvale::ui {
namespace {

constexpr std::array<std::pair<WorkbenchAction, const char*>, 4> kNames = {{
    {WorkbenchAction::Show, "show"},
    {WorkbenchAction::NextMessage, "next-message"},
    {WorkbenchAction::Replies, "replies"},
    {WorkbenchAction::Accept, "accept"},
}};

// A request line: the action's name, then a space and the activation token when there is one.
constexpr qsizetype kMaxLine = 512;
constexpr int kClientGraceMs = 5000;

// A token as the compositor hands them out: printable ASCII without spaces.
bool PlausibleToken(const QByteArray& token) {
    if (token.size() > 400) return false;
    for (const char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// `dir` exists as a directory of this user that nobody else may enter (made so when new).
bool PrivateDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return (st.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
}

}  // namespace

std::optional<WorkbenchAction> ParseWorkbenchAction(std::string_view name) {
    for (const auto& [action, text] : kNames)
        if (name == text) return action;
    return std::nullopt;
}

const char* WorkbenchActionName(WorkbenchAction action) {
    for (const auto& [a, text] : kNames)
        if (a == action) return text;
    return "";
}

QString ActionSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        const std::string dir = std::string(runtime) + "/morvale";
        if (PrivateDirectory(dir)) return QString::fromStdString(dir + "/actions");
    }
    const std::string temp = TempPath();  // private already
    return temp.empty() ? QString() : QString::fromStdString(temp + "actions");
}

ActionServer::ActionServer(QObject* parent) : QObject(parent), server_(std::make_unique<QLocalServer>()) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &ActionServer::Accept);
}

ActionServer::~ActionServer() = default;

bool ActionServer::listening() const { return server_->isListening(); }

bool ActionServer::Listen() {
    if (server_->isListening()) return true;
    const QString path = ActionSocketPath();
    if (path.isEmpty()) return false;
    // Asked first: a private socket is made aside and renamed into place, which would replace the
    // socket of another workbench that answers. One left by a program that ended is replaced.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) return false;
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

void ActionServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that never finishes its line is not waited for.
        QTimer::singleShot(kClientGraceMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine).trimmed();
            const qsizetype space = line.indexOf(' ');
            const QByteArray name = space < 0 ? line : line.left(space);
            const QByteArray token = space < 0 ? QByteArray() : line.mid(space + 1);
            const std::optional<WorkbenchAction> action = ParseWorkbenchAction(name.toStdString());
            const bool ok = action.has_value() && PlausibleToken(token);
            socket->write(ok ? "ok\n" : "unknown\n");
            socket->flush();
            socket->disconnectFromServer();
            if (ok) emit Requested(*action, token);
        });
    }
}

ActionResult SendWorkbenchAction(WorkbenchAction action, const QByteArray& activationToken, int timeoutMs) {
    const QString path = ActionSocketPath();
    if (path.isEmpty()) return ActionResult::NoWorkbench;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return ActionResult::NoWorkbench;
    QByteArray line = WorkbenchActionName(action);
    if (!activationToken.isEmpty() && PlausibleToken(activationToken)) line += ' ' + activationToken;
    socket.write(line + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return ActionResult::NoWorkbench;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return ActionResult::NoWorkbench;
    return socket.readLine().trimmed() == "ok" ? ActionResult::Done : ActionResult::Refused;
}

}  // namespace morvale::ui
