#pragma once
// The X (Twitter) settings file, read as an untyped YAML document: keys that
// are missing or of another type count as not given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::ingest {

struct XSettings {
    std::vector<std::string> hashtags;  // only the text elements, as written
    std::vector<std::string> accounts;
    std::vector<std::string> users;
    std::optional<std::string> lang;
    // A non-negative whole number; values past 64 bits saturate.
    std::optional<std::uint64_t> max_results;
    std::optional<bool> exclude_retweets;
    std::optional<bool> exclude_replies;
    std::optional<std::string> bearer;
};

// Parses the document; a text that is not YAML throws the reader's message.
// Plain scalars resolve as in YAML 1.2's core schema (null, true/false,
// integers, floats, else text); quoted scalars are always texts; a value with
// a standard tag (!!str, !!int, ...) is read as that type.
XSettings parse_x_settings(std::string_view yaml_text);
// Reads and parses the file; an unreadable file throws the system's message.
XSettings read_x_settings_file(const std::string& path);

// The number of results as sent: the file's value (clamped to 255, with a
// "[!] " note on standard error) when given, else the option.
std::uint8_t x_max_results(const XSettings& settings, std::uint8_t option);

// `option` when present, else the file's "bearer".
std::optional<std::string> twitter_bearer_from_config(const std::optional<std::string>& option,
                                                      const XSettings& settings);
// `token` when present, else TWITTER_BEARER when it is set and valid UTF-8.
std::optional<std::string> twitter_bearer_from_env(const std::optional<std::string>& token);

}  // namespace orvik::ingest
