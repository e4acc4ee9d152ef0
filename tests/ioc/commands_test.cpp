// `enrich-iocs`, `export-stix` and `export-iocs-csv` through the built program.
#include <gtest/gtest.h>

#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "store/db.h"
#include "store/keystore.h"
#include "support/support.h"

namespace orvik {
namespace {

using testing::read_file;
using testing::RunOptions;
using testing::TempDir;
using testing::write_file;

// A working folder with the files every run needs and a database holding
// the export fixture, and a copy of the program with its own key store.
struct Workdir {
    TempDir dir;
    std::filesystem::path program;
    // With `recording_clock`, the program's waits return at once and are
    // written to dir/sleeps.log.
    explicit Workdir(bool recording_clock = false) : recording_(recording_clock) {
        std::filesystem::create_directories(dir / "work");
        write_file(dir / "work" / "feeds.yaml", "feeds:\n  - https://one.example/rss\n");
        write_file(dir / "work" / "attack_map.yaml",
                   "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n");
        std::filesystem::create_directories(dir / "bin");
        program = recording_clock ? testing::place_recording_cli_binary(dir / "bin")
                                  : testing::place_cli_binary(dir / "bin");
        store::Connection conn = store::open_connection((dir / "work" / "ti.db").string());
        store::apply_schema(conn);
        conn.exec(
            "INSERT INTO items (id, source, source_url, item_url) VALUES "
            "(1, 's', 'https://s.example/feed', 'https://s.example/1'), "
            "(2, 's', 'https://s.example/feed', 'https://s.example/2');");
        conn.exec(read_file(testing::fixtures_dir() / "ioc" / "export_seed.sql"));
    }
    std::filesystem::path work() const { return dir / "work"; }
    testing::RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
        RunOptions o = testing::isolated_run_options(dir.path(), work());
        o.env.merge(env);
        o.timeout = std::chrono::seconds(60);
        if (recording_) args.insert(args.begin(), (dir / "sleeps.log").string());
        return testing::run_program(program.string(), args, o);
    }

private:
    bool recording_;
};

TEST(EnrichCommand, KeysOnlyInTheStoreDoNotOpenTheGate) {
    Workdir w;
    std::filesystem::create_directories(w.dir / "bin" / "config");
    write_file(w.dir / "bin" / "config" / "secrets.json",
               store::serialize_secrets({"stored-vt-key", "stored-urlhaus-key", 1}));
    const auto r = w.run({"enrich-iocs"}, {{"URLHAUS_API_KEY", "   "}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "No VT or URLHaus API keys configured; skipping IOC enrichment.\n");
    EXPECT_EQ(r.err.find("stored-"), std::string::npos);
}

TEST(EnrichCommand, AnOpenGateWithNoIndicatorsLooksUpNothing) {
    Workdir w;
    {
        store::Connection conn = store::open_connection((w.work() / "ti.db").string());
        conn.exec("DELETE FROM iocs");
    }
    // Nothing listens on the URLhaus base: a lookup would show as a failure line.
    const auto r =
        w.run({"enrich-iocs"}, {{"URLHAUS_AUTH_KEY", "uh-key"}, {"URLHAUS_BASE", "http://127.0.0.1:9"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Enrich failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("uh-key"), std::string::npos);
}

// A run whose every request failed is a failure, and so is one in which
// every request sent to one provider failed (a wrong key), whatever the
// other learnt; one that sent none, or whose requests were only skipped
// (VirusTotal's rate limit), is not.
TEST(EnrichCommand, EveryLookupFailedEndsWithStatusOne) {
    Workdir w(true);
    {
        store::Connection conn = store::open_connection((w.work() / "ti.db").string());
        conn.exec(
            "DELETE FROM iocs; INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '203.0.113.9');");
    }
    std::atomic<int> vt_status{429}, urlhaus_status{500};  // changed between the runs
    testing::LoopbackServer api;
    api.server().Get(R"(/api/v3/.*)",
                     [&](const httplib::Request&, httplib::Response& res) { res.status = vt_status; });
    api.server().Post("/v1/host/", [&](const httplib::Request&, httplib::Response& res) {
        res.status = urlhaus_status;
        if (urlhaus_status == 200)
            res.set_content(R"({"query_status":"ok","firstseen":"2024-01-05 10:00:00 UTC","url_count":"3"})",
                            "application/json");
    });
    api.start();
    write_file(w.dir / "settings.yaml", "virustotal_api_base: " + api.url("") + "\n");
    // Each run with only the keys it is given: none kept in the store from the run before.
    const auto run = [&](std::map<std::string, std::string> env) {
        std::filesystem::remove(w.dir / "bin" / "config" / "secrets.json");
        env["ORVIK_TI_SETTINGS"] = (w.dir / "settings.yaml").string();
        return w.run({"enrich-iocs"}, env);
    };
    const std::map<std::string, std::string> urlhaus = {{"URLHAUS_AUTH_KEY", "uh-key"},
                                                        {"URLHAUS_BASE", api.url("")}};

    auto r = run(urlhaus);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(
        r.err.find(
            "\n[enrich] 1 looked up: 0 enriched, 1 failed; URLhaus: 1 of 1 lookups failed: 500 Internal "
            "Server Error\nError: 1 of 1 IOC lookup(s) failed: ip 203.0.113.9, src#1: bad http "
            "status: HTTP status server error (500 "),
        std::string::npos)
        << r.err;

    // VirusTotal skips it after its request: looked up, not failed.
    r = run({{"VT_API_KEY", "vt-key"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("[enrich] 1 looked up: 0 enriched, 0 failed\n")) << r.err;

    // Both fail: one failed row, named by its first failure.
    vt_status = 503;
    std::map<std::string, std::string> both = urlhaus;
    both["VT_API_KEY"] = "vt-key";
    r = run(both);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Error: 1 of 1 IOC lookup(s) failed: ip 203.0.113.9, src#0: http error: VT 503"),
              std::string::npos)
        << r.err;

    // VirusTotal refuses the key, URLhaus answers: what URLhaus found is
    // stored, and the run fails naming VirusTotal. The count line counts
    // IOCs, its clause for VirusTotal that provider's lookups.
    {
        store::Connection conn = store::open_connection((w.work() / "ti.db").string());
        conn.exec(
            "INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '203.0.113.10'), "
            "(2, 'ip', '203.0.113.11');");
    }
    vt_status = 401;
    urlhaus_status = 200;
    r = run(both);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "\n[enrich] 3 looked up: 3 enriched, 0 failed; VirusTotal: 3 of 3 lookups failed: 401 "
        "Unauthorized\nError: 3 of 3 VirusTotal lookup(s) failed: 401 Unauthorized\n"))
        << r.err;
    {
        store::Connection conn = store::open_connection((w.work() / "ti.db").string());
        EXPECT_EQ(store::query_one_row(conn,
                                       "SELECT first_seen || '|' || urlhaus_hit FROM ioc_enrichment "
                                       "WHERE ioc = '203.0.113.9'",
                                       {}, [](const store::Row& row) { return row.text(0); }),
                  "2024-01-05 10:00:00 UTC|1");
    }

    // The gate open, but no provider has a key: nothing sent, nothing waited for.
    std::filesystem::remove(w.dir / "sleeps.log");
    const std::size_t requests = api.requests().size();
    r = run({{"URLHAUS_API_KEY", "gate-only"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n[enrich] no provider has a key; nothing was looked up\n")) << r.err;
    EXPECT_EQ(r.err.find("looked up:"), std::string::npos) << r.err;
    EXPECT_EQ(api.requests().size(), requests);
    EXPECT_TRUE(!std::filesystem::exists(w.dir / "sleeps.log") || read_file(w.dir / "sleeps.log").empty());
}

// A key store that is there but cannot be read is left byte for byte as it
// was, with one warning, and the run uses the key of its environment; a FIFO
// in its place is passed over at once.
TEST(EnrichCommand, AKeyStoreThatCannotBeReadIsLeftAsItIs) {
    Workdir w(true);
    {
        store::Connection conn = store::open_connection((w.work() / "ti.db").string());
        conn.exec(
            "DELETE FROM iocs; INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '203.0.113.9');");
    }
    testing::LoopbackServer vt;
    vt.server().Get(R"(/api/v3/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":3}}}})",
                        "application/json");
    });
    vt.start();
    write_file(w.dir / "settings.yaml", "virustotal_api_base: " + vt.url("") + "\n");
    const std::filesystem::path file = w.dir / "bin" / "config" / "secrets.json";
    const std::string stored = store::serialize_secrets({"kept-vt-key", "kept-urlhaus-key", 1});
    struct Case {
        const char* name;
        std::string text;  // the store's bytes; empty for a FIFO
        std::string cause;
    };
    const Case cases[] = {
        {"trailing comma", stored.substr(0, stored.size() - 2) + ",\n}",
         "expected string literal (struct SecretCfg)"},
        {"larger than its bound", stored + std::string(16u << 20, ' '), "larger than 16 MiB"},
        {"FIFO", "", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file.parent_path());
        std::filesystem::create_directories(file.parent_path());
        if (c.text.empty())
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            write_file(file, c.text);
        const std::size_t before = vt.requests().size();
        const auto r = w.run({"enrich-iocs"}, {{"VT_API_KEY", "env-vt-key"},
                                               {"ORVIK_TI_SETTINGS", (w.dir / "settings.yaml").string()}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string warning = "[!] key store '" +
                                    std::filesystem::canonical(file.parent_path()).string() +
                                    "/secrets.json' could not be read (";
        EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first.find(c.cause), std::string::npos) << first;
        EXPECT_TRUE(first.ends_with("); it was left unchanged and the key from the environment is used"))
            << first;
        if (c.text.empty())
            EXPECT_TRUE(std::filesystem::is_fifo(file));
        else
            EXPECT_EQ(read_file(file), c.text);
        const auto requests = vt.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().headers.find("x-apikey")->second, "env-vt-key");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(ExportCommands, DefaultPathsCreateTheExportsFolder) {
    // In a fresh folder, either export creates "exports" for its default path.
    Workdir w;
    auto csv = w.run({"export-iocs-csv"});
    EXPECT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_EQ(csv.out, "[+] Exported IOC CSV: exports/iocs.csv\n");
    const std::string text = read_file(w.work() / "exports" / "iocs.csv");
    EXPECT_EQ(text.rfind("type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\ncve,", 0),
              0u);
    std::filesystem::remove_all(w.work() / "exports");

    auto stix = w.run({"export-stix"});
    EXPECT_EQ(stix.exit_code, 0) << stix.err;
    EXPECT_EQ(stix.out,
              "[+] Exported STIX 2.1 bundle: exports/iocs_stix.json\n[+] 7 indicator(s) in the bundle\n");
    const std::string bundle = read_file(w.work() / "exports" / "iocs_stix.json");
    EXPECT_NE(bundle.find("\"pattern\": \"[ipv4-addr:value = '203.0.113.7']\""), std::string::npos);
    EXPECT_EQ(bundle.find("CVE-2024-1234"), std::string::npos);

    auto custom = w.run({"export-iocs-csv", "--out", "mine.csv"});
    EXPECT_EQ(custom.out, "[+] Exported IOC CSV: mine.csv\n");
    EXPECT_EQ(read_file(w.work() / "mine.csv"), text);
}

}  // namespace
}  // namespace orvik
