#include "server/signin_gate.h"

#include <pthread.h>

#include <utility>

#include "core/text_utils.h"
#include "server/net/cookies.h"
#include "service/http_util.h"
#include "service/wire.h"

namespace morvale::server {
namespace {

constexpr const char* kSessionCookie = "PHPSESSID";

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The request's parameters as the service reads them: the query, then a form body.
service::Params RequestParams(const service::HttpRequest& request) {
    service::Params params = service::ParseForm(request.query);
    if (request.method == "POST" &&
        request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        for (auto& kv : service::ParseForm(Trim(request.body))) params.insert(kv);
    return params;
}

service::HttpReply Busy() {
    service::HttpReply reply;
    reply.status = 503;
    reply.headers.emplace_back("Content-Type", "text/plain");
    reply.headers.emplace_back("Retry-After", "5");
    reply.body = "busy";
    return reply;
}

}  // namespace

SignInGate::SignInGate(service::HttpHandler& inner, std::size_t maxWaiting)
    : inner_(inner), maxWaiting_(maxWaiting) {
    worker_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "mv-signin");
        Work();
    });
}

SignInGate::~SignInGate() { Stop(); }

void SignInGate::Stop() {
    std::deque<Pending> left;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        left.swap(waiting_);
    }
    wake_.notify_all();
    for (Pending& p : left) p.respond(Busy());
    if (worker_.joinable()) worker_.join();
}

void SignInGate::Handle(service::HttpRequest request, service::Respond respond) {
    const bool login = EndsWith(request.path, "/c/alogin.php");
    const bool registration = EndsWith(request.path, "/c/aregister.php");
    if (!login && !registration) return inner_.Handle(std::move(request), std::move(respond));

    const std::string action = service::Param(RequestParams(request), "action");
    if (registration) {
        if (action == "check") return inner_.Handle(std::move(request), std::move(respond));
        // New sites are made by `morvale-server init`, not by whoever asks.
        service::HttpReply reply;
        reply.headers.emplace_back("Content-Type", "text/html; charset=GBK");
        reply.body = service::Frame(service::kRegSite, 0, "0");
        return respond(std::move(reply));
    }
    if (action == "loginserver") return inner_.Handle(std::move(request), std::move(respond));

    std::unique_lock lock(mu_);
    if (stopping_ || waiting_.size() >= maxWaiting_) {
        lock.unlock();
        return respond(Busy());
    }
    waiting_.push_back({std::move(request), std::move(respond)});
    lock.unlock();
    wake_.notify_one();
}

void SignInGate::Work() {
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        SignIn(std::move(next.request), next.respond);
    }
}

void SignInGate::SignIn(service::HttpRequest request, const service::Respond& respond) {
    const bool secure = request.secure;
    inner_.Handle(std::move(request), [respond, secure](service::HttpReply reply) {
        for (auto& [name, value] : reply.headers) {
            if (name != "Set-Cookie" || value.rfind(std::string(kSessionCookie) + "=", 0) != 0) continue;
            const std::size_t start = value.find('=') + 1, end = value.find(';');
            CookieOptions cookie;
            cookie.secure = secure;
            value = SetCookie(kSessionCookie, value.substr(start, end == std::string::npos ? end : end - start),
                              cookie);
        }
        respond(std::move(reply));
    });
}

}  // namespace morvale::server
