// The enrichment run: the key gate, the merge of the providers' answers,
// the COALESCE upsert, the 70-row selection and the pauses between rows.
#include "ioc/enrich.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/console_interface.h"
#include "enrich_fixture.h"

namespace orvik::ioc {
namespace {

using testing::Captured;
using testing::EnvGuard;
using testing::FakeClockScope;

// Answers from a table keyed by "type value"; Skipped for anything else.
// With no key, or for a type in `unsent`, it says it sends no request.
class FakeProvider : public EnrichmentProvider {
public:
    std::map<std::string, LookupOutcome> answers;
    bool keyed = true;
    std::set<std::string> unsent;
    bool has_key() const override { return keyed; }
    bool sends_request(const std::string& type, const std::string&) const override {
        return keyed && !unsent.count(type);
    }
    LookupOutcome lookup(const std::string& type, const std::string& value) const override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            calls_.push_back(type + " " + value);
        }
        auto it = answers.find(type + " " + value);
        return it == answers.end() ? LookupOutcome(LookupError::skipped()) : it->second;
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }

private:
    mutable std::mutex mu_;
    mutable std::vector<std::string> calls_;
};

EnrichmentResult vt(std::optional<int> score, std::optional<int> hits) {
    EnrichmentResult r;
    r.vt_score = score;
    r.vt_hits = hits;
    return r;
}

struct Providers {
    std::shared_ptr<FakeProvider> primary = std::make_shared<FakeProvider>();
    std::shared_ptr<FakeProvider> secondary = std::make_shared<FakeProvider>();
    ProviderList list() const { return {primary, secondary}; }
};

struct EnrichRun : testing::IocDb {
    FakeClockScope clock;
    Captured captured;
    Providers p;
};

TEST(LookupErrorText, DisplayTexts) {
    EXPECT_EQ(LookupError::skipped().display(), "skipped");
    EXPECT_EQ(LookupError::http("x").display(), "http error: x");
    EXPECT_EQ(LookupError::bad_status("x").display(), "bad http status: x");
    EXPECT_EQ(LookupError::json("x").display(), "json decode error: x");
    EXPECT_EQ(LookupError::other("x").display(), "other error: x");
}

TEST(KeepEarliestFirstSeen, SmallerTextWinsAndAnEmptySideNever) {
    struct Case {
        std::optional<std::string> first, urlhaus, expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"2024-02-01", std::nullopt, "2024-02-01"},
        {std::nullopt, "2024-03-01", "2024-03-01"},
        {"2024-02-01", "2024-03-01", "2024-02-01"},
        {"2024-03-01", "2024-02-01", "2024-02-01"},
        {"", "2024-02-01", ""},  // an empty text is a present value and compares smallest
    };
    for (const auto& c : cases) {
        EnrichmentResult r;
        r.first_seen = c.first;
        r.urlhaus_first_seen = c.urlhaus;
        keep_earliest_first_seen(r);
        EXPECT_EQ(r.first_seen, c.expected);
        EXPECT_EQ(r.urlhaus_first_seen, c.urlhaus);
    }
}

TEST(WithoutSecret, ReplacesAKeyWhereItStandsAsAToken) {
    EXPECT_EQ(without_secret("a KEY b KEY", "KEY"), "a *** b ***");
    EXPECT_EQ(without_secret("timed out after 2001 ms", "0"), "timed out after 2001 ms");
    EXPECT_EQ(without_secret("nothing", ""), "nothing");
    EXPECT_EQ(without_secret("a  b", " "), "a  b");
}

// One indicator per case: what each provider answers, the row stored, the
// lines printed and how the closing count takes it.
TEST_F(EnrichRun, MergeByProviderPosition) {
    EnrichmentResult url_hit;
    url_hit.urlhaus_first_seen = "2024-01-02 03:04:05 UTC";
    url_hit.urlhaus_status = "online";
    url_hit.urlhaus_tags = std::vector<std::string>{"elf", "mozi"};
    url_hit.urlhaus_reference = "https://urlhaus.example/url/1/";

    EnrichmentResult host_tags_only;  // a host reply with tags and a count, no date
    host_tags_only.urlhaus_tags = std::vector<std::string>{"x"};
    host_tags_only.url_count = 12;

    EnrichmentResult reference_no_tags;
    reference_no_tags.urlhaus_reference = "https://urlhaus.example/host/h/";
    reference_no_tags.urlhaus_tags = std::vector<std::string>{};

    EnrichmentResult primary_first_seen = vt(10, 2);
    primary_first_seen.first_seen = "2024-06-01";
    primary_first_seen.urlhaus_first_seen = "1999-01-01";  // ignored at position 0
    EnrichmentResult later_date;
    later_date.urlhaus_first_seen = "2024-03-01";
    EnrichmentResult first_seen_at_secondary;  // a secondary's first_seen stands in for its date
    first_seen_at_secondary.first_seen = "2023-12-31";
    first_seen_at_secondary.vt_score = 99;  // ignored at position 1
    first_seen_at_secondary.vt_hits = 99;

    struct Case {
        std::string type, value;
        std::optional<LookupOutcome> primary, secondary;  // nullopt: Skipped
        std::string stored;
        std::string err;
        std::string count;  // of the closing line
    } cases[] = {
        {"ip", "1.1.1.1", vt(20, 4), EnrichmentResult{}, "20|4|-|-|-", "", "1 enriched, 0 failed"},
        {"ip", "2.2.2.2", vt(0, 0), std::nullopt, "0|0|-|-|-", "", "1 enriched, 0 failed"},
        // Answers that say nothing: neither enriched nor failed.
        {"ip", "3.3.3.3", vt(std::nullopt, std::nullopt), EnrichmentResult{}, "(none)", "",
         "0 enriched, 0 failed"},
        {"ip", "3.3.3.4", std::nullopt, std::nullopt, "(none)", "", "0 enriched, 0 failed"},
        {"url", "http://u.example/a", std::nullopt, url_hit, "-|-|2024-01-02 03:04:05 UTC|1|elf,mozi", "",
         "1 enriched, 0 failed"},
        // Merged, though tags alone are not stored.
        {"domain", "tags.example", std::nullopt, host_tags_only, "(none)", "", "1 enriched, 0 failed"},
        {"domain", "ref.example", vt(5, 1), reference_no_tags, "5|1|-|1|", "", "1 enriched, 0 failed"},
        {"domain", "early.example", primary_first_seen, later_date, "10|2|2024-03-01|1|-", "",
         "1 enriched, 0 failed"},
        {"domain", "late.example", primary_first_seen, first_seen_at_secondary, "10|2|2023-12-31|1|-", "",
         "1 enriched, 0 failed"},
        // A provider's failures are counted by provider, named by their cause.
        {"ip", "4.4.4.4", LookupError::http("VT 401 Unauthorized http://vt/x", "401 Unauthorized"), url_hit,
         "-|-|2024-01-02 03:04:05 UTC|1|elf,mozi",
         "Enrich failed for (ip 4.4.4.4), src#0: http error: VT 401 Unauthorized http://vt/x\n",
         "1 enriched, 0 failed; src#0: 1 of 1 lookups failed: 401 Unauthorized"},
        {"md5", "ab", LookupError::json("bad"),
         LookupError::bad_status("401 Unauthorized (check URLHAUS_AUTH_KEY)"), "(none)",
         "Enrich failed for (md5 ab), src#0: json decode error: bad\n"
         "Enrich failed for (md5 ab), src#1: bad http status: 401 Unauthorized (check URLHAUS_AUTH_KEY)\n",
         "0 enriched, 1 failed; src#0: 1 of 1 lookups failed: json decode error: bad; src#1: 1 of 1 lookups failed: "
         "bad http status: 401 Unauthorized (check URLHAUS_AUTH_KEY)"},
        // One failed, the other skipped the indicator: failed.
        {"md5", "cd", std::nullopt, LookupError::http("timed out"), "(none)",
         "Enrich failed for (md5 cd), src#1: http error: timed out\n",
         "0 enriched, 1 failed; src#1: 1 of 1 lookups failed: http error: timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.value);
        conn.exec("DELETE FROM iocs; DELETE FROM ioc_enrichment;");
        add_ioc(1, c.type, c.value);
        p.primary->answers.clear();
        p.secondary->answers.clear();
        if (c.primary) p.primary->answers.emplace(c.type + " " + c.value, *c.primary);
        if (c.secondary) p.secondary->answers.emplace(c.type + " " + c.value, *c.secondary);
        captured.err.clear();
        run_enrichment(conn, p.list());
        EXPECT_EQ(enrichment(c.value, c.type), c.stored);
        EXPECT_EQ(captured.err, "[enrich] 1 IOC(s) to look up, about 1 min at one lookup per 16 s\n" + c.err +
                                    "[enrich] 1 looked up: " + c.count + "\n");
    }
    EXPECT_EQ(captured.out, "");
}

TEST_F(EnrichRun, SeventyNewestRowsOneAfterAnotherWithAPauseAfterEach) {
    for (int i = 1; i <= 75; ++i) add_ioc(1, "ip", "10.0.0." + std::to_string(i));
    run_enrichment(conn, p.list());
    const auto calls = p.primary->calls();
    ASSERT_EQ(calls.size(), 70u);
    EXPECT_EQ(calls.front(), "ip 10.0.0.75");
    EXPECT_EQ(calls.back(), "ip 10.0.0.6");
    EXPECT_EQ(p.secondary->calls(), calls);
    const auto sleeps = clock.clock->sleeps();
    ASSERT_EQ(sleeps.size(), 70u);
    for (auto s : sleeps) EXPECT_EQ(s, std::chrono::seconds(16));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ioc_enrichment"), 0);
    EXPECT_EQ(captured.err,
              "[enrich] 70 IOC(s) to look up, about 19 min at one lookup per 16 s\n"
              "[enrich] 70 looked up: 0 enriched, 0 failed\n");
}

TEST_F(EnrichRun, EmptyTableLooksUpNothingAndDoesNotPause) {
    run_enrichment(conn, p.list());
    EXPECT_TRUE(p.primary->calls().empty());
    EXPECT_TRUE(clock.clock->sleeps().empty());
    EXPECT_EQ(captured.out + captured.err, "");
}

TEST_F(EnrichRun, LaterRunsNeverClearAStoredValue) {
    add_ioc(1, "domain", "evil.example");
    EnrichmentResult first;
    first.urlhaus_first_seen = "2024-01-05";
    first.urlhaus_tags = std::vector<std::string>{"a"};
    p.primary->answers.emplace("domain evil.example", vt(20, 4));
    p.secondary->answers.emplace("domain evil.example", first);
    run_enrichment(conn, p.list());
    EXPECT_EQ(enrichment("evil.example", "domain"), "20|4|2024-01-05|1|a");

    // VirusTotal fails, URLhaus reports a date without tags: the scores and
    // tags stay, the date is taken and enriched_at refreshed.
    conn.exec("UPDATE ioc_enrichment SET enriched_at = '2000-01-01 00:00:00'");
    EnrichmentResult second;
    second.urlhaus_first_seen = "2024-01-04";
    p.primary->answers["domain evil.example"] = LookupError::http("VT 500 Internal Server Error x");
    p.secondary->answers["domain evil.example"] = second;
    run_enrichment(conn, p.list());
    EXPECT_EQ(enrichment("evil.example", "domain"), "20|4|2024-01-04|1|a");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ioc_enrichment WHERE enriched_at > '2000-01-01 00:00:00'"), 1);

    // Nothing found: the row is not touched.
    conn.exec("UPDATE ioc_enrichment SET enriched_at = '2000-01-01 00:00:00'");
    p.primary->answers.clear();
    p.secondary->answers.clear();
    run_enrichment(conn, p.list());
    EXPECT_EQ(enrichment("evil.example", "domain"), "20|4|2024-01-04|1|a");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ioc_enrichment WHERE enriched_at = '2000-01-01 00:00:00'"), 1);
}

TEST_F(EnrichRun, EveryRowIsLookedUpAndAValueUnderTwoTypesGivesTwoRows) {
    add_ioc(1, "domain", "twice.example");
    add_ioc(2, "domain", "twice.example");
    add_ioc(1, "url", "twice.example");
    p.primary->answers.emplace("domain twice.example", vt(15, 3));
    p.primary->answers.emplace("url twice.example", vt(5, 1));
    run_enrichment(conn, p.list());
    EXPECT_EQ(p.primary->calls(), (std::vector<std::string>{"url twice.example", "domain twice.example",
                                                            "domain twice.example"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ioc_enrichment"), 2);
    EXPECT_EQ(enrichment("twice.example", "url"), "5|1|-|-|-");
}

TEST_F(EnrichRun, AFailedUpsertEndsTheRunAndKeepsEarlierRows) {
    add_ioc(1, "domain", "older.example");
    add_ioc(1, "domain", "bad.example");
    add_ioc(1, "domain", "newest.example");
    conn.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON ioc_enrichment WHEN NEW.ioc = 'bad.example' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    for (const char* v : {"older.example", "bad.example", "newest.example"})
        p.primary->answers.emplace(std::string("domain ") + v, vt(5, 1));
    try {
        run_enrichment(conn, p.list());
        FAIL() << "expected the upsert error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.message()).find("refused by test"), std::string::npos) << e.message();
    }
    EXPECT_EQ(enrichment("newest.example", "domain"), "5|1|-|-|-");
    EXPECT_EQ(enrichment("older.example", "domain"), "(none)");
    EXPECT_EQ(p.primary->calls().size(), 2u);
}

// Waits until every provider of the row has started, so the test only
// passes when the lookups of one indicator overlap.
class RendezvousProvider : public EnrichmentProvider {
public:
    explicit RendezvousProvider(std::shared_ptr<std::atomic<int>> started) : started_(std::move(started)) {}
    LookupOutcome lookup(const std::string&, const std::string&) const override {
        started_->fetch_add(1);
        for (int i = 0; i < 500 && started_->load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return started_->load() >= 2 ? vt(1, 1) : LookupOutcome(LookupError::other("ran alone"));
    }

private:
    std::shared_ptr<std::atomic<int>> started_;
};

// Only the rows a request was sent for count as looked up; a row fails when
// every request sent for it failed, whatever the providers that sent none
// answered; a skip after a request is no failure.
TEST_F(EnrichRun, CountsOnlyTheLookupsThatSentARequest) {
    add_ioc(1, "cve", "CVE-2024-1");  // neither sends one
    add_ioc(1, "sha1", "aa");         // only the primary sends one, and it fails
    add_ioc(1, "ip", "6.6.6.6");      // the primary's request is skipped (rate limit)
    p.primary->unsent = {"cve"};
    p.secondary->unsent = {"cve", "sha1"};
    p.primary->answers.emplace("sha1 aa", LookupError::http("VT 500 Internal Server Error"));
    p.primary->answers.emplace("ip 6.6.6.6", LookupError::rate_limit());
    p.secondary->answers.emplace("sha1 aa", EnrichmentResult{});  // answers without asking
    const EnrichmentTally tally = run_enrichment(conn, p.list());
    EXPECT_EQ(tally.looked_up, 2u);
    EXPECT_EQ(tally.enriched, 0u);
    EXPECT_EQ(tally.failed, 1u);
    EXPECT_EQ(tally.first_failure, "sha1 aa, src#0: http error: VT 500 Internal Server Error");
    EXPECT_TRUE(captured.err.ends_with(
        "[enrich] 2 looked up: 0 enriched, 1 failed; src#0: 1 of 1 lookups failed: http error: VT 500 Internal "
        "Server Error\n"))
        << captured.err;
    // Of the primary's two requests the one refused for its rate limit counts as not sent.
    ASSERT_EQ(tally.providers.size(), 2u);
    EXPECT_EQ(tally.providers[0].sent, 1u);
    EXPECT_EQ(tally.providers[0].failed, 1u);
    EXPECT_EQ(tally.providers[1].sent, 1u);  // the ip
    EXPECT_EQ(tally.providers[1].failed, 0u);
}

// A run fails when every lookup failed, and also when every request sent
// to one provider failed whatever the other learnt (a wrong key): sent
// means not skipped for a missing key, a type it does not take or its rate
// limit; a skip after a request (not known to the service) is an answer.
TEST_F(EnrichRun, AProviderWhoseEveryRequestFailedFailsTheRun) {
    const LookupOutcome refused = LookupError::http("VT 401 Unauthorized http://vt/x", "401 Unauthorized");
    const LookupOutcome down =
        LookupError::bad_status("HTTP status server error (503 ...)", "503 Service Unavailable");
    EnrichmentResult dated;
    dated.urlhaus_first_seen = "2024-01-01";
    struct Case {
        const char* name;
        // Per indicator (ip 1.0.0.1, ip 1.0.0.2, url u.example): the outcome
        // of each provider; nullopt for a Skipped.
        std::vector<std::pair<std::optional<LookupOutcome>, std::optional<LookupOutcome>>> rows;
        std::optional<std::string> failure;
    } cases[] = {
        {"the primary refused, the secondary answered",
         {{refused, dated}, {refused, dated}, {std::nullopt, dated}},
         "2 of 2 src#0 lookup(s) failed: 401 Unauthorized"},
        {"the primary refused once, answered once",
         {{refused, dated}, {vt(5, 1), dated}, {std::nullopt, dated}},
         std::nullopt},
        {"the primary refused once, the other not known to it",
         {{refused, dated}, {std::nullopt, dated}, {std::nullopt, dated}},
         std::nullopt},
        {"the primary refused once, rate-limited once",
         {{refused, dated}, {LookupError::rate_limit(), dated}, {std::nullopt, dated}},
         "1 of 1 src#0 lookup(s) failed: 401 Unauthorized"},
        {"only rate-limited",
         {{LookupError::rate_limit(), dated}, {LookupError::rate_limit(), dated}, {std::nullopt, dated}},
         std::nullopt},
        {"the secondary down, the primary answered",
         {{vt(5, 1), down}, {vt(5, 1), down}, {std::nullopt, down}},
         "3 of 3 src#1 lookup(s) failed: 503 Service Unavailable"},
        {"every lookup failed: the run's own error",
         {{refused, down}, {refused, down}, {std::nullopt, down}},
         "3 of 3 IOC lookup(s) failed: url u.example, src#1: bad http status: HTTP status server error (503 ...)"},
    };
    const char* values[][2] = {{"ip", "1.0.0.1"}, {"ip", "1.0.0.2"}, {"url", "u.example"}};
    p.primary->unsent = {"url"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conn.exec("DELETE FROM iocs; DELETE FROM ioc_enrichment;");
        p.primary->answers.clear();
        p.secondary->answers.clear();
        for (std::size_t i = 0; i < 3; ++i) {
            add_ioc(1, values[i][0], values[i][1]);
            const std::string key = std::string(values[i][0]) + " " + values[i][1];
            if (c.rows[i].first) p.primary->answers.emplace(key, *c.rows[i].first);
            if (c.rows[i].second) p.secondary->answers.emplace(key, *c.rows[i].second);
        }
        EXPECT_EQ(enrichment_failure(run_enrichment(conn, p.list())), c.failure);
    }
}

// No provider with a key: nothing is looked up and nothing waited for.
TEST_F(EnrichRun, NoProviderWithAKeyLooksUpNothing) {
    add_ioc(1, "ip", "7.7.7.7");
    p.primary->keyed = p.secondary->keyed = false;
    const EnrichmentTally tally = run_enrichment(conn, p.list());
    EXPECT_EQ(tally.looked_up, 0u);
    EXPECT_TRUE(p.primary->calls().empty());
    EXPECT_TRUE(clock.clock->sleeps().empty());
    EXPECT_EQ(captured.err, "[enrich] no provider has a key; nothing was looked up\n");
    EXPECT_TRUE(console::is_enrich_summary_line(console::kEnrichNoKeyLine));
}

class ThrowingProvider : public EnrichmentProvider {
public:
    LookupOutcome lookup(const std::string&, const std::string&) const override {
        throw std::runtime_error("provider broke");
    }
};

TEST_F(EnrichRun, LookupsOfOneIndicatorOverlapAndAThrowingProviderIsReported) {
    add_ioc(1, "ip", "5.5.5.5");
    auto started = std::make_shared<std::atomic<int>>(0);
    run_enrichment(
        conn, {std::make_shared<RendezvousProvider>(started), std::make_shared<RendezvousProvider>(started)});
    EXPECT_EQ(captured.err.find("Enrich failed"), std::string::npos) << captured.err;
    EXPECT_EQ(enrichment("5.5.5.5", "ip"), "1|1|-|-|-");

    captured.err.clear();
    run_enrichment(conn, {p.primary, std::make_shared<ThrowingProvider>()});
    EXPECT_NE(captured.err.find("\nEnrich failed for (ip 5.5.5.5), src#1: other error: provider broke\n"),
              std::string::npos)
        << captured.err;
}

// The gate reads the environment only; past it the run needs the tables,
// so a database without them tells whether the gate opened.
TEST(EnrichGate, EnvironmentKeysOpenTheGate) {
    struct Case {
        std::map<std::string, std::string> env;
        bool opens;
    } cases[] = {
        {{}, false},
        {{{"VT_API_KEY", "  \t "}}, false},
        {{{"VT_API_KEY", "\xff\xfe"}}, false},
        {{{"VT_API_KEY", "k"}}, true},
        {{{"URLHAUS_API_KEY", "k"}}, true},
        {{{"URLHAUS_AUTH_KEY", "k"}}, true},
        {{{"URLHAUS_API_KEY", " "}, {"URLHAUS_AUTH_KEY", ""}}, false},
    };
    testing::TempDir dir;
    store::Connection bare = store::open_connection((dir / "bare.db").string());
    for (const auto& c : cases) {
        EnvGuard env;
        for (const char* name : {"VT_API_KEY", "URLHAUS_API_KEY", "URLHAUS_AUTH_KEY"})
            env.set(name, std::nullopt);
        for (const auto& [k, v] : c.env) env.set(k, v);
        Captured captured;
        if (c.opens) {
            EXPECT_THROW(enrich_iocs(bare), store::DbError) << c.env.size();
            EXPECT_EQ(captured.out, "");
        } else {
            EXPECT_NO_THROW(enrich_iocs(bare));
            EXPECT_EQ(captured.out, "No VT or URLHaus API keys configured; skipping IOC enrichment.\n");
            EXPECT_EQ(captured.err, "");
        }
    }
}

}  // namespace
}  // namespace orvik::ioc
