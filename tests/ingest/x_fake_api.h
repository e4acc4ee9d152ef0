#pragma once
// A fake X API on loopback: each path answers from a queue of replies (the
// last one repeats; an unknown path is 404); every request is recorded.
#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace orvik::testing {

struct XReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{};
    // Content type of the body; JSON unless a reply sets another.
    std::string type = "application/json";
};

class FakeXApi {
public:
    FakeXApi() {
        srv_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            XReply r;
            {
                std::lock_guard lock(mu_);
                auto it = replies_.find(req.path);
                if (it == replies_.end() || it->second.empty()) {
                    res.status = 404;
                    res.set_content(R"({"title":"Not Found"})", "application/json");
                    return;
                }
                // Copied under the lock, so the reply is written out after the lock is released.
                r = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
            res.status = r.status;
            for (const auto& [k, v] : r.headers) res.set_header(k, v);
            res.set_content(r.body, r.type);
        });
        srv_.start();
    }
    void on(const std::string& path, XReply r) {
        std::lock_guard lock(mu_);
        replies_[path].push_back(std::move(r));
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(srv_.port()); }
    std::vector<LoopbackServer::Recorded> requests() const { return srv_.requests(); }
    std::size_t count(const std::string& path) const { return srv_.count(path); }

private:
    LoopbackServer srv_;
    std::mutex mu_;
    std::map<std::string, std::deque<XReply>> replies_;
};

inline std::string param(const LoopbackServer::Recorded& r, const std::string& key) {
    auto it = r.params.find(key);
    return it == r.params.end() ? "<none>" : it->second;
}
inline std::string header(const LoopbackServer::Recorded& r, const std::string& key) {
    auto it = r.headers.find(key);
    return it == r.headers.end() ? "<none>" : it->second;
}

}  // namespace orvik::testing
