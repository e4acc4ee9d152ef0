/*
 * Test fixtures for the TAXII tests. Captured installs process-wide line sinks that append to two
 * strings under one mutex, and removes them again when it is destroyed. RunningTaxii builds a
 * server, binds it to a port the OS picks, runs it on its own thread and points an HTTP client
 * with 5-second timeouts at that port. Its destructor stops the server and then joins the thread.
 * stix_id builds numbered ids, and count_rows reads one integer from a query.
 */
#pragma once
// An in-process TAXII server on 127.0.0.1 port 0 over a temporary database,
// and capture of what it prints.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/line_writer.h"
#include "store/db.h"
#include "support/support.h"
#include "taxii/server.h"

namespace orvik::testing {

struct Captured {
    std::string out, err;
    std::mutex mu;
    Captured() {
        set_line_sinks(
            [this](std::string_view s) {
                std::lock_guard lk(mu);
                out.append(s);
            },
            [this](std::string_view s) {
                std::lock_guard lk(mu);
                err.append(s);
            });
    }
    // Clearing the sinks matters because the lambdas hold `this`; any line printed after
    // destruction would otherwise write into freed strings.
    ~Captured() { set_line_sinks({}, {}); }
    std::string take_err() {
        std::lock_guard lk(mu);
        // Exchange hands back what has built up and leaves err empty, so the next call returns
        // only lines printed since this one.
        return std::exchange(err, {});
    }
};

class RunningTaxii {
public:
    RunningTaxii(std::string db_path, std::optional<std::string> key, std::string bind_text = "127.0.0.1:0",
                 taxii::TaxiiServerOptions options = {})
        : server_(taxii::TaxiiState{std::move(db_path), std::move(key), "http://" + bind_text}, options) {
        port_ = server_.bind(taxii::parse_bind_address("127.0.0.1:0"));
        thread_ = std::thread([this] { server_.run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_connection_timeout(5, 0);
        client_->set_read_timeout(5, 0);
        // Targets are sent exactly as written, so tests can pass query strings already encoded.
        client_->set_url_encode(false);
    }
    ~RunningTaxii() {
        server_.stop();
        // stop comes first so that run can return and join does not wait on a live server.
        thread_.join();
    }
    int port() const { return port_; }
    httplib::Client& client() { return *client_; }
    httplib::Result get(const std::string& target, const std::string& key = {}) {
        httplib::Headers h;
        // An empty key sends no Authorization header, for requests made without credentials.
        if (!key.empty()) h.emplace("Authorization", "Bearer " + key);
        return client_->Get(target.c_str(), h);
    }

private:
    // server_ is declared first, so it is built before thread_ starts and is destroyed after the
    // thread has been joined.
    taxii::TaxiiServer server_;
    int port_ = 0;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
};

// A STIX id of the form the pull stores and the server serves: `type`, "--"
// and a UUID whose last digits are `n`.
inline std::string stix_id(int n, const std::string& type = "indicator") {
    char uuid[40];
    // %012d pads n to 12 digits, so n = 7 gives indicator--00000000-0000-4000-8000-000000000007.
    // That is 36 characters plus the terminator, inside the 40-byte buffer.
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", n);
    return type + "--" + uuid;
}

inline std::int64_t count_rows(store::Connection& c, const std::string& sql) {
    // Returns column 0 of the single result row as an integer, for queries such as a COUNT(*).
    return store::query_one_row(c, sql, {}, [](const store::Row& r) { return r.integer(0); });
}

}  // namespace orvik::testing
