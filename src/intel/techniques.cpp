#include "intel/techniques.h"

#include <filesystem>
#include <set>

#include "base/text.h"
#include "store/db.h"
#include "store/items.h"

namespace orvik::intel {
namespace {

// Deletes every "[[ ... ]]" span, each time taking the first "[[" of the
// text as it stands and the first "]]" after it, until either is missing.
// The text before a deleted span holds no "[[" and cannot end in "[" (that
// "[" and the span's first would have been the first "[["), so no deletion
// creates a new "[[" and one forward scan gives the same result.
std::string remove_double_bracket_spans(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;  // the unprocessed rest is s[i..]
    for (;;) {
        std::size_t open = s.find("[[", i);
        if (open == std::string_view::npos) break;
        std::size_t close = s.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        out.append(s.substr(i, open - i));
        i = close + 2;
    }
    out.append(s.substr(i));
    return out;
}

std::string join_words(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view w : words) {
        if (w.empty()) continue;
        if (!out.empty()) out += ' ';
        out.append(w);
    }
    return out;
}

// A ".", "!" or "?" ends a sentence only where the text ends after it or
// white space follows, closing quotes and brackets allowed between: the
// dots of an address, a domain, a file name or a version number do not.
std::vector<std::string_view> split_sentences(std::string_view s) {
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i++];
        if (c != '.' && c != '!' && c != '?') continue;
        std::size_t end = i;
        for (std::size_t next = end; end < s.size() && text::is_closing_char(text::next_char(s, next));)
            end = next;
        std::size_t after = end;
        if (end < s.size() && !text::is_white_space(text::next_char(s, after))) continue;
        const std::string_view piece = text::trim(s.substr(start, end - start));
        if (!piece.empty()) sentences.push_back(piece);
        start = i = end;
    }
    const std::string_view rest = text::trim(s.substr(start));
    if (!rest.empty()) sentences.push_back(rest);
    return sentences;
}

}  // namespace

bool is_non_url_word(std::string_view word) {
    return !(text::starts_with_ascii_ci(word, "http://") || text::starts_with_ascii_ci(word, "https://") ||
             text::starts_with_ascii_ci(word, "www."));
}

std::string technique_match_text(std::string_view content, SentenceWindow window) {
    std::string repaired;
    if (!text::is_valid_utf8(content)) {
        repaired = text::repair_utf8(content);
        content = repaired;
    }
    std::vector<std::string_view> words;
    for (std::string_view w : text::split_whitespace(content)) {
        if (!w.empty() && is_non_url_word(w)) words.push_back(w);
    }
    const std::string joined = join_words(words);
    const std::string unbracketed = remove_double_bracket_spans(joined);
    const std::string collapsed = join_words(text::split_whitespace(unbracketed));

    const std::vector<std::string_view> sentences = split_sentences(collapsed);
    const std::size_t n = sentences.size();
    const std::size_t end = n >= window.tail ? n - window.tail : 0;
    std::size_t first = 0, last = n;
    if (window.head < end) {
        first = window.head;
        last = end;
    }
    std::string out;
    for (std::size_t k = first; k < last; ++k) {
        if (!out.empty()) out += ' ';
        out.append(sentences[k]);
    }
    return out;
}

std::vector<TechniqueHit> match_techniques(const std::vector<config::TechRule>& rules,
                                           std::string_view match_text) {
    const std::string haystack = text::to_lower(match_text);
    std::vector<TechniqueHit> hits;
    std::set<std::string> seen;
    for (const config::TechRule& rule : rules) {
        bool matched = false;
        for (const std::string& phrase : rule.phrases) {
            std::string needle = text::to_lower(phrase);
            for (char& c : needle) {
                if (c == '_' || c == '-') c = ' ';
            }
            if (haystack.find(needle) != std::string::npos) {
                matched = true;
                break;
            }
        }
        if (matched && seen.insert(rule.technique_id).second) {
            hits.push_back({rule.technique_id, rule.technique_name});
        }
    }
    return hits;
}

std::string locate_attack_map(const std::string& map_file_name) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(map_file_name, ec)) return map_file_name;
    if (auto p = config::find_config_file(map_file_name)) return p->string();
    return map_file_name;
}

std::uint64_t map_item_techniques(store::Connection& conn, std::int64_t item_id, SentenceWindow window,
                                  const std::string& map_file_name) {
    const std::vector<config::TechRule> rules = config::load_attack_map(locate_attack_map(map_file_name));

    const std::optional<std::string> content = store::item_content(conn, item_id);
    if (!content) return 0;

    const std::string match_text = technique_match_text(*content, window);
    if (match_text.empty()) return 0;
    const std::vector<TechniqueHit> hits = match_techniques(rules, match_text);
    if (hits.empty()) return 0;

    try {
        return store::add_item_techniques(conn, item_id, hits);
    } catch (const Error& e) {
        // The transaction has rolled back by now.
        throw e.context("failed to upsert item_techniques");
    }
}

}  // namespace orvik::intel
