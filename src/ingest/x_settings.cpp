/*
 * Reads the X settings YAML into XSettings by classifying each wanted top-level value itself.
 * parse_x_settings finds each key by exact scalar text and passes its value through classify. It
 * keeps the value only when the kind fits the field: Text for lists and strings, Bool for flags,
 * and a non-negative Int for max_results. classify trusts a core-schema tag and treats the "!" tag
 * as text. Any other scalar is resolved through the null, bool, int and float checks in that
 * order.
 */
#include "ingest/x_settings.h"

#include "config/yaml_documents.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <limits>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "platform/text_file.h"

namespace orvik::ingest {

namespace {

// The prefix of standard tags in full form; classify compares against it and reads what follows as
// the type name.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// What a scalar or node is under the core schema.
enum class Kind { Null, Bool, Int, Float, Text, Other };

// kind says which other field is meaningful: boolean for Bool, negative and magnitude for Int.
// text holds the source text for every scalar except an undefined or null node.
struct Scalar {
    Kind kind = Kind::Other;
    bool boolean = false;
    bool negative = false;
    std::uint64_t magnitude = 0;  // saturating
    std::string text;
};

// False on an empty view, so a lone sign such as "-" never passes as a number.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }

// Returns UINT64_MAX as soon as the next step would pass it; for example, twenty 9s give the
// maximum rather than wrapping. Callers pass only digits valid for `base`.
std::uint64_t saturating(std::string_view digits, unsigned base) {
    std::uint64_t v = 0;
    for (char c : digits) {
        const auto d = static_cast<unsigned>(text::hex_value(c));
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base)
            return std::numeric_limits<std::uint64_t>::max();
        v = v * base + d;
    }
    return v;
}

bool parse_null(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

// Octal and hex take no sign; decimal takes one. For example, "0o17" gives 15, "007" gives 7, and
// "-0" gives 0 with the sign cleared, so zero is never negative.
bool parse_int(std::string_view s, Scalar& out) {
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_oct)) {
        out.magnitude = saturating(s.substr(2), 8);
        return true;
    }
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), text::is_ascii_hex)) {
        out.magnitude = saturating(s.substr(2), 16);
        return true;
    }
    std::string_view d = s;
    if (!d.empty() && (d[0] == '-' || d[0] == '+')) {
        out.negative = d[0] == '-';
        d.remove_prefix(1);
    }
    if (!all_of(d, is_dec)) return false;
    out.magnitude = saturating(d, 10);
    if (out.magnitude == 0) out.negative = false;
    return true;
}

// Accepts an optional sign before .inf, .nan without a sign, and decimals with digits on at least
// one side of the point and an exponent of at least one digit. So "1.", ".5" and "2e3" pass, while
// "." and "1e" fail.
bool parse_float(std::string_view s) {
    std::string_view d = s;
    if (!d.empty() && (d[0] == '-' || d[0] == '+')) d.remove_prefix(1);
    if (d == ".inf" || d == ".Inf" || d == ".INF") return true;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < d.size() && is_dec(d[i])) ++i, ++int_digits;
    if (i < d.size() && d[i] == '.') {
        ++i;
        while (i < d.size() && is_dec(d[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
        ++i;
        if (i < d.size() && (d[i] == '-' || d[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < d.size() && is_dec(d[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == d.size();
}

// Resolves a plain scalar as the core schema does.
Scalar resolve_plain(const std::string& s) {
    Scalar out;
    out.text = s;
    // The checks run from narrowest to widest, so "12" becomes Int, not Float, and text matching
    // none of them stays Text.
    if (parse_null(s)) {
        out.kind = Kind::Null;
    } else if (auto b = parse_bool(s)) {
        out.kind = Kind::Bool;
        out.boolean = *b;
    } else if (parse_int(s, out)) {
        out.kind = Kind::Int;
    } else if (parse_float(s)) {
        out.kind = Kind::Float;
    } else {
        out.kind = Kind::Text;
    }
    return out;
}

Scalar classify(const YAML::Node& node) {
    Scalar out;
    // A missing key arrives as an undefined node and reads as null, the same as an explicit null.
    if (!node.IsDefined() || node.IsNull()) {
        out.kind = Kind::Null;
        return out;
    }
    if (!node.IsScalar()) return out;  // Other
    const std::string& tag = node.Tag();
    const std::string& s = node.Scalar();
    // Quoted values such as "true" or "12" stay texts instead of being resolved.
    if (tag == "!") {  // quoted (or otherwise non-plain) scalar
        out.kind = Kind::Text;
        out.text = s;
        return out;
    }
    // A core tag decides over the text's look: !!str 123 is Text. A value its tag rejects, such as
    // !!int abc, keeps kind Other, which every caller drops. Under !!float, integer text like 3
    // also counts as Float.
    if (tag.size() > kCoreTag.size() && tag.compare(0, kCoreTag.size(), kCoreTag) == 0) {
        const std::string_view type = std::string_view(tag).substr(kCoreTag.size());
        out.text = s;
        if (type == "str") {
            out.kind = Kind::Text;
        } else if (type == "bool") {
            if (auto b = parse_bool(s)) {
                out.kind = Kind::Bool;
                out.boolean = *b;
            }
        } else if (type == "int") {
            if (parse_int(s, out)) out.kind = Kind::Int;
        } else if (type == "float") {
            if (parse_int(s, out) || parse_float(s)) out.kind = Kind::Float;
        } else if (type == "null") {
            if (parse_null(s)) out.kind = Kind::Null;
        }
        return out;  // a value its tag does not fit is of no usable type
    }
    // Plain, or a tag of its own: read through the tag.
    return resolve_plain(s);
}

// The value under `key` in a top-level mapping, undefined when missing.
YAML::Node lookup(const YAML::Node& doc, std::string_view key) {
    // Only a top-level mapping is searched, and the first matching key in document order wins.
    if (!doc.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    for (const auto& kv : doc) {
        const YAML::Node& k = kv.first;
        if (k.IsScalar() && k.Scalar() == key) return kv.second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// Non-text elements are skipped, not converted: [a, 1, "b"] yields a and b.
std::vector<std::string> text_list(const YAML::Node& doc, std::string_view key) {
    std::vector<std::string> out;
    const YAML::Node list = lookup(doc, key);
    if (!list.IsDefined() || !list.IsSequence()) return out;
    for (const auto& element : list) {
        Scalar s = classify(element);
        if (s.kind == Kind::Text) out.push_back(std::move(s.text));
    }
    return out;
}

std::optional<std::string> text_value(const YAML::Node& doc, std::string_view key) {
    Scalar s = classify(lookup(doc, key));
    if (s.kind != Kind::Text) return std::nullopt;
    return std::move(s.text);
}

std::optional<bool> bool_value(const YAML::Node& doc, std::string_view key) {
    const Scalar s = classify(lookup(doc, key));
    if (s.kind != Kind::Bool) return std::nullopt;
    return s.boolean;
}

}  // namespace

XSettings parse_x_settings(std::string_view yaml_text) {
    YAML::Node doc;
    try {
        doc = load_yaml_documents(yaml_text).first;
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
    XSettings out;
    out.hashtags = text_list(doc, "hashtags");
    out.accounts = text_list(doc, "accounts");
    out.users = text_list(doc, "users");
    out.lang = text_value(doc, "lang");
    out.bearer = text_value(doc, "bearer");
    out.exclude_retweets = bool_value(doc, "exclude_retweets");
    out.exclude_replies = bool_value(doc, "exclude_replies");
    const Scalar n = classify(lookup(doc, "max_results"));
    // A negative value leaves the field empty; a 30-digit value saturates to 2^64-1 instead of
    // being rejected.
    if (n.kind == Kind::Int && !n.negative) out.max_results = n.magnitude;
    return out;
}

XSettings read_x_settings_file(const std::string& path) {
    return parse_x_settings(platform::read_text_file(path, platform::kSettingsFileBound));
}

// For example, 1000 in the file prints a note and gives 255, while 0 passes through as 0.
std::uint8_t x_max_results(const XSettings& settings, std::uint8_t option) {
    if (!settings.max_results) return option;
    if (*settings.max_results > 255) {
        err_line("[!] max_results " + std::to_string(*settings.max_results) +
                 " in the settings file is over 255; using 255");
        return 255;
    }
    return static_cast<std::uint8_t>(*settings.max_results);
}

std::optional<std::string> twitter_bearer_from_config(const std::optional<std::string>& option,
                                                      const XSettings& settings) {
    // Only presence is tested, so an empty option string still takes precedence over the file.
    if (option) return option;
    return settings.bearer;
}

std::optional<std::string> twitter_bearer_from_env(const std::optional<std::string>& token) {
    if (token) return token;
    const char* v = std::getenv("TWITTER_BEARER");
    // Consulted only when no token was given; a value that is not valid UTF-8 counts as unset.
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace orvik::ingest
