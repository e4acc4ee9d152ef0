#include "summarizer/summarize.h"

#include <algorithm>
#include <array>

#include "base/regex.h"
#include "base/text.h"
#include "html/article_text.h"
#include "summarizer/text_util.h"

namespace orvik::summarizer {
namespace {

using detail::valid_utf8;

constexpr std::array<std::string_view, 9> kHeadingWords = {
    "executive summary", "summary",    "overview",    "highlights", "key findings",
    "key takeaways",     "key points", "at a glance", "in brief",
};

// Lines of page furniture dropped before paragraphs are read.
const std::vector<Regex>& line_patterns() {
    static const std::vector<Regex> patterns = [] {
        const char* sources[] = {
            R"((?i)^\s*by\s+[A-Za-z][\w\-\.' ]{0,80}\s*$)",
            R"((?i)^\s*\d{1,2}\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{4}.*$)",
            R"((?i)^\s*\d{1,2}:\d{2}\s*(am|pm)?\b.*$)",
            R"((?i)^\s*minute read\s*$)",
            R"((?i)^\s*table of contents\s*$)",
            R"((?i)^\s*authors?\s*$)",
            R"((?i)^\s*share( this)?\s*$)",
            R"((?i)^\s*(flipboard|reddit|whatsapp|email|twitter|facebook|linkedin)\s*$)",
            R"((?i)^\s*(flipboard|reddit|whatsapp|email|twitter|facebook|linkedin)\s*[:\-]?$)",
            R"((?i)^\s*by\s+[A-Z][\w\.\-’' ]{1,80}\s*$)",
            R"((?i)^\s*(updated|published|last\s+updated)\s*:?.*$)",
            R"((?i)^\s*(\d{1,2}\s+[A-Za-z]{3,9}\s+\d{4})(.*)$)",
            R"((?i)^\s*(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{1,2},\s+\d{4}.*$)",
            R"((?i)^\s*\d{1,2}:\d{2}(\s*[ap]m)?\s*(ist|utc|gmt|et|pt)?\b.*$)",
            R"((?i)^\s*minute\s+read\s*$)",
            R"((?i)^\s*table\s+of\s+contents\s*$)",
            R"((?i)^\s*editor[’']s\s+note\s*:?.*$)",
            R"((?i)^\s*(get\s+in\s+touch|learn\s+more|talk\s+to\s+a\s+chrome(?:os)?\s*expert)\s*$)",
        };
        std::vector<Regex> out;
        for (const char* s : sources) out.emplace_back(s);
        return out;
    }();
    return patterns;
}

const Regex& social_pattern() {
    static const Regex re(R"((?i)\b(flipboard|reddit|whatsapp|email|share|twitter|facebook|linkedin)\b)");
    return re;
}
const Regex& symbol_only_pattern() {
    static const Regex re(R"(^[\s\W_]{0,40}$)");
    return re;
}
const Regex& leading_byline_pattern() {
    static const Regex re(R"((?is)^\s*(?:written\s+by|by)\s+[A-Z][\w .,'’\-]{2,80}\s*(?:[-–—|]\s*)?)");
    return re;
}
const Regex& leading_date_pattern() {
    static const Regex re(
        R"((?is)^\s*[-–—]?\s*\d{1,2}[/-]\d{1,2}[/-]\d{2,4}\s*(?:[-–—]\s*in\s+[A-Za-z0-9 &/]+)?\s*(?:[-–—]\s*(download|read more))?\s*)");
    return re;
}

constexpr std::array<std::string_view, 20> kAbbreviations = {
    "prof", "mrs", "etc", "i.e", "e.g", "u.s", "u.k", "inc", "ltd", "fig",
    "mr",   "ms",  "dr",  "sr",  "jr",  "st",  "vs",  "no",  "al",  "pp",
};
// Abbreviations that hold a full stop of their own.
constexpr std::array<std::string_view, 4> kDottedAbbreviations = {"i.e", "e.g", "u.s", "u.k"};

bool is_abbreviation(std::string_view word) {
    return std::find(kAbbreviations.begin(), kAbbreviations.end(), word) != kAbbreviations.end();
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool keeps_word(char32_t c) { return c == U'.' || text::is_alphanumeric(c); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_hyphen(char32_t c) { return c == U'-' || c == U'\u2010' || c == U'\u2011'; }

// Whether the full stop at `p`, after the one-letter word `word`, is the inner
// full stop of a dotted abbreviation such as "U.S." ("U" alone is no
// abbreviation, but the token it starts is): after the second letter and any
// full stops the token either ends without another word character, or goes
// on after a hyphen, a closing quote or a closing bracket ("U.S.-based").
bool inner_dot_of_abbreviation(std::string_view s, std::string_view word, std::size_t p) {
    if (word.size() != 1 || p + 1 >= s.size() || !is_ascii_letter(s[p + 1])) return false;
    std::string key = text::ascii_lower(std::string(word) + "." + s[p + 1]);
    if (std::find(kDottedAbbreviations.begin(), kDottedAbbreviations.end(), key) ==
        kDottedAbbreviations.end())
        return false;
    std::size_t i = p + 2;
    while (i < s.size() && s[i] == '.') ++i;
    bool first = true;
    while (i < s.size()) {
        std::size_t j = i;
        char32_t c = text::next_char(s, j);
        if (text::is_white_space(c)) break;
        if (first && (is_hyphen(c) || text::is_closing_char(c))) return true;
        if (keeps_word(c)) return false;
        first = false;
        i = j;
    }
    return true;
}

bool starts_sentence(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') || is_ascii_digit(c);
    return text::is_uppercase(c);
}

std::string normalize_for_split(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(text, i);
        if (c == 0x00A0) {
            out.push_back(' ');
        } else if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF) {
            // dropped
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return std::string(text::trim(out));
}

// ---- phase 1: a labelled summary ----

std::optional<std::string> heading_summary(std::string_view content) {
    std::string norm = text::replace_all(content, "\r\n", "\n");
    std::replace(norm.begin(), norm.end(), '\r', '\n');

    std::size_t after_heading = std::string::npos;
    std::size_t line_start = 0;
    while (line_start <= norm.size()) {
        std::size_t line_end = norm.find('\n', line_start);
        if (line_end == std::string::npos) line_end = norm.size();
        std::string_view line = std::string_view(norm).substr(line_start, line_end - line_start);
        std::string_view rest = text::trim_start(line);
        std::string lowered = text::ascii_lower(rest);
        for (std::string_view word : kHeadingWords) {
            if (std::string_view(lowered).starts_with(word)) {
                after_heading = line_start + (line.size() - rest.size()) + word.size();
                break;
            }
        }
        if (after_heading != std::string::npos || line_end == norm.size()) break;
        line_start = line_end + 1;
    }
    if (after_heading == std::string::npos) return std::nullopt;
    std::string_view tail = std::string_view(norm).substr(after_heading);
    if (tail.empty()) return std::nullopt;

    std::string candidate;
    bool in_space = false;
    std::size_t i = 0;
    while (i < tail.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(tail, i);
        if (text::is_white_space(c)) {
            if (!in_space) candidate.push_back(' ');
            in_space = true;
            continue;
        }
        in_space = false;
        candidate.append(tail.substr(start, i - start));
        if (c == U'.') break;
    }
    std::string_view trimmed = text::trim(candidate);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.back() != '.' && trimmed.size() < 30) return std::nullopt;
    std::string_view cut = text::cut_at_boundary(trimmed, 1000);
    if (detail::word_count(cut) < 5) return std::nullopt;
    return std::string(cut);
}

// ---- phase 2: first sentences of the paragraphs ----

bool drop_line(std::string_view line) {
    for (const Regex& re : line_patterns())
        if (re.is_match(line)) return true;
    if (line.size() <= 39 && social_pattern().is_match(line)) return true;
    if (symbol_only_pattern().is_match(line) || line.size() < 6) return true;
    return false;
}

std::string cleaned_text(std::string_view content) {
    std::string out;
    bool pending_break = false;
    for (std::string_view raw : text::split_lines(content)) {
        std::string_view line = text::trim(raw);
        if (line.empty()) {
            pending_break = true;
            continue;
        }
        if (drop_line(line)) continue;
        if (!out.empty()) out += pending_break ? "\n\n" : "\n";
        pending_break = false;
        out.append(line);
    }
    return std::string(text::trim(out));
}

std::string remove_leading_title(std::string cleaned, std::string_view title_raw) {
    std::string_view title = text::trim(title_raw);
    if (title.empty()) return cleaned;
    std::size_t n = std::min<std::size_t>(200, title.size());
    if (cleaned.size() < n || cleaned.size() < title.size()) return cleaned;
    if (text::floor_char_boundary(cleaned, n) != n || text::floor_char_boundary(title, n) != n ||
        text::floor_char_boundary(cleaned, title.size()) != title.size())
        return cleaned;
    if (!text::iequals_ascii(std::string_view(cleaned).substr(0, n), title.substr(0, n))) return cleaned;
    if (!std::string_view(text::to_lower(cleaned)).starts_with(text::to_lower(title))) return cleaned;
    return std::string(text::trim_start(std::string_view(cleaned).substr(title.size())));
}

std::string remove_prefix_match(const Regex& re, std::string s) {
    if (auto m = re.find(s); m && m->start() == 0) s.erase(0, m->end());
    return s;
}

// "Intro:" followed by a list: the first list line after the paragraph's first line.
std::string list_line_after_colon(std::string_view paragraph) {
    bool seen_first = false;
    for (std::string_view line : text::split_lines(paragraph)) {
        if (line.empty()) continue;
        if (!seen_first) {
            seen_first = true;
            continue;
        }
        if (text::trim(line).empty()) continue;
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t j = i;
            char32_t c = text::next_char(line, j);
            bool bullet = c == U' ' || c == U'*' || c == U'-' || c == U')' || c == U'.' ||
                          is_ascii_digit(c) || c == U'•';
            if (!bullet) break;
            i = j;
        }
        return std::string(text::trim(line.substr(i)));
    }
    return {};
}

// Two sentences are the same when they differ only in letter case and spacing.
std::string sentence_key(std::string_view sentence) { return html::comparison_key(sentence); }

// The sentences of a summary in the making. The first one is left out when
// the list is read again as one text, so only the later ones form the
// summary: a sentence is skipped when it equals one of those, and the first
// one may come back once.
class SentenceList {
public:
    bool add(std::string sentence) {
        if (!items_.empty()) {
            std::string key = sentence_key(sentence);
            if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
            keys_.push_back(std::move(key));
        }
        items_.push_back(std::move(sentence));
        return true;
    }
    std::size_t size() const { return items_.size(); }
    // The sentences joined by blanks; `whole` leaves out the return of the
    // first one, for when the joined text is kept as a whole.
    std::string joined(bool whole = false) const {
        std::string out;
        std::string first_key = whole && !items_.empty() ? sentence_key(items_.front()) : std::string();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (whole && i > 0 && keys_[i - 1] == first_key) continue;
            if (!out.empty()) out.push_back(' ');
            out += items_[i];
        }
        return out;
    }

private:
    std::vector<std::string> items_;
    std::vector<std::string> keys_;  // of every sentence but the first
};

std::string paragraph_summary(std::string_view title, std::string_view content,
                              const SummaryOptions& options) {
    std::string cleaned = remove_leading_title(cleaned_text(content), title);
    cleaned = remove_prefix_match(leading_byline_pattern(), std::move(cleaned));
    cleaned = remove_prefix_match(leading_date_pattern(), std::move(cleaned));
    std::string body(text::trim_start(cleaned));

    SentenceList collected;
    if (options.max_sentences > 0) {
        for (std::string_view paragraph : detail::split_on(body, "\n\n")) {
            std::vector<std::string> sentences = split_sentences(paragraph);
            if (sentences.empty()) continue;
            std::string sentence = sentences.front();
            if (sentence.ends_with(':')) {
                // A first sentence ends with ':' only when it runs to the end
                // of its paragraph, so the list line is often inside it
                // already; it is not repeated.
                std::string item = list_line_after_colon(paragraph);
                if (!item.empty() && sentence.find(item) == std::string::npos) sentence += " " + item;
            }
            if (collected.add(std::move(sentence)) && collected.size() >= options.max_sentences) break;
        }
    }
    if (collected.size() < options.min_sentences) {
        for (std::string& sentence : split_sentences(body)) {
            if (collected.size() >= options.min_sentences) break;
            collected.add(std::move(sentence));
        }
    }

    // The first sentence is left out once the collected ones are read again
    // as one text; sentences that the re-reading makes equal appear once.
    // When the re-reading finds a single sentence, the text stays whole.
    std::string joined = collected.joined();
    std::vector<std::string> resplit = split_sentences(joined);
    if (resplit.size() >= 2) {
        std::vector<std::string> keys;
        std::string kept;
        for (std::size_t i = 1; i < resplit.size(); ++i) {
            std::string key = sentence_key(resplit[i]);
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            keys.push_back(std::move(key));
            if (!kept.empty()) kept.push_back(' ');
            kept += resplit[i];
        }
        joined = std::move(kept);
    } else {
        joined = collected.joined(true);
    }
    return std::string(text::trim(text::cut_at_boundary(joined, options.max_bytes)));
}

}  // namespace

std::optional<std::pair<char32_t, std::size_t>> next_non_space_char(std::string_view text,
                                                                    std::size_t start) {
    std::size_t i = start;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = text::next_char(text, i);
        if (!text::is_white_space(c)) return std::make_pair(c, at);
    }
    return std::nullopt;
}

std::vector<std::string> split_sentences(std::string_view input) {
    std::string owned = valid_utf8(input);
    std::string s = normalize_for_split(owned);
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::string_view text = s;

    auto add = [&](std::size_t from, std::size_t to) {
        std::string_view piece = text::trim(text.substr(from, to - from));
        if (!piece.empty()) out.emplace_back(piece);
    };

    // One forward pass. For the text before the current character it keeps
    // the nearest non-whitespace character and, within the current run of
    // non-whitespace, the first and the end of the last word character, so
    // the word before a terminator is known without looking back.
    std::optional<char32_t> prev;
    std::size_t first_keep = std::string_view::npos;
    std::size_t last_keep_end = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t p = i;
        const char32_t c = text::next_char(text, i);
        if (c == U'.' || c == U'!' || c == U'?') {
            std::string_view word;
            if (first_keep != std::string_view::npos)
                word = text.substr(first_keep, last_keep_end - first_keep);
            auto next = next_non_space_char(text, p + 1);
            bool decimal = prev && next && is_ascii_digit(*prev) && is_ascii_digit(next->first);
            bool abbreviation = word.size() <= 12 && is_abbreviation(text::to_lower(word));
            bool boundary =
                !abbreviation && !decimal && !(c == U'.' && inner_dot_of_abbreviation(text, word, p));
            std::size_t q = p + 1;
            std::optional<std::pair<char32_t, std::size_t>> n;
            if (boundary) {
                while (q < text.size()) {
                    std::size_t j = q;
                    if (!text::is_closing_char(text::next_char(text, j))) break;
                    q = j;
                }
                n = next_non_space_char(text, q);
                if (n && !starts_sentence(n->first) &&
                    text.substr(q, n->second - q).find('\n') == std::string_view::npos)
                    boundary = false;
            }
            if (boundary) {
                add(start, q);
                start = n ? n->second : text.size();
            }
        }
        if (text::is_white_space(c)) {
            first_keep = std::string_view::npos;
        } else {
            prev = c;
            if (keeps_word(c)) {
                if (first_keep == std::string_view::npos) first_keep = p;
                last_keep_end = i;
            }
        }
    }
    add(start, text.size());
    return out;
}

std::string summarize(std::string_view title_in, std::string_view content_in, const SummaryOptions& options) {
    std::string title = valid_utf8(title_in);
    std::string content = valid_utf8(content_in);
    if (auto heading = heading_summary(content)) return *heading;
    return paragraph_summary(title, content, options);
}

}  // namespace orvik::summarizer
