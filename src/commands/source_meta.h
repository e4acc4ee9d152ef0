#pragma once
// The source metadata of a run, keyed for lookup: site host (through
// normalize_host) to its metadata, confidence normalised.
#include <map>
#include <optional>
#include <string>

#include "config/files.h"

namespace orvik::commands {

// The confidence word of the metadata (ingest::confidence_word), or
// absent when the metadata gives none.
std::optional<std::string> normalize_confidence(const std::optional<std::string>& confidence);

// Re-keys the loaded map by normalize_host and normalises each confidence;
// publisher and country are copied. Hosts that collapse to one key keep one
// of their entries.
config::SourceMetaMap build_source_meta_map(const config::SourceMetaMap& loaded);

}  // namespace orvik::commands
