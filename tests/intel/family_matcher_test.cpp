#include "intel/family_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/regex.h"
#include "intel/backfill.h"
#include "intel/tagging.h"

using namespace orvik;
using namespace orvik::intel;

namespace {

using Strings = std::vector<std::string>;

// What the plain patterns find: every name whose "(?i)\bNAME\b" matches, and
// every non-overlapping match of the suffix pattern.
FamilyMatcher::Found plain_find(const std::vector<std::pair<std::string, Regex>>& known, const Regex& suffix,
                                std::string_view text) {
    FamilyMatcher::Found out;
    for (std::size_t k = 0; k < known.size(); ++k)
        if (known[k].second.is_match(text)) out.names.push_back(k);
    suffix.for_each(text, [&](const Match& m) {
        out.suffix_words.push_back(std::string(m.group(text, 1)) + std::string(m.group(text, 2)));
    });
    return out;
}

struct Variant {
    const char* name;
    const std::vector<std::string>& names;
    bool hyphen;
    const char* suffix_pattern;
};

const Variant kVariants[] = {
    {"tagging", known_family_names(), false,
     R"(\b([A-Za-z][A-Za-z0-9._]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)"},
    {"backfill", backfill_family_names(), true,
     R"(\b([A-Za-z][A-Za-z0-9._-]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)"},
};

TEST(FamilyMatcher, AgreesWithThePlainPatternsOnRandomText) {
    // Pieces that meet at every kind of edge: names in several letter cases
    // (also with the Kelvin sign and the long s that fold to k and s), parts
    // of names, suffix words, stem characters, non-ASCII word characters
    // (letter, combining mark, Arabic-Indic digit, join control) and
    // non-word ones ("²", no-break space, invalid bytes).
    const Strings pieces = {
        "Emotet",
        "EMOTET",
        "emotet",
        "Cobalt Strike",
        "cobalt strike",
        "Cobalt",
        " Strike",
        "LockBit",
        "loc\u212Abit",
        "Snakekeylogger",
        "SnakeKeylogger",
        "Xworm",
        "XWorm",
        "Quasar",
        "qua\u017Far",
        "Cl0p",
        "Hive",
        "Mirai",
        "Lumma",
        "njRAT",
        "Raspberry Robin",
        "AlphV",
        "DCRat",
        "Loader",
        "Stealer",
        "RAT",
        "Botnet",
        "Wiper",
        "Back",
        "door",
        "Banker",
        "ab",
        "abc",
        "x",
        "Q",
        "7",
        ".",
        "_",
        "-",
        " ",
        "\n",
        ".",
        "a.",
        "\u00E9",
        "\u0301",
        "\u0663",
        "\u200D",
        "\u00B2",
        "\u00A0",
        "\xFF",
        "\xC3",
    };
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (const Variant& v : kVariants) {
        const FamilyMatcher matcher(v.names, v.hyphen);
        const auto known = word_regex(v.names);
        const Regex suffix(v.suffix_pattern);
        std::size_t names_found = 0, words_found = 0;
        for (int round = 0; round < 4000; ++round) {
            std::string text;
            const std::size_t count = 1 + next() % 30;
            for (std::size_t k = 0; k < count; ++k) text += pieces[next() % pieces.size()];
            const FamilyMatcher::Found expected = plain_find(known, suffix, text);
            const FamilyMatcher::Found got = matcher.find(text);
            ASSERT_EQ(got.names, expected.names) << v.name << ": " << text;
            ASSERT_EQ(got.suffix_words, expected.suffix_words) << v.name << ": " << text;
            names_found += expected.names.size();
            words_found += expected.suffix_words.size();
        }
        // The pieces make both kinds of match common.
        EXPECT_GT(names_found, 1000u) << v.name;
        EXPECT_GT(words_found, 1000u) << v.name;
    }
}

TEST(FamilyMatcher, EdgesOfNamesAndSuffixWords) {
    struct Case {
        const char* text;
        Strings names;
        Strings suffix_words;
    };
    const FamilyMatcher matcher({"Cobalt Strike", "Hive", "Cl0p", "a.b+c"}, false);
    const Case cases[] = {
        {"", {}, {}},
        {"HIVE, hive_x, Hive2, Hive\u0301, \u00E9Hive, \u00B2Hive\u00B2", {"Hive"}, {}},
        {"hive_x Hive2 Hive\u0301 \u00E9Hive", {}, {}},
        {"cobalt  strike, Cobalt\u00A0Strike", {}, {}},
        {"COBALT STRIKE", {"Cobalt Strike"}, {}},
        {"see A.B+C.", {"a.b+c"}, {}},
        {"CL0P cl0p", {"Cl0p"}, {}},
        // Suffix words: the greedy stem takes the last suffix of the run.
        {"fooLoader.barRAT", {}, {"fooLoader.barRAT"}},
        {"abRAT abcRAT", {}, {"abcRAT"}},
        {"x.abcRAT", {}, {"x.abcRAT"}},
        {"_abcRAT \u00E9abcRAT 9abcRAT", {}, {}},
        {"abcRATs abcRAT\u0301 abcRAT_", {}, {}},
        {"a-abcRAT", {}, {"abcRAT"}},
        {"Dark-Gate-Loader", {}, {}},
        {"abcRAT.\u00E9 xyzLoader.", {}, {"abcRAT", "xyzLoader"}},
    };
    for (const Case& c : cases) {
        const FamilyMatcher::Found found = matcher.find(c.text);
        Strings names;
        for (std::size_t k : found.names) names.push_back(matcher.names()[k]);
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(found.suffix_words, c.suffix_words) << c.text;
    }
    const FamilyMatcher hyphen({}, true);
    EXPECT_EQ(hyphen.find("a-abcRAT Dark-Gate-Loader x-Loader").suffix_words,
              (Strings{"a-abcRAT", "Dark-Gate-Loader"}));
}

TEST(FamilyMatcher, RefusesNamesItCannotMatchLikeThePattern) {
    for (const char* bad : {"", " Hive", "Hive.", "\u00C9motet", "-x"}) {
        EXPECT_THROW(FamilyMatcher({bad}, false), Error) << bad;
    }
}

TEST(FamilyMatcher, MegabyteOfDottedTextFinishes) {
    // Runs the plain suffix pattern takes quadratic time over (every "a"
    // after a dot is a possible start that scans to the end of the run).
    std::string text;
    for (int i = 0; i < 500000; ++i) text += "a.";
    text += " foo.barLoader Emotet ";
    for (int i = 0; i < 100000; ++i) text += "b.RATx.";
    for (const Variant& v : kVariants) {
        const FamilyMatcher matcher(v.names, v.hyphen);
        const FamilyMatcher::Found found = matcher.find(text);
        ASSERT_EQ(found.names.size(), 1u) << v.name;
        EXPECT_EQ(matcher.names()[found.names[0]], "Emotet") << v.name;
        EXPECT_EQ(found.suffix_words, Strings{"foo.barLoader"}) << v.name;
    }
}

}  // namespace
