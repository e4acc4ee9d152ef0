#pragma once
// Malware-family names in a text, found in one pass over it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::intel {

// Finds in one linear pass what two kinds of pattern find:
// - each listed name as "(?i)\b" + name + "\b" finds it (Unicode case
//   folding, so the Kelvin sign and the long s also stand for "k" and "s");
// - the words of the family-suffix pattern
//   "\b([A-Za-z][A-Za-z0-9._]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b"
//   ("-" also in the stem class when `hyphen_in_stem`), as its
//   non-overlapping matches from left to right.
// Word boundaries follow the regex engine's word characters. Names are ASCII
// and begin and end with a letter or a digit (anything else throws Error).
// Build once and share: find is a pure function of the text. Invalid UTF-8
// reads as U+FFFD, as in the repaired text.
class FamilyMatcher {
public:
    FamilyMatcher(std::vector<std::string> names, bool hyphen_in_stem);

    struct Found {
        std::vector<std::size_t> names;         // indices into names(), ascending
        std::vector<std::string> suffix_words;  // each match as written, in text order
    };
    Found find(std::string_view text) const;

    const std::vector<std::string>& names() const { return names_; }

private:
    // A trie of the names with ASCII letters folded to lower case.
    struct Node {
        std::array<std::int16_t, 128> next{};  // 0: no edge (no edge leads back to the root)
        std::vector<std::size_t> ends;         // names that end here
    };
    void names_at(std::string_view text, std::size_t start, std::vector<bool>& seen) const;

    std::vector<std::string> names_;
    std::vector<Node> trie_;
    bool hyphen_in_stem_;
};

}  // namespace orvik::intel
