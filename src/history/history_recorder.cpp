/*
 * Turns client callbacks into writer jobs. Each callback that can change a conversation leads to
 * Track for the affected visitors. Track decides whether the chat is kept, then queues an upsert
 * of the conversation, any transfer, each transcript line not queued before, and the end time
 * once. All writes are posted to the writer. Only Restore reads, and it does so through reader_ on
 * the calling thread, when an own chat is first seen while still running. chats_ remembers, per
 * key, what has already been queued, so repeated callbacks add nothing twice.
 */
#include "history/history_recorder.h"

#include <functional>
#include <vector>

#include "core/log.h"
#include "history/history_text.h"
#include "session/client.h"

namespace morvale {

HistoryRecorder::HistoryRecorder(const Client& client, HistoryWriter& writer, HistoryStore& reader)
    : client_(client), writer_(writer), reader_(reader) {}

std::string HistoryRecorder::ChatKey(const Visitor& visitor, const ChatSession& chat) {
    return morvale::ChatKey(visitor, chat);
}

void HistoryRecorder::OnClientCallback(const CallbackInfo& info) {
    switch (info.code) {
        case CbcVisitorAll:
            // The whole visitor list was renewed: every visitor with a chat is checked.
            for (const auto& v : client_.visitors()) Sync(*v);
            break;
        case CbcVisitorLeft:
            // leftList may be null, in which case nothing is synced.
            if (const auto* left = info.leftList()) {
                for (Visitor* v : *left) Sync(*v);
            }
            break;
        case CbcVisitorChatContent:
            // A colleague's chat this operator follows.
            if (Visitor* v = info.visitor(); v != nullptr && v->chat != nullptr) Track(*v, true);
            break;
        case CbcVisitorAdd:
        case CbcVisitorChangePage:
        case CbcVisitorEndCall:
        case CbcVisitorCall:
        case CbcVisitorChat:
        case CbcVisitorEndChat:
        case CbcVisitorPreMsg:
        case CbcVisitorMsg:
        case CbcMsgSendFailed:
        case CbcFileSendFailed:
        case CbcVisitorGuest:
            if (Visitor* v = info.visitor()) Sync(*v);
            break;
        // Nothing of a conversation changed.
        case CbcShowMessage:
        case CbcOpMustReLogin:
        case CbcCheckSite:
        case CbcRegSite:
        case CbcLoginServer:
        case CbcLogin:
        case CbcOtherMeLogin:
        case CbcLeaveMsgCount:
        case CbcFileDownloaded:
        case CbcFAQUpOK:
        case CbcFAQUpFailed:
        case CbcLinkState:
        case CbcMsgQueued:
        case CbcMsgSent:
            break;
    }
}

void HistoryRecorder::Sync(Visitor& visitor) {
    // A visitor with no current chat has nothing to record.
    if (visitor.chat != nullptr) Track(visitor, false);
}

void HistoryRecorder::Track(Visitor& visitor, bool following) {
    ChatSession& chat = *visitor.chat;
    const User* user = client_.user();
    // A chat counts as this operator's only when its opId is set and matches the signed-in
    // operator, and the visitor is served, ended or gone; a chat still waiting or served by a
    // colleague is not.
    const bool mine = user != nullptr && !chat.opId.empty() && chat.opId == user->opId &&
                      (visitor.state == vsChatMine || visitor.state == vsChatEnded || visitor.state == vsLeft);
    const std::string key = ChatKey(visitor, chat);
    auto it = chats_.find(key);
    const bool fresh = it == chats_.end();
    if (fresh) {
        // A chat seen first while neither own nor followed leaves no entry, so it is tested again
        // at its next callback.
        if (!mine && !following) return;
        it = chats_.emplace(key, Tracked{key, {}, {}, {}, false}).first;
        // Restore only while the chat is still being served: an ended or left chat seen for the
        // first time keeps just its current transcript.
        if (mine && visitor.state == vsChatMine) Restore(chat, it->second);
    }
    Tracked& tracked = it->second;

    // A changed operator name on a known chat is taken as a transfer, and a transfer row is queued
    // after the upsert.
    const bool transferred = !fresh && chat.opName != tracked.opName;
    // The conversation row is written on first sight, on transfer, and when the guest name
    // changes; other callbacks write lines only.
    if (fresh || transferred || visitor.guestName != tracked.guestName) {
        ConversationRecord r;
        r.key = key;
        r.vid = visitor.vid;
        r.guestId = visitor.guestId;
        r.guestName = visitor.guestName;
        r.area = visitor.area;
        r.pageUrl = visitor.pageUrl;
        r.referUrl = visitor.referUrl;
        r.keyName = visitor.keyName;
        r.keyValue = visitor.keyValue;
        r.question = chat.question;
        // A chat with no start time yet (0) is stored under its call time.
        r.startTime = chat.startTime > 0 ? chat.startTime : chat.callTime;
        r.opLogin = chat.opLogin;
        r.opName = chat.opName;
        r.mine = mine;
        writer_.Post([r = std::move(r)](HistoryStore& store) { store.UpsertConversation(r); });
        if (transferred) {
            // The transfer is stamped with the service time at posting, not when the writer runs
            // it.
            writer_.Post([key, name = chat.opName, at = ServiceNow()](HistoryStore& store) {
                store.AddTransfer(key, at, name);
            });
        }
        tracked.opName = chat.opName;
        tracked.guestName = visitor.guestName;
    }

    const std::hash<std::string> hash;
    for (const std::string& line : chat.content) {
        // Lines are keyed by the hash of their text, so a line repeated word for word in the
        // transcript is queued only once.
        if (!tracked.lines.insert(hash(line)).second) continue;
        // Taken apart on the writer's thread: here it costs only the copy.
        writer_.Post([key, line, at = ServiceNow()](HistoryStore& store) {
            store.AddLine(key, LineFromTranscript(line, at));
        });
    }

    // The end is queued once, the first time an end time above 0 is seen.
    if (chat.endTime > 0 && !tracked.ended) {
        tracked.ended = true;
        writer_.Post([key, end = chat.endTime](HistoryStore& store) { store.EndConversation(key, end); });
    }
}

void HistoryRecorder::Restore(ChatSession& chat, Tracked& tracked) {
    std::optional<StoredConversation> stored;
    try {
        // A store error is logged and the restore given up; the chat is still tracked and its
        // current lines are queued as usual.
        stored = reader_.ConversationByKey(tracked.key);
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
        return;
    }
    if (!stored || stored->lines.empty()) return;
    const std::hash<std::string> hash;
    std::vector<std::string> content;
    for (const LineRecord& line : stored->lines) {
        // Hashing the stored lines keeps Track from queueing them again as new lines.
        tracked.lines.insert(hash(line.html));
        content.push_back(line.html);
    }
    // The notice is hashed too, so it is shown but never written to the store.
    const std::string notice = RestoredNoticeFragment();
    tracked.lines.insert(hash(notice));
    content.push_back(notice);
    // The new transcript is the stored lines, then the notice, then the current lines not already
    // among the stored ones, in their order.
    for (std::string& line : chat.content) {
        if (!tracked.lines.contains(hash(line))) content.push_back(std::move(line));
    }
    chat.content = std::move(content);
    tracked.opName = stored->info.opName;
    tracked.ended = false;
}

}  // namespace morvale
