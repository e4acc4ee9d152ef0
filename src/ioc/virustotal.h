#pragma once
// The VirusTotal (API v3) provider: the engines' last analysis of an
// address, a domain or a file digest as a hit count and a score.
#include <string>

#include "ioc/enrich.h"

namespace orvik::ioc {

class VirusTotalProvider : public EnrichmentProvider {
public:
    // `api_base` is scheme and host; empty means the site setting.
    explicit VirusTotalProvider(std::string api_key, std::string api_base = {});
    LookupOutcome lookup(const std::string& type, const std::string& value) const override;
    std::string shown_name() const override { return "VirusTotal"; }
    bool has_key() const override;
    bool sends_request(const std::string& type, const std::string& value) const override;

    // The request address for an indicator, or "" for a type not looked up.
    std::string request_address(const std::string& type, const std::string& value) const;

private:
    std::string key_;
    std::string base_;
};

// hits = malicious + suspicious of `last_analysis_stats` (32-bit, wrapping),
// score = 5 x hits capped at 100; both empty without such an object.
// Throws std::exception (the parser's) when `body` is not JSON.
EnrichmentResult parse_vt_reply(const std::string& body);

}  // namespace orvik::ioc
