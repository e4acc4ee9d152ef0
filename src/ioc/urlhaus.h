#pragma once
// The URLhaus provider: a form POST about one URL, host or payload, mapped
// into the URLhaus fields of an EnrichmentResult.
#include <memory>
#include <string>

#include "ioc/enrich.h"
#include "net/http.h"

namespace orvik::ioc {

struct UrlhausClient {
    std::string key;       // possibly empty
    std::string base_url;  // "/v1/<endpoint>" is appended
    SharedHttpClient http;
};

// Key: URLHAUS_AUTH_KEY when set and not blank, else the stored key, else "".
// Base: URLHAUS_BASE when set (as given, even empty), else the site setting.
// Prints a notice on standard error when there is no key.
UrlhausClient urlhaus_client_from_env();
// A client with the defaults and a 30-second whole-request time-out.
SharedHttpClient make_urlhaus_http_client();

class UrlhausProvider : public EnrichmentProvider {
public:
    explicit UrlhausProvider(UrlhausClient client);
    LookupOutcome lookup(const std::string& type, const std::string& value) const override;
    std::string provider_name() const override { return "urlhaus"; }
    std::string shown_name() const override { return "URLhaus"; }
    bool has_key() const override;
    bool sends_request(const std::string& type, const std::string& value) const override;

private:
    UrlhausClient client_;
};

// Reads a reply body for the endpoint ("url/", "host/" or "payload/") into
// the result for query_status "ok" (an empty one otherwise); sets
// `query_status`. Throws std::exception with the reader's message when the
// body does not fit the endpoint's record.
EnrichmentResult parse_urlhaus_reply(const std::string& endpoint, const std::string& body,
                                     std::string& query_status);

}  // namespace orvik::ioc
