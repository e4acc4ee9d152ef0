// Cleaners for news and blog sites whose stored text still holds page furniture.
#include <array>

#include "base/regex.h"
#include "base/text.h"
#include "summarizer/cleaners.h"
#include "summarizer/text_util.h"

namespace orvik::summarizer {
namespace {

using namespace detail;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Walks s one character at a time through next_char, which advances i, and stops at the first
// uppercase character.
bool has_uppercase(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size())
        if (text::is_uppercase(text::next_char(s, i))) return true;
    return false;
}

// Each raw line passes through normalize_line. Empty results are kept, so the callers still see
// the line positions.
std::vector<std::string> normalized_lines(std::string_view content) {
    std::vector<std::string> lines;
    for (std::string_view raw : text::split_lines(content)) lines.push_back(normalize_line(raw));
    return lines;
}

// What the paragraph cleaners return when a page has no paragraph at all.
std::string flattened(std::string_view content) {
    return std::string(text::trim(collapse_blank_runs(content)));
}

}  // namespace

std::string clean_cyberscoop_article(std::string_view content_in) {
    // name_line matches a line of one to four capitalized words, for example "Cyber News Desk".
    // Such lines are dropped as bylines or credits.
    static const Regex name_line("^(?x)\n        [A-Z][a-z]+(?:\\s+[A-Z][a-z]+){0,3}\\s*$\n    ");
    static const Regex by_line(R"((?i)^\s*by\s*$)");
    static const Regex social(R"((?i)^\s*(facebook|linkedin|twitter|copy link)\s*$)");

    std::string content = valid_utf8(content_in);
    std::size_t cut = content.size();
    // Content is cut at the earliest of these markers. Example: "Top Stories" at 300 and "Read
    // More" at 500 give a cut at 300. An absent marker returns npos, which is never below cut.
    for (std::string_view marker : {"More Like This", "Top Stories", "Related Stories", "Read More"}) {
        std::size_t pos = content.find(marker);
        if (pos < cut) cut = pos;
    }
    content.resize(cut);

    std::vector<std::string_view> lines;
    for (std::string_view raw : text::split_lines(content)) lines.push_back(text::trim(raw));

    // The author is the first non-empty line after a line that is only "by" (in any case).
    std::optional<std::string_view> author;
    bool after_by = false;
    for (std::string_view line : lines) {
        if (line.empty()) continue;
        if (after_by) {
            author = line;
            break;
        }
        after_by = by_line.is_match(line);
    }
    std::vector<std::string_view> author_words;
    if (author) author_words = text::split_whitespace(*author);

    // Splits the line into consecutive groups of as many words as the author has and counts the
    // groups equal to the author, case-sensitively. Example: with author "Staff Writer", the line
    // "Staff Writer Staff Writer" has 2 equal groups and is dropped.
    auto repeats_author = [&](std::string_view line) {
        std::vector<std::string_view> words = text::split_whitespace(line);
        const std::size_t k = author_words.size();
        std::size_t equal_groups = 0;
        for (std::size_t i = 0; i < words.size(); i += k) {
            std::string group;
            for (std::size_t j = i; j < words.size() && j < i + k; ++j) {
                if (j > i) group.push_back(' ');
                group.append(words[j]);
            }
            if (group == *author) ++equal_groups;
        }
        return equal_groups >= 2;
    };

    std::vector<std::string_view> kept;
    for (std::string_view line : lines) {
        // The filters run in order: blank, name or "by" lines, then author lines, then social
        // labels, then short lowercase lines, then repeats.
        if (line.empty() || name_line.is_match(line) || by_line.is_match(line)) continue;
        if (author && (text::iequals_ascii(line, *author) || repeats_author(line))) continue;
        if (social.is_match(line)) continue;
        // A line of at most three words with no uppercase letter, such as "share this", is treated
        // as furniture.
        if (word_count(line) <= 3 && !has_uppercase(line)) continue;
        // Only a line equal to the one kept just before it is dropped; repeats further apart stay.
        if (!kept.empty() && kept.back() == line) continue;
        kept.push_back(line);
    }
    std::string out;
    for (std::string_view line : kept) {
        if (!out.empty()) out.push_back('\n');
        out.append(line);
    }
    return out;
}

std::string clean_securelist_article(std::string_view content_in) {
    static const Regex label(R"((?i)^\s*(posted on|thanks|categories:|tags:|share on|subscribe|author:)\b)");
    static const Regex short_line(R"((?i)^[A-Z][A-Za-z0-9 ./'()-]{1,25}$)");
    static const Regex dated(
        R"((?i)^\s*(on\s+)?(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\.?\s+\d{1,2},?\s+\d{4})");
    static const Regex leading_date(
        R"((?i)^\s*\d{1,2}\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{4}\s*(minute read\s*)?)");

    std::string content = replace_nbsp(valid_utf8(content_in));
    std::vector<std::string> lines;
    for (std::string& line : normalized_lines(content)) {
        // Empty lines pass through untested. Only non-empty lines face the label and short-line
        // filters.
        if (!line.empty()) {
            if (label.is_match(line)) continue;
            // A line is dropped only when all three tests hold: at most 3 words, under 30 bytes,
            // and a match for short_line.
            if (word_count(line) <= 3 && line.size() < 30 && short_line.is_match(line)) continue;
        }
        lines.push_back(std::move(line));
    }
    std::vector<std::string> paragraphs = build_paragraphs(lines);
    if (paragraphs.empty()) return flattened(content);

    const std::string* chosen = nullptr;
    // The first paragraph that starts with a month-day-year date wins.
    for (const std::string& p : paragraphs) {
        if (dated.is_match(p)) {
            chosen = &p;
            break;
        }
    }
    if (!chosen) {
        std::size_t best = 0;
        for (const std::string& p : paragraphs) {
            std::size_t letters = letter_count(p);
            // With no dated paragraph, the one with the most letters wins. Because of >=, a tie
            // goes to the later paragraph.
            if (!chosen || letters >= best) {
                chosen = &p;
                best = letters;
            }
        }
    }
    std::string result = *chosen;
    // A day-month-year date, with an optional "minute read", is removed only when it stands at the
    // very start.
    if (auto m = leading_date.find(result); m && m->start() == 0) result.erase(0, m->end());
    return std::string(text::trim(result));
}

std::string clean_welivesecurity_article(std::string_view content_in) {
    static const std::vector<Regex> line_patterns = [] {
        std::vector<Regex> out;
        out.emplace_back(R"((?i)window\.addEventListener)");
        out.emplace_back(R"((?i)CustomEvent\()");
        out.emplace_back("(?i)" + regex_escape(markers::kTagManagerHost));
        out.emplace_back(R"((?i)\bGTM-[A-Z0-9]+)");
        out.emplace_back(R"((?i)BOOMR)");
        out.emplace_back("(?i)" + regex_escape(markers::kPerformanceBeaconHost));
        out.emplace_back(R"((?i)dataLayer)");
        out.emplace_back(R"((?i)<iframe)");
        out.emplace_back(R"((?i)\.cls-1\{fill:)");
        out.emplace_back(R"((?i)Award-winning news, views, and insight from the ESET security community)");
        out.emplace_back(R"((?i)WeLiveSecurity)");
        out.emplace_back(R"((?i)ESET Research Blogposts Podcasts White papers Threat reports)");
        out.emplace_back(R"((?i)English Español Deutsch Português Français)");
        return out;
    }();
    static const Regex symbol_only(R"(^[\s\W_]{0,40}$)");
    static const std::array<std::string_view, 7> script_markers = {
        "window.", "googletagmanager", "datalayer", "boomerang", "gtm-", "boomr", "<iframe",
    };

    std::string content = replace_nbsp(valid_utf8(content_in));
    std::vector<std::string> lines;
    for (std::string& line : normalized_lines(content)) {
        if (!line.empty()) {
            // A non-empty line is dropped if it is symbols only (at most 40) or if it matches any
            // tracking, markup or site-chrome pattern.
            bool drop = symbol_only.is_match(line);
            for (const Regex& re : line_patterns) drop = drop || re.is_match(line);
            if (drop) continue;
        }
        lines.push_back(std::move(line));
    }
    std::vector<std::string> paragraphs = build_paragraphs(lines);
    if (paragraphs.empty()) return flattened(content);

    // Two candidates are tracked. best_any is the paragraph with the most letters, with ties going
    // to the later one. best_article must have at least 20 words and no script marker, and a tie
    // keeps the earlier one.
    const std::string* best_article = nullptr;
    std::size_t best_article_letters = 0;
    const std::string* best_any = nullptr;
    std::size_t best_any_letters = 0;
    for (const std::string& p : paragraphs) {
        std::size_t letters = letter_count(p);
        if (!best_any || letters >= best_any_letters) {
            best_any = &p;
            best_any_letters = letters;
        }
        if (word_count(p) < 20) continue;
        std::string lower = text::to_lower(p);
        bool script = false;
        // The markers are lowercase, so they are matched against the lowercased paragraph.
        for (std::string_view m : script_markers) script = script || contains(lower, m);
        if (script) continue;
        if (!best_article || letters > best_article_letters) {
            best_article = &p;
            best_article_letters = letters;
        }
    }
    // best_any is non-null here because paragraphs is non-empty, so the fallback always has a
    // paragraph.
    return best_article ? *best_article : *best_any;
}

std::string clean_socprime_article(std::string_view content_in) {
    static const Regex cookie(R"((?i)\b(cookie|cookies|consent|privacy|gdpr|preferences)\b)");
    static const Regex product(
        R"((?i)\b(threat detection marketplace|fortify siem posture|accelerate mdr services|hyperscale siem migration|bear fence|professional services overview|mitre att&ck audit|custom content engineering|why soc prime)\b)");

    std::string content = replace_nbsp(valid_utf8(content_in));
    std::vector<std::string> lines;
    for (std::string_view raw : text::split_lines(content)) lines.emplace_back(text::trim(raw));

    // A paragraph counts as prose only when it has at least 20 words, carries no CSS, theme or
    // schema marker, cookie word or product name, and stays under the brace, key and semicolon
    // limits. It must also contain ". ".
    auto prose = [&](const std::string& p) {
        if (word_count(p) < 20) return false;
        if (contains(p, "img:is([sizes=\"auto\"") || contains(p, "contain-intrinsic-size")) return false;
        if (contains(p, markers::kSocPrimeThemeMarker) || contains(p, markers::kStructuredDataMarker))
            return false;
        if (cookie.is_match(p) || product.is_match(p)) return false;
        // Example: "{a}{b}" has 2 "{" and 2 "}", a total of 4 > 3, so the paragraph is rejected.
        if (count_of(p, "{") + count_of(p, "}") > 3) return false;
        if (count_of(p, "\":") > 3) return false;
        if (count_of(p, ";") > 5) return false;
        return contains(p, ". ");
    };
    // The first paragraph that passes is used, cut by cut_bytes at 2000. With none, the whole
    // trimmed content is cut the same way.
    for (const std::string& p : build_paragraphs(lines))
        if (prose(p)) return cut_bytes(p, 2000);
    return cut_bytes(text::trim(content), 2000);
}

}  // namespace orvik::summarizer
