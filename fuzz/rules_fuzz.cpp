// YARA and Sigma rules in hostile text: never fail; a text of YAML rules
// splits into pieces of itself. The indicators of rule text are found
// without failing too, and on inputs small enough for the plain patterns
// the linear domain and e-mail matchers find what they find.
#include <cstdlib>

#include "base/regex.h"
#include "base/text.h"
#include "config/yaml_rules.h"
#include "fuzz_support.h"
#include "intel/rule_import.h"
#include "intel/rules.h"

namespace {

std::vector<orvik::intel::Span> spans(const orvik::Regex& re, std::string_view text) {
    std::vector<orvik::intel::Span> out;
    re.for_each(text, [&](const orvik::Match& m) { out.emplace_back(m.start(), m.end()); });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    (void)orvik::intel::find_rules(text);
    (void)orvik::intel::sigma_fence_bodies(text);
    (void)orvik::intel::looks_like_yara(text);
    (void)orvik::intel::looks_like_sigma(text);
    (void)orvik::intel::extract_iocs_from_text(text);
    // The rules of a YAML text are pieces of it, in order, apart.
    std::size_t at = 0;
    for (const orvik::YamlRuleText& rule : orvik::split_yaml_rules(text)) {
        if (rule.text.data() < text.data() + at || rule.text.data() + rule.text.size() > text.data() + text.size())
            std::abort();
        at = static_cast<std::size_t>(rule.text.data() + rule.text.size() - text.data());
    }
    if (text.size() <= 4096 && orvik::text::is_valid_utf8(text)) {
        static const orvik::Regex domain(R"((?i)\b([a-z0-9][a-z0-9\-]{0,62}\.)+[a-z]{2,}\b)");
        static const orvik::Regex email(R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)");
        if (orvik::intel::rule_domain_matches(text) != spans(domain, text)) std::abort();
        if (orvik::intel::rule_email_matches(text) != spans(email, text)) std::abort();
    }
    return 0;
}
