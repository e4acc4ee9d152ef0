#pragma once
// Tags and artifacts of stored items, by hand. Bodies of add-tag, list-tags,
// find-by-tag, add-artifact, list-artifacts and export-artifacts; they fail
// by throwing orvik::Error.
#include <cstdint>
#include <optional>
#include <string>

#include "store/tags.h"

namespace orvik::commands {

// Fails with "no item with url '{url}'" when no item has that URL. A tag is
// known by its name: an existing tag keeps its kind. Returns the tag's kind
// as stored and whether the tag existed before.
store::LinkedTag add_tag(store::Connection& conn, const std::string& item_url, const std::string& name,
                         const std::string& kind);
// "Tags for {url}" and one " - name (kind)" line per tag; "no item with url
// '{url}'" when no item has that URL.
void list_tags(store::Connection& conn, const std::string& item_url);
// Items carrying the tag in the last `days` days (at most 200, newest first).
void find_by_tag(store::Connection& conn, const std::string& name, std::int64_t days, bool include_junk);
// What add_artifact left stored: the artifact's name, and whether this call
// added it (false when the item had that kind and content already, under
// the name it was first stored with).
struct StoredArtifact {
    std::string name;
    bool added = false;
};
// The content is the file's text when a file is given, else `content`; an
// empty name stores the kind as name. The artifact is the analyst's: rule
// extraction never replaces it, also when it had stored that text before.
StoredArtifact add_artifact(store::Connection& conn, const std::string& item_url, const std::string& kind,
                            const std::string& name, const std::optional<std::string>& file,
                            const std::optional<std::string>& content);
// "Artifacts for {url}" and one " - kind: name (N bytes)" line per
// artifact; "no item with url '{url}'" when no item has that URL.
void list_artifacts(store::Connection& conn, const std::string& item_url);
// Every artifact of `kind` as one compact JSON line (members in byte order).
// `days` below 1 means no window. Returns the lines written.
std::uint64_t export_artifacts(store::Connection& conn, const std::string& kind, const std::string& out,
                               std::int64_t days, bool include_junk, std::int64_t limit);

}  // namespace orvik::commands
