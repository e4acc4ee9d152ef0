/*
 * Exercises parse_feed, which takes raw RSS, RDF, Atom or JSON Feed bytes and returns a
 * ParsedFeed: a feed title plus document-ordered entries with ids, links, authors, text and dates.
 * rss_item and atom_entry wrap one element in a minimal document, and wide re-encodes UTF-8 as
 * UTF-16 or UTF-32 for the encoding tests. Most tests are tables whose loops tag each failure with
 * the case name, so every row still runs. Later tests call detail::parse_feed with an explicit
 * Repair mode and compare dump outputs. Two tests time parsing through the support helpers to
 * require linear growth.
 */
#include "ingest/feed_parser.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"
#include "base/time.h"
#include "ingest/feed_xml.h"
#include "support/support.h"

using orvik::ingest::FeedEntry;
using orvik::ingest::parse_feed;
using orvik::ingest::ParsedFeed;

namespace {

// Gives an empty string when there are no links, so tables write "" for no link instead of
// guarding the vector.
std::string first_href(const FeedEntry& e) { return e.links.empty() ? "" : e.links.front().href; }

// Absent timestamps print as "-", the tables' mark for a missing date. Present ones go through
// format_rfc3339, so expected strings carry an explicit +00:00 offset.
std::string iso(const std::optional<orvik::Timestamp>& t) { return t ? orvik::format_rfc3339(*t) : "-"; }

// Wraps item markup in an RSS 2.0 channel titled C, which is why many tables expect the feed title
// "C".
std::string rss_item(const std::string& inner) {
    return "<rss version=\"2.0\"><channel><title>C</title><item>" + inner + "</item></channel></rss>";
}

// Wraps entry markup in an Atom feed titled F, with the entry id fixed to e and the caller's
// markup after it.
std::string atom_entry(const std::string& inner) {
    return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><entry><id>e</id>" + inner +
           "</entry></feed>";
}

// The text in a wide encoding ("UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"), code points below U+10000.
std::string wide(const std::string& utf8, const std::string& enc) {
    // Big-endian only for names ending in "BE": for "UTF-16LE" the second-to-last character is
    // 'L', so be stays false. Any name containing "32" gets four-byte units, the rest two. No
    // surrogate pairs are produced.
    const bool be = enc.back() == 'E' && enc[enc.size() - 2] == 'B';
    const std::size_t width = enc.find("32") != std::string::npos ? 4 : 2;
    std::string out;
    for (char32_t c : orvik::text::decode(utf8)) {
        std::string unit(width, '\0');
        // Bytes are written low first and mirrored for big-endian. U+00E9 in UTF-16BE sets unit[1]
        // = 0xE9 and unit[0] = 0x00, giving 00 E9.
        for (std::size_t k = 0; k < width; ++k)
            unit[be ? width - 1 - k : k] = static_cast<char>((c >> (8 * k)) & 0xFF);
        out += unit;
    }
    return out;
}

// One row per format: the document, the base URL, the expected feed title and entry count, then
// fields of the first entry only. An empty href or a "-" date means absent, matching first_href
// and iso.
struct FeedCase {
    const char* name;
    std::string doc;
    std::string base;
    std::optional<std::string> title;
    size_t entries;
    // first entry
    std::string id;
    std::string href;
    std::optional<std::string> rel;
    std::optional<std::string> entry_title;
    std::string author;
    std::optional<std::string> summary;
    std::optional<std::string> content;
    std::string published;
    std::string updated;
};

class FeedTable : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedTable, MapsFirstEntry) {
    const FeedCase& c = GetParam();
    // The base column is the second argument, against which relative links such as /posts/1 are
    // resolved.
    ParsedFeed f = parse_feed(c.doc, c.base);
    EXPECT_EQ(f.title, c.title);
    ASSERT_EQ(f.entries.size(), c.entries);
    // Rows with zero entries stop here, because every later check reads the first entry.
    if (c.entries == 0) return;
    const FeedEntry& e = f.entries.front();
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(first_href(e), c.href);
    // The rel column is compared only when a link exists, so rows without links leave it
    // unchecked.
    if (!e.links.empty()) {
        EXPECT_EQ(e.links.front().rel, c.rel);
    }
    EXPECT_EQ(e.title, c.entry_title);
    EXPECT_EQ(e.authors.empty() ? "" : e.authors.front().name, c.author);
    EXPECT_EQ(e.summary, c.summary);
    // Content is compared by body alone. A missing content and a content with no body both become
    // nullopt.
    EXPECT_EQ(e.content && e.content->body ? std::optional<std::string>(*e.content->body) : std::nullopt,
              c.content);
    EXPECT_EQ(iso(e.published), c.published);
    EXPECT_EQ(iso(e.updated), c.updated);
}

// The content:encoded body is split over two CDATA sections with plain text between them, so the
// expected "<p>Body text more</p>" shows the pieces joined in order. The guid is marked
// isPermaLink=false, so it becomes the id but not a link.
const char* kRss2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel><title>Example News</title><link>https://news.example/</link>
<item><title>First &amp; best</title><link>https://news.example/a</link>
<guid isPermaLink="false">id-1</guid><description><![CDATA[<p>Summary</p>]]></description>
<content:encoded><![CDATA[<p>Body ]]>text<![CDATA[ more</p>]]></content:encoded>
<dc:creator>Jane Doe</dc:creator><pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate></item>
<item><title>Second</title><link>https://news.example/b</link></item>
</channel></rss>)";

// Each row's name field names the test. The RSS 0.91 date has a two-digit year, no seconds and a
// +0100 offset, so 10:20 local becomes 09:20:00 UTC. The Atom time 10:00:00.5+02:00 becomes
// 08:00:00.500 UTC, keeping the fraction to milliseconds. In the JSON Feed 1.0 row, external_url
// becomes a link with rel related, and a single author object becomes the author.
INSTANTIATE_TEST_SUITE_P(
    Formats, FeedTable,
    ::testing::Values(
        FeedCase{"rss2", kRss2, "", "Example News", 2, "id-1", "https://news.example/a", std::nullopt,
                 "First & best", "Jane Doe", "<p>Summary</p>", "<p>Body text more</p>",
                 "2024-03-05T10:20:30+00:00", "-"},
        FeedCase{
            "rss091_no_seconds_two_digit_year",
            R"(<rss version="0.91"><channel><title>Old</title><item><title>T</title><link>http://old.example/x</link><description>d</description><pubDate>5 Mar 24 10:20 +0100</pubDate></item></channel></rss>)",
            "", "Old", 1, "", "http://old.example/x", std::nullopt, "T", "", "d", std::nullopt,
            "2024-03-05T09:20:00+00:00", "-"},
        FeedCase{"rss_relative_link_resolved",
                 R"(<rss version="2.0"><channel><item><link>/posts/1</link></item></channel></rss>)",
                 "https://blog.example/feed.xml", std::nullopt, 1, "", "https://blog.example/posts/1",
                 std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "-", "-"},
        FeedCase{
            "rss_unparsable_date_absent",
            R"(<rss version="2.0"><channel><title>X</title><item><link>https://x.example/1</link><pubDate>yesterday-ish</pubDate></item></channel></rss>)",
            "", "X", 1, "", "https://x.example/1", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt,
            "-", "-"},
        FeedCase{
            "rss_atom_link_inside_item",
            R"(<rss version="2.0" xmlns:a="http://www.w3.org/2005/Atom"><channel><title>X</title><item><a:link rel="alternate" href="https://x.example/alt"/><guid>https://x.example/g</guid></item></channel></rss>)",
            "", "X", 1, "https://x.example/g", "https://x.example/alt", "alternate", std::nullopt, "",
            std::nullopt, std::nullopt, "-", "-"},
        FeedCase{
            "rdf",
            R"(<?xml version="1.0"?><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel rdf:about="https://r.example/"><title>RDF Site</title></channel>
<item rdf:about="https://r.example/1"><title>One</title><link>https://r.example/1</link><description>desc</description><dc:date>2024-01-02T03:04:05Z</dc:date><dc:creator>Bob</dc:creator></item>
</rdf:RDF>)",
            "", "RDF Site", 1, "https://r.example/1", "https://r.example/1", std::nullopt, "One", "Bob",
            "desc", std::nullopt, "2024-01-02T03:04:05+00:00", "-"},
        FeedCase{"atom_default_ns",
                 R"(<feed xmlns="http://www.w3.org/2005/Atom"><title type="text">Atom Site</title>
<entry><id>urn:1</id><title>E1</title><link rel="alternate" type="text/html" href="https://a.example/1"/><link rel="enclosure" href="https://a.example/1.mp3"/>
<author><name>Ann</name></author><summary>S</summary><content type="html">&lt;p&gt;C&lt;/p&gt;</content>
<published>2024-02-01T10:00:00.5+02:00</published><updated>2024-02-02T00:00:00Z</updated></entry></feed>)",
                 "", "Atom Site", 1, "urn:1", "https://a.example/1", "alternate", "E1", "Ann", "S",
                 "<p>C</p>", "2024-02-01T08:00:00.500+00:00", "2024-02-02T00:00:00+00:00"},
        FeedCase{
            "atom_prefixed_ns",
            R"(<x:feed xmlns:x="http://www.w3.org/2005/Atom"><x:title>P</x:title><x:entry><x:id>i</x:id><x:link href="https://p.example/1"/></x:entry></x:feed>)",
            "", "P", 1, "i", "https://p.example/1", "alternate", std::nullopt, "", std::nullopt, std::nullopt,
            "-", "-"},
        FeedCase{
            "atom_xml_base",
            R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://base.example/blog/"><entry><id>i</id><link href="post/1"/></entry></feed>)",
            "", std::nullopt, 1, "i", "https://base.example/blog/post/1", "alternate", std::nullopt, "",
            std::nullopt, std::nullopt, "-", "-"},
        FeedCase{
            "atom_wrong_ns_elements_ignored",
            R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:o="urn:other"><o:title>No</o:title><title>Yes</title><entry><o:link href="https://no.example/"/><id>i</id></entry></feed>)",
            "", "Yes", 1, "i", "", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "-", "-"},
        FeedCase{
            "atom_xhtml_content",
            R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>i</id><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Hi <b>there</b></p></div></content></entry></feed>)",
            "", std::nullopt, 1, "i", "", std::nullopt, std::nullopt, "", std::nullopt,
            "<p>Hi <b>there</b></p>", "-", "-"},
        FeedCase{
            "json_feed",
            R"({"version":"https://jsonfeed.org/version/1.1","title":"JSON Site","items":[{"id":7,"url":"https://j.example/7","title":"J","authors":[{"name":"Jo"}],"summary":"s","content_html":"<p>h</p>","date_published":"2024-04-01T00:00:00Z","date_modified":"2024-04-02T00:00:00+00:00"}]})",
            "", "JSON Site", 1, "7", "https://j.example/7", "alternate", "J", "Jo", "s", "<p>h</p>",
            "2024-04-01T00:00:00+00:00", "2024-04-02T00:00:00+00:00"},
        FeedCase{
            "json_feed_10_author",
            R"({"version":"https://jsonfeed.org/version/1","items":[{"id":"a","external_url":"https://ext.example/","author":{"name":"Old"},"content_text":"plain"}]})",
            "", std::nullopt, 1, "a", "https://ext.example/", "related", std::nullopt, "Old", std::nullopt,
            "plain", "-", "-"},
        FeedCase{"empty_channel", R"(<rss version="2.0"><channel><title>Empty</title></channel></rss>)", "",
                 "Empty", 0, "", "", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "-", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input must throw orvik::Error. The list covers empty text, non-XML, an XHTML page, a feed
// element in another namespace, an rss root without channel, and JSON whose version or shape does
// not qualify. The last is an HTML page that only embeds an rss element: unlike the recovery cases
// below, where text before the root is skipped, here the root itself is html.
TEST(FeedParser, RejectsWhatIsNotAFeed) {
    const char* bad[] = {
        "",
        "not xml at all",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>x</title></head><body/></html>",
        "<feed xmlns=\"urn:not-atom\"><entry/></feed>",
        "<rss version=\"2.0\"></rss>",
        "{\"version\":\"1\",\"items\":[]}",
        "{\"items\":[]}",
        "[1,2,3]",
        ("<!DOCTYPE html><html><body><pre>a feed:</pre><rss version=\"2.0\"><channel><item><title>x</title></item>"
         "</channel></rss></body></html>"),
    };
    for (const char* doc : bad) EXPECT_THROW(parse_feed(doc), orvik::Error) << doc;
}

TEST(FeedParser, HonoursDeclaredEncodingsAndRepairsBytes) {
    // windows-1252: 0x93/0x94 are curly quotes, 0xE9 is e-acute.
    std::string cp1252 =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss version=\"2.0\"><channel><title>Caf\xE9 "
        "\x93news\x94</title></channel></rss>";
    // Under the declared windows-1252 table, 0xE9 and 0x93/0x94 become é and the curly double
    // quotes, written as escapes in the expected UTF-8.
    EXPECT_EQ(parse_feed(cp1252).title, "Caf\u00e9 \u201cnews\u201d");

    std::string latin9 =
        "<?xml version='1.0' encoding='ISO-8859-15'?><rss version=\"2.0\"><channel><title>\xA4uro</title></channel></rss>";
    // In ISO-8859-15 byte 0xA4 is the euro sign, where ISO-8859-1 has a generic currency sign. So
    // the declared name must pick its own table.
    EXPECT_EQ(parse_feed(latin9).title, "\u20acuro");

    // Invalid UTF-8 in a document declared UTF-8 is repaired, not fatal.
    std::string broken =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>a\xFF\xFE"
        "b</title></channel></rss>";
    auto t = parse_feed(broken).title;
    ASSERT_TRUE(t);
    // Each of the two invalid bytes becomes its own U+FFFD, leaving a and b with two replacement
    // characters between them.
    EXPECT_EQ(*t, "a\uFFFD\uFFFDb");

    // UTF-16 with a byte-order mark.
    std::string u16("\xFF\xFE", 2);
    // The FF FE mark announces little-endian UTF-16, so each ASCII byte is followed by a zero high
    // byte.
    for (char c : std::string("<rss version=\"2.0\"><channel><title>W</title></channel></rss>")) {
        u16.push_back(c);
        u16.push_back('\0');
    }
    EXPECT_EQ(parse_feed(u16).title, "W");
}

// Declares one internal and one external entity in the DOCTYPE, then references both inside the
// channel title.
TEST(FeedParser, DoesNotExpandEntitiesFromADoctype) {
    std::string doc =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x \"EXPANDED\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
        "<rss version=\"2.0\"><channel><title>a&x;b&ext;</title></channel></rss>";
    ParsedFeed f;
    try {
        f = parse_feed(doc);
    } catch (const orvik::Error&) {
        return;  // refusing the document is fine too
    }
    // If parsing succeeds, the title must exist and contain neither searched string, so neither
    // entity may have been expanded.
    ASSERT_TRUE(f.title);
    EXPECT_EQ(f.title->find("EXPANDED"), std::string::npos);
    EXPECT_EQ(f.title->find("root:"), std::string::npos);
}

// Entries keep document order. An entry's links stay in written order, related before alternate,
// rather than being sorted by rel. An entry without links gets an empty vector.
TEST(FeedParser, KeepsEntriesInDocumentOrderAndAllLinks) {
    std::string doc =
        R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>1</id><link rel="related" href="https://r/1"/><link rel="alternate" href="https://a/1"/></entry><entry><id>2</id></entry><entry><id>3</id></entry></feed>)";
    ParsedFeed f = parse_feed(doc);
    ASSERT_EQ(f.entries.size(), 3u);
    EXPECT_EQ(f.entries[0].id, "1");
    EXPECT_EQ(f.entries[2].id, "3");
    ASSERT_EQ(f.entries[0].links.size(), 2u);
    EXPECT_EQ(f.entries[0].links[1].rel, "alternate");
    EXPECT_TRUE(f.entries[1].links.empty());
}

// Damaged documents: what recovery still yields is the feed.
TEST(FeedParser, RecoversWhatDamagedDocumentsStillHold) {
    // Each row gives a damaged document, the expected feed title, every entry's title in order and
    // the first entry's first link, with "" when none is expected.
    struct Case {
        const char* name;
        std::string doc;
        std::optional<std::string> title;
        std::vector<std::string> entry_titles;
        std::string first_link;
    };
    // After a bare '&' in the channel title, later &amp; and &lt; references are still decoded.
    // HTML entity names such as &rsquo; are known without any DTD. References 128 to 159 take
    // their windows-1252 characters, so &#146; gives U+2019. Among repeated href attributes the
    // first wins. Server warning text or plain text before the root is skipped.
    const Case cases[] = {
        {"cut off in the last end tag",
         "<rss version=\"2.0\"><channel><title>T</title><item><title>One</title><link>https://x.example/1</link>"
         "</item></channel></rs",
         "T",
         {"One"},
         "https://x.example/1"},
        {"cut off inside an item",
         "<rss version=\"2.0\"><channel><item><title>cut off",
         std::nullopt,
         {"cut off"},
         ""},
        {"cut off inside CDATA",
         "<rss version=\"2.0\"><channel><item><title>A</title><description><![CDATA[<p>half",
         std::nullopt,
         {"A"},
         ""},
        {"stray ampersands", rss_item("<title>AT&T & friends</title>"), "C", {"AT&T & friends"}, ""},
        {"an error early keeps later references",
         "<rss version=\"2.0\"><channel><title>a & b</title><item><title>x &amp; y &lt;z&gt;</title></item></channel></rss>",
         "a & b",
         {"x & y <z>"},
         ""},
        {"undefined HTML entities",
         rss_item("<title>Vendor&rsquo;s patch&nbsp;&hellip;</title>"),
         "C",
         {"Vendor\u2019s patch \u2026"},
         ""},
        {"references 128 to 159 as windows-1252",
         rss_item("<title>it&#146;s &#x96; &#150; &#8364;</title>"),
         "C",
         {"it\u2019s \u2013 \u2013 \u20ac"},
         ""},
        {"a '<' that opens no tag", rss_item("<title>1 < 2 <= 3</title>"), "C", {"1 < 2 <= 3"}, ""},
        {"characters XML forbids",
         rss_item("<title>a\x0B"
                  "b\x01</title>"),
         "C",
         {"ab"},
         ""},
        {"undeclared prefixes",
         rss_item("<title>P</title><media:title>not this</media:title><dc:creator>Ann</dc:creator>"),
         "C",
         {"P"},
         ""},
        {"RSS in a default namespace",
         "<rss xmlns=\"http://backend.userland.com/rss2\" version=\"2.0\"><channel><title>NS</title><item><title>I</title>"
         "<link>https://ns.example/1</link></item></channel></rss>",
         "NS",
         {"I"},
         "https://ns.example/1"},
        {"items beside the channel, in document order",
         "<rss version=\"0.91\"><item><title>before</title></item><channel><title>B</title><item><title>in</title></item>"
         "</channel><item><title>after</title></item></rss>",
         "B",
         {"before", "in", "after"},
         ""},
        {"items without a channel",
         "<rss version=\"0.91\"><item><title>alone</title></item></rss>",
         std::nullopt,
         {"alone"},
         ""},
        {"an external DTD is neither loaded nor needed",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
         "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\">\n<rss version=\"0.91\"><channel><title>Caf&eacute;"
         "</title></channel></rss>",
         "Caf\u00e9",
         {},
         ""},
        {"an element left open inside a title ends with the title",
         "<rss version=\"2.0\"><channel><title>T</title><item><title>x <b> y</title><link>https://x.example/3</link>"
         "</item><item><title>next</title></item></channel></rss>",
         "T",
         {"x y", "next"},
         "https://x.example/3"},
        {"an item left open ends at the next item",
         "<rss version=\"2.0\"><channel><title>T</title><item><title>A</title><link>https://x.example/a</link>"
         "<item><title>B</title></item></channel></rss>",
         "T",
         {"A", "B"},
         "https://x.example/a"},
        {"end tags that close nothing are dropped",
         rss_item("<title>A</b></p> B</title></i>"),
         "C",
         {"A B"},
         ""},
        {"unquoted, valueless and repeated attributes",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>Q</title>"
         "<link rel=alternate href=https://q.example/1 href=https://q.example/2 hidden></entry>"
         "<entry><title>R</title></entry></feed>",
         std::nullopt,
         {"Q", "R"},
         "https://q.example/1"},
        {"a server warning before the XML",
         "<br />\n<b>Warning</b>:  Cannot modify header information in <b>/srv/feed.php</b> on line <b>3</b><br />\n"
         "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>W</title><item><title>I</title></item>"
         "</channel></rss>",
         "W",
         {"I"},
         ""},
        {"plain text before the root",
         "Deprecated: x() in y.php\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>D"
         "</title><entry><title>E</title></entry></feed>",
         "D",
         {"E"},
         ""},
        {"blank lines before the declaration",
         "\n\n  <?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Late</title></channel></rss>",
         "Late",
         {},
         ""},
    };
    // A throw is recorded as a failure with its message and the loop moves on, so one unreadable
    // row does not hide the rest.
    for (const Case& c : cases) {
        ParsedFeed f;
        try {
            f = parse_feed(c.doc);
        } catch (const orvik::Error& e) {
            ADD_FAILURE() << c.name << ": " << e.message();
            continue;
        }
        EXPECT_EQ(f.title, c.title) << c.name;
        std::vector<std::string> titles;
        for (const FeedEntry& e : f.entries) titles.push_back(e.title.value_or("<none>"));
        EXPECT_EQ(titles, c.entry_titles) << c.name;
        if (!f.entries.empty()) {
            EXPECT_EQ(first_href(f.entries[0]), c.first_link) << c.name;
        }
    }
    // The usual prefixes mean their usual namespaces even when undeclared.
    const ParsedFeed u =
        parse_feed(rss_item("<dc:creator>Ann</dc:creator><content:encoded>body</content:encoded>"));
    // rss_item declares no namespaces, yet dc:creator must yield exactly one author and
    // content:encoded must yield the body.
    ASSERT_EQ(u.entries.size(), 1u);
    ASSERT_EQ(u.entries[0].authors.size(), 1u);
    EXPECT_EQ(u.entries[0].authors[0].name, "Ann");
    ASSERT_TRUE(u.entries[0].content);
    EXPECT_EQ(u.entries[0].content->body, "body");
}

// A one-entry document and the title, summary and content body it gives.
struct TextCase {
    const char* name;
    std::string doc;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> content;
};

// Runs each row through the public parse_feed; N is deduced from the array. An ASSERT failure
// returns from this helper, so a row with the wrong entry count ends the rest of its table.
template <std::size_t N>
void expect_text_cases(const TextCase (&cases)[N]) {
    for (const TextCase& c : cases) {
        ParsedFeed f = parse_feed(c.doc);
        ASSERT_EQ(f.entries.size(), 1u) << c.name;
        const FeedEntry& e = f.entries[0];
        EXPECT_EQ(e.title, c.title) << c.name;
        EXPECT_EQ(e.summary, c.summary) << c.name;
        EXPECT_EQ(e.content ? e.content->body : std::nullopt, c.content) << c.name;
    }
}

// Titles become plain text; summaries and contents stay HTML, whole.
TEST(FeedParser, TextConstructs) {
    const std::string xhtml = "<div xmlns=\"http://www.w3.org/1999/xhtml\">";
    // Opens an Atom 0.3 entry, whose text elements use media types and a mode attribute in place
    // of the later type words.
    const std::string atom03 = "<feed xmlns=\"http://purl.org/atom/ns#\" version=\"0.3\"><entry><id>e</id>";
    // An RSS title goes through two layers: &amp;rsquo; is XML-decoded to &rsquo;, then read as
    // HTML to U+2019. An Atom title of type text gets only the XML layer, so &amp;amp; ends as
    // &amp;, while type html decodes again to a bare &. Descriptions stay HTML, with attributes
    // requoted, void elements such as br and img closed, and '>' in a value written as &gt;.
    // Base64-mode bodies are decoded despite the line break inside.
    const TextCase cases[] = {
        {"RSS title with child elements", rss_item("<title>Example <b>RSS</b> title</title>"),
         "Example RSS title", std::nullopt, std::nullopt},
        {"RSS title about markup keeps it",
         rss_item("<title>XSS via &lt;svg onload&gt; in &lt;b&gt;Foo&lt;/b&gt;</title>"),
         "XSS via <svg onload> in <b>Foo</b>", std::nullopt, std::nullopt},
        {"RSS title with an escaped entity",
         rss_item("<title>Vendor&amp;rsquo;s &amp;#146;patch&amp;#146;</title>"),
         "Vendor\u2019s \u2019patch\u2019", std::nullopt, std::nullopt},
        {"RSS title in CDATA", rss_item("<title><![CDATA[Caf&eacute; &#8211; Noir]]></title>"),
         "Caf\u00e9 \u2013 Noir", std::nullopt, std::nullopt},
        {"whitespace runs collapsed", rss_item("<title>\n   Multi\n\t line  \n</title>"), "Multi line",
         std::nullopt, std::nullopt},
        {"RSS description keeps its elements",
         rss_item(
             "<description>Hi <b class=\"x\">there</b> &amp; you<br/><![CDATA[<i>raw</i>]]></description>"),
         std::nullopt, "Hi <b class=\"x\">there</b> &amp; you<br/><i>raw</i>", std::nullopt},
        {"content:encoded with elements",
         "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><item>"
         "<content:encoded><p>One <a href=\"/x?a=1&amp;b=2\">link</a></p><p></p></content:encoded></item></channel></rss>",
         std::nullopt, std::nullopt, "<p>One <a href=\"/x?a=1&amp;b=2\">link</a></p><p></p>"},
        {"RSS title escaped as HTML",
         rss_item("<title>Example &lt;b&gt;RSS&lt;/b&gt; title&lt;br&gt;</title>"), "Example RSS title",
         std::nullopt, std::nullopt},
        {"RSS title with markup in CDATA",
         rss_item("<title><![CDATA[Patch <em>now</em> &amp; later]]></title>"), "Patch now & later",
         std::nullopt, std::nullopt},
        {"RSS title about an unclosed tag",
         rss_item("<title>Fix for &lt;b&gt; handling &amp; &lt;i&gt;</title>"), "Fix for <b> handling & <i>",
         std::nullopt, std::nullopt},
        {"HTML empty elements in a description are closed",
         rss_item("<description>a<br>b<img src=x.png alt='1 > 0'>c<hr/>d</description>"), std::nullopt,
         "a<br/>b<img src=\"x.png\" alt=\"1 &gt; 0\"/>c<hr/>d", std::nullopt},
        {"Atom text title stays as written", atom_entry("<title type=\"text\">a &lt;b&gt; &amp;amp;</title>"),
         "a <b> &amp;", std::nullopt, std::nullopt},
        {"Atom html title", atom_entry("<title type=\"html\">&lt;b&gt;Bold&lt;/b&gt; &amp;amp; more</title>"),
         "Bold & more", std::nullopt, std::nullopt},
        {"Atom xhtml title",
         atom_entry("<title type=\"xhtml\">" + xhtml + "Example <b>Atom</b> title</div></title>"),
         "Example Atom title", std::nullopt, std::nullopt},
        {"Atom xhtml summary",
         atom_entry("<summary type=\"xhtml\">" + xhtml + "<p>S <em>1</em></p></div></summary>"), std::nullopt,
         "<p>S <em>1</em></p>", std::nullopt},
        {"Atom 0.3 xhtml title",
         atom03 + "<title type=\"application/xhtml+xml\">" + xhtml +
             "X <i>Y</i></div></title></entry></feed>",
         "X Y", std::nullopt, std::nullopt},
        {"Atom 0.3 escaped title",
         atom03 +
             "<title type=\"text/html\" mode=\"escaped\">&lt;b&gt;E&lt;/b&gt; &amp;amp; F</title></entry></feed>",
         "E & F", std::nullopt, std::nullopt},
        {"Atom 0.3 base64 title and content",
         atom03 + "<title type=\"text/html\" mode=\"base64\">PGI+QmFzZTwvYj4g\nNjQ=</title>"
                  "<content type=\"text/html\" mode=\"base64\">PHA+Qm9keTwvcD4=</content></entry></feed>",
         "Base 64", std::nullopt, "<p>Body</p>"},
    };
    // The channel title check below uses the same two layers. XML gives &amp; plus a b element,
    // the entity is then decoded and the tag dropped, and the edge spaces are trimmed. It reads
    // even though rss has no version attribute.
    expect_text_cases(cases);
    // The feed's own title follows the same rules.
    EXPECT_EQ(parse_feed("<rss><channel><title>  News &amp;amp; <b>More</b> </title></channel></rss>").title,
              "News & More");
}

TEST(FeedParser, LinksOfAtomLinksAndPermalinkGuids) {
    struct Case {
        const char* name;
        std::string doc;
        std::vector<std::pair<std::string, std::optional<std::string>>> links;
    };
    // An RSS guid becomes a link only when it is an http URL and isPermaLink is absent or true. It
    // is trimmed and has no rel. A <link> element takes its place. It goes before Atom links even
    // when those come first in the document.
    const Case cases[] = {
        {"an Atom link without rel is the alternate link",
         atom_entry(
             "<link rel=\"enclosure\" href=\"https://a.example/1.mp3\"/><link href=\"https://a.example/1\"/>"),
         {{"https://a.example/1.mp3", "enclosure"}, {"https://a.example/1", "alternate"}}},
        {"permalink guid without isPermaLink",
         rss_item("<guid>https://r.example/p</guid>"),
         {{"https://r.example/p", std::nullopt}}},
        {"permalink guid marked true",
         rss_item("<guid isPermaLink=\"true\"> https://r.example/t </guid>"),
         {{"https://r.example/t", std::nullopt}}},
        {"guid that is no permalink", rss_item("<guid isPermaLink=\"false\">https://r.example/f</guid>"), {}},
        {"permalink guid that is no http URL", rss_item("<guid>tag:r.example,2024:1</guid>"), {}},
        {"<link> wins over the guid",
         rss_item("<link>https://r.example/link</link><guid>https://r.example/guid</guid>"),
         {{"https://r.example/link", std::nullopt}}},
        {"guid before an enclosure-only Atom link",
         "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><item><atom:link rel=\"enclosure\" "
         "href=\"https://r.example/a.mp3\"/><guid>https://r.example/g</guid></item></channel></rss>",
         {{"https://r.example/g", std::nullopt}, {"https://r.example/a.mp3", "enclosure"}}},
    };
    for (const Case& c : cases) {
        ParsedFeed f = parse_feed(c.doc);
        ASSERT_EQ(f.entries.size(), 1u) << c.name;
        std::vector<std::pair<std::string, std::optional<std::string>>> got;
        for (const auto& l : f.entries[0].links) got.emplace_back(l.href, l.rel);
        EXPECT_EQ(got, c.links) << c.name;
    }
}

TEST(FeedParser, EntryDatesFromEveryElementThatGivesThem) {
    struct Case {
        std::string doc;
        std::string published;
        std::string updated;
    };
    // Declares both Dublin Core namespaces for the dc and dcterms rows; end closes what dc opens.
    const std::string dc =
        "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:dcterms=\"http://purl.org/dc/terms/\"><channel><item>";
    const std::string end = "</item></channel></rss>";
    // 23:56:58 at -00:20 is twenty minutes behind UTC, so it becomes 00:16:58 the next day. CET is
    // one hour ahead, so midnight becomes 23:00 the day before. Date-only and year-month values
    // fill in the first day and midnight, and an unparsable pubDate falls through to dc:date.
    const Case cases[] = {
        {rss_item("<pubDate>Thu, 01 Jan 2004</pubDate>"), "2004-01-01T00:00:00+00:00", "-"},
        {rss_item("<pubDate>Thu Aug 30 2012 17:26:16 +0200</pubDate>"), "2012-08-30T15:26:16+00:00", "-"},
        {dc + "<dc:date>2003-12-31</dc:date>" + end, "2003-12-31T00:00:00+00:00", "-"},
        {dc + "<pubDate>not a date</pubDate><dc:date>2004-07-08 23:56:58 -00:20</dc:date>" + end,
         "2004-07-09T00:16:58+00:00", "-"},
        {dc +
             "<dcterms:issued>2004-01-02T03:04:05Z</dcterms:issued><dcterms:modified>2004-02-01T00:00:00Z"
             "</dcterms:modified>" +
             end,
         "2004-01-02T03:04:05+00:00", "2004-02-01T00:00:00+00:00"},
        {dc + "<dcterms:created>2004-01</dcterms:created>" + end, "2004-01-01T00:00:00+00:00", "-"},
        {atom_entry("<issued>2004-01-01T10:00:00+01:00</issued><modified>2004-01-02T00:00:00Z</modified>"),
         "2004-01-01T09:00:00+00:00", "2004-01-02T00:00:00+00:00"},
        {atom_entry("<updated>2004-01-05T00:00:00 CET</updated>"), "-", "2004-01-04T23:00:00+00:00"},
    };
    for (const Case& c : cases) {
        ParsedFeed f = parse_feed(c.doc);
        ASSERT_EQ(f.entries.size(), 1u) << c.doc;
        EXPECT_EQ(iso(f.entries[0].published), c.published) << c.doc;
        EXPECT_EQ(iso(f.entries[0].updated), c.updated) << c.doc;
    }
}

// Byte-order mark, then the HTTP charset, then UTF-16/UTF-32 by the first
// bytes, then the declaration, then UTF-8 when valid, else windows-1252.
TEST(FeedParser, ChoosesTheEncodingLikeABrowser) {
    // Valid UTF-8 with é and U+2019. cp1252_title spells the same title with the single bytes 0xE9
    // and 0x92, so every row expects the same result.
    const std::string body = "<rss version=\"2.0\"><channel><title>Caf\u00e9 \u2019s</title></channel></rss>";
    const std::string cp1252_title =
        "<rss version=\"2.0\"><channel><title>Caf\xE9 \x92s</title></channel></rss>";
    const std::string decl_utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* name;
        std::string bytes;
        std::string http_charset;
        std::string title;
    };
    // An HTTP charset of ISO-8859-1 overrides the declared utf-8 and is itself read as
    // windows-1252, which is why 0x92 still gives U+2019. A wide HTTP charset is ignored over
    // plain ASCII bytes. A UTF-16 or unknown declaration falls back to the later checks, UTF-8
    // when valid and windows-1252 otherwise.
    const Case cases[] = {
        {"HTTP charset wins over the declaration", decl_utf8 + cp1252_title, "ISO-8859-1",
         "Caf\u00e9 \u2019s"},
        {"a byte-order mark wins over the HTTP charset", "\xEF\xBB\xBF" + body, "windows-1252",
         "Caf\u00e9 \u2019s"},
        {"a wide HTTP charset for ASCII bytes is ignored", body, "utf-16", "Caf\u00e9 \u2019s"},
        {"no encoding named, not UTF-8: windows-1252", cp1252_title, "", "Caf\u00e9 \u2019s"},
        {"no encoding named, valid UTF-8", body, "", "Caf\u00e9 \u2019s"},
        {"latin1 is read as windows-1252", "<?xml version='1.0' encoding='latin1'?>" + cp1252_title, "",
         "Caf\u00e9 \u2019s"},
        {"us-ascii is read as windows-1252", "<?xml version='1.0' encoding='US-ASCII'?>" + cp1252_title, "",
         "Caf\u00e9 \u2019s"},
        {"a declared UTF-16 over ASCII bytes is wrong about itself",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, "", "Caf\u00e9 \u2019s"},
        {"an unknown declared encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?>" + cp1252_title, "",
         "Caf\u00e9 \u2019s"},
        {"Shift_JIS by declaration",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><rss><channel><title>\x93\xFA\x96{</title></channel></rss>",
         "", "\u65e5\u672c"},
        {"UTF-16LE with a byte-order mark", "\xFF\xFE" + wide(body, "UTF-16LE"), "", "Caf\u00e9 \u2019s"},
        {"UTF-16BE without a byte-order mark or declaration", wide(body, "UTF-16BE"), "",
         "Caf\u00e9 \u2019s"},
        {"UTF-32LE with a byte-order mark", std::string("\xFF\xFE\0\0", 4) + wide(body, "UTF-32LE"), "",
         "Caf\u00e9 \u2019s"},
        {"UTF-32BE without a byte-order mark",
         wide("<?xml version=\"1.0\" encoding=\"UTF-32\"?>" + body, "UTF-32BE"), "", "Caf\u00e9 \u2019s"},
    };
    // The HTTP charset is the third argument; the base URL stays empty.
    for (const Case& c : cases) {
        std::optional<std::string> title;
        try {
            title = parse_feed(c.bytes, "", c.http_charset).title;
        } catch (const orvik::Error& e) {
            ADD_FAILURE() << c.name << ": " << e.message();
            continue;
        }
        EXPECT_EQ(title, c.title) << c.name;
    }
}

// Entities declared in the document are never expanded, however they nest.
TEST(FeedParser, BillionLaughsStaysSmall) {
    // Level i holds ten references to level i-1, so lol9 would expand to ten to the ninth copies
    // of lol, about three gigabytes. The titles must keep the literal &lol9; instead.
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY lol \"lol\">";
    std::string prev = "lol";
    for (int i = 1; i <= 9; ++i) {
        std::string refs;
        for (int k = 0; k < 10; ++k) refs += "&" + prev + ";";
        doc += "<!ENTITY lol" + std::to_string(i) + " \"" + refs + "\">";
        prev = "lol" + std::to_string(i);
    }
    doc +=
        "]><rss version=\"2.0\"><channel><title>&lol9;</title><item><title>&lol9;&lol9;</title></item></channel></rss>";
    const ParsedFeed f = parse_feed(doc);
    EXPECT_EQ(f.title, "&lol9;");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].title, "&lol9;&lol9;");
}

// Megabytes of noise are refused, and quickly: every step is linear, so
// eight times the noise costs about eight times the time.
TEST(FeedParser, MegabytesOfGarbageAreRefusedQuickly) {
    // Noise comes from a fixed seed, so every run times the same bytes.
    const auto noise = [](std::size_t bytes) {
        std::string out(bytes, '\0');
        std::uint32_t x = 12345;
        for (char& c : out) {
            x = x * 1103515245u + 12345u;
            // The top byte is taken because the low bits of a multiply-add step modulo 2^32 repeat
            // with short periods.
            c = static_cast<char>(x >> 24);
        }
        return out;
    };
    // Each noise byte modulo 11 picks one markup piece. Every piece has at least one byte, so i
    // stays below s.size() and inside noise. The result can overshoot the target by up to eight
    // bytes.
    const auto markup_noise = [](const std::string& noise) {
        std::string s;
        s.reserve(noise.size());
        const char* pieces[] = {"<", "&", "<a ", "=\"", "&#", "<![CDATA[", "<!--", ">", "x", "]]>", "&amp"};
        for (std::size_t i = 0; s.size() < noise.size(); ++i)
            s += pieces[static_cast<unsigned char>(noise[i]) % 11];
        return s;
    };
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "markup noise" : "byte noise");
        // The lambda builds k × 640 KiB of noise, so k = 8 gives five MiB. EXPECT_THROW sits
        // inside the timed call, so every size must also be refused.
        EXPECT_TRUE(orvik::testing::grows_linearly(orvik::testing::cpu_growth([&](int k) {
            const std::string bytes = noise(std::size_t(k) * 640 * 1024);
            EXPECT_THROW(parse_feed(markup ? markup_noise(bytes) : bytes), orvik::Error);
        })));
    }
}

// Tag soup inside a real feed: unclosed tags and quotes, stray end tags,
// entries opened again and again. The repair is linear, so megabytes of it
// parse at once; what can be read is kept.
TEST(FeedParser, TagSoupInsideAFeedIsRepairedInLinearTime) {
    // Sixteen pieces of broken markup: unclosed attributes, lone quotes, stray end tags, and
    // repeated <item> and </channel>.
    const char* pieces[] = {"<a b=\"x\"", "</b>",      "<item>",     "<b>",  "'",        "\"",
                            "<title>t",   "</item>",   "<c d=",      "=",    "</title>", "<br>",
                            "&",          "<i x='1'>", "</channel>", "text "};
    std::string doc = "<rss version=\"2.0\"><channel><title>Soup</title>";
    std::uint32_t x = 777;
    // Appends seeded picks until the document passes 4 MiB. The pieces average about five bytes,
    // so that is roughly 800 thousand picks, leaving the 1000-entry floor far below the <item>
    // openings expected.
    while (doc.size() < 4u * 1024 * 1024) {
        x = x * 1103515245u + 12345u;
        doc += pieces[(x >> 16) % 16];
    }
    const ParsedFeed f = parse_feed(doc);
    // The channel title written before the soup must survive whatever follows.
    EXPECT_EQ(f.title, "Soup");
    EXPECT_GT(f.entries.size(), 1000u);
}

}  // namespace

namespace {

using orvik::ingest::detail::Repair;

// Reads a file under the fixtures directory; name includes its subdirectory, such as feeds/.
std::string fixture(const std::string& name) {
    return orvik::testing::read_file(orvik::testing::fixtures_dir() / name);
}

// Every field of the model, one line each, for comparing two parses.
std::string dump(const ParsedFeed& f) {
    std::string out = "feed " + f.title.value_or("<none>") + "\n";
    for (const FeedEntry& e : f.entries) {
        out += "entry id=" + e.id + " title=" + e.title.value_or("<none>") + "\n";
        for (const auto& l : e.links) out += "  link " + l.href + " rel=" + l.rel.value_or("<none>") + "\n";
        for (const auto& a : e.authors) out += "  author " + a.name + "\n";
        out += "  summary " + e.summary.value_or("<none>") + "\n";
        if (e.content)
            out += "  content " + e.content->content_type.value_or("<none>") + " " +
                   e.content->body.value_or("<none>") + "\n";
        out += "  published " + iso(e.published) + " updated " + iso(e.updated) + "\n";
    }
    return out;
}

}  // namespace

// An aggregator's entry carries the original feed's metadata in <source>;
// none of it becomes the entry's own, wherever <source> stands and whether
// the document is read as it stands or repaired.
TEST(FeedParser, AggregatorSourceStaysTheSourcesOwn) {
    // The entry's own link, expected as both its id and its only link in every fixture and repair
    // mode.
    const std::string own_link = "https://research.vendor.example/2024/cve-2024-1234";
    for (const char* name :
         {"aggregator_source_first.xml", "aggregator_source_last.xml", "aggregator_source_repaired.xml"}) {
        // Repair::Always forces the repair pass even on well-formed input, so each fixture is
        // checked both as read and as repaired.
        for (const Repair repair : {Repair::WhenNeeded, Repair::Always}) {
            const ParsedFeed f =
                orvik::ingest::detail::parse_feed(fixture(std::string("feeds/") + name), "", "", repair);
            const std::string what = std::string(name) + (repair == Repair::Always ? " repaired" : "");
            ASSERT_EQ(f.entries.size(), 2u) << what;
            const FeedEntry& e = f.entries[0];
            EXPECT_EQ(e.title, "CVE-2024-1234 exploited in the wild") << what;
            EXPECT_EQ(e.id, own_link) << what;
            // One link only: links inside source must not be added to the entry.
            ASSERT_EQ(e.links.size(), 1u) << what;
            EXPECT_EQ(e.links[0].href, own_link) << what;
            ASSERT_EQ(e.authors.size(), 1u) << what;
            EXPECT_EQ(e.authors[0].name, "Ann Analyst") << what;
            EXPECT_EQ(iso(e.published), "2024-05-01T09:30:00+00:00") << what;
            EXPECT_EQ(iso(e.updated), "2024-05-01T10:00:00+00:00") << what;
            EXPECT_EQ(f.entries[1].title, "Second entry") << what;
            EXPECT_EQ(first_href(f.entries[1]), "https://other.example/2") << what;
            EXPECT_EQ(f.entries[1].links.size(), 1u) << what;
        }
    }
    // The repaired one: its XHTML <br> is closed, its feed title decoded.
    const ParsedFeed r = parse_feed(fixture("feeds/aggregator_source_repaired.xml"));
    EXPECT_EQ(r.title, "Security Planet \u2013 R&D");
    EXPECT_EQ(r.entries[0].summary, "<p>Attackers chain the flaw.<br/></p>");

    // RSS: source, enclosure and category are feed elements with content.
    const ParsedFeed rss = parse_feed(fixture("feeds/rss_source_enclosure.xml"), "", "");
    ASSERT_EQ(rss.entries.size(), 2u);
    EXPECT_EQ(rss.entries[0].title, "Episode 12: the CVE-2024-1234 chain");
    EXPECT_EQ(first_href(rss.entries[0]), "https://podcast.example/12");
    EXPECT_EQ(rss.entries[0].id, "podcast-12");
    EXPECT_EQ(iso(rss.entries[0].published), "2024-05-01T14:30:00+00:00");
    EXPECT_EQ(rss.entries[1].title, "Episode 13");
    EXPECT_EQ(iso(rss.entries[1].published), "2024-05-02T18:00:00+00:00");
    // Made not well-formed by a bare '&' in the channel title, it reads the same.
    std::string broken = fixture("feeds/rss_source_enclosure.xml");
    // Swaps the first &amp; for a bare &, five characters for one. The find must succeed, since
    // replace at npos throws std::out_of_range.
    broken.replace(broken.find("&amp;"), 5, "&");
    // dump covers every model field, so the broken and intact documents must agree field for
    // field.
    EXPECT_EQ(dump(parse_feed(broken)), dump(rss));
}

// The repair pass is for documents that are not well-formed: a well-formed
// one gives the same model when it is forced through the repair.
TEST(FeedParser, RepairLeavesWellFormedDocumentsAlone) {
    std::vector<std::pair<std::string, std::string>> docs;
    for (const char* name :
         {"feeds/aggregator_source_first.xml", "feeds/aggregator_source_last.xml",
          "feeds/rss_source_enclosure.xml", "feeds/atom_without_namespace.xml", "fuzz/feed/atom.xml",
          "fuzz/feed/atom03.xml", "fuzz/feed/rdf.xml", "fuzz/feed/rss2.xml", "fuzz/feed/latin1.xml",
          "fuzz/feed/utf16.xml", "fuzz/feed/utf32be.xml"})
        docs.emplace_back(name, fixture(name));
    docs.emplace_back("rss2 table", kRss2);
    docs.emplace_back(
        "media and enclosures",
        "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><title>M</title>"
        "<item><title>T</title><link>https://m.example/1</link><media:content url=\"https://m.example/v\">"
        "<media:title>Clip</media:title></media:content><enclosure url=\"https://m.example/a\"></enclosure>"
        "<source url=\"https://o.example/\">Origin</source><description>after</description></item>"
        "</channel></rss>");
    docs.emplace_back(
        "xhtml content with empty elements",
        atom_entry("<title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">A<br/>B</div>"
                   "</title><content type=\"xhtml\"><x:div xmlns:x=\"http://www.w3.org/1999/xhtml\">"
                   "<x:p>a<x:br/>b<x:img src=\"i.png\"/></x:p><x:video><x:source src=\"v.mp4\"/>"
                   "</x:video></x:div></content>"));
    docs.emplace_back("references 128 to 159", rss_item("<title>it&#146;s &#150; fine</title>"));
    // Each document is parsed twice, repairing only when needed and then forced through the
    // repair, and the two dumps must match.
    for (const auto& [name, doc] : docs) {
        const std::string as_is = dump(orvik::ingest::detail::parse_feed(doc, "", "", Repair::WhenNeeded));
        const std::string repaired = dump(orvik::ingest::detail::parse_feed(doc, "", "", Repair::Always));
        EXPECT_EQ(as_is, repaired) << name;
        // At least one entry line is required, so a document that parses to nothing cannot pass by
        // matching itself.
        EXPECT_NE(as_is.find("entry"), std::string::npos) << name;
    }
}

// Atom without its namespace, base64 bodies, C1 characters, script and style.
TEST(FeedParser, HandMadeAndMisencodedFeeds) {
    const ParsedFeed hand = parse_feed(fixture("feeds/atom_without_namespace.xml"));
    EXPECT_EQ(hand.title, "Hand-made Feed");
    ASSERT_EQ(hand.entries.size(), 1u);
    const FeedEntry& e = hand.entries[0];
    EXPECT_EQ(e.id, "urn:hand:1");
    EXPECT_EQ(e.title, "Patch now");
    EXPECT_EQ(first_href(e), "https://hand.example/1");
    ASSERT_EQ(e.authors.size(), 1u);
    EXPECT_EQ(e.authors[0].name, "Publisher");
    EXPECT_EQ(iso(e.updated), "2024-05-01T10:00:00+00:00");
    ASSERT_TRUE(e.content);
    EXPECT_EQ(e.content->body, "<p>Body &amp; more</p>");
    EXPECT_EQ(e.summary, "not base64 at all!");  // invalid base64 stays as written

    const std::string xhtml = "<div xmlns=\"http://www.w3.org/1999/xhtml\">";
    // A body is base64-decoded when its type is a media type outside text, HTML and XML. The type
    // is trimmed and matched without case, and line breaks in the data are skipped. Atom 0.3 types
    // alone do not trigger it. C1 code points such as U+0092 that arrive as valid UTF-8 are read
    // as their windows-1252 characters.
    const TextCase cases[] = {
        {"base64 content and summary of other media types",
         atom_entry("<summary type=\"application/pdf\">SGVs\nbG8=</summary>"
                    "<content type=\" Application/Octet-Stream \">PHA+Qm9keTwvcD4=</content>"),
         std::nullopt, "Hello", "<p>Body</p>"},
        {"text, HTML and XML media types are not base64",
         atom_entry("<summary type=\"text/plain\">SGVsbG8=</summary>"
                    "<content type=\"application/atom+xml; charset=utf-8\">PHA+Qm9keTwvcD4=</content>"),
         std::nullopt, "SGVsbG8=", "PHA+Qm9keTwvcD4="},
        {"base64 in a feed without a namespace",
         "<feed><entry><id>i</id><content type=\"application/octet-stream\">PHA+Qm9keTwvcD4=</content></entry></feed>",
         std::nullopt, std::nullopt, "<p>Body</p>"},
        {"Atom 0.3 types are not base64",
         "<feed xmlns=\"http://purl.org/atom/ns#\" version=\"0.3\"><entry><id>e</id>"
         "<content type=\"application/octet-stream\">SGVsbG8=</content></entry></feed>",
         std::nullopt, std::nullopt, "SGVsbG8="},
        {"C1 characters in UTF-8 read as windows-1252",
         rss_item("<title>don\xC2\x92t \xC2\x93quote\xC2\x94 \xC2\x96 end\xC2\x85</title>"
                  "<description>it\xC2\x92s <b>here</b></description>"),
         "don\u2019t \u201cquote\u201d \u2013 end\u2026", "it\u2019s <b>here</b>", std::nullopt},
        {"C1 characters in an Atom title and CDATA body",
         atom_entry(
             "<title type=\"html\">Vendor\xC2\x92s</title><content type=\"html\"><![CDATA[<p>\xC2\x93x\xC2\x94</p>]]>"
             "</content>"),
         "Vendor\u2019s", std::nullopt, "<p>\u201cx\u201d</p>"},
        {"script and style out of an XHTML title",
         atom_entry("<title type=\"xhtml\">" + xhtml +
                    "A <script>var x = 1;</script><style>p{}</style>B</div></title>"),
         "A B", std::nullopt, std::nullopt},
        {"script and style out of an HTML title",
         atom_entry(
             "<title type=\"html\">&lt;style&gt;b{}&lt;/style&gt;Bold &lt;script&gt;x()&lt;/script&gt;move</title>"),
         "Bold move", std::nullopt, std::nullopt},
        {"script elements inside an RSS title",
         rss_item("<title>Patch <b>now</b><script>track()</script><STYLE>i{}</STYLE></title>"), "Patch now",
         std::nullopt, std::nullopt},
        {"script in an HTML title with elements",
         atom_entry("<title type=\"html\">Fix <script>x()</script>it</title>"), "Fix it", std::nullopt,
         std::nullopt},
    };
    expect_text_cases(cases);
    // JSON strings get the same C1 treatment as XML text, for both the feed title and an item
    // title.
    const ParsedFeed json = parse_feed(
        "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"J\xC2\x92s\",\"items\":[{\"id\":\"1\","
        "\"title\":\"it\xC2\x92s\"}]}");
    EXPECT_EQ(json.title, "J\u2019s");
    EXPECT_EQ(json.entries.at(0).title, "it\u2019s");
}
