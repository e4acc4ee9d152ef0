// Article IOC extraction and IOC line parsing over a generated corpus of
// about 50 MB each, beside a reference run of the same patterns with
// Python's re module. Single-threaded.
//
// Usage: bench_ioc [MEGABYTES]   (default 50)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "ioc/ioc.h"

#ifndef ORVIK_BENCH_IOC_REFERENCE
// The reference script's path, which the build can override through this macro; a relative path is
// resolved against the working directory when python3 runs it.
#define ORVIK_BENCH_IOC_REFERENCE "reference.py"
#endif

namespace {

// Produces every random piece of both corpora from one seeded engine, so the same seed and size
// give the same bytes on each run.
class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}
    // Uniform over 0 to n-1; every caller passes n of at least 1.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // One string in five is drawn wholly from the upper half of the table. For example, a draw of
    // 10 with upper set picks index 26, which is 'A'.
    std::string hex(std::size_t n) {
        static const char* digits = "0123456789abcdef0123456789ABCDEF";
        std::string s(n, '0');
        const bool upper = chance(0.2);
        for (char& c : s) c = digits[below(16) + (upper ? 16 : 0)];
        return s;
    }
    // With allow_bad, one octet in twenty is 256 to 955, outside a byte's range, so some
    // address-shaped strings must be rejected.
    std::string octet(bool allow_bad) {
        if (allow_bad && chance(0.05)) return std::to_string(256 + below(700));
        return std::to_string(below(256));
    }
    // Each of the four octets is drawn on its own, so a single out-of-range octet can spoil an
    // otherwise valid address.
    std::string ip(bool allow_bad) {
        return octet(allow_bad) + "." + octet(allow_bad) + "." + octet(allow_bad) + "." + octet(allow_bad);
    }

private:
    std::mt19937_64 rng_;
};

// Filler tokens mix plain words with multibyte UTF-8, a dotted version number and a CVE id, so the
// scanner has to pass over non-ASCII text and number-like words between indicators.
const std::vector<std::string> kWords = {
    "the",
    "attackers",
    "deployed",
    "a",
    "loader",
    "that",
    "contacts",
    "its",
    "command",
    "server",
    "over",
    "HTTPS",
    "and",
    "drops",
    "payload",
    "researchers",
    "observed",
    "campaign",
    "targeting",
    "organisations",
    "in",
    "Europe",
    "with",
    "phishing",
    "emails",
    "containing",
    "malicious",
    "attachments",
    "ransomware",
    "group",
    "exploited",
    "vulnerability",
    "CVE-2024-3400",
    "firewall",
    "credentials",
    "stolen",
    "exfiltrated",
    "data",
    "network",
    "lateral",
    "movement",
    "persistence",
    "registry",
    "scheduled",
    "task",
    "PowerShell",
    "script",
    "obfuscated",
    "version",
    "1.2.3",
    "build",
    "2024",
    "café",
    "naïve",
    "Zürich",
    "—",
    "“quoted”",
    "résumé",
    "東京",
    "of",
    "to",
    "for",
    "on",
    "by",
    "from",
    "is",
    "was",
    "were",
    "has",
    "been",
    "which",
};

// Appends whole tokens until the size reaches the target, so the result can run past it by one
// token and its separator; the extra 1024 reserved bytes cover that.
std::string article_corpus(std::size_t bytes, Gen& g) {
    std::string s;
    s.reserve(bytes + 1024);
    std::size_t sentence = 0;
    while (s.size() < bytes) {
        // Roughly one indicator per 400 bytes, some defanged or invalid.
        if (g.chance(0.03)) {
            // Two of the nine cases are addresses, with possibly bad octets, and four are bare hex
            // runs.
            switch (g.below(9)) {
                case 0:
                case 1: s += g.ip(true); break;
                case 2: s += g.hex(32); break;
                case 3: s += g.hex(40); break;
                case 4: s += g.hex(64); break;
                case 5: s += "hxxp://evil" + std::to_string(g.below(999)) + "[.]example/path"; break;
                case 6:
                    // An address defanged in the middle only, with valid octets.
                    s +=
                        g.octet(false) + "." + g.octet(false) + "[.]" + g.octet(false) + "." + g.octet(false);
                    break;
                case 7: s += g.hex(30 + g.below(40)); break;  // near-miss digest lengths
                // Case 8: a 64-digit digest behind a "sha256:" prefix.
                default: s += "sha256:" + g.hex(64); break;
            }
        } else {
            s += kWords[g.below(kWords.size())];
        }
        // Every 14th token ends a sentence, and one sentence end in five is a paragraph break.
        if (++sentence % 14 == 0) {
            s += g.chance(0.2) ? ".\n\n" : ". ";
        } else {
            s += ' ';
        }
    }
    return s;
}

// One candidate per line: defanged addresses, URLs, mail addresses and domains, CVE ids, digests
// with and without a type suffix, comments, and plain text for case 11.
std::string lines_corpus(std::size_t bytes, Gen& g) {
    std::string s;
    s.reserve(bytes + 1024);
    while (s.size() < bytes) {
        switch (g.below(12)) {
            case 0: s += g.ip(true); break;
            case 1:
                s += g.octet(false) + "[.]" + g.octet(false) + "." + g.octet(false) + "[.]" + g.octet(false);
                break;
            case 2: s += "hxxps://bad" + std::to_string(g.below(9999)) + "[.]example/a/b?c=d"; break;
            case 3: s += "user" + std::to_string(g.below(999)) + "[at]mail[.]example"; break;
            case 4: s += "evil" + std::to_string(g.below(9999)) + "[.]example[.]com"; break;
            case 5: s += "CVE-2024-" + std::to_string(1000 + g.below(90000)); break;
            case 6: s += g.hex(32); break;
            case 7: s += g.hex(40); break;
            case 8: s += g.hex(64); break;
            case 9: s += g.hex(64) + ",SHA256"; break;
            case 10: s += "# comment line " + std::to_string(g.below(100)); break;
            default: s += "not an indicator at all"; break;
        }
        // Half the lines end in CRLF, so both line endings are exercised.
        s += g.chance(0.5) ? "\r\n" : "\n";
    }
    return s;
}

struct Timing {
    double first = 0;  // the first run: the result's memory is fresh (page faults included)
    double best = 0;   // the best of the runs
};

// Runs f the given number of times; runs must be at least 1 for both fields to be set. Best starts
// at 1e100, so the first run always replaces it.
template <typename F>
Timing time_runs(int runs, F&& f) {
    Timing t{0, 1e100};
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        if (i == 0) t.first = d.count();
        t.best = std::min(t.best, d.count());
    }
    return t;
}

// One whitespace-separated line of the reference script's output: the corpus name, bytes scanned,
// seconds taken and matches found.
struct RefLine {
    std::string name;
    double bytes = 0;
    double seconds = 0;
    std::size_t count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    // Decimal megabytes: the default of 50 gives 50,000,000 bytes per corpus.
    const std::size_t bytes = mb * 1000 * 1000;
    // Both corpora draw from one engine in turn, so the lines corpus also depends on the size of
    // the article corpus.
    Gen g(20240501);
    const std::string article = article_corpus(bytes, g);
    const std::string lines = lines_corpus(bytes, g);

    // Naming the directory by process id keeps concurrent runs from sharing files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvik_bench_ioc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto article_path = dir / "article.txt";
    const auto lines_path = dir / "lines.txt";
    // Each temporary stream is flushed and closed at the end of its statement, so both files are
    // complete before python3 reads them.
    std::ofstream(article_path, std::ios::binary) << article;
    std::ofstream(lines_path, std::ios::binary) << lines;

    // Keep freed memory in the process between runs (no fresh mappings), so
    // the best run shows the scan itself; the first run shows it with the
    // page faults of fresh result memory.
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, -1);
    std::size_t article_found = 0;
    // Five runs each; found is overwritten on every run and ends as the last run's count.
    const Timing article_secs =
        time_runs(5, [&] { article_found = orvik::ioc::find_article_iocs(article).size(); });
    std::size_t lines_found = 0;
    const Timing lines_secs = time_runs(5, [&] { lines_found = orvik::ioc::parse_ioc_text(lines).size(); });

    const std::string cmd = "python3 '" + std::string(ORVIK_BENCH_IOC_REFERENCE) + "' '" +
                            article_path.string() + "' '" + lines_path.string() + "'";
    std::vector<RefLine> ref;
    // If popen fails, ref stays empty; lines that do not read as four fields are skipped.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) {
            std::istringstream in(buf);
            RefLine r;
            if (in >> r.name >> r.bytes >> r.seconds >> r.count) ref.push_back(r);
        }
        ::pclose(p);
    }
    // pclose has already waited for the script, so the files are no longer in use.
    std::filesystem::remove_all(dir);

    // Throughput is bytes / 1e6 / seconds: 50,000,000 bytes in 0.25 s gives 200 MB/s. A ratio
    // above 1 means orvik scanned faster than Python.
    auto report = [&](const char* name, Timing secs, std::size_t found, std::size_t size) {
        const double best = size / 1e6 / secs.best;
        const double first = size / 1e6 / secs.first;
        std::printf("%-8s orvik: %7.1f MB/s best, %7.1f MB/s first run (%zu found)", name, best, first,
                    found);
        for (const RefLine& r : ref) {
            // Reference lines are matched by name, so the script's names must be exactly "article"
            // and "lines".
            if (r.name != name) continue;
            const double theirs = r.bytes / 1e6 / r.seconds;
            std::printf("   python re: %6.1f MB/s (%zu found)   ratio: %.1fx best, %.1fx first", theirs,
                        r.count, best / theirs, first / theirs);
        }
        std::printf("\n");
    };
    std::printf("corpus: %.1f MB article text, %.1f MB indicator lines\n", article.size() / 1e6,
                lines.size() / 1e6);
    report("article", article_secs, article_found, article.size());
    report("lines", lines_secs, lines_found, lines.size());
    // A full reference run gives one line per corpus.
    if (ref.size() != 2) std::printf("(reference run failed: %s)\n", cmd.c_str());
    return 0;
}
