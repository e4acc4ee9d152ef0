#pragma once
// The XML layer of the feed parser (internal to the ingest library): the
// document made friendly to a recovering reader, and the libxml2 read.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "ingest/feed_entry.h"

namespace orvik::ingest::detail {

// The encoding of a feed's bytes and the length of its byte-order mark (the
// rules of feed_bytes_to_utf8).
struct FeedEncoding {
    std::string name;
    std::size_t bom_length = 0;
};
FeedEncoding feed_encoding(std::string_view bytes, std::string_view http_charset);

// A feed's root element (rss, RDF or feed), with or without a prefix.
bool is_feed_root(std::string_view name);

// What the start of a document shows, before any of it is parsed.
struct DocumentStart {
    enum Kind { Json, Element, NoMarkup, Unknown } kind;
    std::string root;  // the first element's name as written, for Element
};
// Looks past blanks, the XML declaration, processing instructions, comments
// and the DOCTYPE; Unknown when `head` ends before anything else shows.
DocumentStart document_start(std::string_view head);

// The UTF-8 document with what a recovering XML reader would lose or
// misread taken care of first, so no part of the text depends on where the
// first error falls:
// - every character reference and entity reference (the XML and HTML5
//   names) replaced by its character, numeric ones 128 to 159 read as
//   windows-1252; a '&' that starts none becomes "&amp;";
// - a '<' that starts no markup becomes "&lt;";
// - the DOCTYPE and comments removed (no declared entity can be expanded);
// - characters XML forbids (C0 controls but tab, line feed and carriage
//   return) removed; a CDATA section cut off by the end is closed.
// Linear in the input.
std::string prepare_xml(std::string_view utf8);

struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Reads prepared UTF-8 with recovery, no network, no DTD and no entity
// substitution, streaming it to the reader (no copy of the whole text).
// Nothing when no tree came out; `error` then holds the reader's message.
XmlDocPtr read_xml(std::string_view prepared, std::string& error);

// Whether a well-formed document is read as it stands (the usual way) or
// goes through prepare_xml all the same (to compare the two).
enum class Repair { WhenNeeded, Always };

// Reads a feed's UTF-8 text: as it stands when libxml2 finds it well-formed
// (and it has no DOCTYPE), else prepared and read with recovery, so the
// repair never changes a document that needs none.
XmlDocPtr read_feed_xml(std::string_view utf8, std::string& error, Repair repair = Repair::WhenNeeded);

// parse_feed, with the choice of Repair.
ParsedFeed parse_feed(std::string_view bytes, const std::string& base_url, std::string_view http_charset,
                      Repair repair);

}  // namespace orvik::ingest::detail
