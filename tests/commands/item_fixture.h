#pragma once
// A temporary database with the schema batch applied, optionally seeded with
// the item fixture, and capture of what the commands print.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/line_writer.h"
#include "store/db.h"
#include "support/support.h"

namespace orvik::testing {

inline std::filesystem::path items_fixture(const std::string& name) {
    return fixtures_dir() / "items" / name;
}

// Compares with a golden file; ORVIK_UPDATE_GOLDEN=1 rewrites it instead.
inline void expect_golden(const std::string& actual, const std::string& name) {
    auto path = items_fixture(name);
    if (const char* u = std::getenv("ORVIK_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        write_file(path, actual);
        return;
    }
    EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

struct CapturedOutput {
    std::string out, err;
    CapturedOutput() {
        set_line_sinks([this](std::string_view s) { out.append(s); },
                       [this](std::string_view s) { err.append(s); });
    }
    ~CapturedOutput() { set_line_sinks({}, {}); }
};

struct ItemDb : ::testing::Test {
    TempDir dir;
    std::string path = (dir / "ti.db").string();
    store::Connection conn = store::open_connection(path);
    CapturedOutput captured;

    void SetUp() override { store::apply_schema(conn); }
    void seed() { conn.exec(read_file(items_fixture("seed.sql"))); }
    std::int64_t count(const std::string& sql) {
        return store::query_one_row(conn, sql, {}, [](const store::Row& r) { return r.integer(0); });
    }
    std::string take_out() {
        std::string s = std::move(captured.out);
        captured.out.clear();
        return s;
    }
};

}  // namespace orvik::testing
