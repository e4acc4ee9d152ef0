#pragma once
// The source metadata of a run, keyed for lookup: site host (through
// normalize_host) to its metadata, confidence normalised.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "store/config.h"

namespace orvik::cli {

using SourceMetaMap = std::map<std::string, store::SourceMeta>;

// "High" for hi/high, "Low" for lo/low, "Medium" for anything else (the
// empty text included), after trimming Unicode white space and lower-casing
// ASCII letters. An absent confidence stays absent.
std::optional<std::string> normalize_confidence(const std::optional<std::string>& confidence);

// Re-keys the loaded map by normalize_host and normalises each confidence;
// publisher and country are copied. Hosts that collapse to one key keep one
// of their entries.
SourceMetaMap build_source_meta_map(const std::map<std::string, store::SourceMeta>& loaded);

}  // namespace orvik::cli
