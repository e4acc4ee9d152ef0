/*
 * Turns the loaded source metadata into the run's lookup map: each host is re-keyed through
 * normalize_host, and its confidence becomes a confidence word, or stays absent.
 */
#include "commands/source_meta.h"

#include "base/url.h"
#include "ingest/upsert.h"

namespace orvik::commands {

std::optional<std::string> normalize_confidence(const std::optional<std::string>& confidence) {
    if (!confidence) return std::nullopt;
    return ingest::confidence_word(confidence);
}

config::SourceMetaMap build_source_meta_map(const config::SourceMetaMap& loaded) {
    config::SourceMetaMap out;
    for (const auto& [host, meta] : loaded) {
        config::SourceMeta m;
        m.publisher = meta.publisher;
        m.country = meta.country;
        m.confidence = normalize_confidence(meta.confidence);
        // Assignment overwrites, so when two hosts normalise to one key, the entry visited last is
        // the one kept.
        out[normalize_host(host)] = std::move(m);
    }
    return out;
}

}  // namespace orvik::commands
