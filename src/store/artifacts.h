#pragma once
// The `artifacts` table: rules and playbooks attached to items.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace orvik::store {

// INSERT OR IGNORE (unique on item, kind and content); returns the
// changed-row count. No transaction of its own.
std::int64_t insert_artifact(Connection& conn, std::int64_t item_id, const std::string& kind,
                             const std::string& name, const std::string& content);
// The same for rule extraction: a row it inserts is recorded as one that
// rule extraction stored (`extracted_artifacts`); a row already stored keeps
// what it was. No transaction of its own: the caller's holds the two
// statements together.
std::int64_t insert_extracted_artifact(Connection& conn, std::int64_t item_id, const std::string& kind,
                                       const std::string& name, const std::string& content);
// The stored artifact with this item, kind and content is no longer one that
// rule extraction stored (an analyst has added it): rule extraction leaves it
// as it is from now on. Nothing when there is none.
void adopt_artifact(Connection& conn, std::int64_t item_id, const std::string& kind,
                    const std::string& content);

// The name of the stored artifact with this item, kind and content (NULL
// reads as ""); NoRowsError when there is none.
std::string artifact_name(Connection& conn, std::int64_t item_id, const std::string& kind,
                          const std::string& content);

struct ArtifactEntry {
    std::string kind, name;
    std::int64_t length = 0;  // SQLite's length() of the content
};
// The artifacts of the item with this URL, by kind and name.
Rows<ArtifactEntry> artifacts_of_item(Connection& conn, const std::string& item_url);

struct ExportedArtifact {
    std::string kind, name, content;
    std::optional<std::string> source, title, published_at;
    std::string item_url;
};
// The artifacts of `kind`, their items newest first (by item date), at most
// `limit`; `days` below 1 means no window (else the last `days` days,
// SQLite's 'now'); junk items only with `include_junk`.
Rows<ExportedArtifact> artifacts_for_export(Connection& conn, const std::string& kind, std::int64_t days,
                                            bool include_junk, std::int64_t limit);

struct YaraArtifact {
    std::optional<std::string> name;
    std::string content;
};
// Every YARA artifact, by item and then by id.
Rows<YaraArtifact> yara_artifacts(Connection& conn);

struct ItemYaraArtifact {
    std::int64_t id = 0;
    std::string name;  // NULL reads as ""
    std::string content;
};
// The YARA artifacts of one item that rule extraction stored, by id.
std::vector<ItemYaraArtifact> extracted_yara_artifacts_of_item(Connection& conn, std::int64_t item_id);
// Removes one artifact row, and its record with it.
void delete_artifact(Connection& conn, std::int64_t id);

struct RuleArtifact {
    std::int64_t item_id = 0;
    std::string content;
};
// The artifacts of the rule kinds (sigma, yara, snort, suricata, kql,
// splunk, other), from the connection's statement cache.
Rows<RuleArtifact> rule_artifacts(Connection& conn);

// Retention: the artifacts of the items it deletes (store/items.h).
void delete_artifacts_of_items_dated_before(Connection& conn, const std::string& delete_before);

}  // namespace orvik::store
