#pragma once
// The program in a temporary folder, with a database holding the schema
// that every run names with --db.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/support.h"

namespace orvik::testing {

struct CliWorkdir : ::testing::Test, ProgramFolder {
    std::string db = (dir / "ti.db").string();

    void SetUp() override {
        place();
        auto conn = store::open_connection(db);
        store::apply_schema(conn);
    }
    void seed_from(const std::filesystem::path& sql) {
        auto conn = store::open_connection(db);
        conn.exec(read_file(sql));
    }
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        return ProgramFolder::run(args);
    }
};

}  // namespace orvik::testing
