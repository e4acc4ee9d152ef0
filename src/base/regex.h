#pragma once
// The one regular-expression engine: PCRE2 with UTF + UCP, leftmost-first.
// \w, \b, \s and \d follow Unicode TR18 (see regex.cpp for the rewrite).
// Compile once per process (e.g. a function-local static); a Regex is
// immutable and may be shared by threads; match data is per thread.
// A match error (match limit, JIT stack) ends that search as "no match"
// with a diagnostic on standard error.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

struct RegexOptions {
    bool caseless = false;   // same as (?i)
    bool multiline = false;  // (?m)
    bool dotall = false;     // (?s)
    bool extended = false;   // (?x)
};

struct Match {
    // Byte offsets into the subject. groups[0] is the whole match; an unset
    // group has start == npos.
    struct Span {
        std::size_t start = std::string_view::npos;
        std::size_t end = std::string_view::npos;
        bool matched() const { return start != std::string_view::npos; }
    };
    std::vector<Span> groups;
    std::size_t start() const { return groups[0].start; }
    std::size_t end() const { return groups[0].end; }
    // The text of group i in `subject`, empty when unset.
    std::string_view group(std::string_view subject, std::size_t i = 0) const;
    bool has(std::size_t i) const { return i < groups.size() && groups[i].matched(); }
};

class Regex {
public:
    // Throws orvik::Error when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool is_match(std::string_view subject) const;
    // First match at or after byte offset `start`.
    std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
    // Every non-overlapping match, left to right (an empty match advances one character).
    std::vector<Match> find_all(std::string_view subject) const;
    void for_each(std::string_view subject, const std::function<void(const Match&)>& fn) const;
    // Replaces every match. In `replacement`, $0..$9 and ${name} insert groups, $$ a dollar.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const Match&)>& fn) const;
    // The subject split at every match.
    std::vector<std::string_view> split(std::string_view subject) const;
    // Match anchored at both ends of the subject.
    bool full_match(std::string_view subject) const;

    std::size_t group_count() const;
    const std::string& pattern() const { return pattern_; }

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

// Escapes every regex metacharacter of `literal`.
std::string regex_escape(std::string_view literal);

}  // namespace orvik
