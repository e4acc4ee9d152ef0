#pragma once
// Ingestion of one feed, one web page or one PDF report named on the
// command line, in the foreground. Each opens its own connection and
// throws orvik::Error on the failures that end the command.
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "base/url.h"
#include "ingest/pdf_text.h"
#include "net/http.h"

namespace orvik::html {
class Document;
}

namespace orvik::ingest {

// `ingest-single-feed`: every entry's page, no retry, no metadata, no tagging.
// A feed that cannot be fetched or parsed fails the command with "1 of 1
// feed(s) could not be read: <cause>". Pages that could not be fetched or
// read are counted as the feed runs count them. Items that could not be stored fail
// the command once the feed is done ("N item(s) could not be stored:
// <first cause>"); a failure of the database itself ends the feed at that
// item (" and K were not attempted" counts the entries left).
void ingest_single_feed(const HttpClient& client, const std::string& feed_url,
                        const std::string& database_path);

// `ingest-single`: one article page with its title, author and time.
void ingest_single_url(const HttpClient& client, const std::string& url,
                       const std::optional<std::string>& source, const std::string& database_path);

// `ingest-pdf-url`: one PDF report, downloaded with a client of its own. Its
// text is read within `bounds`; at a bound the text read so far is stored,
// after a warning naming the bound (and saying so when nothing was read).
void ingest_pdf_url(const std::string& url, const std::optional<std::string>& source,
                    const std::string& database_path, const PdfBounds& bounds = {});

// The client of `ingest-pdf-url`: its own user agent, a connect and a whole
// time-out, and a 100 MiB body cap.
HttpClientOptions pdf_client_options();

struct PageMetadata {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<Timestamp> published;
};
// og:title else <title>; meta author; article:published_time else
// "datePublished", read by the lenient date parser (a date without a time of
// day gives none). The meta and title elements are read from the page as
// parsed: any attribute order, references decoded, values trimmed.
PageMetadata page_metadata(std::string_view html);
// The same with the page already parsed (Document::parse of `html`).
PageMetadata page_metadata(std::string_view html, const html::Document& doc);

// "{scheme}://{host}/", `default_host` for a URL without a host; the text
// itself when it does not parse.
std::string site_base_url(const std::string& url, std::string_view default_host);
// The text after the last "/" of the path; nothing for an unparsable URL or
// a path that does not begin with "/".
std::optional<std::string> last_path_segment(const std::string& url);
// "PDF Report"
std::string default_pdf_title();

}  // namespace orvik::ingest
