#include "session/own_message.h"

#include <cstdio>

#include "core/text_utils.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/transcript.h"

namespace morvale {

OwnSend SendOwnMessage(Client& client, Visitor& visitor, std::string_view html, bool relogging) {
    OwnSend out;
    if (!IsMyOpenChat(visitor, OwnOpId(client))) {
        out.result = OwnSendResult::NotMine;
        return out;
    }
    if (html.empty() || html == "0") return out;
    std::string msg = ReplaceAll(html, "\r\n", "");
    msg = ReplaceAll(msg, "<A ", "<A target=_blank ");
    msg = ReplaceAll(msg, "<a ", "<a target=_blank ");
    out.fragment = OwnMessageFragment(client.user()->opName, msg, ServiceNow());
    visitor.chat->content.push_back(out.fragment);
    client.SendMsg(visitor, msg, out.fragment);
    out.result = relogging ? OwnSendResult::Queued : OwnSendResult::Sent;
    return out;
}

OwnSend SendOwnFile(Client& client, Visitor& visitor, std::string_view path, std::string_view shownPath,
                    bool removeWhenDone) {
    OwnSend out;
    if (!IsMyOpenChat(visitor, OwnOpId(client))) {
        if (removeWhenDone) std::remove(std::string(path).c_str());
        out.result = OwnSendResult::NotMine;
        return out;
    }
    // The entry names the file, never the folder it came from on this desktop (the transcript goes
    // to the history, its exports and colleagues); a name may hold markup characters.
    std::string_view name = shownPath.empty() ? path : shownPath;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const UploadCheck check = client.SendFile(visitor, path, removeWhenDone);
    if (!check) {
        out.result = OwnSendResult::Refused;
        out.error = check.reason;
        // The limit (the service's own when it named one at sign-in) is named: the operator knows what fits.
        if (check.refusal == UploadRefusal::TooLarge)
            out.error = "文件“" + std::string(name) + "”太大，未发送：可发送的文件最大为 " +
                        std::to_string(client.maxUploadBytes() / kBytesPerMB) + " MB";
        return out;
    }
    out.fragment = OwnMessageFragment(client.user()->opName, "发送文件 “" + XmlEscapeText(name) + "”", ServiceNow());
    visitor.chat->content.push_back(out.fragment);
    out.result = OwnSendResult::Sent;
    return out;
}

}  // namespace morvale
