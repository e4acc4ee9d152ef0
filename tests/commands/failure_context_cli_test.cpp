// Failures named by their subject, as the console program reports them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_workdir.h"

namespace fs = std::filesystem;

namespace orvik::testing {
namespace {

using FailureCli = CliWorkdir;

TEST_F(FailureCli, AnotherProgramsDatabaseIsLeftByteIdentical) {
    const fs::path other = dir / "other.db";
    {
        auto conn = store::open_connection(other.string());
        conn.exec("CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO accounts VALUES (1, 'a');");
    }
    const std::string before = read_file(other);
    RunOptions options;
    options.cwd = dir;
    options.unset_env = {"VT_API_KEY", "URLHAUS_AUTH_KEY", "ORVIK_TI_DB", "ORVIK_TI_SETTINGS"};
    RunResult r = run_program(program.string(), {"--db", "other.db", "stats"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: not an orvik-ti database: other.db\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(other), before);
    EXPECT_FALSE(fs::exists(dir / "other.db-wal"));
}

}  // namespace
}  // namespace orvik::testing
