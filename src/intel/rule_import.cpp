#include "intel/rule_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/console_interface.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/os_error.h"
#include "base/regex.h"
#include "base/text.h"
#include "platform/fd.h"
#include "platform/text_file.h"
#include "store/artifacts.h"
#include "store/iocs.h"
#include "store/items.h"

namespace fs = std::filesystem;

namespace orvik::intel {
namespace {

// The whole file as UTF-8 text; nothing when it is no longer a regular file
// (replaced by a link or something else since it was listed).
std::optional<std::string> read_rule_file(const fs::path& path) {
    platform::Fd f;
    do {
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) {
        if (errno == ELOOP) return std::nullopt;
        throw os_error(errno);
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw os_error(errno);
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return platform::read_text(f.fd, path, platform::kInputFileBound);
}

struct Importer {
    store::Connection& conn;
    std::int64_t item_id;
    const std::string& kind;
    std::uint64_t inserted = 0;
    std::uint64_t files = 0;            // regular files found
    std::uint64_t unreadable = 0;       // of them, skipped
    std::string first_unreadable = {};  // "'{path}': {cause}"

    void import_file(const fs::path& path) {
        ++files;
        std::optional<std::string> content;
        try {
            content = read_rule_file(path);
        } catch (const Error& e) {
            // One file that is not UTF-8 text, too large or not readable is
            // passed over, so that the next run does not stop there again.
            std::string cause = e.one_line();
            const std::string quoted = "'" + path.string() + "'";
            if (cause.rfind(quoted, 0) != 0) cause = quoted + ": " + cause;
            cause = text::repair_utf8(cause);
            err_line(std::string(console::kWarningPrefix) + "rule file skipped: " + cause);
            if (unreadable++ == 0) first_unreadable = std::move(cause);
            return;
        }
        if (!content) {
            --files;  // no longer a regular file
            return;
        }
        std::string name = path.filename().string();
        if (!text::is_valid_utf8(name)) name = "rule.txt";
        if (store::insert_artifact(conn, item_id, kind, name, *content) > 0) ++inserted;
    }

    // Depth first, each folder in the order the file system lists it; links
    // and anything but folders and regular files are passed over, as are
    // entries that cannot be read.
    void walk(const fs::path& root) {
        std::vector<fs::directory_iterator> stack;
        std::error_code ec;
        fs::directory_iterator top(root, fs::directory_options::skip_permission_denied, ec);
        if (ec) return;
        stack.push_back(std::move(top));
        while (!stack.empty()) {
            fs::directory_iterator& it = stack.back();
            if (it == fs::directory_iterator()) {
                stack.pop_back();
                continue;
            }
            const fs::directory_entry entry = *it;
            it.increment(ec);
            if (ec) {
                stack.pop_back();  // this folder cannot be listed further
                ec.clear();
            }
            std::error_code sec;
            const fs::file_status st = entry.symlink_status(sec);
            if (sec) continue;
            if (fs::is_directory(st)) {
                fs::directory_iterator sub(entry.path(), fs::directory_options::skip_permission_denied, sec);
                if (!sec) stack.push_back(std::move(sub));
            } else if (fs::is_regular_file(st)) {
                import_file(entry.path());
            }
        }
    }
};

// The domain and e-mail matchers read the text character by character and
// keep only a few positions, so their memory does not grow with the text.

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// [a-z] under (?i) in Unicode: also the Kelvin sign and the long s.
bool letter_ci(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0x212A || c == 0x17F;
}
bool digit(char32_t c) { return c >= '0' && c <= '9'; }
bool label_char(char32_t c) { return letter_ci(c) || digit(c) || c == '-'; }

char32_t char_at(std::string_view s, std::size_t i) { return text::next_char(s, i); }

// "[a-z]{2,}\b" at q: the end, or kNone. Only the end of the whole letter run
// can be a boundary (two letters have none between them), and a letter
// before it makes the boundary depend on the next character alone.
std::size_t top_level_end(std::string_view s, std::size_t q) {
    std::size_t i = q;
    int letters = 0;
    while (i < s.size()) {
        std::size_t j = i;
        if (!letter_ci(text::next_char(s, j))) break;
        ++letters;
        i = j;
    }
    if (letters < 2) return kNone;
    if (i < s.size() && text::is_word_char(char_at(s, i))) return kNone;
    return i;
}

}  // namespace

std::vector<Span> rule_domain_matches(std::string_view s) {
    const std::size_t n = s.size();
    // "[a-z0-9][a-z0-9\-]{0,62}\." at i (a label start character): the
    // position after the dot, or kNone. A label never holds a dot, so it runs
    // to the end of the label characters, and that must be a dot.
    // `chars_to_end` is the number of characters from i to that end.
    const auto label_end = [&](std::size_t end, std::size_t chars_to_end) {
        return end < n && s[end] == '.' && chars_to_end <= 63 ? end + 1 : kNone;
    };
    // After-dot position q: the end of "(label\.)*[a-z]{2,}\b" from q, the
    // greedy repetition taking as many labels as lead to a top-level part.
    // The labels from q follow one another, so every after-dot position up
    // to the last label's end lies on that one chain, and the answer for all
    // of them comes from one walk: the end of the top-level part at the last
    // chain position that has one, for the positions up to it.
    std::size_t walked_from = kNone, walked_to = 0, best_at = kNone, best_end = kNone;
    const auto rest = [&](std::size_t q) {
        if (walked_from == kNone || q < walked_from || q > walked_to) {
            walked_from = q;
            best_at = best_end = kNone;
            std::size_t pos = q;
            for (;;) {
                if (const std::size_t e = top_level_end(s, pos); e != kNone) {
                    best_at = pos;
                    best_end = e;
                }
                if (pos >= n) break;
                std::size_t i = pos;
                const char32_t first = text::next_char(s, i);
                if (!letter_ci(first) && !digit(first)) break;
                std::size_t chars = 1;
                while (i < n && chars <= 63) {
                    std::size_t j = i;
                    if (!label_char(text::next_char(s, j))) break;
                    ++chars;
                    i = j;
                }
                const std::size_t next = label_end(i, chars);
                if (next == kNone) break;
                pos = next;
            }
            walked_to = pos;
        }
        return best_at != kNone && q <= best_at ? best_end : kNone;
    };

    std::vector<Span> out;
    bool prev_word = false;
    std::size_t ci = 0;                       // character index of i
    std::size_t run_end = 0, run_end_ci = 0;  // end of the label characters around i
    for (std::size_t i = 0; i < n;) {
        std::size_t next = i;
        const char32_t c = text::next_char(s, next);
        const bool word = text::is_word_char(c);
        if (!prev_word && (letter_ci(c) || digit(c))) {
            if (i >= run_end) {
                run_end = next;
                run_end_ci = ci + 1;
                while (run_end < n) {
                    std::size_t j = run_end;
                    if (!label_char(text::next_char(s, j))) break;
                    run_end = j;
                    ++run_end_ci;
                }
            }
            const std::size_t after = label_end(run_end, run_end_ci - ci);
            const std::size_t end = after != kNone ? rest(after) : kNone;
            if (end != kNone) {
                out.emplace_back(i, end);
                while (i < end) {
                    text::next_char(s, i);
                    ++ci;
                }
                prev_word = true;  // the match ends with a letter
                continue;
            }
        }
        prev_word = word;
        i = next;
        ++ci;
    }
    return out;
}

std::vector<Span> rule_email_matches(std::string_view s) {
    const std::size_t n = s.size();
    const auto local_char = [](char32_t c) {
        return letter_ci(c) || digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
    };
    const auto host_char = [](char32_t c) { return letter_ci(c) || digit(c) || c == '.' || c == '-'; };
    // End of "[A-Z0-9.-]+\.[A-Z]{2,}\b" after the "@" at r: the last dot of
    // the host run that leaves a non-empty host part before it and a
    // top-level part after it. Remembered for the last "@" asked about.
    std::size_t at_seen = kNone, at_end = kNone;
    const auto after_at = [&](std::size_t r) {
        if (r == at_seen) return at_end;
        at_seen = r;
        at_end = kNone;
        std::size_t i = r + 1;
        bool host_before = false;
        while (i < n) {
            const char32_t c = text::next_char(s, i);
            if (!host_char(c)) break;
            if (c == '.' && host_before) {
                if (const std::size_t e = top_level_end(s, i); e != kNone) at_end = e;
            }
            host_before = true;
        }
        return at_end;
    };

    std::vector<Span> out;
    bool prev_word = false;
    std::size_t run_end = 0;  // end of the local-part characters around i
    for (std::size_t i = 0; i < n;) {
        std::size_t next = i;
        const char32_t c = text::next_char(s, next);
        const bool word = text::is_word_char(c);
        if (local_char(c) && word != prev_word) {
            if (i >= run_end) {
                run_end = next;
                while (run_end < n) {
                    std::size_t j = run_end;
                    if (!local_char(text::next_char(s, j))) break;
                    run_end = j;
                }
            }
            if (run_end < n && s[run_end] == '@') {
                if (const std::size_t end = after_at(run_end); end != kNone) {
                    out.emplace_back(i, end);
                    i = end;
                    prev_word = true;  // the match ends with a letter
                    continue;
                }
            }
        }
        prev_word = word;
        i = next;
    }
    return out;
}

std::uint64_t import_rule_folder(store::Connection& conn, const std::string& folder,
                                 const std::string& kind) {
    // The folder named on the command line is taken even when it is a link;
    // links found inside it are not followed. One that is not there, or is
    // not a folder (a file, a link to one, a device), is refused before the
    // pseudo item is made.
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            throw Error("rule folder '" + folder + "' does not exist");
        throw Error("rule folder '" + folder + "' cannot be read", Error(ec.message()));
    }
    if (!fs::is_directory(st)) throw Error("rule folder '" + folder + "' is not a folder");

    Importer importer{conn, store::local_rules_item(conn), kind};
    importer.walk(folder);
    const std::string unread = std::to_string(importer.unreadable) + " of " + std::to_string(importer.files) +
                               " rule file(s) could not be read: " + importer.first_unreadable;
    if (importer.unreadable > 0 && importer.unreadable == importer.files) throw Error(unread);
    out_line("[+] Ingested " + std::to_string(importer.inserted) + " " + kind + " rules from " + folder);
    if (importer.unreadable > 0) err_line(console::kWarningPrefix + unread);
    return importer.inserted;
}

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

void for_each_ioc_in_text(std::string_view input, const std::function<void(const ioc::Ioc&)>& fn) {
    // The domain and e-mail patterns run through linear matchers of their own
    // (rule_domain_matches, rule_email_matches); the others through the engine.
    struct Pattern {
        std::string_view type;
        std::optional<Regex> regex;
    };
    static const std::vector<Pattern> patterns = [] {
        std::vector<Pattern> p;
        p.push_back({ioc::IocType::domain, std::nullopt});
        p.push_back({ioc::IocType::ip, Regex(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)")});
        p.push_back({ioc::IocType::url, Regex(R"((?i)\bhttps?://[^\s'"<>]+)")});
        p.push_back({ioc::IocType::md5, Regex(R"((?i)\b[a-f0-9]{32}\b)")});
        p.push_back({ioc::IocType::sha1, Regex(R"((?i)\b[a-f0-9]{40}\b)")});
        p.push_back({ioc::IocType::sha256, Regex(R"((?i)\b[a-f0-9]{64}\b)")});
        p.push_back({ioc::IocType::email, std::nullopt});
        p.push_back({ioc::IocType::cve, Regex(R"((?i)\bCVE-\d{4}-\d{3,7}\b)")});
        return p;
    }();

    std::string repaired;
    std::string_view text = input;
    if (!text::is_valid_utf8(text)) {
        repaired = text::repair_utf8(text);
        text = repaired;
    }

    // Each indicator found is a span of the text, so the list costs a few
    // bytes per indicator whatever the values' lengths. Every type's value
    // lower-cases to the span lower-cased (an e-mail address only loses its
    // ASCII capitals; a CVE identifier holds no letter that upper-casing
    // changes beyond ASCII), which is the sort key: ASCII spans are
    // lower-cased while comparing, the rare others once into `keys`.
    constexpr std::uint32_t kAsciiKey = static_cast<std::uint32_t>(-1);
    struct Entry {
        std::size_t start;
        std::uint16_t length;
        std::uint8_t rank;
        std::uint32_t key;
    };
    std::vector<Entry> entries;
    std::vector<std::string> keys;
    for (std::size_t rank = 0; rank < patterns.size(); ++rank) {
        const Pattern& p = patterns[rank];
        std::vector<Span> spans;
        if (p.regex) {
            p.regex->for_each(text, [&](const Match& m) { spans.emplace_back(m.start(), m.end()); });
        } else if (p.type == ioc::IocType::domain) {
            spans = rule_domain_matches(text);
        } else {
            spans = rule_email_matches(text);
        }
        for (auto [start, end] : spans) {
            if (p.type == ioc::IocType::domain) {
                const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
                while (start < end && quote(text[start])) ++start;
                while (end > start && quote(text[end - 1])) --end;
                if (end - start >= 254) continue;
            }
            const std::string_view value = text.substr(start, end - start);
            if (!ioc::is_storable_ioc_value(value)) continue;
            Entry e{start, static_cast<std::uint16_t>(value.size()), static_cast<std::uint8_t>(rank),
                    kAsciiKey};
            if (!is_ascii(value)) {
                e.key = static_cast<std::uint32_t>(keys.size());
                keys.push_back(text::to_lower(value));
            }
            entries.push_back(e);
        }
    }

    const auto key_less = [&](const Entry& a, const Entry& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.key != kAsciiKey && b.key != kAsciiKey) return keys[a.key] < keys[b.key];
        const auto byte = [&](const Entry& e, std::size_t k) {
            if (e.key != kAsciiKey) return static_cast<unsigned char>(keys[e.key][k]);
            const auto c = static_cast<unsigned char>(text[e.start + k]);
            return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
        };
        const std::size_t la = a.key != kAsciiKey ? keys[a.key].size() : a.length;
        const std::size_t lb = b.key != kAsciiKey ? keys[b.key].size() : b.length;
        for (std::size_t k = 0; k < la && k < lb; ++k) {
            const unsigned char ca = byte(a, k), cb = byte(b, k);
            if (ca != cb) return ca < cb;
        }
        return la < lb;
    };
    std::stable_sort(entries.begin(), entries.end(), key_less);

    const Entry* kept = nullptr;
    const auto value_of = [&](const Entry& e) { return text.substr(e.start, e.length); };
    for (const Entry& e : entries) {
        if (kept && kept->rank == e.rank && text::iequals_ascii(value_of(*kept), value_of(e))) continue;
        kept = &e;
        const std::string_view type = patterns[e.rank].type;
        std::string value(value_of(e));
        if (type == ioc::IocType::email) {
            value = text::ascii_lower(value);
        } else if (type == ioc::IocType::cve) {
            value = text::to_upper(value);
        }
        fn(ioc::Ioc{std::move(value), std::string(type)});
    }
}

std::vector<ioc::Ioc> extract_iocs_from_text(std::string_view text) {
    std::vector<ioc::Ioc> out;
    for_each_ioc_in_text(text, [&](const ioc::Ioc& found) { out.push_back(found); });
    return out;
}

std::uint64_t extract_iocs_from_rules(store::Connection& conn) {
    store::Rows<store::RuleArtifact> rules = store::rule_artifacts(conn);
    std::uint64_t inserted = 0;
    while (std::optional<store::RuleArtifact> rule = rules.next()) {
        for_each_ioc_in_text(rule->content, [&](const ioc::Ioc& found) {
            if (store::insert_rule_ioc(conn, rule->item_id, found.type, found.value) > 0) ++inserted;
        });
    }
    out_line("[+] Extracted " + std::to_string(inserted) + " IOCs from rules");
    return inserted;
}

}  // namespace orvik::intel
