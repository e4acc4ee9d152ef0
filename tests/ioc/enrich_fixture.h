/*
 * Test scaffolding in which each helper changes process-wide state on construction or first use
 * and puts it back in its destructor: printed lines, environment variables and the process clock.
 * A test should declare these before the code it runs, so they are restored only after that code
 * finishes. IocDb gives each test a database with the schema and two items, which the iocs rows it
 * adds point at.
 */
#pragma once
// A temporary database with the schema, capture of what the code prints,
// environment variables set for one test, and the fake clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/line_writer.h"
#include "store/db.h"
#include "support/support.h"

namespace orvik::testing {

struct Captured {
    std::string out, err;
    // The sinks capture this, so a Captured must stay where it was built while they are set; the
    // destructor installs empty sinks.
    Captured() {
        set_line_sinks([this](std::string_view s) { out.append(s); },
                       [this](std::string_view s) { err.append(s); });
    }
    ~Captured() { set_line_sinks({}, {}); }
};

// Sets (or, with nullopt, removes) variables and restores them afterwards.
class EnvGuard {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first set of a name saves the old value: set("X", "a") then set("X", "b") with
        // X unset still restores X as unset.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        for (auto& [k, v] : saved_) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct FakeClockScope {
    // The clock starts at noon, 2024-05-01, so every timestamp in a test is fixed.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(
        Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)) + std::chrono::hours(12));
    // This is initialised after clock because members initialise in declaration order; the other
    // order would install a null pointer.
    std::shared_ptr<Clock> previous = set_process_clock(clock);
    ~FakeClockScope() { set_process_clock(previous); }
};

struct IocDb : ::testing::Test {
    TempDir dir;
    std::string path = (dir / "ti.db").string();
    // dir and path are declared first, so the database file opens inside the temporary folder.
    store::Connection conn = store::open_connection(path);

    void SetUp() override {
        store::apply_schema(conn);
        conn.exec(
            "INSERT INTO items (id, source, source_url, item_url) VALUES "
            "(1, 's', 'https://s.example/feed', 'https://s.example/1'), "
            "(2, 's', 'https://s.example/feed', 'https://s.example/2');");
    }
    void add_ioc(std::int64_t item, const std::string& type, const std::string& value,
                 std::optional<std::string> first_seen = std::nullopt) {
        conn.execute("INSERT INTO iocs (item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)",
                     {item, type, value, store::sql_text(first_seen)});
    }
    std::int64_t count(const std::string& sql) {
        return store::query_one_row(conn, sql, {}, [](const store::Row& r) { return r.integer(0); });
    }
    // One ioc_enrichment row as "vt_score|vt_hits|first_seen|urlhaus_hit|urlhaus_tags"
    // ("-" for NULL), "(none)" without a row.
    std::string enrichment(const std::string& value, const std::string& type) {
        std::string out = "(none)";
        conn.query(
            "SELECT vt_score, vt_hits, first_seen, urlhaus_hit, urlhaus_tags FROM ioc_enrichment "
            "WHERE ioc = ?1 AND ioc_type = ?2",
            {value, type}, [&](const store::Row& r) {
                // out is cleared only when a row arrives, so "(none)" stays without one; with
                // several rows, the last one wins.
                out.clear();
                for (int i = 0; i < 5; ++i) {
                    if (i) out += '|';
                    if (r.is_null(i))
                        out += '-';
                    else if (r.column_type(i) == 1)  // SQLITE_INTEGER
                        out += std::to_string(r.integer(i));
                    else
                        out += r.text(i);
                }
            });
        return out;
    }
};

}  // namespace orvik::testing
