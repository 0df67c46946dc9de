#pragma once

// A shop of another origin for the widget's tests: pages on their own loopback address (127.0.0.2),
// each with the given title and the site's embed snippet.

#include <httplib.h>

#include <map>
#include <string>
#include <thread>

namespace morvale::test {

class TestShop {
  public:
    // pages: path -> title.
    TestShop(const std::string& snippet, const std::map<std::string, std::string>& pages) {
        for (const auto& [page, title] : pages) {
            server_.Get(page, [snippet, title](const httplib::Request&, httplib::Response& res) {
                res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                                    "</title></head><body><h1>Shop</h1>" + snippet + "</body></html>",
                                "text/html; charset=utf-8");
            });
        }
        port_ = server_.bind_to_any_port("127.0.0.2");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TestShop() {
        server_.stop();
        thread_.join();
    }
    TestShop(const TestShop&) = delete;
    TestShop& operator=(const TestShop&) = delete;

    bool Listening() const { return port_ > 0; }
    std::string Origin() const { return "http://127.0.0.2:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace morvale::test
