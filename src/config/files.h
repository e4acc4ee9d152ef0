#pragma once
// The YAML configuration files: feed list, source metadata and attack map,
// and the `config` folder beside the executable.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::config {

// The feed list file: `feeds` in file order, duplicates kept.
struct Feeds {
    std::vector<std::string> feeds;
};

// One site's metadata; empty and null values are absent.
struct SourceMeta {
    std::optional<std::string> publisher;
    std::optional<std::string> country;
    std::optional<std::string> confidence;
    bool operator==(const SourceMeta&) const = default;
};

// Site host -> metadata: as written in the file, or normalised by the
// caller that needs it so.
using SourceMetaMap = std::map<std::string, SourceMeta>;

// The source metadata file: host key as written -> metadata. A host given
// twice keeps the later entry.
struct Sources {
    SourceMetaMap meta;
};

// One entry of the attack map.
struct TechRule {
    std::string technique_id;
    std::string technique_name;
    std::vector<std::string> phrases;
    bool operator==(const TechRule&) const = default;
};

// The YAML reader: each throws Error with the reader's message ("missing
// field `feeds`", "duplicate field `country`", "invalid type: sequence,
// expected struct Feeds", "EOF while parsing a value", ...) followed by
// " at line L column C" where the position is known.
Feeds parse_feeds(std::string_view yaml);
Sources parse_sources(std::string_view yaml);
std::vector<TechRule> parse_attack_map(std::string_view yaml);

namespace detail {
// parse_feeds as a tree of the whole text: what parse_feeds falls back to
// for any text not in the feed list's usual shape; for the tests that hold
// the two alike.
Feeds parse_feeds_as_tree(std::string_view yaml);
}  // namespace detail

// Every file here is read within platform::kSettingsFileBound; one that is
// larger or is no regular file or pipe fails to read with
// platform::UnfitFileError as the cause.
//
// platform::read_text_file + parse_feeds: "failed to read feed list at '{path}'" or
// "failed to parse feed list at '{path}'", the system's or the reader's
// message as the cause. A file that cannot be read also names the absolute
// paths looked at: " (searched: '/a/config/feeds.yaml', '/w/feeds.yaml')"
// (`searched`, else the path itself unless it is absolute already).
Feeds read_feeds_file(const std::filesystem::path& path,
                      const std::vector<std::filesystem::path>& searched = {});
// platform::read_text_file + parse_sources: the Error is the system's or the
// reader's message.
Sources read_sources_file(const std::filesystem::path& path);
// The `meta` map of the `path` file with keys and values as written; an
// empty map when it cannot be read or parsed, with no message except for a
// file refused for its kind or size ("[sources] skipped: {why}").
SourceMetaMap read_sources_or_empty(const std::string& path);

// <executable folder>/config/<name> when anything (file or folder) is
// there; nothing otherwise (or when the executable's folder is unknown).
std::optional<std::filesystem::path> find_config_file(std::string_view name);
// The same lookup beside another program living in `exe_dir`.
std::optional<std::filesystem::path> find_config_file_in(const std::filesystem::path& exe_dir,
                                                         std::string_view name);
// <executable folder>/config/<name>, there or not; nothing when the
// executable's folder is unknown.
std::optional<std::filesystem::path> config_file_candidate(std::string_view name);
// `path` made absolute against the working directory and lexically normal
// (unchanged when the working directory is unknown).
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The feed list read at start-up: the `config` folder's feeds.yaml when
// there is anything at that path (it wins over `feeds_option` even when it
// cannot be read), else the `feeds_option` file. read_feeds_file's errors,
// naming both paths when neither could be read.
Feeds read_startup_feeds(const std::string& feeds_option);

// The `meta` map of the first candidate that opens and parses: `path` (when
// not empty and present), then config/sources.yaml, config/sources.yml,
// sources.yaml, sources.yml beside the executable. Parse failures are
// reported on standard error ("[sources] parse error in ..."), as are files
// refused for their kind or size ("[sources] skipped: {why}"), and so is
// finding none, with the absolute paths searched; never fails.
SourceMetaMap load_sources(const std::string& path);

// Reads and parses the attack map. Errors: "failed to read attack map yaml
// at '<path>'" with the searched paths as read_feeds_file names them
// (cause: the system's message) and "failed to parse attack_map.yaml"
// (cause: the reader's message).
std::vector<TechRule> load_attack_map(const std::string& path,
                                      const std::vector<std::filesystem::path>& searched = {});
// The attack map checked at start-up: the `config` folder's, else the bare
// name "attack_map.yaml" (working directory).
std::string startup_attack_map_path();
// load_attack_map of startup_attack_map_path(), naming both paths when
// neither could be read.
std::vector<TechRule> load_startup_attack_map();

}  // namespace orvik::config
