/*
 * Pulls readable article text out of HTML in two ways. extract_article_text parses the page, picks
 * a content container by a fixed order of selectors, and gathers its paragraph-like blocks with
 * noise lines, short labels and repeats dropped. html_summary_section rewrites raw HTML into
 * blank-line-separated paragraphs and takes the few after an executive-summary or takeaway
 * heading. Selectors and patterns are built once in function-local statics and only read
 * afterward.
 */
#include "html/article_text.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "html/document.h"
#include "html/markup_scan.h"
#include "html/selector.h"

namespace orvik::html {
namespace {

// UTF-8 bytes of a no-break space, turned into a plain blank before texts are trimmed and split.
constexpr std::string_view kNbsp = "\xC2\xA0";

using detail::count_words;

bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }

struct ArticleSelectors {
    // Tried in this order, the first that matches an element wins; body is used only when none
    // does.
    std::array<Selector, 4> containers{Selector("article"), Selector("main"), Selector("[role=main]"),
                                       Selector(".post-content,.entry-content,.article-body,.story-body,"
                                                ".content,.post-body,#content")};
    Selector body{"body"};
    Selector block{"p, div, li"};
    // A div is skipped as a block when one of these lies below it, so a wrapper does not repeat
    // its paragraphs' text.
    Selector inner_block{"p, li, h1, h2, ul, ol"};
};

const ArticleSelectors& article_selectors() {
    static const ArticleSelectors selectors;
    return selectors;
}

// Lines of script setup, one-line style rules such as ".x { color: red }", and lines of nothing
// but braces or semicolons.
struct NoiseLinePatterns {
    Regex script{R"((?xi) ^\s*(;?NREUM|window\.|dataLayer|gtag|Optanon|OneTrust|document\.|cookie)\b)"};
    Regex style_rule{R"((?i)^\s*[@.#]?[[:alnum:]_\-]+\s*\{[^}]*\}\s*$)"};
    Regex braces{R"(^\s*[{};]+\s*$)"};

    bool matches(std::string_view line) const {
        return script.is_match(line) || style_rule.is_match(line) || braces.is_match(line);
    }
};

const NoiseLinePatterns& noise_lines() {
    static const NoiseLinePatterns patterns;
    return patterns;
}

struct SummaryPatterns {
    Regex executive{R"((?i)^\s*executive\s+summary\s*$)"};
    Regex takeaway{R"((?i)^\s*the\s+takeaway\s*$)"};
};

const SummaryPatterns& summary_patterns() {
    static const SummaryPatterns patterns;
    return patterns;
}

// The block text of one element, or empty when nothing of it survives.
std::string block_text(const Element& element) {
    const std::string raw = text::replace_all(element.text(), kNbsp, " ");
    const std::string_view trimmed = text::trim(raw);
    if (trimmed.empty()) return {};
    const NoiseLinePatterns& noise = noise_lines();
    std::string block;
    for (std::string_view line : text::split_lines(trimmed)) {
        line = text::trim(line);
        if (line.empty() || noise.matches(line)) continue;
        // A line under 3 words and under 60 bytes is taken as a label and dropped; longer lines
        // stay whatever their word count.
        if (count_words(line, 3) < 3 && line.size() < 60) continue;
        if (!block.empty()) block.push_back(' ');
        block.append(line);
    }
    std::string result(text::trim(block));
    // A block shorter than 40 bytes after joining yields nothing.
    if (result.size() < 40) return {};
    return result;
}

// Drops a second sentence that repeats the first (a lead repeated as the
// opening sentence of the body).
std::string drop_repeated_lead(std::string joined) {
    // Positions of the first two sentence marks. For "Hits banks. Hits banks. More." s1 and s2 get
    // the same key, so the result is "Hits banks." followed by " More.".
    std::size_t first = std::string::npos, second = std::string::npos;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (!is_sentence_mark(joined[i])) continue;
        if (first == std::string::npos) {
            first = i;
        } else {
            second = i;
            break;
        }
    }
    if (second == std::string::npos) return joined;
    const std::string_view view(joined);
    const std::string_view s1 = text::trim(view.substr(0, first + 1));
    const std::string_view s2 = text::trim(view.substr(first + 1, second - first));
    // The key ignores case and white space, so the "\n\n" between blocks does not keep a repeat
    // from matching.
    if (comparison_key(s1) != comparison_key(s2)) return joined;
    std::string out(s1);
    out.append(view.substr(second + 1));
    return out;
}

}  // namespace

std::string comparison_key(std::string_view input) {
    return text::to_lower(text::collapse_whitespace(input));
}

std::string extract_article_text(std::string_view html) {
    return extract_article_text(Document::parse(html));
}

std::string extract_article_text(const Document& doc) {
    const ArticleSelectors& sel = article_selectors();

    Element container;
    for (const Selector& candidate : sel.containers) {
        container = doc.select_first(candidate);
        if (container) break;
    }
    if (!container) container = doc.select_first(sel.body);
    if (!container) return {};

    // Elements below the container that hold an inner block; each ancestor
    // chain is climbed only until it meets one already marked.
    std::unordered_set<const void*> holds_inner_block;
    for (const Element& inner : container.select(sel.inner_block)) {
        // insert(...).second is false at an ancestor marked by an earlier climb, and everything
        // above it up to the container was marked then. The container itself is never marked.
        for (Element up = inner.parent(); up && up != container && holds_inner_block.insert(up.key()).second;
             up = up.parent()) {}
    }

    std::vector<std::string> blocks;
    std::unordered_set<std::string> seen;
    for (const Element& element : container.select(sel.block)) {
        if (element.is_tag("div") && holds_inner_block.count(element.key()) > 0) continue;
        std::string block = block_text(element);
        if (block.empty()) continue;
        // Blocks equal under comparison_key are kept once, the first time they appear.
        if (!seen.insert(comparison_key(block)).second) continue;
        blocks.push_back(std::move(block));
    }

    std::size_t start = 0;
    // The first block of 7 words or more opens the text, dropping short lines above it; when none
    // qualifies, start stays 0 and all blocks stay.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (count_words(blocks[i], 7) >= 7) {
            start = i;
            break;
        }
    }
    std::string joined;
    for (std::size_t i = start; i < blocks.size(); ++i) {
        if (i > start) joined.append("\n\n");
        joined.append(blocks[i]);
    }
    return drop_repeated_lead(std::move(joined));
}

std::optional<std::string> html_summary_section(std::string_view html) {
    std::string s = text::replace_all(text::repair_utf8(html), kNbsp, " ");
    static constexpr std::array<std::string_view, 14> kBlockTags = {
        "</p>",  "</div>", "</li>", "</section>", "<br>", "<br/>", "<br />",
        "</h1>", "</h2>",  "</h3>", "</h4>",      "<p>",  "<div>", "<section>"};
    // Only these exact spellings become blank lines; an opening tag with attributes such as <p
    // class="x"> is not replaced, though its closing tag is.
    for (std::string_view tag : kBlockTags) s = text::replace_all(s, tag, "\n\n");
    s = detail::remove_elements(s, "<script", "</script>");
    s = detail::remove_elements(s, "<style", "</style>");
    s = detail::replace_tags(s, "");

    std::vector<std::string> paragraphs;
    std::string current;
    for (std::string_view raw_line : text::split_lines(s)) {
        const std::string line(text::trim(detail::collapse_runs(text::trim(raw_line), " \t\r")));
        if (line.empty()) {
            if (!current.empty()) paragraphs.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (!current.empty()) current.push_back(' ');
        current.append(line);
    }
    if (!current.empty()) paragraphs.push_back(std::move(current));

    const SummaryPatterns& patterns = summary_patterns();
    // heading equal to the paragraph count means not found. The executive-summary search runs over
    // every paragraph before the takeaway search, so an executive summary anywhere wins over an
    // earlier takeaway.
    std::size_t heading = paragraphs.size();
    for (std::size_t i = 0; i < paragraphs.size() && heading == paragraphs.size(); ++i) {
        if (patterns.executive.is_match(paragraphs[i])) heading = i;
    }
    for (std::size_t i = 0; i < paragraphs.size() && heading == paragraphs.size(); ++i) {
        if (patterns.takeaway.is_match(paragraphs[i])) heading = i;
    }
    if (heading == paragraphs.size()) return std::nullopt;

    std::string result;
    std::size_t marks = 0;
    for (std::size_t i = heading + 1; i < paragraphs.size(); ++i) {
        const std::string_view para = text::trim(paragraphs[i]);
        if (para.empty()) continue;
        const std::string lowered = text::to_lower(para);
        const std::string_view low(lowered);
        // Closing sections such as resources, the about-Unit 42 block or a tags line end the
        // summary.
        if (low.starts_with("additional resources") || low.starts_with("about unit 42") ||
            low.starts_with("about unit42") || low.starts_with("tags ") || low == "tags") {
            break;
        }
        if (!result.empty()) result.push_back(' ');
        result.append(para);
        for (char c : para) marks += is_sentence_mark(c) ? 1 : 0;
        // Marks are counted over all paragraphs taken so far. With 2 marks, then 2 more, the count
        // reaches 4 after the second paragraph, which is kept, and no more follow.
        if (marks > 3) break;
    }
    if (result.empty()) return std::nullopt;
    return std::string(text::cut_at_boundary(result, 1200));
}

}  // namespace orvik::html
