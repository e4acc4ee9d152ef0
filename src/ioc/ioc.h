#pragma once
// The in-memory indicator, refanging, line parsing, storage and the scan of
// article text for addresses and digests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/iocs.h"

namespace orvik::ioc {

// The eight indicator type texts, in their fixed order. Types are stored and
// compared as these texts; there are no numeric codes.
namespace IocType {
inline constexpr std::string_view domain = "domain";
inline constexpr std::string_view ip = "ip";
inline constexpr std::string_view url = "url";
inline constexpr std::string_view md5 = "md5";
inline constexpr std::string_view sha1 = "sha1";
inline constexpr std::string_view sha256 = "sha256";
inline constexpr std::string_view email = "email";
inline constexpr std::string_view cve = "cve";
inline constexpr std::array<std::string_view, 8> all = {domain, ip, url, md5, sha1, sha256, email, cve};
}  // namespace IocType

bool is_ioc_type(std::string_view text);

// Indicator values longer than kMaxIocValueBytes are never stored.
using store::is_storable_ioc_value;
using store::kMaxIocValueBytes;

// The value after refang (line input) or as matched (article text), and one
// of the types of IocType::all.
using Ioc = store::Indicator;

// Trims, then undoes the usual defanging markers ("[.]", "hxxp", "[at]", ...).
std::string refang(std::string_view text);

// Type of a bare (already refanged and trimmed) value by the six anchored
// classifier patterns; nothing when none matches.
std::optional<std::string> classify(std::string_view value);

// One line of analyst input: "value,type" or a bare value to classify.
std::optional<Ioc> parse_ioc_line(std::string_view line);

// Every line of `text`, in input order, not de-duplicated. Invalid UTF-8 is
// repaired lossily first.
std::vector<Ioc> parse_ioc_text(std::string_view text);

// Inserts the batch in one transaction (INSERT OR IGNORE); returns the number
// of new rows. Values that are not storable are passed over. All or nothing:
// a failing row throws and none of the batch stays.
std::int64_t store_iocs(store::Connection& conn, std::int64_t item_id, const std::vector<Ioc>& iocs);

// The IPv4 addresses and MD5/SHA-1/SHA-256 digests in article text: all
// matches of the ip pattern, then md5, then sha1, then sha256, each left to
// right, values as written. Invalid UTF-8 is repaired lossily first.
std::vector<Ioc> find_article_iocs(std::string_view text);

// Stores find_article_iocs(text), storable values only, for the item with
// `first_seen_at`. Opens no transaction (callers run it inside theirs); a
// row the schema refuses is dropped, a failing write throws (DbError).
void extract_article_iocs(store::Connection& conn, std::int64_t item_id, std::string_view text,
                          const std::string& first_seen_at);
// The two halves of extract_article_iocs, for a caller that scans the text
// before it opens its write transaction: the scan (nothing when it fails,
// never throws) and the inserts, as above.
std::vector<Ioc> scan_article_iocs(std::string_view text);
void store_article_iocs(store::Connection& conn, std::int64_t item_id, const std::vector<Ioc>& found,
                        const std::string& first_seen_at);

}  // namespace orvik::ioc
