#include "ui/workbench/history_wiring.h"

#include "history/history_text.h"
#include "session/chat_on_screen.h"
#include "session/client.h"
#include "session/transcript.h"
#include "ui/history/workbench_history.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/visitor_list_model.h"

namespace morvale::ui {

void ShowHistory(WorkbenchHistory& history, Client& client, const ChatOnScreen& screen, ChatPane& chatPane,
                 VisitorListModel& list, DetailPanel& detail) {
    history.currentVisitor = [&screen] { return screen.visitor(); };
    chatPane.ownLineAdded = [&history, &client, &chatPane](Visitor& visitor) {
        history.Sync(visitor);
        // A line sent while the service does not answer shows at once as not confirmed.
        if (!client.serviceAnswering()) chatPane.ShowChat(&visitor);
    };
    // Unsent text survives a restart: what the store kept comes back, every change goes to it. So do
    // the messages that had not reached the service yet: they wait in the outbox again.
    bool restored = false;
    for (const auto& [key, html] : history.Drafts()) {
        if (key.rfind(kOutboxDraftPrefix, 0) == 0) {
            restored = client.outbox().Restore(html) || restored;
        } else {
            chatPane.drafts().Restore(key, html);
        }
    }
    chatPane.drafts().changed = [&history](const std::string& key, const std::string& html) {
        history.SaveDraft(key, html);
    };
    client.outbox().changed = [&history](const OutboxLine& line, bool gone) {
        history.SaveDraft(std::string(kOutboxDraftPrefix) + line.key,
                          gone ? std::string() : Outbox::Encode(line));
    };
    if (restored) client.FlushOutbox();
    chatPane.decorateTranscript = [&history, &client](const Visitor& visitor, TranscriptText& transcript) {
        MarkUnconfirmed(transcript, client.UnconfirmedLines(visitor));
        PrependEarlierChats(transcript, history.EarlierChats(visitor));
    };
    list.SetEarlierChats([&history](const Visitor& visitor) { return history.EarlierChatCount(visitor); });
    detail.infoAddition = [&history](const Visitor& visitor) {
        const int earlier = history.EarlierChatCount(visitor);
        return earlier > 0 ? "<p>熟客：本机记录中有 " + std::to_string(earlier) + " 次以前的对话</p>"
                           : std::string();
    };
}

}  // namespace morvale::ui
