#include "intel/family_matcher.h"

#include <limits>

#include "base/error.h"
#include "base/text.h"

namespace orvik::intel {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The suffix words of the family-suffix pattern. None of them occurs inside
// another, so among the places where one ends, a later end also means a
// later start.
constexpr std::array<std::string_view, 7> kSuffixes = {"Loader", "Stealer",  "RAT",   "Botnet",
                                                       "Wiper",  "Backdoor", "Banker"};

bool ascii_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool ascii_alnum(unsigned char b) { return ascii_letter(b) || (b >= '0' && b <= '9'); }
unsigned char fold(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

// The ASCII byte a character stands for under caseless matching, or 0.
unsigned char folded_symbol(std::string_view text, std::size_t& i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        ++i;
        return fold(b);
    }
    const char32_t c = text::next_char(text, i);
    if (c == 0x212A) return 'k';  // KELVIN SIGN
    if (c == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
    return 0;
}

bool word_char_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return false;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return ascii_alnum(b) || b == '_';
    return text::is_word_char(text::next_char(text, i));
}

}  // namespace

FamilyMatcher::FamilyMatcher(std::vector<std::string> names, bool hyphen_in_stem)
    : names_(std::move(names)), trie_(1), hyphen_in_stem_(hyphen_in_stem) {
    for (std::size_t k = 0; k < names_.size(); ++k) {
        const std::string& name = names_[k];
        bool ascii = !name.empty();
        for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80 && ch != '\0';
        if (!ascii || !ascii_alnum(static_cast<unsigned char>(name.front())) ||
            !ascii_alnum(static_cast<unsigned char>(name.back())))
            throw Error("family name must be ASCII and begin and end with a letter or a digit: " + name);
        std::size_t node = 0;
        for (char ch : name) {
            const unsigned char sym = fold(static_cast<unsigned char>(ch));
            if (trie_[node].next[sym] == 0) {
                if (trie_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
                    throw Error("too many family names");
                trie_[node].next[sym] = static_cast<std::int16_t>(trie_.size());
                trie_.emplace_back();
            }
            node = static_cast<std::size_t>(trie_[node].next[sym]);
        }
        trie_[node].ends.push_back(k);
    }
}

// The names that begin at `start` (a word start) and end at a word boundary.
// The walk stops at the first character no name continues with, so it never
// goes further than the longest name.
void FamilyMatcher::names_at(std::string_view text, std::size_t start, std::vector<bool>& seen) const {
    std::size_t node = 0;
    std::size_t i = start;
    while (i < text.size()) {
        const unsigned char sym = folded_symbol(text, i);
        if (sym == 0) return;
        node = static_cast<std::size_t>(trie_[node].next[sym]);
        if (node == 0) return;
        if (!trie_[node].ends.empty() && !word_char_at(text, i)) {
            for (std::size_t k : trie_[node].ends) seen[k] = true;
        }
    }
}

// The suffix pattern, seen per run of stem characters: a match lies inside
// one run, starts at a letter with no word character before it and ends
// where a suffix word meets a word boundary; the greedy stem takes the last
// such end. So each run holds at most one match: from the run's first
// possible start to its last possible end, when at least three stem
// characters lie between them. Searching on after that end finds nothing
// more in the run.
FamilyMatcher::Found FamilyMatcher::find(std::string_view text) const {
    Found found;
    std::vector<bool> seen(names_.size(), false);

    bool in_run = false;
    std::size_t run_start = 0, first_start = kNone, last_end = kNone, last_suffix = kNone;
    const auto note_end = [&](std::size_t e) {  // a word boundary at e, after the run's text
        const auto last = static_cast<unsigned char>(text[e - 1]);
        if (last != 'r' && last != 't' && last != 'T') return;
        for (std::string_view s : kSuffixes) {
            if (e - run_start >= s.size() && text.substr(e - s.size(), s.size()) == s) {
                last_end = e;
                last_suffix = e - s.size();
                return;
            }
        }
    };
    const auto close_run = [&] {
        if (first_start != kNone && last_end != kNone && last_suffix >= first_start + 3)
            found.suffix_words.emplace_back(text.substr(first_start, last_end - first_start));
        in_run = false;
    };

    bool prev_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const auto b = static_cast<unsigned char>(text[i]);
        bool word;
        if (b < 0x80) {
            word = ascii_alnum(b) || b == '_';
            ++i;
        } else {
            word = text::is_word_char(text::next_char(text, i));
        }
        if (word && !prev_word) names_at(text, at, seen);

        const bool stem = b < 0x80 && (word || b == '.' || (hyphen_in_stem_ && b == '-'));
        if (stem) {
            if (!in_run) {
                in_run = true;
                run_start = at;
                first_start = last_end = kNone;
            }
            if (!word && at > run_start) note_end(at);
            if (first_start == kNone && !prev_word && ascii_letter(b)) first_start = at;
        } else if (in_run) {
            if (!word) note_end(at);
            close_run();
        }
        prev_word = word;
    }
    if (in_run) {
        note_end(text.size());
        close_run();
    }

    for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k]) found.names.push_back(k);
    return found;
}

}  // namespace orvik::intel
