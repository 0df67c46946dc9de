/*
 * Builds the JSON forms of decoded packets, of the requests they carry and of visitor records.
 * PacketJson writes the four common keys and then calls AddMembers. AddMembers tries the session
 * kinds and then the visitor kinds by dynamic_cast, and appends the members of the first class
 * that matches. RequestJson is used on its own and also nested under "request". VisitorJson nests
 * a pages array and a chat object built by ChatJson. Times go through Number, so a whole day count
 * prints without a fraction.
 */
#include "cli/packet_json.h"

namespace morvale::cli {

namespace {

// A missing request still writes the key, as null, so a reader always finds "request" on these
// kinds.
void AddRequest(JsonLine& json, const std::unique_ptr<OutPacket>& request) {
    if (request) {
        json.Object("request", RequestJson(*request));
    } else {
        json.Null("request");
    }
}

// The members of the operator's own session, the account and the reply library, in declaration
// order; false for a packet of another kind.
bool AddSessionMembers(JsonLine& json, const InPacket& packet) {
    // Each branch returns true as soon as its class matches, so at most one kind's members are
    // appended.
    if (auto* p = dynamic_cast<const InTimeoutPacket*>(&packet)) {
        AddRequest(json, p->request);
        return true;
    }
    // "ok" is written before the request object, in the order the members are listed.
    if (auto* p = dynamic_cast<const InDownFilePacket*>(&packet)) {
        json.Bool("ok", p->ok);
        AddRequest(json, p->request);
        return true;
    }
    if (auto* p = dynamic_cast<const InCheckSitePacket*>(&packet)) {
        json.Bool("ok", p->ok);
        return true;
    }
    if (auto* p = dynamic_cast<const InRegSitePacket*>(&packet)) {
        json.Bool("ok", p->ok);
        return true;
    }
    if (auto* p = dynamic_cast<const InLoginServerPacket*>(&packet)) {
        json.Bool("ok", p->ok).Text("serverUrl", p->serverUrl);
        return true;
    }
    if (auto* p = dynamic_cast<const InLoginPacket*>(&packet)) {
        json.Bool("ok", p->ok)
            .Text("sessionId", p->sessionId)
            .Text("aspId", p->aspId)
            .Text("site", p->site)
            .Text("opid", p->opid)
            .Text("oplogin", p->oplogin)
            .Text("opname", p->opname)
            .Bool("isAdmin", p->isAdmin)
            .Text("faqUrl", p->faqUrl)
            .Int("leaveMsgCount", p->leaveMsgCount)
            .Int("pushInterval", p->pushInterval)
            .Text("errorText", p->errorText)
            .Text("errorLink", p->errorLink);
        return true;
    }
    if (auto* p = dynamic_cast<const InOpLoginPacket*>(&packet)) {
        // Number turns a loginTime of 25570.0 into 25570, while a time with a fraction stays a
        // double.
        json.Text("opid", p->opid).Text("sessionId", p->sessionId).Number("loginTime", p->loginTime);
        return true;
    }
    if (auto* p = dynamic_cast<const InFAQXmlPacket*>(&packet)) {
        json.Text("faqUrl", p->faqUrl);
        return true;
    }
    if (auto* p = dynamic_cast<const InLeaveMsgPacket*>(&packet)) {
        json.Int("count", p->count);
        return true;
    }
    // False lets AddMembers go on to the visitor kinds.
    return false;
}

// The members of packets about visitors and their chats, in declaration order; false for a packet of
// another kind.
bool AddVisitorMembers(JsonLine& json, const InPacket& packet) {
    // The XML is kept as one string and is not parsed into JSON.
    if (auto* p = dynamic_cast<const InVisitorAllPacket*>(&packet)) {
        json.Text("xml", p->xml);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorAddPacket*>(&packet)) {
        json.Text("vid", p->vid)
            .Text("ip", p->ip)
            .Number("time", p->time)
            .Text("guestId", p->guestId)
            .Text("guestName", p->guestName)
            .Text("location", p->location)
            .Text("pageTitle", p->pageTitle)
            .Text("pageUrl", p->pageUrl)
            .Text("referUrl", p->referUrl)
            .Text("keyname", p->keyname)
            .Text("keyvalue", p->keyvalue);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorChangePagePacket*>(&packet)) {
        json.Text("vid", p->vid)
            .Number("time", p->time)
            .Text("pageUrl", p->pageUrl)
            .Text("pageTitle", p->pageTitle);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorLeftPacket*>(&packet)) {
        // The ids stay one text as received, and are not split into an array.
        json.Text("vids", p->vids).Number("time", p->time);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorCallPacket*>(&packet)) {
        json.Int("callType", p->callType)
            .Text("text2", p->text2)
            .Text("vid", p->vid)
            .Text("callId", p->callId)
            .Text("guestId", p->guestId)
            .Text("rid", p->rid)
            .Number("time", p->time)
            .Text("guestName", p->guestName)
            .Text("callText", p->callText)
            .Text("opid", p->opid)
            .Text("opname", p->opname);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorEndCallPacket*>(&packet)) {
        json.Text("text1", p->text1).Text("callId", p->callId).Number("time", p->time);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorChatPacket*>(&packet)) {
        json.Text("vid", p->vid)
            .Number("time", p->time)
            .Text("rid", p->rid)
            .Text("opid", p->opid)
            .Text("oplogin", p->oplogin)
            .Text("opname", p->opname)
            .Text("text7", p->text7)
            .Text("text8", p->text8)
            .Text("text9", p->text9);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorTransferPacket*>(&packet)) {
        json.Text("vid", p->vid)
            .Text("rid", p->rid)
            .Text("opid", p->opid)
            .Text("oplogin", p->oplogin)
            .Text("opname", p->opname)
            .Number("time", p->time)
            .Text("transcript", p->transcript);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorChatContentPacket*>(&packet)) {
        json.Text("text1", p->text1)
            .Text("text2", p->text2)
            .Text("chatKey", p->chatKey)
            .Text("transcript", p->transcript)
            .Number("time", p->time);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorPreMsgPacket*>(&packet)) {
        json.Text("vid", p->vid).Number("time", p->time).Text("preview", p->preview);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorMsgPacket*>(&packet)) {
        json.Text("vid", p->vid).Number("time", p->time).Int("plain", p->plain).Text("msg", p->msg);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorEndChatPacket*>(&packet)) {
        json.Text("vid", p->vid).Number("time", p->time);
        return true;
    }
    if (auto* p = dynamic_cast<const InVisitorGuestPacket*>(&packet)) {
        json.Text("guestId", p->guestId).Text("guestName", p->guestName);
        return true;
    }
    return false;
}

// The kind is trusted only together with the class it names, so a hand-made packet of another class
// never gets read as the wrong type. Unknown, must-relogin and library-stored packets carry nothing
// beyond the common keys.
void AddMembers(JsonLine& json, const InPacket& packet) {
    // AddVisitorMembers runs only when no session kind matched. If it also returns false, the
    // packet keeps just the common keys.
    if (!AddSessionMembers(json, packet)) AddVisitorMembers(json, packet);
}

}  // namespace

JsonLine RequestJson(const OutPacket& request) {
    JsonLine json;
    // The enum is cast to a fixed-width integer so the kind is written as a JSON number.
    json.Int("requestKind", static_cast<std::int32_t>(request.requestKind))
        .Int("channel", request.channel)
        .Int("tries", request.tries)
        .Text("url", request.GetUrl())
        .Text("localFile", request.localFile);
    return json;
}

JsonLine PacketJson(const InPacket& packet) {
    JsonLine json;
    // The four common keys come first. ordered_json keeps insertion order, so the kind's members
    // follow them.
    json.Int("kind", static_cast<std::int32_t>(packet.kind))
        .Int("seq", packet.seq)
        .Int("length", packet.length)
        .Text("body", packet.body);
    // Appends after the common keys, so the key order is always kind, seq, length, body, then the
    // members.
    AddMembers(json, packet);
    return json;
}

namespace {

// Each line of the content is converted from GBK separately, through TextArray.
JsonLine ChatJson(const ChatSession& c) {
    JsonLine j;
    j.Text("sid", c.sid)
        .Text("callId", c.callId)
        .Text("rid", c.rid)
        .Text("question", c.question)
        .Number("callTime", c.callTime)
        .Number("startTime", c.startTime)
        .Number("endTime", c.endTime)
        .Text("opId", c.opId)
        .Text("opLogin", c.opLogin)
        .Text("opName", c.opName)
        .Text("lastMsg", c.lastMsg)
        .TextArray("content", c.content);
    return j;
}

}  // namespace

JsonLine VisitorJson(const Visitor& v, int unseen) {
    std::vector<JsonLine> pages;
    // The page objects are built first, because Array takes the finished vector in one go.
    for (const Page& p : v.pages) {
        JsonLine page;
        page.Text("title", p.title).Text("url", p.url).Number("time", p.time);
        pages.push_back(page);
    }
    JsonLine j;
    // The unread count comes from the caller, not from the visitor record, and is written as
    // newMsgCount.
    j.Int("state", v.state)
        .Int("newMsgCount", unseen)
        .Text("vid", v.vid)
        .Text("ip", v.ip)
        .Text("area", v.area)
        .Text("guestId", v.guestId)
        .Text("guestName", v.guestName)
        .Text("pageUrl", v.pageUrl)
        .Text("pageTitle", v.pageTitle)
        .Text("referUrl", v.referUrl)
        .Text("keyName", v.keyName)
        .Text("keyValue", v.keyValue)
        .Number("arriveTime", v.arriveTime)
        .Number("leftTime", v.leftTime)
        .Text("preMsg", v.preMsg)
        .Array("pages", pages);
    // A visitor without a chat still gets the "chat" key, set to null, so the key set stays the
    // same.
    if (v.chat != nullptr) {
        j.Object("chat", ChatJson(*v.chat));
    } else {
        j.Null("chat");
    }
    return j;
}

}  // namespace morvale::cli
