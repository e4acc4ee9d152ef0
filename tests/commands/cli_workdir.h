#pragma once
// A working folder with the files every run needs, a database with the
// schema, and a copy of the program in a folder of its own, so no `config`
// folder or key store of the build is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/support.h"

namespace orvik::testing {

struct CliWorkdir : ::testing::Test {
    TempDir root;
    std::filesystem::path dir = root / "work";
    std::string db = (dir / "ti.db").string();
    std::filesystem::path program;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        write_file(dir / "feeds.yaml", "feeds: []\n");
        write_file(dir / "attack_map.yaml", "[]\n");
        std::filesystem::create_directories(root / "bin");
        program = place_cli_binary(root / "bin");
        auto conn = store::open_connection(db);
        store::apply_schema(conn);
    }
    void seed_from(const std::filesystem::path& sql) {
        auto conn = store::open_connection(db);
        conn.exec(read_file(sql));
    }
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        RunOptions options;
        options.cwd = dir;
        options.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        options.unset_env = {"VT_API_KEY", "URLHAUS_AUTH_KEY", "ORVIK_TI_DB", "ORVIK_TI_SETTINGS"};
        return run_program(program.string(), args, options);
    }
};

}  // namespace orvik::testing
