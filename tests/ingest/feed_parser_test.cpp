#include "ingest/feed_parser.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/time.h"

using orvik::ingest::FeedEntry;
using orvik::ingest::parse_feed;
using orvik::ingest::ParsedFeed;

namespace {

std::string first_href(const FeedEntry& e) { return e.links.empty() ? "" : e.links.front().href; }

std::string iso(const std::optional<orvik::Timestamp>& t) { return t ? orvik::format_rfc3339(*t) : "-"; }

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
    ParsedFeed f = parse_feed(c.doc, c.base);
    EXPECT_EQ(f.title, c.title);
    ASSERT_EQ(f.entries.size(), c.entries);
    if (c.entries == 0) return;
    const FeedEntry& e = f.entries.front();
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(first_href(e), c.href);
    if (!e.links.empty()) EXPECT_EQ(e.links.front().rel, c.rel);
    EXPECT_EQ(e.title, c.entry_title);
    EXPECT_EQ(e.authors.empty() ? "" : e.authors.front().name, c.author);
    EXPECT_EQ(e.summary, c.summary);
    EXPECT_EQ(e.content && e.content->body ? std::optional<std::string>(*e.content->body) : std::nullopt, c.content);
    EXPECT_EQ(iso(e.published), c.published);
    EXPECT_EQ(iso(e.updated), c.updated);
}

const char* kRss2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel><title>Example News</title><link>https://news.example/</link>
<item><title>First &amp; best</title><link>https://news.example/a</link>
<guid isPermaLink="false">id-1</guid><description><![CDATA[<p>Summary</p>]]></description>
<content:encoded><![CDATA[<p>Body ]]>text<![CDATA[ more</p>]]></content:encoded>
<dc:creator>Jane Doe</dc:creator><pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate></item>
<item><title>Second</title><link>https://news.example/b</link></item>
</channel></rss>)";

INSTANTIATE_TEST_SUITE_P(
    Formats, FeedTable,
    ::testing::Values(
        FeedCase{"rss2", kRss2, "", "Example News", 2, "id-1", "https://news.example/a", std::nullopt,
                 "First & best", "Jane Doe", "<p>Summary</p>", "<p>Body text more</p>",
                 "2024-03-05T10:20:30+00:00", "-"},
        FeedCase{"rss091_no_seconds_two_digit_year",
                 R"(<rss version="0.91"><channel><title>Old</title><item><title>T</title><link>http://old.example/x</link><description>d</description><pubDate>5 Mar 24 10:20 +0100</pubDate></item></channel></rss>)",
                 "", "Old", 1, "", "http://old.example/x", std::nullopt, "T", "", "d", std::nullopt,
                 "2024-03-05T09:20:00+00:00", "-"},
        FeedCase{"rss_relative_link_resolved",
                 R"(<rss version="2.0"><channel><item><link>/posts/1</link></item></channel></rss>)",
                 "https://blog.example/feed.xml", std::nullopt, 1, "", "https://blog.example/posts/1",
                 std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "-", "-"},
        FeedCase{"rss_unparsable_date_absent",
                 R"(<rss version="2.0"><channel><title>X</title><item><link>https://x.example/1</link><pubDate>yesterday-ish</pubDate></item></channel></rss>)",
                 "", "X", 1, "", "https://x.example/1", std::nullopt, std::nullopt, "", std::nullopt,
                 std::nullopt, "-", "-"},
        FeedCase{"rss_atom_link_inside_item",
                 R"(<rss version="2.0" xmlns:a="http://www.w3.org/2005/Atom"><channel><title>X</title><item><a:link rel="alternate" href="https://x.example/alt"/><guid>https://x.example/g</guid></item></channel></rss>)",
                 "", "X", 1, "https://x.example/g", "https://x.example/alt", "alternate", std::nullopt, "",
                 std::nullopt, std::nullopt, "-", "-"},
        FeedCase{"rdf",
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
                 "", "Atom Site", 1, "urn:1", "https://a.example/1", "alternate", "E1", "Ann", "S", "<p>C</p>",
                 "2024-02-01T08:00:00.500+00:00", "2024-02-02T00:00:00+00:00"},
        FeedCase{"atom_prefixed_ns",
                 R"(<x:feed xmlns:x="http://www.w3.org/2005/Atom"><x:title>P</x:title><x:entry><x:id>i</x:id><x:link href="https://p.example/1"/></x:entry></x:feed>)",
                 "", "P", 1, "i", "https://p.example/1", std::nullopt, std::nullopt, "", std::nullopt,
                 std::nullopt, "-", "-"},
        FeedCase{"atom_xml_base",
                 R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://base.example/blog/"><entry><id>i</id><link href="post/1"/></entry></feed>)",
                 "", std::nullopt, 1, "i", "https://base.example/blog/post/1", std::nullopt, std::nullopt, "",
                 std::nullopt, std::nullopt, "-", "-"},
        FeedCase{"atom_wrong_ns_elements_ignored",
                 R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:o="urn:other"><o:title>No</o:title><title>Yes</title><entry><o:link href="https://no.example/"/><id>i</id></entry></feed>)",
                 "", "Yes", 1, "i", "", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "-", "-"},
        FeedCase{"atom_xhtml_content",
                 R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>i</id><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Hi <b>there</b></p></div></content></entry></feed>)",
                 "", std::nullopt, 1, "i", "", std::nullopt, std::nullopt, "", std::nullopt,
                 "<p>Hi <b>there</b></p>", "-", "-"},
        FeedCase{"json_feed",
                 R"({"version":"https://jsonfeed.org/version/1.1","title":"JSON Site","items":[{"id":7,"url":"https://j.example/7","title":"J","authors":[{"name":"Jo"}],"summary":"s","content_html":"<p>h</p>","date_published":"2024-04-01T00:00:00Z","date_modified":"2024-04-02T00:00:00+00:00"}]})",
                 "", "JSON Site", 1, "7", "https://j.example/7", "alternate", "J", "Jo", "s", "<p>h</p>",
                 "2024-04-01T00:00:00+00:00", "2024-04-02T00:00:00+00:00"},
        FeedCase{"json_feed_10_author",
                 R"({"version":"https://jsonfeed.org/version/1","items":[{"id":"a","external_url":"https://ext.example/","author":{"name":"Old"},"content_text":"plain"}]})",
                 "", std::nullopt, 1, "a", "https://ext.example/", "related", std::nullopt, "Old", std::nullopt,
                 "plain", "-", "-"},
        FeedCase{"empty_channel", R"(<rss version="2.0"><channel><title>Empty</title></channel></rss>)", "",
                 "Empty", 0, "", "", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "-", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedParser, RejectsWhatIsNotAFeed) {
    const char* bad[] = {
        "",
        "not xml at all",
        "<rss version=\"2.0\"><channel><item><title>cut off",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>x</title></head><body/></html>",
        "<feed xmlns=\"urn:not-atom\"><entry/></feed>",
        "<rss version=\"2.0\"></rss>",
        "{\"version\":\"1\",\"items\":[]}",
        "{\"items\":[]}",
        "[1,2,3]",
    };
    for (const char* doc : bad) EXPECT_THROW(parse_feed(doc), orvik::Error) << doc;
}

TEST(FeedParser, HonoursDeclaredEncodingsAndRepairsBytes) {
    // windows-1252: 0x93/0x94 are curly quotes, 0xE9 is e-acute.
    std::string cp1252 =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss version=\"2.0\"><channel><title>Caf\xE9 "
        "\x93news\x94</title></channel></rss>";
    EXPECT_EQ(parse_feed(cp1252).title, "Caf\u00e9 \u201cnews\u201d");

    std::string latin9 =
        "<?xml version='1.0' encoding='ISO-8859-15'?><rss version=\"2.0\"><channel><title>\xA4uro</title></channel></rss>";
    EXPECT_EQ(parse_feed(latin9).title, "\u20acuro");

    // Invalid UTF-8 in a UTF-8 document is repaired, not fatal.
    std::string broken = "<rss version=\"2.0\"><channel><title>a\xFF\xFE" "b</title></channel></rss>";
    auto t = parse_feed(broken).title;
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "a\uFFFD\uFFFDb");

    // UTF-16 with a byte-order mark.
    std::string u16("\xFF\xFE", 2);
    for (char c : std::string("<rss version=\"2.0\"><channel><title>W</title></channel></rss>")) {
        u16.push_back(c);
        u16.push_back('\0');
    }
    EXPECT_EQ(parse_feed(u16).title, "W");
}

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
    ASSERT_TRUE(f.title);
    EXPECT_EQ(f.title->find("EXPANDED"), std::string::npos);
    EXPECT_EQ(f.title->find("root:"), std::string::npos);
}

TEST(FeedParser, KeepsEntriesInDocumentOrderAndAllLinks) {
    std::string doc = R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>1</id><link rel="related" href="https://r/1"/><link rel="alternate" href="https://a/1"/></entry><entry><id>2</id></entry><entry><id>3</id></entry></feed>)";
    ParsedFeed f = parse_feed(doc);
    ASSERT_EQ(f.entries.size(), 3u);
    EXPECT_EQ(f.entries[0].id, "1");
    EXPECT_EQ(f.entries[2].id, "3");
    ASSERT_EQ(f.entries[0].links.size(), 2u);
    EXPECT_EQ(f.entries[0].links[1].rel, "alternate");
    EXPECT_TRUE(f.entries[1].links.empty());
}

}  // namespace
