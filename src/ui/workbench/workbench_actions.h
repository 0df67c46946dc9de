#pragma once

// What the workbench's global keys do, asked for from outside: `morvale --action show` (or
// next-message, replies, accept) run by any desktop's own shortcut settings reaches the running
// workbench through a local socket in the user's runtime folder (private to the user). The first
// workbench to listen answers; a later one leaves a live socket alone. The request may carry an
// xdg-activation token, so that a window raised on its behalf may come to the front on Wayland.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

class QLocalServer;

namespace morvale::ui {

enum class WorkbenchAction { Show, NextMessage, Replies, Accept };

// "show", "next-message", "replies", "accept"; none for anything else.
std::optional<WorkbenchAction> ParseWorkbenchAction(std::string_view name);
const char* WorkbenchActionName(WorkbenchAction action);

// The socket's path: <runtime dir>/morvale/actions, the runtime dir being $XDG_RUNTIME_DIR or else the
// program's private temporary folder. Empty when no private folder can be made.
QString ActionSocketPath();

class ActionServer : public QObject {
    Q_OBJECT
  public:
    explicit ActionServer(QObject* parent = nullptr);
    ~ActionServer() override;

    // Listens at ActionSocketPath(). False when another workbench already answers there (it keeps
    // the socket) or the socket cannot be made.
    bool Listen();
    bool listening() const;

  signals:
    // `activationToken` is empty when the caller had none.
    void Requested(WorkbenchAction action, const QByteArray& activationToken);

  private:
    void Accept();
    std::unique_ptr<QLocalServer> server_;
};

enum class ActionResult { Done, NoWorkbench, Refused };

// Asks the running workbench for `action`, waiting at most `timeoutMs` for its answer.
ActionResult SendWorkbenchAction(WorkbenchAction action, const QByteArray& activationToken, int timeoutMs = 3000);

}  // namespace morvale::ui
