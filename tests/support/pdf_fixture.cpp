/*
 * Builds small, well-formed PDF files as strings for tests. pdf_of_pages numbers the objects as
 * catalog 1, page tree 2, font 3, then page i at 4 + 2i with its content stream at 5 + 2i. It
 * records each object's byte offset so the xref table and startxref point at them. The public
 * builders supply the content streams: plain text, escaped lines, or a Flate stream compressed
 * while it is built, so its inflated form never sits in memory.
 */
#include "support/pdf_fixture.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace orvik::testing {
namespace {

// A PDF with one page per content stream object ("<< ... >>\nstream\n...
// \nendstream"), each showing Helvetica as /F1, with a correct xref table;
// pages of 300 points wide and `height` high.
std::string pdf_of_pages(const std::vector<std::string>& contents, int height = 144) {
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 " + std::to_string(height) +
                       "] /Contents " + std::to_string(5 + 2 * i) +
                       " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objs.push_back(contents[i]);
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Each offset is taken before the "N 0 obj" header is appended, because xref entries must
        // point at that header.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Every xref entry has the fixed 20-byte form: a 10-digit offset, generation 00000, n,
        // then a space and a line feed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    // /Size counts the free entry 0 as well, so it is one more than the number of objects.
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string plain_stream(const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string text_stream(const std::string& text) {
    // The text goes between the parentheses unescaped, so a parenthesis or backslash in it would
    // break the string.
    return plain_stream("BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET");
}

// "BT ", `head`, `op` repeated to about `inflated_bytes`, " ET", compressed
// as it is made, so the whole never exists in memory.
std::string flate_stream(const std::string& head, const std::string& op, std::size_t inflated_bytes) {
    z_stream z{};
    // Level 1 is zlib's fastest compression; these tests only need the stream to inflate to a
    // large size.
    if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string out;
    const auto feed = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        unsigned char buf[65536];
        // Keep draining into buf while deflate fills it completely; a partly filled buffer means
        // all pending output for this call has been collected.
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    };
    std::string chunk;
    while (chunk.size() + op.size() <= 65536) chunk += op;
    feed("BT " + head, Z_NO_FLUSH);
    // The inflated size grows one whole chunk at a time, so it can overshoot inflated_bytes by up
    // to one chunk.
    for (std::size_t done = 0; done < inflated_bytes; done += chunk.size()) feed(chunk, Z_NO_FLUSH);
    feed(" ET", Z_FINISH);
    deflateEnd(&z);
    return "<< /Length " + std::to_string(out.size()) + " /Filter /FlateDecode >>\nstream\n" + out +
           "\nendstream";
}

}  // namespace

std::string tiny_pdf(const std::string& text) { return pdf_of_pages({text_stream(text)}); }

std::string lines_pdf(const std::vector<std::string>& lines) {
    // 12 points of leading per line plus 40 of margin; with 3 lines the page is 76 high, and the
    // first baseline at 56 is followed by 44 and 32.
    const int height = 40 + 12 * static_cast<int>(lines.size());
    std::string content = "BT /F1 9 Tf 12 TL 10 " + std::to_string(height - 20) + " Td ";
    for (const std::string& line : lines) {
        content += '(';
        for (char c : line) {
            // Parentheses and backslashes are escaped so that the line cannot end or alter the PDF
            // string literal.
            if (c == '(' || c == ')' || c == '\\') content += '\\';
            content += c;
        }
        content += ") Tj T* ";
    }
    return pdf_of_pages({plain_stream(content + "ET")}, height);
}

std::string inflating_pdf(const std::string& first, const std::string& head, const std::string& op,
                          std::size_t inflated_bytes) {
    return pdf_of_pages({text_stream(first), flate_stream(head, op, inflated_bytes)});
}

}  // namespace orvik::testing
