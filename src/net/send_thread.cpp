#include "net/send_thread.h"

#include <chrono>

#include "core/log.h"

namespace morvale {

SendThread::SendThread() : QueueNetThread("NetSend", "mv-send") {}

SendThread::~SendThread() { Stop(); }

void SendThread::AttemptFailed(const HttpExchange& ex) {
    if (sending_ != nullptr && out_ != nullptr)
        out_->Push(
            std::make_unique<InRequestProgressPacket>(DOWN_REQUEST_RETRY, *sending_, FailureWords(ex)));
}

void SendThread::Handle(std::unique_ptr<OutPacket> packet) {
    ReplyLines reply;
    int result = NET_OK;
    const std::string url = BaseUrl() + packet->GetUrl();
    sending_ = packet.get();
    if (packet->channel == CH_GET) {
        result = HttpGet(url, reply, packet->tries);
    } else if (packet->channel == CH_POST) {
        result = HttpPost(url, packet->GetParams(), reply, packet->tries);
    } else {
        sending_ = nullptr;
        return;  // not a command: not sent
    }
    sending_ = nullptr;
    const std::string text = JoinReplyLines(reply);
    // An exchange that brought back nothing is a failed request.
    std::string reason = result != NET_OK ? FailureWords(LastExchange()) : std::string();
    if (text.empty() && result == NET_OK) {
        result = NET_CONNECT_FAILED;
        reason = "empty reply";
    }
    const std::string head =
        "----" + packet->GetUrl() + " ■ \r\n" + LinesText(packet->GetParams()) + "\r\n<<<<<";
    if (result == NET_OK) {
        LogLine("NetSend", 2, head + "\r\n【" + text + "】");
        InPacketList packets;
        packets.push_back(std::make_unique<InRequestProgressPacket>(DOWN_REQUEST_ANSWERED, *packet));
        for (auto& event : ParsePackets(text)) packets.push_back(std::move(event));
        out_->PushAll(std::move(packets));
    } else {
        LogLine("NetSend", 2, head + "网络异常");
        out_->Push(std::make_unique<InTimeoutPacket>(std::move(packet), std::move(reason)));
    }
}

}  // namespace morvale
