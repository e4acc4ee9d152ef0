// Summaries taken from the structure of Unit 42 reports and CISA advisories.
#include <array>

#include "base/regex.h"
#include "base/text.h"
#include "summarizer/cleaners.h"
#include "summarizer/text_util.h"

namespace orvik::summarizer {
namespace {

using namespace detail;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

const Regex& executive_heading() {
    static const Regex re(R"((?i)^\s*executive\s+summary\s*$)");
    return re;
}
const Regex& takeaway_heading() {
    static const Regex re(R"((?i)^\s*the\s+takeaway\s*$)");
    return re;
}
const Regex& label_pattern() {
    // Matches a block that opens with a short capitalized label and a colon, such as "Affected
    // products: ...". Such blocks are rejected as prose.
    static const Regex re(R"((?i)^\s*[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
    return re;
}
const Regex& bullet_pattern() {
    static const Regex re(R"(^\s*(?:[-*•–—]\s+|\d+[.)]\s+))");
    return re;
}
const Regex& heading_pattern() {
    // Matches a single heading-like line of letters, digits and light punctuation. The character
    // class allows at most 61 characters after the first, plus up to 3 leading blanks.
    static const Regex re(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-]{1,60}\s*$)");
    return re;
}

// A block is acceptable when it is non-empty after trimming and is neither boilerplate, script, a
// labelled line nor a bullet.
bool acceptable(std::string_view block) {
    std::string_view t = text::trim(block);
    return !t.empty() && !is_boilerplate_phrase(t) && !is_script_line(t) && !label_pattern().is_match(t) &&
           !bullet_pattern().is_match(t);
}

// A short heading needs both tests: at most 64 bytes and a match for heading_pattern.
bool short_heading(std::string_view block) { return block.size() <= 64 && heading_pattern().is_match(block); }

// Scans from the block after h and skips unacceptable blocks. A heading before any prose means the
// section is empty, so the result is nullopt. Otherwise the first prose block is taken, and the
// next block is appended when the first is at most 299 bytes and the next is acceptable and not a
// heading. Example: a 120-byte block followed by a prose block gives both, joined by a space.
std::optional<std::string> section_scan(const std::vector<std::string>& blocks, std::size_t h) {
    for (std::size_t i = h + 1; i < blocks.size(); ++i) {
        if (!acceptable(blocks[i])) continue;
        if (short_heading(blocks[i])) return std::nullopt;
        std::string result = blocks[i];
        if (result.size() <= 299 && i + 1 < blocks.size() && acceptable(blocks[i + 1]) &&
            !short_heading(blocks[i + 1])) {
            result += " ";
            result += blocks[i + 1];
        }
        return result;
    }
    return std::nullopt;
}

// A sentence end of an advisory: '!', '?', or '.' before a blank, a line feed
// or the end, except the last full stop of "U.S.".
bool cisa_sentence_end(std::string_view s, std::size_t i) {
    char c = s[i];
    if (c == '!' || c == '?') return true;
    if (c != '.') return false;
    // A '.' followed by anything other than a blank or a line feed is not an end. This also makes
    // the first '.' of "U.S." fail.
    if (i + 1 < s.size() && s[i + 1] != ' ' && s[i + 1] != '\n') return false;
    // Example: in "the U.S. agency", the '.' after "U.S" is preceded by "U.S", so it does not
    // count; i >= 3 keeps substr in range.
    if (i >= 3 && s.substr(i - 3, 3) == "U.S") return false;
    return true;
}

std::size_t cisa_sentence_ends(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (cisa_sentence_end(s, i)) ++n;
    return n;
}

}  // namespace

bool is_boilerplate_phrase(std::string_view line) {
    static const std::array<std::string_view, 8> prefixes = {
        "cortex",   "categories:",   "tags:",     "author:", "unit 42 incident response",
        "share on", "related posts", "read also",
    };
    static const std::array<std::string_view, 11> phrases = {
        "subscribe",
        "get updates",
        "your email",
        "captcha",
        "privacy statement",
        "terms of use",
        "your browser does not support the video tag",
        "default heading",
        "read the article",
        "seekbar",
        "volume",
    };
    std::string lower = text::to_lower(line);
    // Prefixes are tested at the start of the lowercased line, phrases anywhere in it. A line
    // containing "volume" anywhere, for example, counts as boilerplate.
    for (std::string_view p : prefixes)
        if (std::string_view(lower).starts_with(p)) return true;
    for (std::string_view p : phrases)
        if (contains(lower, p)) return true;
    return false;
}

bool is_script_line(std::string_view line) {
    std::string lower = text::to_lower(line);
    for (std::string_view p : {"var ", "function ", "ajax_url", "window.", "document."})
        if (contains(lower, p)) return true;
    // Any brace or ");" marks a line as script, whatever its case.
    return contains(line, "{") || contains(line, "}") || contains(line, ");");
}

std::optional<std::string> unit42_section_summary(std::string_view content_in) {
    std::string content = replace_nbsp(valid_utf8(content_in));
    std::vector<std::string> blocks;
    // Blocks are the pieces between "\n\n". Each is trimmed, its blank runs are collapsed, and
    // empty blocks are dropped.
    for (std::string_view raw : split_on(content, "\n\n")) {
        std::string block(text::trim(collapse_blank_runs(text::trim(raw))));
        if (!block.empty()) blocks.push_back(std::move(block));
    }

    // The first pass wants a block that is exactly an executive summary or takeaway heading. The
    // break means only the first such heading is tried, even when its section is empty.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (executive_heading().is_match(blocks[i]) || takeaway_heading().is_match(blocks[i])) {
            if (auto r = section_scan(blocks, i)) return r;
            break;
        }
    }
    // The second pass accepts any block that contains either phrase, lowercased, and again tries
    // only the first match.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::string lower = text::to_lower(blocks[i]);
        if (contains(lower, "executive summary") || contains(lower, "the takeaway")) {
            if (auto r = section_scan(blocks, i)) return r;
            break;
        }
    }
    // The last pass takes the first block of at least 12 words that is not boilerplate, script, a
    // label, a bullet or a heading under 65 bytes.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& b = blocks[i];
        if (is_boilerplate_phrase(b) || is_script_line(b) || label_pattern().is_match(b) ||
            bullet_pattern().is_match(b) || word_count(b) < 12)
            continue;
        if (heading_pattern().is_match(b) && b.size() < 65) continue;
        std::string result = b;
        // Following blocks are appended while the result is under 300 bytes. The first
        // unacceptable or heading block ends the run.
        for (std::size_t j = i + 1; result.size() < 300 && j < blocks.size(); ++j) {
            if (blocks[j].empty() || !acceptable(blocks[j]) || short_heading(blocks[j])) break;
            result += " ";
            result += blocks[j];
        }
        return std::string(text::trim(result));
    }
    return std::nullopt;
}

std::string cisa_advisory_summary(std::string_view content_in) {
    std::string content = valid_utf8(content_in);
    std::vector<std::string> lines;
    for (std::string_view raw : text::split_lines(content)) lines.emplace_back(text::trim(raw));

    // By default the first line is skipped. A line mentioning a release, release date or related
    // topics moves the start to the line after it.
    std::size_t first = 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string lower = text::to_lower(lines[i]);
        if (contains(lower, "released") || contains(lower, "release date") ||
            contains(lower, "related topics")) {
            first = i + 1;
            break;
        }
    }

    std::vector<std::string> paragraphs;
    std::string current;
    bool started = false;
    auto flush = [&] {
        std::string_view t = text::trim(current);
        if (!t.empty()) paragraphs.emplace_back(t);
        current.clear();
    };
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string lower = text::to_lower(line);
        std::string_view l = lower;
        // These markers end the advisory text. A lone "tags" line ends it as well.
        if (l.starts_with("key recommendations") || l.starts_with("about cisa") ||
            l.starts_with("### about cisa") || contains(l, "privacy & use") || contains(l, "notification"))
            break;
        if (l.starts_with("read guidance")) continue;
        if (l == "tags") break;
        // Until prose has started, a line is skipped unless it has "today", sentence punctuation
        // or "washington". After that, every line passes this test.
        if (!started && !contains(l, "today") && l.find_first_of(".!?") == std::string_view::npos &&
            !contains(l, "washington"))
            continue;
        // Non-empty lines join the current paragraph with spaces, and a blank line closes it.
        if (!line.empty()) {
            if (!current.empty()) current.push_back(' ');
            current += line;
            started = true;
        } else {
            flush();
        }
    }
    flush();

    std::string joined;
    std::size_t ends = 0;
    for (const std::string& p : paragraphs) {
        if (!joined.empty()) joined.push_back(' ');
        joined += p;
        ends += cisa_sentence_ends(p);
        // Paragraphs are joined until more than three sentence ends are counted. Example:
        // paragraphs with 2 and 2 ends stop after the second, because 4 > 3.
        if (ends > 3) break;
    }
    // If no paragraph was collected, the whole trimmed content is returned.
    if (text::trim(joined).empty()) return std::string(text::trim(content));

    std::size_t count = 0;
    std::size_t cut = joined.size();
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // The text is cut just after the sixth sentence end. With fewer than six ends, all of
        // joined is kept.
        if (cisa_sentence_end(joined, i) && ++count == 6) {
            cut = i + 1;
            break;
        }
    }
    return std::string(text::trim(std::string_view(joined).substr(0, cut)));
}

}  // namespace orvik::summarizer
