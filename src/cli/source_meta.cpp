/*
 * Builds the lookup map of a run from the loaded source metadata, re-keying hosts and reducing
 * each confidence to High, Medium or Low.
 */
#include "cli/source_meta.h"

#include "base/text.h"
#include "base/url.h"

namespace orvik::cli {

std::optional<std::string> normalize_confidence(const std::optional<std::string>& confidence) {
    if (!confidence) return std::nullopt;
    const std::string word = text::ascii_lower(text::trim(*confidence));
    if (word == "hi" || word == "high") return std::string("High");
    if (word == "lo" || word == "low") return std::string("Low");
    return std::string("Medium");
}

SourceMetaMap build_source_meta_map(const std::map<std::string, store::SourceMeta>& loaded) {
    SourceMetaMap out;
    for (const auto& [host, meta] : loaded) {
        store::SourceMeta m;
        m.publisher = meta.publisher;
        m.country = meta.country;
        m.confidence = normalize_confidence(meta.confidence);
        // The assignment overwrites, so when two hosts normalise to one key, the one that is later
        // in map key order wins.
        out[normalize_host(host)] = std::move(m);
    }
    return out;
}

}  // namespace orvik::cli
