// The one-pass family matcher on hostile text: it never fails, and on inputs
// small enough for the plain patterns it finds exactly what they find.
#include <cstdlib>
#include <string>

#include "base/regex.h"
#include "fuzz_support.h"
#include "intel/backfill.h"
#include "intel/family_matcher.h"
#include "intel/tagging.h"

namespace {

struct Reference {
    orvik::intel::FamilyMatcher matcher;
    std::vector<std::pair<std::string, orvik::Regex>> known;
    orvik::Regex suffix;
};

void check(const Reference& ref, std::string_view text) {
    const auto found = ref.matcher.find(text);
    if (text.size() > 4096) return;  // the plain suffix pattern is quadratic on long dotted runs
    std::vector<std::size_t> names;
    for (std::size_t k = 0; k < ref.known.size(); ++k)
        if (ref.known[k].second.is_match(text)) names.push_back(k);
    std::vector<std::string> words;
    ref.suffix.for_each(text, [&](const orvik::Match& m) {
        words.push_back(std::string(m.group(text, 1)) + std::string(m.group(text, 2)));
    });
    if (names != found.names || words != found.suffix_words) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvik;
    static const Reference tagging{
        intel::FamilyMatcher(intel::known_family_names(), false),
        intel::word_regex(intel::known_family_names()),
        Regex(R"(\b([A-Za-z][A-Za-z0-9._]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)")};
    static const Reference backfill{
        intel::FamilyMatcher(intel::backfill_family_names(), true),
        intel::word_regex(intel::backfill_family_names()),
        Regex(R"(\b([A-Za-z][A-Za-z0-9._-]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)")};
    const std::string_view text = fuzz::as_text(data, size);
    check(tagging, text);
    check(backfill, text);
    (void)intel::find_tags(text);
    return 0;
}
