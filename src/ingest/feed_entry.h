#pragma once
// One parsed feed (RSS 0.9x/2.0, RSS 1.0, Atom 1.0 or JSON Feed 1.x) and its entries.
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace orvik::ingest {

struct FeedLink {
    std::string href;
    std::optional<std::string> rel;
};

struct FeedPerson {
    std::string name;
};

struct FeedContent {
    std::optional<std::string> body;
    std::optional<std::string> content_type;
};

struct FeedEntry {
    std::string id;               // may be empty
    std::vector<FeedLink> links;  // document order
    std::optional<std::string> title;
    std::vector<FeedPerson> authors;  // only the first is used
    std::optional<std::string> summary;
    std::optional<FeedContent> content;
    std::optional<Timestamp> published;
    std::optional<Timestamp> updated;
};

struct ParsedFeed {
    std::optional<std::string> title;
    std::vector<FeedEntry> entries;  // document order
};

}  // namespace orvik::ingest
