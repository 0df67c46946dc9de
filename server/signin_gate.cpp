#include "server/signin_gate.h"

#include <pthread.h>

#include <chrono>
#include <optional>
#include <utility>

#include "core/text_utils.h"
#include "server/net/cookies.h"
#include "server/net/tokens.h"
#include "server/passwords.h"
#include "service/http_util.h"
#include "service/service.h"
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

service::HttpReply LoginRefusal(const std::string& text) {
    service::HttpReply reply;
    reply.headers.emplace_back("Content-Type", "text/html; charset=GBK");
    reply.headers.emplace_back("Cache-Control", "no-store");
    reply.body = service::Frame(service::kLogin, 0, service::JoinFields({"0", text, ""}));
    return reply;
}

service::HttpReply Busy() {
    service::HttpReply reply;
    reply.status = 503;
    reply.headers.emplace_back("Content-Type", "text/plain");
    reply.headers.emplace_back("Retry-After", "5");
    reply.body = "busy";
    return reply;
}

// Throttled per site and login together: the same login on two sites are two accounts.
std::string AccountKey(const std::string& site, const std::string& login) { return site + "\n" + login; }

}  // namespace

SignInGate::SignInGate(service::HttpHandler& inner, service::Service& service, service::Store& store,
                       Options options)
    : inner_(inner),
      service_(service),
      store_(store),
      secret_(RandomToken(32)),
      decoyHash_(HashPassword(RandomToken(32)).value_or("")),
      throttle_(options.throttle),
      maxWaiting_(options.maxWaiting) {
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
    service::Params params = RequestParams(request);
    const std::string site = service::Param(params, "site"), login = service::Param(params, "user");
    const std::string pass = service::Param(params, "pass");
    const std::string key = AccountKey(site, login);
    const auto now = SignInThrottle::Clock::now();

    const auto wait = throttle_.RetryAfter(key, request.peer, now);
    if (wait.count() > 0)
        return respond(LoginRefusal("登录失败次数过多，请" + std::to_string(wait.count()) + "秒后再试"));

    std::optional<service::OperatorRow> op;
    try {
        op = store_.FindOperator(site, login);
    } catch (const std::exception&) {
        service::HttpReply reply = Busy();
        reply.status = 500;
        return respond(std::move(reply));
    }
    const bool known = op && !op->disabled && !op->passHash.empty();
    const bool verified = VerifyPassword(known ? op->passHash : decoyHash_, pass) && known;
    if (!verified) {
        throttle_.Failed(key, request.peer, now);
        return respond(LoginRefusal("工号或密码错误，请重新输入"));
    }
    throttle_.Succeeded(key);
    if (NeedsRehash(op->passHash)) {
        if (auto hash = HashPassword(pass)) {
            op->passHash = *hash;
            try {
                store_.PutOperator(*op);
            } catch (const std::exception&) {
                // The old hash still verifies; the next sign-in tries again.
            }
        }
    }
    service_.PutAccount({op->site, op->login, secret_, op->name, op->admin, false, op->opid});

    // The service reads the same parameters with the secret in place of the password.
    std::string query;
    for (const auto& [name, value] : params) {
        if (!query.empty()) query += '&';
        query += UrlEncode(name) + "=" + UrlEncode(name == "pass" ? secret_ : value);
    }
    request.method = "GET";
    request.query = std::move(query);
    request.target = request.path + "?" + request.query;
    request.body.clear();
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
