#pragma once
// The TAXII 2.1 collection pull: discovery, the collections of one API root,
// one collection chosen by title, its objects (all pages) into stix_objects,
// each page stored as it is read; objects that are not valid STIX skipped.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::taxii {

struct TaxiiPullOptions {
    std::string server;  // discovery URL
    std::string api_root = "/api/";
    std::string collection;  // the title to pull
    // Whether the user named the title: then no collection of that title is
    // an error; otherwise the first collection stands in for it.
    bool collection_required = false;
    std::string db_path;
    std::string api_key;  // empty: no Authorization header
};

struct TaxiiPullLimits {
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds total_timeout{300000};  // the whole pull
    std::size_t max_pages = 1000;
    std::size_t max_body_bytes = 256u * 1024 * 1024;
};

// What the pull's errors quote of a body or a reason (text::printable_peer_text).
inline constexpr std::size_t kTaxiiErrorBodyCap = 4096;

// "a/" + "/b" and "a" + "b" both give "a/b": exactly one slash between.
std::string join_url(std::string_view base, std::string_view tail);

// Runs the whole pull; throws Error on any failure, and when its time or
// page bound or a server that loops stops it before the collection's end.
// The pages stored before stay stored.
void taxii_pull(const TaxiiPullOptions& options, const TaxiiPullLimits& limits = {});

}  // namespace orvik::taxii
