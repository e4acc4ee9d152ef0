// The STIX helpers, the STIX 2.1 bundle export and the IOC CSV export on a
// fixture database.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "enrich_fixture.h"
#include "ioc/curated.h"
#include "ioc/ioc_csv_export.h"
#include "ioc/stix.h"
#include "ioc/stix_export.h"

namespace orvik::ioc {
namespace {

using nlohmann::ordered_json;
using testing::Captured;
using testing::FakeClockScope;
using testing::read_file;
using testing::write_file;

const std::regex kIndicatorId(
    "^indicator--[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const std::regex kBundleId("^bundle--[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

std::vector<std::string> keys(const ordered_json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

std::set<std::string> leftover_temp_files(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".tmp") out.insert(e.path().filename().string());
    return out;
}

// escape_value puts a backslash before every single quote and every backslash. Trace: a'b\c\'d
// becomes a\'b\\c\\\'d, because the quote gains one backslash, the lone backslash doubles, and the
// backslash-quote pair turns into three backslashes and a quote.
TEST(StixHelpers, EscapingAndPatterns) {
    EXPECT_EQ(stix::escape_value(R"(a'b\c\'d)"), R"(a\'b\\c\\\'d)");
    // A pattern of nullopt means observable_pattern must refuse the type and value pair. Type
    // names are matched exactly, so "IP" in upper case and unknown types such as "cve" or
    // "hostname" make no pattern either.
    struct Case {
        std::string type, value;
        std::optional<std::string> pattern;
    } cases[] = {
        {"ip", "1.2.3.4", "[ipv4-addr:value = '1.2.3.4']"},
        {"ip", "2001:db8::1", "[ipv6-addr:value = '2001:db8::1']"},
        {"domain", "it's.example", R"([domain-name:value = 'it\'s.example'])"},
        {"url", R"(http://x.example/a\b)", R"([url:value = 'http://x.example/a\\b'])"},
        {"email", "a@b.example", "[email-addr:value = 'a@b.example']"},
        // Digests as stored; a hash name that is a plain identifier unquoted.
        {"md5", "D41D8CD98F00B204E9800998ECF8427E", "[file:hashes.MD5 = 'D41D8CD98F00B204E9800998ECF8427E']"},
        {"sha1", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "[file:hashes.'SHA-1' = 'DA39A3EE5E6B4B0D3255BFEF95601890AFD80709']"},
        {"sha256", std::string(64, 'a'), "[file:hashes.'SHA-256' = '" + std::string(64, 'a') + "']"},
        {"ip", "255.255.255.255", "[ipv4-addr:value = '255.255.255.255']"},
        {"ip", "0.0.0.0", "[ipv4-addr:value = '0.0.0.0']"},
        // A named type is stored without testing its value: one that cannot
        // stand in its pattern makes none.
        {"md5", "abc", std::nullopt},
        {"md5", std::string(31, 'a') + "g", std::nullopt},
        {"sha1", std::string(39, 'a'), std::nullopt},
        {"sha256", std::string(65, 'a'), std::nullopt},
        {"sha256", "deadbeef", std::nullopt},
        {"ip", "999.1.1.1", std::nullopt},
        {"ip", "1.2.3.256", std::nullopt},
        {"ip", "1.2.3", std::nullopt},
        {"ip", "1.2.3.4.5", std::nullopt},
        {"ip", "1..2.3", std::nullopt},
        {"ip", "01.2.3.4", std::nullopt},
        {"ip", "1.2.3.4 ", std::nullopt},
        {"ip", "\u0661.\u0662.\u0663.\u0664", std::nullopt},  // Arabic-Indic digits
        {"ip", "1.2.3.4/24", std::nullopt},
        {"ip", "::ffff:1.2.3.4", "[ipv6-addr:value = '::ffff:1.2.3.4']"},
        {"ip", "2001:db8::1::2", std::nullopt},
        {"ip", "zz:1", std::nullopt},
        {"ip", "fe80::1%eth0", std::nullopt},
        {"ip", std::string("::1\0junk", 8), std::nullopt},
        {"ip", std::string("1.2.3.4\0", 8), std::nullopt},
        {"ip", "2001:db8::/32", std::nullopt},
        {"cve", "CVE-2024-1", std::nullopt},
        {"IP", "1.2.3.4", std::nullopt},
        {"hostname", "h", std::nullopt},
    };
    // The type is streamed into the failure message so that a failing row can be told apart among
    // the many cases.
    for (const auto& c : cases) EXPECT_EQ(stix::observable_pattern(c.type, c.value), c.pattern) << c.type;

    // Asked for in lower case, a digest's letters are lowered; no other
    // value changes, and a value that fits no pattern still makes none.
    const Case lowered[] = {
        {"md5", "D41D8CD98F00B204E9800998ECF8427E", "[file:hashes.MD5 = 'd41d8cd98f00b204e9800998ecf8427e']"},
        {"sha1", "Da39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "[file:hashes.'SHA-1' = 'da39a3ee5e6b4b0d3255bfef95601890afd80709']"},
        {"sha256", std::string(64, 'F'), "[file:hashes.'SHA-256' = '" + std::string(64, 'f') + "']"},
        {"domain", "Evil.Example", "[domain-name:value = 'Evil.Example']"},
        {"url", "http://X.example/A", "[url:value = 'http://X.example/A']"},
        {"email", "Bad@Phish.Example", "[email-addr:value = 'Bad@Phish.Example']"},
        {"ip", "2001:DB8::1", "[ipv6-addr:value = '2001:DB8::1']"},
        {"md5", "ABC", std::nullopt},
    };
    // The same cases go through the three-argument overload with DigestCase::lower. Only md5, sha1
    // and sha256 values change case. The IPv6 value keeps its upper-case hex.
    for (const auto& c : lowered)
        EXPECT_EQ(stix::observable_pattern(c.type, c.value, stix::DigestCase::lower), c.pattern) << c.value;
}

TEST(StixHelpers, TimestampsIdsAndTheIndicatorObject) {
    // The time is the leap day 2024-02-29 at 23:59:58.987654321. This makes the formatter handle
    // both a leap date and a sub-millisecond remainder.
    const Timestamp t = Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)) +
                        std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(58) +
                        std::chrono::nanoseconds(987654321);
    // The fraction is cut to milliseconds, not rounded: .987654321 gives .987, not .988.
    EXPECT_EQ(stix::format_timestamp(t), "2024-02-29T23:59:58.987Z");
    // With no fraction at all, three zero digits are still written, so the fraction's width is
    // fixed.
    EXPECT_EQ(stix::format_timestamp(std::chrono::floor<std::chrono::seconds>(t)),
              "2024-02-29T23:59:58.000Z");
    EXPECT_TRUE(std::regex_match(stix::make_id("indicator"), kIndicatorId));
    // make_id is not deterministic: two calls with the same prefix must give different ids.
    EXPECT_NE(stix::make_id("indicator"), stix::make_id("indicator"));

    stix::Indicator bare;
    bare.id = stix::make_id("indicator");
    bare.created = bare.modified = bare.valid_from = stix::format_timestamp(t);
    bare.pattern = "[url:value = 'x']";
    // Only the required fields are set here. The expected key list shows that an unset name,
    // description, labels or confidence is left out entirely rather than written as null. The keys
    // are in alphabetical order.
    const ordered_json j = stix::to_json(bare);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"created", "id", "modified", "pattern", "pattern_type",
                                                 "spec_version", "type", "valid_from"}));
    EXPECT_EQ(j["created"], "2024-02-29T23:59:58.987Z");
    // created, modified and valid_from were assigned the same string, and each is copied through
    // to_json unchanged.
    EXPECT_EQ(j["modified"], j["created"]);
    EXPECT_EQ(j["valid_from"], j["created"]);
    EXPECT_EQ(j["spec_version"], "2.1");

    stix::Indicator full = bare;
    full.name = "n";
    full.description = "d";
    full.labels = {"malware"};
    full.confidence = 60;
    // Once set, the four optional fields take their alphabetical places among the required keys.
    EXPECT_EQ(
        keys(stix::to_json(full)),
        (std::vector<std::string>{"confidence", "created", "description", "id", "labels", "modified", "name",
                                  "pattern", "pattern_type", "spec_version", "type", "valid_from"}));
}

TEST(StixExportParts, DescriptionLabelsAndConfidence) {
    // Present parts are joined by " | " with the score first. A missing part drops out together
    // with its separator, and both missing give the empty string.
    EXPECT_EQ(enrichment_description(15, 3), "VT score: 15 | VT hits: 3");
    EXPECT_EQ(enrichment_description(std::nullopt, 5), "VT hits: 5");
    EXPECT_EQ(enrichment_description(7, std::nullopt), "VT score: 7");
    EXPECT_EQ(enrichment_description(std::nullopt, std::nullopt), "");
    // Each pair is a hit count and the confidence expected for it, taken at both ends of every
    // band: 3–4 give 30, 5–9 give 60, 10–19 give 80, and 20 or more give 100.
    const std::pair<int, int> confidence[] = {{3, 30},  {4, 30},  {5, 60},   {9, 60},
                                              {10, 80}, {19, 80}, {20, 100}, {500, 100}};
    for (auto [hits, want] : confidence) EXPECT_EQ(stix_confidence(hits), want) << hits;
    // Labels depend only on the type name: a domain gets two labels and a sha1 digest gets one.
    EXPECT_EQ(stix_labels("domain"), (std::vector<std::string>{"malicious-activity", "c2"}));
    EXPECT_EQ(stix_labels("sha1"), (std::vector<std::string>{"malware"}));
}

// The fixture adds a fake clock and captured output to the IocDb database. SetUp runs the base
// SetUp first, so conn is ready before the seed SQL is executed against it. Every Exports test
// starts from that seed.
struct Exports : testing::IocDb {
    FakeClockScope clock;
    Captured captured;
    void SetUp() override {
        IocDb::SetUp();
        conn.exec(read_file(testing::fixtures_dir() / "ioc" / "export_seed.sql"));
    }
};

TEST_F(Exports, StixBundleFieldByField) {
    // The target lies two folders below dir. The export is expected to succeed there and write the
    // file.
    const std::string out = (dir / "exports" / "nested" / "iocs_stix.json").string();
    export_stix_bundle(conn, out);
    // The count line reports the number of objects written, which is seven in the want table
    // below.
    EXPECT_EQ(captured.out, "[+] Exported STIX 2.1 bundle: " + out + "\n[+] 7 indicator(s) in the bundle\n");
    const std::string text = read_file(out);
    // rfind with position 0 checks for a prefix only. It requires "type" then "id" first, with
    // two-space indentation, so both the field order and the pretty-printing are fixed.
    EXPECT_EQ(text.rfind("{\n  \"type\": \"bundle\",\n  \"id\": \"bundle--", 0), 0u);
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(text.back(), '}');
    // No field is ever written as null. An absent value is left out.
    EXPECT_EQ(text.find("null"), std::string::npos);

    const ordered_json bundle = ordered_json::parse(text);
    EXPECT_EQ(keys(bundle), (std::vector<std::string>{"type", "id", "objects"}));
    // The bundle id has the same UUID form as indicator ids. It is not derived from the data, as
    // the second export below shows.
    EXPECT_TRUE(std::regex_match(bundle["id"].get<std::string>(), kBundleId));

    // One indicator per IOC, newest sighting first: the domain stored for two
    // items comes once, the CVE (no pattern) and the IOCs of two hits or
    // none are left out. Its id follows from its type and value as stored,
    // and so does its name; the pattern holds a digest in lower case. `created`
    // and `valid_from` are its first sighting (the enrichment time, else the
    // Unix epoch, when none is known), `modified` the later enrichment time.
    struct Want {
        // One expected indicator, in bundle order. confidence follows the hit bands tested above:
        // 3 or 4 hits give 30, 5 give 60, 10 give 80 and 20 give 100.
        std::string type, value, pattern;
        int confidence;
        std::string description;
        std::vector<std::string> labels;
        // The md5 entry keeps .500Z, so milliseconds survive from the stored time into both
        // created and modified.
        std::string created, modified;
    } want[] = {
        {"sha256",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "[file:hashes.'SHA-256' = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855']",
         30,
         "VT score: 15 | VT hits: 3",
         {"malware"},
         "1970-01-01T00:00:00.000Z",
         "1970-01-01T00:00:00.000Z"},
        {"email",
         "bad@phish.example",
         "[email-addr:value = 'bad@phish.example']",
         30,
         "VT score: 15 | VT hits: 3",
         {"phishing"},
         "2024-01-10T00:00:00.000Z",
         "2024-03-01T00:00:00.000Z"},
        {"domain",
         "shared.example",
         "[domain-name:value = 'shared.example']",
         30,
         "VT score: 20 | VT hits: 4",
         {"malicious-activity", "c2"},
         "2024-01-08T00:00:00.000Z",
         "2024-03-01T00:00:00.000Z"},
        {"md5",
         "D41D8CD98F00B204E9800998ECF8427E",
         "[file:hashes.MD5 = 'd41d8cd98f00b204e9800998ecf8427e']",
         100,
         "VT score: 100 | VT hits: 20",
         {"malware"},
         "2024-03-01T00:00:00.500Z",
         "2024-03-01T00:00:00.500Z"},
        {"domain",
         R"(o'brien\x.example)",
         R"([domain-name:value = 'o\'brien\\x.example'])",
         80,
         "VT score: 50 | VT hits: 10",
         {"malicious-activity", "c2"},
         "2024-01-03T00:00:00.000Z",
         "2024-01-03T00:00:00.000Z"},
        {"ip",
         "2001:db8::1",
         "[ipv6-addr:value = '2001:db8::1']",
         60,
         "VT hits: 5",
         {"malicious-activity"},
         "2024-01-02T00:00:00.000Z",
         "2024-03-01T00:00:00.000Z"},
        {"ip",
         "203.0.113.7",
         "[ipv4-addr:value = '203.0.113.7']",
         30,
         "VT score: 15 | VT hits: 3",
         {"malicious-activity"},
         "2024-01-01T00:00:00.000Z",
         "2024-03-01T00:00:00.000Z"},
    };
    const ordered_json& objects = bundle["objects"];
    // ASSERT stops the test here, so the loop never indexes past either array when the counts
    // differ.
    ASSERT_EQ(objects.size(), std::size(want));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const ordered_json& o = objects[i];
        const Want& w = want[i];
        SCOPED_TRACE(w.value);
        // Every exported indicator has all twelve keys in alphabetical order, so none of its
        // optional fields is ever missing.
        EXPECT_EQ(keys(o), (std::vector<std::string>{"confidence", "created", "description", "id", "labels",
                                                     "modified", "name", "pattern", "pattern_type",
                                                     "spec_version", "type", "valid_from"}));
        EXPECT_EQ(o["type"], "indicator");
        EXPECT_EQ(o["spec_version"], "2.1");
        // The id is fixed by the stored type and value. It still has to match the random-UUID
        // form.
        EXPECT_EQ(o["id"], curated_indicator_id(w.type, w.value));
        EXPECT_TRUE(std::regex_match(o["id"].get<std::string>(), kIndicatorId));
        ids.insert(o["id"].get<std::string>());
        EXPECT_EQ(o["created"], w.created);
        EXPECT_EQ(o["valid_from"], w.created);
        EXPECT_EQ(o["modified"], w.modified);
        // The name uses the value as stored: the md5 name keeps its upper-case letters while its
        // pattern is lowered.
        EXPECT_EQ(o["name"], "IOC " + w.type + ": " + w.value);
        EXPECT_EQ(o["pattern"], w.pattern);
        EXPECT_EQ(o["pattern_type"], "stix");
        EXPECT_EQ(o["confidence"], w.confidence);
        EXPECT_EQ(o["description"], w.description);
        EXPECT_EQ(o["labels"].get<std::vector<std::string>>(), w.labels);
    }
    // Collecting ids in a set proves that no two objects share one.
    EXPECT_EQ(ids.size(), objects.size());
    // No file ending in .tmp remains beside the target after a successful export.
    EXPECT_TRUE(leftover_temp_files(dir / "exports" / "nested").empty());

    // A second export of the unchanged database: the same objects, in a
    // bundle of its own.
    export_stix_bundle(conn, out);
    const ordered_json again = ordered_json::parse(read_file(out));
    // Each export makes a new bundle id. The objects, with their ids and times, are equal because
    // they depend only on the database.
    EXPECT_NE(again["id"], bundle["id"]);
    EXPECT_EQ(again["objects"], objects);
}

// The 70 IOCs whose newest sighting is newest: an old IOC seen again comes
// first, once, with its first sighting kept.
TEST_F(Exports, StixSelectsTheSeventyIocsSeenLastAboveTwoHits) {
    conn.exec("DELETE FROM iocs");
    // 72 IP IOCs all share one sighting time, and each is given 3 hits, one above the two-hit
    // floor. Their enriched_at is NULL, so times come from the sightings.
    for (int i = 1; i <= 72; ++i) add_ioc(1, "ip", "10.0.0." + std::to_string(i), "2024-01-01 00:00:00");
    conn.exec(
        "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, enriched_at) "
        "SELECT value, type, 3, NULL FROM iocs");
    add_ioc(2, "ip", "10.0.0.1", "2024-02-01 00:00:00");
    const ordered_json bundle = ordered_json::parse(build_stix_bundle(conn));
    const ordered_json& objects = bundle["objects"];
    ASSERT_EQ(objects.size(), 70u);
    EXPECT_EQ(objects[0]["name"], "IOC ip: 10.0.0.1");
    EXPECT_EQ(objects[0]["created"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(objects[1]["name"], "IOC ip: 10.0.0.72");
    EXPECT_EQ(objects[69]["name"], "IOC ip: 10.0.0.4");
}

// A sighting's time is the first of its times that is one: a text that is no
// time, or none we can hold, is passed over as a NULL is, and the earliest
// sighting counts; the Unix epoch only when no time at all is known.
TEST_F(Exports, StixTimesPassOverTimesThatAreNone) {
    conn.exec("DELETE FROM iocs; DELETE FROM ioc_enrichment");
    const std::string enriched = "2024-06-01 00:00:00";
    struct Case {
        // These columns take NULL, text or an integer. The integer 1700000000 is expected to be
        // passed over like text that is no time.
        store::SqlValue first_seen_at, ingested_at;
        std::optional<std::string> enrichment_first_seen, enriched_at, other_sighting;
        // Traces: a first_seen_at of "2024-01-01" beats an ingested_at of 2024-02-01. A second
        // sighting of 2024-01-15 beats 2024-02-01, but one of 2024-07-01 loses to the 2024-06-01
        // enrichment time. The last row has no readable time, so it falls to the epoch.
        std::string created;
    } cases[] = {
        {nullptr, nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {"", nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {"not a date", nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {"2024-13-45T00:00:00Z", nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {"9999-12-31T23:59:59Z", nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {"0001-01-01T00:00:00Z", nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {std::int64_t{1700000000}, nullptr, {}, enriched, {}, "2024-06-01T00:00:00.000Z"},
        {"", "2024-02-01 00:00:00", {}, enriched, {}, "2024-02-01T00:00:00.000Z"},
        {"", "soon", "2023-05-05", enriched, {}, "2023-05-05T00:00:00.000Z"},
        {"2024-01-01", "2024-02-01 00:00:00", {}, enriched, {}, "2024-01-01T00:00:00.000Z"},
        {"", nullptr, {}, enriched, "2024-07-01", "2024-06-01T00:00:00.000Z"},
        {"", "2024-02-01 00:00:00", {}, enriched, "2024-01-15", "2024-01-15T00:00:00.000Z"},
        {"", "", "", "never", {}, "1970-01-01T00:00:00.000Z"},
    };
    // Each case gets its own domain, t0.example, t1.example and so on, so the cases do not merge
    // into one IOC.
    auto value_of = [](std::size_t i) { return "t" + std::to_string(i) + ".example"; };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Values are bound to ?1..?3, so NULL and integer first_seen_at values reach the table as
        // those SQL types, not as text.
        conn.execute(
            "INSERT INTO iocs (item_id, type, value, first_seen_at, ingested_at) VALUES (1, 'domain', ?1, ?2, ?3)",
            {value_of(i), c.first_seen_at, c.ingested_at});
        if (c.other_sighting) add_ioc(2, "domain", value_of(i), c.other_sighting);
        // vt_hits 5 is above two, so every case qualifies for the bundle and only its time is
        // under test.
        conn.execute(
            "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen, enriched_at) "
            "VALUES (?1, 'domain', 5, ?2, ?3)",
            {value_of(i), store::sql_text(c.enrichment_first_seen), store::sql_text(c.enriched_at)});
    }
    const ordered_json bundle = ordered_json::parse(build_stix_bundle(conn));
    std::map<std::string, std::string> created;
    for (const ordered_json& o : bundle["objects"]) {
        EXPECT_EQ(o["valid_from"], o["created"]);
        // Results are keyed by name because the bundle order depends on sighting times that differ
        // from case to case.
        created[o["name"]] = o["created"];
    }
    // Every case appears exactly once, so none was dropped or split by its odd times.
    ASSERT_EQ(created.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(created["IOC domain: " + value_of(i)], cases[i].created) << value_of(i);
}

// IOCs whose values cannot stand in the pattern of their type are left out
// of the bundle, and one line for each type says how many and names the
// first; the rest of the export is as ever.
TEST_F(Exports, StixLeavesOutValuesThatMakeNoValidPattern) {
    // Each of these values fits its type name but not that type's pattern. With 9 hits, they would
    // otherwise be exported.
    add_ioc(1, "md5", "abc", "2024-02-01 00:00:00");
    add_ioc(1, "ip", "999.1.1.1", "2024-02-02 00:00:00");
    add_ioc(1, "ip", "1.2.3", "2024-02-03 00:00:00");
    add_ioc(1, "sha256", "deadbeef", "2024-02-04 00:00:00");
    conn.exec(
        "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('abc', 'md5', 9), ('999.1.1.1', 'ip', 9), "
        "('1.2.3', 'ip', 9), ('deadbeef', 'sha256', 9)");
    const std::string out = (dir / "iocs_stix.json").string();
    export_stix_bundle(conn, out);
    // The seeded seven indicators are still exported, so the invalid rows take nothing else out
    // with them.
    EXPECT_EQ(captured.out, "[+] Exported STIX 2.1 bundle: " + out + "\n[+] 7 indicator(s) in the bundle\n");
    EXPECT_EQ(captured.err,
              "[!] 2 IOC(s) left out: not valid ip values (the first: 1.2.3)\n"
              "[!] 1 IOC(s) left out: not valid md5 values (the first: abc)\n"
              "[!] 1 IOC(s) left out: not valid sha256 values (the first: deadbeef)\n");
    const std::string text = read_file(out);
    // A trailing quote marks the end of a quoted value, so text that merely begins with these
    // characters inside a longer value does not count as a match.
    for (const char* value : {"abc'", "999.1.1.1", "1.2.3'", "deadbeef'"})
        EXPECT_EQ(text.find(value), std::string::npos) << value;
    EXPECT_EQ(ordered_json::parse(text)["objects"].size(), 7u);
}

TEST_F(Exports, EmptyStixExportIsABundleWithoutObjects) {
    // Two hits is not above the floor, so no seeded IOC qualifies.
    conn.exec("UPDATE ioc_enrichment SET vt_hits = 2");
    const std::string out = (dir / "iocs_stix.json").string();
    export_stix_bundle(conn, out);
    const std::string text = read_file(out);
    // An empty bundle has no "objects" key at all, not an empty array. Its id is 36 characters of
    // hex and dashes.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{\n  \"type\": \"bundle\",\n  \"id\": \"bundle--[-0-9a-f]{36}\"\n\\}")))
        << text;
    // The second line says why the bundle is empty.
    EXPECT_EQ(captured.out,
              "[+] Exported STIX 2.1 bundle: " + out +
                  "\n0 indicators: only IOCs enriched with more than 2 VirusTotal hits are exported\n");
}

TEST_F(Exports, FailedExportsLeaveTheExistingFileAsItWas) {
    const std::string stix_out = (dir / "iocs_stix.json").string();
    const std::string csv_out = (dir / "iocs.csv").string();
    write_file(stix_out, "old bundle");
    write_file(csv_out, "old csv");
    // A folder that cannot be created, a target that is a folder.
    write_file(dir / "plain", "x");
    try {
        export_stix_bundle(conn, (dir / "plain" / "sub" / "x.json").string());
        FAIL();
    } catch (const Error& e) {
        // The message of the filesystem failure contains "os error".
        EXPECT_NE(e.message().find("os error"), std::string::npos) << e.message();
    }
    std::filesystem::create_directories(dir / "adir");
    // Here the CSV target itself is an existing folder, so the CSV export has to fail.
    EXPECT_THROW(export_ioc_csv(conn, (dir / "adir").string()), Error);

    // A database error.
    conn.exec("DROP TABLE ioc_enrichment");
    EXPECT_THROW(export_stix_bundle(conn, stix_out), Error);
    EXPECT_THROW(export_ioc_csv(conn, csv_out), Error);
    EXPECT_EQ(read_file(stix_out), "old bundle");
    EXPECT_EQ(read_file(csv_out), "old csv");
    EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
    EXPECT_EQ(captured.out, "");
}

TEST_F(Exports, CsvHasEveryRowWithItsEnrichment) {
    const std::string out = (dir / "iocs.csv").string();
    export_ioc_csv(conn, out);
    EXPECT_EQ(captured.out, "[+] Exported IOC CSV: " + out + "\n");
    // Unlike the bundle, the CSV has every IOC: the CVE, the two-hit url and the unenriched sha1
    // are all included, and both shared.example rows appear. Rows are in type then value order,
    // and empty enrichment fields stay blank. The md5 keeps its upper-case letters, and the times
    // appear in several formats side by side.
    EXPECT_EQ(read_file(out),
              "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n"
              "cve,CVE-2024-1234,100,30,,,,\n"
              "domain,o'brien\\x.example,50,10,any,hyb,2023-06-01 00:00:00 UTC,2024-02-02\n"
              "domain,shared.example,20,4,,,2024-01-08T00:00:00+00:00,\n"
              "domain,shared.example,20,4,,,2024-01-09T00:00:00+00:00,\n"
              "email,bad@phish.example,15,3,,,2024-01-10T00:00:00+00:00,\n"
              "ip,2001:db8::1,,5,,,2024-01-02T00:00:00+00:00,\n"
              "ip,203.0.113.7,15,3,,,2024-01-01T00:00:00+00:00,\n"
              "md5,D41D8CD98F00B204E9800998ECF8427E,100,20,,,,\n"
              "sha1,da39a3ee5e6b4b0d3255bfef95601890afd80709,,,,,2024-01-07T00:00:00+00:00,\n"
              "sha256,e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855,15,3,,,,\n"
              "url,\"http://x.example/a,b\",10,2,,,2024-01-06T00:00:00+00:00,\n");
    EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

TEST_F(Exports, CsvOfAnEmptyTableIntoAMissingFolder) {
    // With no IOCs left, the file holds only the header line.
    conn.exec("DELETE FROM iocs");
    // The "missing" folder is expected to be created by the CSV export, just as the nested folders
    // are by the STIX export.
    const std::string out = (dir / "missing" / "iocs.csv").string();
    export_ioc_csv(conn, out);
    EXPECT_EQ(read_file(out), "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n");
}

}  // namespace
}  // namespace orvik::ioc
