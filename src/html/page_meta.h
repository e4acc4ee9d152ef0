#pragma once
// What a page says about itself in its head: the values of its og:title,
// author and article:published_time meta elements and its title element,
// read from the parsed page (any attribute order, references decoded).
#include <optional>
#include <string>

namespace orvik::html {

class Document;

struct PageMeta {
    std::optional<std::string> og_title;        // property="og:title"
    std::optional<std::string> title;           // the first non-empty <title>
    std::optional<std::string> author;          // name="author"
    std::optional<std::string> published_time;  // property="article:published_time"
};

// Each value trimmed, from the first element that has it with a non-empty
// value (content="" counts as none; blanks give the empty text).
PageMeta page_meta(const Document& doc);

}  // namespace orvik::html
