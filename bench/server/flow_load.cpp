// The client side of the message-flow benchmark, against a running morvale-server on 127.0.0.1:--port
// (or several nodes of one service, --ports A,B,...: operator k is served by node k mod N, and each
// chatting visitor talks to the node after its operator's, so that every message crosses nodes):
//   1. signs the operators in (LOGIN@SITE, the password in MORVALE_PASS) and holds their pushes (/sub.php);
//   2. brings --visitors visitors through the widget API (arrive, then a held /w/api/inbox each),
//      spread over the sites and over loopback source addresses 127.0.X.Y, --per-address a address;
//   3. the first --chats of them call, and their site's operator accepts each call;
//   4. for --seconds the chatting visitors send --rate messages a second in all (round robin, each
//      message a unique mark), and every mark is looked for in the operators' push replies.
// One thread, non-blocking sockets (Asio), HTTP/1.1 keep-alive. Prints one line of key=value figures:
//   held            visitor inboxes + operator pushes held by the server when the messages start
//   sent, accepted  messages sent; answered 200 by the server
//   skipped         messages not sent: every chatting visitor still waited for its previous send
//   delivered       marks seen in a push reply at least once; duplicates: seen again; missing: never
//   lost_acked      messages answered 200 (the service had them) but never delivered
//   rate_per_s      delivered / the sending window (the window ends when the last was delivered)
//   p50_ms ...      send to push reply, per delivered message
//   server_rss_mb   the server's resident memory (largest seen while the messages ran)
//   server_cpu_s    the server's CPU over the message phase (all --server-pids); load_cpu_s this
//                   generator's, same phase
//   errors, refused failed requests; 429 replies (rate limits)

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "server/net/http_server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono;

// The parsed answer to one request. A status of 0 with error set means the connection failed
// before a full answer arrived.
struct Reply {
    int status = 0;  // 0: the connection failed, for `error`
    std::string head, body, error;
    // Lowercases copies of both the head and the key for the search, then cuts the value from the
    // original head so its case is kept. The CRLF prefix anchors the match at a line start; the
    // status line always precedes the first header.
    std::string Header(const std::string& name) const {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        std::string key = "\r\n" + name + ":";
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        const auto at = lower.find(key);
        if (at == std::string::npos) return {};
        // Skips spaces after the colon; the value runs to the next CRLF, which is always present
        // because ReadHead keeps the CRLF of the last header line.
        auto from = at + key.size();
        while (from < head.size() && head[from] == ' ') ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};
using Done = std::function<void(Reply)>;

// The frame type that Marks searches for marks; frames of other types are passed over.
constexpr int kVisitorMessageFrame = 112;  // a visitor's line to the operator who has the chat

// One keep-alive connection from a given loopback address; one request at a time.
class Conn : public std::enable_shared_from_this<Conn> {
  public:
    // host_ is the Host and Origin value used in requests, built from the target node's port.
    Conn(asio::io_context& ioc, asio::ip::address_v4 from, tcp::endpoint to)
        : socket_(ioc), from_(from), to_(to), host_("127.0.0.1:" + std::to_string(to.port())) {}
    bool Busy() const { return busy_; }
    const std::string& Host() const { return host_; }

    // Stores the request and callback, then either writes at once on an open keep-alive socket, or
    // first opens the socket, binds it to the chosen loopback source and connects. busy_ stays set
    // until ReadBody or Fail hands out the reply.
    void Request(std::string request, Done done) {
        busy_ = true;
        request_ = std::move(request);
        done_ = std::move(done);
        if (socket_.is_open()) return Write();
        boost::system::error_code ec;
        socket_.open(tcp::v4(), ec);
        if (!ec) {
            int one = 1;
            ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            // Binding to from_ makes the connection come from that loopback address, for example
            // 127.0.X.Y for a visitor.
            socket_.bind(tcp::endpoint(from_, 0), ec);
        }
        if (ec) return Fail(ec);
        socket_.set_option(tcp::no_delay(true), ec);
        socket_.async_connect(to_, [self = shared_from_this()](boost::system::error_code e) {
            if (e) return self->Fail(e);
            self->Write();
        });
    }

  private:
    void Write() {
        asio::async_write(socket_, asio::buffer(request_),
                          [self = shared_from_this()](boost::system::error_code e, size_t) {
                              if (e) return self->Fail(e);
                              self->ReadHead();
                          });
    }
    // Looks first in the bytes already buffered, since an earlier read may hold more than one
    // reply, and only then reads more.
    void ReadHead() {
        const auto end = in_.find("\r\n\r\n");
        if (end != std::string::npos) {
            reply_ = Reply{};
            // head keeps the CRLF of its last header line for Header's lookups; the blank line is
            // dropped along with the separator.
            reply_.head = in_.substr(0, end + 2);
            in_.erase(0, end + 4);
            // The status code is read at offset 9, after "HTTP/1.1 "; a head of 12 bytes or fewer
            // gets status 0.
            reply_.status = reply_.head.size() > 12 ? std::atoi(reply_.head.c_str() + 9) : 0;
            // A missing Content-Length parses as 0, which means an empty body.
            length_ = static_cast<size_t>(std::atol(reply_.Header("Content-Length").c_str()));
            return ReadBody();
        }
        More([](Conn& c) { c.ReadHead(); });
    }
    void ReadBody() {
        if (in_.size() >= length_) {
            reply_.body = in_.substr(0, length_);
            in_.erase(0, length_);
            const bool close = reply_.Header("Connection") == "close";
            // busy_ is cleared and done_ moved out before the callback runs, so the callback can
            // start the next Request on this same connection, as Subscribe and Inbox do.
            busy_ = false;
            Done done = std::move(done_);
            // After a "Connection: close" reply the socket is closed; the next Request opens and
            // connects a new one.
            if (close) Close();
            return done(std::move(reply_));
        }
        More([](Conn& c) { c.ReadBody(); });
    }
    // next is ReadHead or ReadBody, so a single read path serves both stages. The captured self
    // keeps the Conn alive while a read is pending.
    void More(void (*next)(Conn&)) {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this(), next](boost::system::error_code e, size_t n) {
                                    if (e) return self->Fail(e);
                                    self->in_.append(self->buffer_.data(), n);
                                    next(*self);
                                });
    }
    void Close() {
        boost::system::error_code ignored;
        // A zero linger makes close reset the connection instead of leaving it in TIME_WAIT.
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
        // Drops leftover bytes so they cannot be parsed as the start of the next connection's
        // reply.
        in_.clear();
    }
    // The callback gets a Reply with status 0 and the error message. done is checked because no
    // callback may be pending.
    void Fail(boost::system::error_code ec) {
        Close();
        busy_ = false;
        Done done = std::move(done_);
        Reply failed;
        failed.error = ec.message();
        if (done) done(std::move(failed));
    }

    tcp::socket socket_;
    asio::ip::address_v4 from_;
    tcp::endpoint to_;
    std::string host_;
    std::string request_, in_;
    std::array<char, 16384> buffer_{};
    Reply reply_;
    size_t length_ = 0;
    bool busy_ = false;
    Done done_;
};

// The command line as parsed by main; these defaults match main's fallbacks.
struct Options {
    std::vector<uint16_t> ports;
    std::vector<int> serverPids;
    std::vector<std::string> sites;
    int operatorsPerSite = 2;
    long visitors = 10000, chats = 400, perAddress = 4;
    double rate = 200, seconds = 10;
    long limitS = 300;
    long drainS = 10;  // how long after the last send a message may still arrive
    std::string password;
};

// One operator's session. sid comes from the sign-in cookie, and etag and modified are the push's
// last validators, starting at "0". push is held on /sub.php; command carries the sign-in and the
// accepts, which queue in accepts.
struct Operator {
    std::string site, login, sid, etag = "0", modified = "0";
    std::shared_ptr<Conn> push, command;
    std::deque<std::string> accepts;
    bool holding = false;
};

// since is the highest "n" seen in inbox replies, sent back with the next wait. Visitors that do
// not chat have one Conn serving as both inbox and send.
struct Visitor {
    long index = 0;
    std::string site, token, rid;
    long since = 0;
    int op = -1;  // the operator who takes its chat; -1: it does not chat
    std::shared_ptr<Conn> inbox, send;
    bool holding = false, accepted = false;
};

class Flow {
  public:
    Flow(asio::io_context& ioc, Options o)
        : ioc_(ioc),
          o_(std::move(o)),
          timer_(ioc),
          sampler_(ioc) {}

    // Builds the operators site by site (op1..opN). Each comes from its own source address
    // 127.1.0.(1+index) and is served by the node for its index. All sign-ins start together, and
    // everything after that runs as callbacks on the single io_context.
    void Run() {
        start_ = steady_clock::now();
        for (size_t s = 0; s < o_.sites.size(); ++s)
            for (int k = 0; k < o_.operatorsPerSite; ++k) {
                Operator op;
                op.site = o_.sites[s];
                op.login = "op" + std::to_string(k + 1);
                const auto from = asio::ip::make_address_v4("127.1.0." + std::to_string(1 + ops_.size()));
                op.push = std::make_shared<Conn>(ioc_, from, Node(ops_.size()));
                op.command = std::make_shared<Conn>(ioc_, from, Node(ops_.size()));
                ops_.push_back(std::move(op));
            }
        for (size_t i = 0; i < ops_.size(); ++i) SignIn(i);
        // Starts the 250 ms sampler, which also enforces --limit-s.
        Sample();
        // Returns once Stop() has stopped the context, or when no work remains.
        ioc_.run();
    }

    void Print() {
        std::vector<double> lat = latencies_;
        std::sort(lat.begin(), lat.end());
        // floor(p * size) into the sorted latencies; for example, p99 of 1000 latencies is element
        // 990.
        auto pct = [&](double p) {
            return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))];
        };
        long delivered = 0, duplicates = 0;
        // sendTimes_ holds one entry per message number, skipped numbers included, so those are
        // subtracted to get the count sent.
        const long sent = static_cast<long>(sendTimes_.size()) - skipped_;
        long lostAcked = 0;
        // Per number: seen once or more counts as delivered, each extra sighting as a duplicate,
        // and answered 200 but never seen as lost_acked.
        for (size_t k = 0; k < seen_.size(); ++k) {
            delivered += seen_[k] > 0;
            duplicates += std::max(0, seen_[k] - 1);
            lostAcked += acked_[k] && seen_[k] == 0;
        }
        // A delivery after the last send lengthens the window. For example, 2000 delivered, sent
        // over 10 s with the last arriving at 10.5 s, gives 190.5 per second.
        const double window = std::max(lastDelivery_, sendSeconds_);
        std::printf(
            "visitors=%ld chats=%ld held=%ld sent=%ld accepted=%ld delivered=%ld duplicates=%ld missing=%ld "
            "lost_acked=%ld "
            "skipped=%ld rate_per_s=%.1f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f server_rss_mb=%.1f "
            "server_rss_held_mb=%.1f "
            "server_cpu_s=%.2f load_cpu_s=%.2f load_cpu_total_s=%.2f setup_s=%.1f errors=%ld refused=%ld\n",
            o_.visitors, acceptedChats_, heldAtStart_, sent, sendOk_, delivered, duplicates, sent - delivered, lostAcked,
            skipped_, window > 0 ? delivered / window : 0.0, pct(0.5), pct(0.99),
            lat.empty() ? 0.0 : lat.back(), maxRssKb_ / 1024.0, heldRssKb_ / 1024.0,
            ServerCpu() - serverCpuAtStart_, morvale::bench::OwnCpuSeconds() - ownCpuAtStart_,
            morvale::bench::OwnCpuSeconds(), setupSeconds_, errors_, refused_);
    }

  private:
    // Index k maps to port k mod the number of ports; with ports A,B, indexes 0,1,2 go to A,B,A.
    tcp::endpoint Node(size_t k) const {
        return {asio::ip::make_address_v4("127.0.0.1"), o_.ports[k % o_.ports.size()]};
    }
    // Requests carry an Origin equal to the Host. Any extra headers must end in CRLF.
    static std::string Post(const Conn& to, const std::string& path, const std::string& body,
                            const std::string& extra = {}) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + to.Host() + "\r\nOrigin: http://" + to.Host() +
               "\r\nContent-Type: application/json\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Authenticates with the operator's PHPSESSID cookie. The final CRLF ends the head, and extra
    // headers must bring their own CRLF.
    static std::string Get(const Conn& to, const std::string& path, const Operator& op,
                           const std::string& extra = {}) {
        return "GET " + path + " HTTP/1.1\r\nHost: " + to.Host() + "\r\nCookie: PHPSESSID=" + op.sid +
               "\r\n" + extra + "\r\n";
    }
    // A request of a held kind that failed (a node gone) is made again after a pause.
    void Later(std::function<void()> again) {
        // The timer lives in a shared_ptr captured by its own handler, which keeps it alive until
        // it fires.
        auto t = std::make_shared<asio::steady_timer>(ioc_, milliseconds(100));
        t->async_wait([t, again = std::move(again)](boost::system::error_code) { again(); });
    }
    // Returns the text between "key":" and the next quote, or an empty string when the key is
    // absent.
    static std::string Field(const std::string& json, const std::string& key) {
        const std::string k = "\"" + key + "\":\"";
        const auto at = json.find(k);
        if (at == std::string::npos) return {};
        return json.substr(at + k.size(), json.find('"', at + k.size()) - at - k.size());
    }
    // A 429 counts as refused; every other non-200 status counts as an error, including 0 for a
    // failed connection.
    bool Counted(const Reply& r) {
        if (r.status == 429)
            ++refused_;
        else if (r.status != 200)
            ++errors_;
        return r.status == 200;
    }

    // --- operators
    void SignIn(size_t i, int attempt = 1) {
        Operator& op = ops_[i];
        // Form-encoded sign-in over the command connection, with the password from MORVALE_PASS.
        const std::string body =
            "action=login&site=" + op.site + "&user=" + op.login + "&pass=" + o_.password;
        const std::string req = "POST /morvale/c/alogin.php HTTP/1.1\r\nHost: " + op.command->Host() +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
        op.command->Request(req, [this, i, attempt](Reply r) {
            const std::string cookie = r.Header("Set-Cookie");
            const auto at = cookie.find("PHPSESSID=");
            // A failed connection (status 0) is retried after 200 ms, up to three attempts. Any
            // other failure, or a 200 without a PHPSESSID cookie, ends the program.
            if (r.status == 0 && attempt < 3) {
                std::cerr << "flow_load: sign-in of " << ops_[i].login << "@" << ops_[i].site << ": "
                          << r.error << "; again\n";
                auto t = std::make_shared<asio::steady_timer>(ioc_, milliseconds(200));
                return t->async_wait(
                    [this, i, attempt, t](boost::system::error_code) { SignIn(i, attempt + 1); });
            }
            if (r.status != 200 || at == std::string::npos) {
                std::cerr << "flow_load: sign-in of " << ops_[i].login << "@" << ops_[i].site
                          << " failed: " << r.status << " " << r.error << r.body.substr(0, 200) << "\n";
                std::exit(1);
            }
            // The sid runs from after "PHPSESSID=" (10 characters) to the next ';'. Without a ';',
            // find gives npos and substr takes the rest.
            ops_[i].sid = cookie.substr(at + 10, cookie.find(';', at) - at - 10);
            Subscribe(i);
            // Visitors start only after the last operator has signed in.
            if (++signedIn_ == static_cast<long>(ops_.size())) StartVisitors();
        });
    }

    void Subscribe(size_t i) {
        Operator& op = ops_[i];
        // holding marks a push request as outstanding; heldAtStart_ counts these.
        op.holding = true;
        // A conditional GET with the last Etag and Last-Modified; a 304 means nothing new, and the
        // request is made again.
        op.push->Request(Get(*op.push, "/sub.php?id=op_" + op.sid, op,
                             "If-Modified-Since: " + op.modified + "\r\nIf-None-Match: " + op.etag + "\r\n"),
                         [this, i](Reply r) {
                             Operator& op = ops_[i];
                             op.holding = false;
                             if (r.status == 200) {
                                 op.etag = r.Header("Etag");
                                 op.modified = r.Header("Last-Modified");
                                 Marks(r.body);
                             } else if (r.status != 304) {
                                 ++errors_;
                                 // Any other status counts as an error and is retried after 100 ms
                                 // through Later. The return keeps it from also re-subscribing at
                                 // once.
                                 if (!stopping_) return Later([this, i] { Subscribe(i); });
                             }
                             // Replies of 200 and 304 re-subscribe immediately; once stopping,
                             // nothing is requested again.
                             if (!stopping_) Subscribe(i);
                         });
    }

    // The marks in the visitor-message frames of a push reply (\x02 type \x05 seq \x05 length \x05 payload
    // \x03); other frames (the visitor list's previews, for one) may quote the text as well.
    void Marks(const std::string& reply) {
        // Walks the frames from each \x02. The type ends at the first \x05, the sequence number at
        // the next, and the length at the third; the payload follows.
        for (size_t at = reply.find('\x02'); at != std::string::npos; at = reply.find('\x02', at + 1)) {
            const size_t typeEnd = reply.find('\x05', at), seqEnd = reply.find('\x05', typeEnd + 1),
                         lengthEnd = reply.find('\x05', seqEnd + 1);
            // A frame cut short ends the scan of this reply.
            if (lengthEnd == std::string::npos) return;
            const size_t length = static_cast<size_t>(std::atol(reply.c_str() + seqEnd + 1));
            if (std::atoi(reply.c_str() + at + 1) == kVisitorMessageFrame)
                MarksIn(reply.substr(lengthEnd + 1, length));
            // Jumps to the payload's last byte, so the next search for \x02 begins after it; a
            // \x02 inside a payload is never taken as a frame start.
            at = lengthEnd + length;
        }
        // Checked after every push reply, since a reply may bring the last outstanding mark.
        StopWhenDone();
    }

    // Every message delivered and every send answered.
    void StopWhenDone() {
        const auto sent = static_cast<long>(sendTimes_.size());
        // Stops early only once sending has ended, every number is delivered or skipped, and every
        // send has a reply (skipped numbers count as replied). Otherwise the drain timer set in
        // Tick ends the run.
        if (sendDone_ && Delivered() + skipped_ == sent && sendReplies_ == sent) Stop();
    }

    void MarksIn(const std::string& body) {
        const double now = Since(sendStart_);
        // A mark is "bm", digits, then "z", so "bm17z" is message 17. A "bm" without digits or
        // without a closing z is passed over.
        for (size_t at = body.find("bm"); at != std::string::npos; at = body.find("bm", at + 2)) {
            size_t end = at + 2;
            while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) ++end;
            if (end == at + 2 || end >= body.size() || body[end] != 'z') continue;
            const size_t seq = std::stoul(body.substr(at + 2, end - at - 2));
            // Numbers never handed out are ignored, which keeps the index within seen_.
            if (seq >= sendTimes_.size()) continue;
            // Only the first sighting records a latency and lastDelivery_; later sightings only
            // raise the count reported as duplicates.
            if (seen_[seq]++ == 0) {
                latencies_.push_back((now - sendTimes_[seq]) * 1000);
                lastDelivery_ = now;
            }
        }
    }
    long Delivered() const { return static_cast<long>(latencies_.size()); }

    // Accepts go one at a time per operator over the command connection: it returns while busy,
    // and each reply starts the next queued accept.
    void Accept(size_t i) {
        Operator& op = ops_[i];
        if (op.command->Busy() || op.accepts.empty()) return;
        const std::string rid = op.accepts.front();
        op.accepts.pop_front();
        op.command->Request(Get(*op.command, "/morvale/c/aaccept.php?rid=" + rid, op), [this, i](Reply r) {
            if (Counted(r)) ++acceptedChats_;
            // Messages start when the count of 200 accepts reaches --chats; sending_ keeps them
            // from starting twice.
            if (acceptedChats_ == o_.chats && !sending_) StartMessages();
            Accept(i);
        });
    }

    // --- visitors
    void StartVisitors() {
        visitors_.resize(static_cast<size_t>(o_.visitors));
        for (long i = 0; i < o_.visitors; ++i) {
            Visitor& v = visitors_[static_cast<size_t>(i)];
            v.index = i;
            // Visitor i belongs to site i mod the number of sites.
            const size_t site = static_cast<size_t>(i) % o_.sites.size();
            v.site = o_.sites[site];
            // The first --chats visitors chat. Their operator within the site is (i / sites) mod
            // operatorsPerSite; with 2 sites and 2 operators each, visitors 0,1,2,3 go to
            // operators 0,2,1,3.
            if (i < o_.chats)
                v.op = static_cast<int>(site * o_.operatorsPerSite +
                                        (i / o_.sites.size()) % o_.operatorsPerSite);
            // --per-address visitors share a source address. The last octet runs 1..250 before the
            // third octet advances, so a = 250 gives 127.0.2.1.
            const long a = i / o_.perAddress;
            const auto from = asio::ip::make_address_v4("127.0." + std::to_string(1 + a / 250) + "." +
                                                        std::to_string(1 + a % 250));
            // A visitor who does not chat arrives on the connection its inbox is held on afterwards.
            const tcp::endpoint to = Node(v.op >= 0 ? static_cast<size_t>(v.op) + 1 : static_cast<size_t>(i));
            v.inbox = std::make_shared<Conn>(ioc_, from, to);
            // Chatting visitors get a second connection for arrive, call and send, because their
            // inbox connection stays held; the rest reuse their inbox connection.
            v.send = v.op >= 0 ? std::make_shared<Conn>(ioc_, from, to) : v.inbox;
        }
        // At most 200 arrivals are in flight, and each reply starts the next.
        for (int k = 0; k < 200 && nextArrival_ < o_.visitors; ++k) Arrive(nextArrival_++);
    }

    void Arrive(long i) {
        Visitor& v = visitors_[static_cast<size_t>(i)];
        v.send->Request(
            Post(*v.send, "/w/api/arrive", "{\"site\":\"" + v.site + "\",\"url\":\"http://shop.test/p" +
                                      std::to_string(i) + "\",\"title\":\"p\",\"referrer\":\"\"}"),
            [this, i](Reply r) {
                Visitor& v = visitors_[static_cast<size_t>(i)];
                // An arrival needs a token; without one it counts as failed and holds no inbox.
                if (Counted(r) && !(v.token = Field(r.body, "token")).empty()) {
                    Inbox(i);
                    ++arrived_;
                } else {
                    std::cerr << "flow_load: arrive " << i << ": " << r.status << " " << r.error << r.body
                              << "\n";
                    ++failedArrivals_;
                }
                // Calls begin once every arrival has replied, whether it succeeded or failed.
                // Replies come in any order, so the check uses the counters rather than the index.
                if (nextArrival_ < o_.visitors)
                    Arrive(nextArrival_++);
                else if (arrived_ + failedArrivals_ == o_.visitors)
                    StartCalls();
            });
    }

    void Inbox(long i) {
        Visitor& v = visitors_[static_cast<size_t>(i)];
        v.holding = true;
        // A long poll that asks the server to wait up to 25 s for news after since, authenticated
        // by the visitor token.
        v.inbox->Request(Post(*v.inbox, "/w/api/inbox", "{\"since\":" + std::to_string(v.since) + ",\"wait_ms\":25000}",
                              "X-Visitor-Token: " + v.token + "\r\n"),
                         [this, i](Reply r) {
                             Visitor& v = visitors_[static_cast<size_t>(i)];
                             v.holding = false;
                             // A failed inbox request, including a 429, is retried after 1 s
                             // unless the run is stopping.
                             if (!Counted(r)) {
                                 if (stopping_) return;
                                 auto t = std::make_shared<asio::steady_timer>(ioc_, seconds(1));
                                 return t->async_wait([this, i, t](boost::system::error_code) { Inbox(i); });
                             }
                             // since becomes the largest "n" value in the reply.
                             for (size_t at = r.body.find("\"n\":"); at != std::string::npos;
                                  at = r.body.find("\"n\":", at + 4))
                                 v.since = std::max(v.since, std::atol(r.body.c_str() + at + 4));
                             const std::string rid = Field(r.body, "rid");
                             // The first rid a chatting visitor sees is queued once on its
                             // operator; later replies carrying the same rid queue nothing.
                             if (v.op >= 0 && !rid.empty() && v.rid.empty()) {
                                 v.rid = rid;
                                 ops_[static_cast<size_t>(v.op)].accepts.push_back(rid);
                                 Accept(static_cast<size_t>(v.op));
                             }
                             if (!stopping_) Inbox(i);
                         });
    }

    void StartCalls() {
        std::cerr << "flow_load: " << arrived_ << " visitors arrived (" << failedArrivals_
                  << " failed) after " << Since(start_) << " s\n";
        if (o_.chats == 0) return StartMessages();
        // Up to 100 calls are in flight, and each reply starts the next. The accept itself is
        // triggered by an inbox reply carrying a rid, not by the call's reply.
        for (int k = 0; k < 100 && nextCall_ < o_.chats; ++k) Call(nextCall_++);
    }

    void Call(long i) {
        Visitor& v = visitors_[static_cast<size_t>(i)];
        v.send->Request(Post(*v.send, "/w/api/call", "{\"question\":\"q\",\"name\":\"v" + std::to_string(i) + "\"}",
                             "X-Visitor-Token: " + v.token + "\r\n"),
                        [this, i](Reply r) {
                            if (!Counted(r))
                                std::cerr << "flow_load: call " << i << ": " << r.status << " " << r.error
                                          << r.body << "\n";
                            if (nextCall_ < o_.chats) Call(nextCall_++);
                        });
    }

    // --- messages
    void StartMessages() {
        // From here the sampler also tracks the server's peak resident memory.
        sending_ = true;
        setupSeconds_ = Since(start_);
        std::cerr << "flow_load: " << acceptedChats_ << " chats after " << setupSeconds_ << " s; sending\n";
        // Let the accepts' pushes and the inboxes settle before the clock starts.
        timer_.expires_after(seconds(2));
        timer_.async_wait([this](boost::system::error_code) {
            heldAtStart_ = 0;
            for (const auto& v : visitors_) heldAtStart_ += v.holding;
            for (const auto& op : ops_) heldAtStart_ += op.holding;
            heldRssKb_ = ServerRssKb();
            maxRssKb_ = heldRssKb_;
            serverCpuAtStart_ = ServerCpu();
            ownCpuAtStart_ = morvale::bench::OwnCpuSeconds();
            // Message count is rate × seconds, for example 200 × 10 = 2000. seen_ and acked_ are
            // indexed by message number.
            total_ = static_cast<long>(o_.rate * o_.seconds);
            sendTimes_.reserve(static_cast<size_t>(total_));
            seen_.assign(static_cast<size_t>(total_), 0);
            acked_.assign(static_cast<size_t>(total_), 0);
            sendStart_ = steady_clock::now();
            Tick();
        });
    }

    void Tick() {
        const double now = Since(sendStart_);
        // Runs every 2 ms and catches up to floor(elapsed × rate) + 1, capped at total_. At 200
        // per second, 0.5 s in, 101 numbers are due.
        const long due = std::min(total_, static_cast<long>(now * o_.rate) + 1);
        while (static_cast<long>(sendTimes_.size()) < due) SendOne();
        if (static_cast<long>(sendTimes_.size()) >= total_) {
            sendDone_ = true;
            sendSeconds_ = Since(sendStart_);
            // After the last number is due, waits --drain-s seconds and then stops, unless
            // StopWhenDone has already stopped the run.
            timer_.expires_after(seconds(o_.drainS));  // what has not arrived by then is missing
            return timer_.async_wait([this](boost::system::error_code ec) {
                if (!ec) Stop();
            });
        }
        timer_.expires_after(milliseconds(2));
        timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec) Tick();
        });
    }

    void SendOne() {
        // The message number is the size of sendTimes_; every number gets a send time, whether it
        // is sent or skipped.
        const size_t seq = sendTimes_.size();
        // The next chatting visitor whose connection is free.
        for (long tries = 0; tries < o_.chats; ++tries) {
            // nextSender_ rotates through the first --chats visitors (the chatting ones) and skips
            // any whose send connection still awaits a reply, trying at most one full pass.
            Visitor& v = visitors_[static_cast<size_t>(nextSender_++ % o_.chats)];
            if (v.send->Busy()) continue;
            sendTimes_.push_back(Since(sendStart_));
            v.send->Request(Post(*v.send, "/w/api/send", "{\"text\":\"bm" + std::to_string(seq) + "z\"}",
                                 "X-Visitor-Token: " + v.token + "\r\n"),
                            [this, seq](Reply r) {
                                const bool ok = Counted(r);
                                // Records whether the server answered this number with a 200.
                                acked_[seq] = ok;
                                sendOk_ += ok;
                                ++sendReplies_;
                                StopWhenDone();
                            });
            return;
        }
        // Every chatting visitor still waits for its last send: this message is skipped (its number stays
        // unused, and it is not counted as sent).
        sendTimes_.push_back(Since(sendStart_));
        ++skipped_;
        ++sendReplies_;
    }

    void Stop() {
        if (stopping_) return;
        // A flag makes repeated calls harmless; ioc_.stop() makes run() return with handlers still
        // pending.
        stopping_ = true;
        ioc_.stop();
    }

    void Sample() {
        // Peak memory is sampled only during the message phase.
        if (sending_) maxRssKb_ = std::max(maxRssKb_, ServerRssKb());
        if (Since(start_) > static_cast<double>(o_.limitS)) {
            std::cerr << "flow_load: time limit reached\n";
            return Stop();
        }
        sampler_.expires_after(milliseconds(250));
        sampler_.async_wait([this](boost::system::error_code ec) {
            if (!ec) Sample();
        });
    }

    // Sums the RSS over every server pid; a process that is gone adds 0.
    long ServerRssKb() const {  // of all the nodes
        long total = 0;
        for (int pid : o_.serverPids) total += morvale::bench::StatusKb(pid, "VmRSS");
        return total;
    }
    double ServerCpu() const {
        double total = 0;
        for (int pid : o_.serverPids) total += ProcessCpu(pid);
        return total;
    }
    // Fields are counted from after the last ')', which skips the command name even when it
    // contains parentheses, starting at field 3. utime (14) and stime (15) are summed in clock
    // ticks and divided by _SC_CLK_TCK. An unreadable process gives 0.
    static double ProcessCpu(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int k = 3; rest >> field; ++k)
            if (k == 14 || k == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    static double Since(steady_clock::time_point t) {
        return duration<double>(steady_clock::now() - t).count();
    }

    asio::io_context& ioc_;
    Options o_;
    asio::steady_timer timer_, sampler_;
    std::vector<Operator> ops_;
    std::vector<Visitor> visitors_;
    long signedIn_ = 0, nextArrival_ = 0, arrived_ = 0, failedArrivals_ = 0, nextCall_ = 0,
         acceptedChats_ = 0;
    long nextSender_ = 0, total_ = 0, sendOk_ = 0, sendReplies_ = 0, skipped_ = 0, errors_ = 0, refused_ = 0,
         heldAtStart_ = 0;
    long maxRssKb_ = 0, heldRssKb_ = 0;
    bool sending_ = false, sendDone_ = false, stopping_ = false;
    double setupSeconds_ = 0, sendSeconds_ = 0, lastDelivery_ = 0, serverCpuAtStart_ = 0, ownCpuAtStart_ = 0;
    steady_clock::time_point start_, sendStart_;
    std::vector<double> sendTimes_, latencies_;
    std::vector<int> seen_;
    std::vector<char> acked_;
};

// Returns the value after the first "--name"; the last argument is never taken as a name because
// it has no value after it.
std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

}  // namespace

// Comma-separated integers with empty items skipped, so "8080," gives one number; a non-number
// makes stoi throw.
std::vector<int> Numbers(const std::string& list) {
    std::vector<int> out;
    std::stringstream in(list);
    for (std::string n; std::getline(in, n, ',');)
        if (!n.empty()) out.push_back(std::stoi(n));
    return out;
}

int main(int argc, char** argv) {
    Options o;
    // --ports takes precedence, since --port is only its fallback.
    for (int port : Numbers(Arg(argc, argv, "--ports", Arg(argc, argv, "--port", ""))))
        o.ports.push_back(static_cast<uint16_t>(port));
    o.serverPids = Numbers(Arg(argc, argv, "--server-pids", Arg(argc, argv, "--server-pid", "")));
    std::stringstream sites(Arg(argc, argv, "--sites", "bench"));
    for (std::string s; std::getline(sites, s, ',');) o.sites.push_back(s);
    o.operatorsPerSite = std::stoi(Arg(argc, argv, "--operators", "2"));
    o.visitors = std::stol(Arg(argc, argv, "--visitors", "10000"));
    o.chats = std::stol(Arg(argc, argv, "--chats", "400"));
    o.perAddress = std::stol(Arg(argc, argv, "--per-address", "4"));
    o.rate = std::stod(Arg(argc, argv, "--rate", "200"));
    o.seconds = std::stod(Arg(argc, argv, "--seconds", "10"));
    o.limitS = std::stol(Arg(argc, argv, "--limit-s", "300"));
    o.drainS = std::stol(Arg(argc, argv, "--drain-s", "10"));
    const char* pass = std::getenv("MORVALE_PASS");
    if (o.ports.empty() || o.serverPids.empty() || !pass || o.chats > o.visitors) {
        std::cerr << "MORVALE_PASS=... flow_load --port P|--ports P,Q,.. --server-pid PID|--server-pids PID,PID,.. "
                     "[--sites A,B,...] [--operators N] "
                     "[--visitors N] [--chats N] [--per-address N] [--rate R] [--seconds S] [--limit-s S] [--drain-s S]\n";
        return 2;
    }
    o.password = pass;
    const std::size_t fds = morvale::server::RaiseDescriptorLimit();
    // Needs one connection per visitor plus a second for each chatting one, with 64 spare for
    // operators and other uses; falling short only prints a warning.
    if (static_cast<std::size_t>(o.visitors + o.chats) + 64 > fds)
        std::cerr << "flow_load: descriptor limit " << fds << " is below the connections needed\n";
    // A concurrency hint of 1 matches the single thread that runs everything.
    asio::io_context ioc(1);
    Flow flow(ioc, o);
    flow.Run();
    flow.Print();
    return 0;
}
