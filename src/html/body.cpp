/*
 * Extracts an article body in two ways. extract_article_body works on a parsed page. For the
 * configured selector_news host it first tries that site's post container, cut at a "TAGS"
 * paragraph. It then tries a fixed list of generic containers, taking the first whose paragraph,
 * heading and list texts reach kArticleBodyMinWords words, and else the whole page's text.
 * clean_article_html works on raw markup after removing link tags, scripts, styles, noscript
 * blocks and comments. It takes an executive-summary section when such a heading is found and
 * otherwise the page's headings and paragraphs in page order. is_script_noise and looks_like_prose
 * judge text by its letter counts.
 */
#include "html/body.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "config/site_settings.h"
#include "html/document.h"
#include "html/markup_scan.h"
#include "html/selector.h"

namespace orvik::html {
namespace {

using detail::count_letters;
using detail::count_words;

// Line feeds are not in this set, so collapsing runs keeps the line breaks that summary_path
// splits on.
constexpr std::string_view kHorizontalBlanks = " \t\x0B\f\r";

struct BodySelectors {
    Selector selector_news{"div.td-post-content, article .td-post-content"};
    // Tried in this order; the first present container whose text is long enough wins.
    std::array<Selector, 7> generic{Selector("article"),          Selector(".entry-content"),
                                    Selector(".post-content"),    Selector(".single-content"),
                                    Selector(".td-post-content"), Selector(".article-content"),
                                    Selector("#content")};
    Selector paragraph{"p, h2, h3, li"};
};

const BodySelectors& body_selectors() {
    static const BodySelectors selectors;
    return selectors;
}

struct CleanPatterns {
    Regex noise_general{R"((?i)\b(video|seekbar|volume|read the article|subscribe|captcha)\b)"};
    Regex noise_summary{R"((?i)\b(video|seekbar|volume|read the article|subscribe|captcha|your email)\b)"};
    Regex vendor_blurb{
        R"((?i)\b(related\s+products|code\s+to\s+cloud\s+platform|cortex|cortex\s+cloud|prisma|unit\s+42\s+incident\s+response|unit\s+42\s+ai\s+security\s+assessment)\b)"};
};

const CleanPatterns& clean_patterns() {
    static const CleanPatterns patterns;
    return patterns;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// The pieces are joined with one blank each, so text from adjacent inline elements does not run
// together.
std::string joined_pieces(const Element& element) {
    std::string out;
    bool first = true;
    for (std::string_view piece : element.text_pieces()) {
        if (!first) out.push_back(' ');
        out.append(piece);
        first = false;
    }
    return out;
}

// Paragraph texts inside `container`; with `stop_at_tags`, the walk ends at
// the first paragraph beginning "TAGS".
std::vector<std::string> container_paragraphs(const Element& container, bool stop_at_tags) {
    std::vector<std::string> out;
    for (const Element& p : container.select(body_selectors().paragraph)) {
        const std::string joined = joined_pieces(p);
        const std::string_view t = text::trim(joined);
        // Checked on trimmed text and before the empty check, and case-sensitive: a paragraph
        // starting "TAGS" ends the walk, "Tags" does not.
        if (stop_at_tags && t.starts_with("TAGS")) break;
        if (t.empty()) continue;
        out.emplace_back(t);
    }
    return out;
}

// Tags to a blank, horizontal blank runs to one blank, trimmed.
std::string clean_fragment(std::string_view fragment) {
    return std::string(
        text::trim(detail::collapse_runs(detail::replace_tags(fragment, " "), kHorizontalBlanks)));
}

std::string summary_path(std::string_view s, std::size_t heading_end) {
    const CleanPatterns& pat = clean_patterns();
    const std::string_view rest = s.substr(heading_end);
    std::size_t section_end = rest.size();
    // The section ends at whichever of the next <h2 or <h3 comes first, and runs to the end of the
    // page when there is neither.
    if (auto h2 = detail::find_element(rest, "<h2", "</h2>")) section_end = std::min(section_end, h2->start);
    if (auto h3 = detail::find_element(rest, "<h3", "</h3>")) section_end = std::min(section_end, h3->start);
    const std::string_view section = rest.substr(0, section_end);

    auto usable = [&](std::string_view t) {
        return !t.empty() && !pat.noise_summary.is_match(t) && !pat.vendor_blurb.is_match(t);
    };
    std::vector<std::string> kept;
    for (const auto& m : detail::find_elements(section, "<p", "</p>")) {
        std::string t = clean_fragment(section.substr(m.inner_start, m.inner_end - m.inner_start));
        if (usable(t)) kept.push_back(std::move(t));
    }
    // When no <p> element gives usable text, the section is split into blocks at block tags and
    // blank lines instead.
    if (kept.empty()) {
        static constexpr std::array<std::string_view, 14> kBlockTags = {
            "</p>",  "</div>", "</li>", "</section>", "<br>", "<br/>", "<br />",
            "</h1>", "</h2>",  "</h3>", "</h4>",      "<p>",  "<div>", "<section>"};
        std::string blocks(section);
        for (std::string_view tag : kBlockTags) blocks = text::replace_all(blocks, tag, "\n\n");
        blocks = detail::replace_tags(blocks, " ");
        std::string current;
        auto close_block = [&] {
            const std::string_view t = text::trim(current);
            if (usable(t)) kept.emplace_back(t);
            current.clear();
        };
        for (std::string_view raw : text::split_lines(blocks)) {
            const std::string line(text::trim(detail::collapse_runs(text::trim(raw), kHorizontalBlanks)));
            if (line.empty()) {
                close_block();
                continue;
            }
            if (!current.empty()) current.push_back(' ');
            current.append(line);
        }
        close_block();
    }

    // The first paragraph that looks like prose is chosen; when none does, there is no summary.
    std::size_t chosen = kept.size();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (looks_like_prose(kept[i])) {
            chosen = i;
            break;
        }
    }
    if (chosen == kept.size()) return {};
    std::string summary = kept[chosen];
    // A chosen paragraph under 240 bytes takes the next prose paragraph after it, and only that
    // one. A 180-byte lead gets one more block appended after a blank.
    if (summary.size() < 240) {
        for (std::size_t i = chosen + 1; i < kept.size(); ++i) {
            if (looks_like_prose(kept[i])) {
                summary.push_back(' ');
                summary.append(kept[i]);
                break;
            }
        }
    }
    // An empty result here is returned as it is by clean_article_html, which does not fall back to
    // general_path.
    if (count_letters(summary) < 120) return {};
    const std::string collapsed = detail::collapse_runs(text::trim(summary), kHorizontalBlanks);
    // Cut at a boundary to at most 1500 bytes.
    return std::string(text::cut_at_boundary(collapsed, 1500));
}

std::string general_path(std::string_view s) {
    const CleanPatterns& pat = clean_patterns();
    std::vector<std::pair<std::size_t, std::string>> items;
    for (std::string_view tag : {std::string_view("h2"), std::string_view("h3")}) {
        const std::string open = "<" + std::string(tag);
        const std::string close = "</" + std::string(tag) + ">";
        // Headings are gathered h2 first, then h3, then paragraphs. Each item keeps its start
        // offset so the stable sort below restores page order.
        for (const auto& m : detail::find_elements(s, open, close)) {
            std::string t = clean_fragment(s.substr(m.inner_start, m.inner_end - m.inner_start));
            if (!t.empty()) items.emplace_back(m.start, std::move(t));
        }
    }
    for (const auto& m : detail::find_elements(s, "<p", "</p>")) {
        std::string t = clean_fragment(s.substr(m.inner_start, m.inner_end - m.inner_start));
        // Paragraphs need 10 bytes and no noise word, while headings need only be non-empty.
        if (t.size() >= 10 && !pat.noise_general.is_match(t)) items.emplace_back(m.start, std::move(t));
    }
    if (!items.empty()) {
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string joined;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) joined.append("\n\n");
            joined.append(items[i].second);
        }
        // Fewer than 120 letters across all items falls back to the whole cleaned page, which must
        // reach 120 letters too.
        if (count_letters(joined) >= 120) return joined;
    }
    std::string whole = clean_fragment(s);
    if (count_letters(whole) >= 120) return whole;
    return {};
}

}  // namespace

std::string extract_article_body(const Url& url, std::string_view html) {
    return extract_article_body(url, Document::parse(html));
}

std::string extract_article_body(const Url& url, const Document& doc) {
    const BodySelectors& sel = body_selectors();
    const std::string& news_host = site_settings().selector_news_host;
    // An empty setting matches no host, and only a host kind of Domain is compared.
    if (url.host_kind == HostKind::Domain && !news_host.empty() && url.host == news_host) {
        if (const Element container = doc.select_first(sel.selector_news)) {
            const std::string joined = join(container_paragraphs(container, true), "\n");
            // A container that is too short falls through to the generic list, which holds
            // .td-post-content too but without the TAGS stop.
            if (count_words(joined, kArticleBodyMinWords) >= kArticleBodyMinWords) return joined;
        }
    }
    for (const Selector& candidate : sel.generic) {
        const Element container = doc.select_first(candidate);
        if (!container) continue;
        const std::string joined = join(container_paragraphs(container, false), "\n");
        if (count_words(joined, kArticleBodyMinWords) >= kArticleBodyMinWords) return joined;
    }
    // Last resort: the text of the whole document, with no length test.
    return joined_pieces(doc.root());
}

std::string clean_article_html(std::string_view html) {
    std::string s = text::repair_utf8(html);
    s = detail::remove_start_tags(s, "<link");
    s = detail::remove_elements(s, "<script", "</script>");
    s = detail::remove_elements(s, "<style", "</style>");
    s = detail::remove_elements(s, "<noscript", "</noscript>");
    s = detail::remove_comments(s);
    // The heading's second value is passed as the offset where summary_path starts reading the
    // section.
    if (auto heading = detail::find_executive_summary_heading(s)) return summary_path(s, heading->second);
    return general_path(s);
}

bool is_script_noise(std::string_view input) {
    std::size_t end = 0;
    // The first 800 characters, counted by code point with next_char, not by byte.
    for (std::size_t chars = 0; chars < 800 && end < input.size(); ++chars) text::next_char(input, end);
    const std::string_view head = input.substr(0, end);
    static constexpr std::array<std::string_view, 9> kMarkers = {"var ",         "function(",  "ajax_url",
                                                                 "<script",      "clientlibs", "webData.",
                                                                 "globalConfig", "navigator.", "document."};
    const bool marked = std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view m) {
        return head.find(m) != std::string_view::npos;
    });
    if (!marked) return false;
    const double length = head.empty() ? 1.0 : static_cast<double>(head.size());
    // Letters per byte of the head. A 200-byte head holding "var " and 60 letters gives 0.3, under
    // 0.45, so it is noise.
    return static_cast<double>(count_letters(head)) / length < 0.45;
}

bool looks_like_prose(std::string_view paragraph) {
    if (paragraph.empty()) return false;
    std::size_t letters = 0, lower = 0;
    for (std::size_t i = 0; i < paragraph.size();) {
        const char32_t c = text::next_char(paragraph, i);
        if (text::is_alphabetic(c)) {
            ++letters;
            if (text::is_lowercase(c)) ++lower;
        }
    }
    if (letters == 0) return false;
    const bool sentence_like =
        count_words(paragraph, 12) >= 12 || paragraph.find('.') != std::string_view::npos;
    // At least a quarter of the letters must be lower case. "ALL CAPS HEADLINE." has a full stop
    // but no lower-case letters, so it is not prose.
    return sentence_like && static_cast<double>(lower) >= 0.25 * static_cast<double>(letters);
}

}  // namespace orvik::html
