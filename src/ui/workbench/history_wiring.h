#pragma once

// What the workbench shows of the conversation history: drafts kept across restarts, lines the
// operator sent written down at once, earlier chats above the transcript, in the list's column and in
// the detail panel's facts.

namespace morvale {
class ChatOnScreen;
class Client;
}  // namespace morvale

namespace morvale::ui {

class ChatPane;
class DetailPanel;
class VisitorListModel;
class WorkbenchHistory;

void ShowHistory(WorkbenchHistory& history, Client& client, const ChatOnScreen& screen, ChatPane& chatPane,
                 VisitorListModel& list, DetailPanel& detail);

}  // namespace morvale::ui
