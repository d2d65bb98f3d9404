// Filling the web page template: the title escaped for HTML in each of its places, the payload
// and the closing line as base64 that decodes to the same bytes (every padding, lines of 76),
// the machine's settings, nothing filled in read again as a placeholder, and a template without
// its places refused.
#include "host/export/export_html.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// The title stands once as text and once inside a quoted attribute. The stray at signs and the
// unfinished placeholder in the script must come through unchanged.
constexpr std::string_view kTemplate =
    "<title>@VGASHOW_TITLE@</title><canvas aria-label=\"@VGASHOW_TITLE@\">"
    "<p>@VGASHOW_PAYLOAD@</p><c>@VGASHOW_CLOSING@</c><m>@VGASHOW_MACHINE@</m>"
    "<script>a@b @VGASHOW_</script>";

// Each character adds six bits, and a byte is taken off the top once eight are waiting. "TWE="
// gives 4Dh after W with four bits left, then 61h after E with two left, which are dropped.
std::vector<uint8_t> DecodeBase64(std::string_view text) {
    std::vector<uint8_t> bytes;
    uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            continue;  // padding, line breaks
        // Bytes already taken are not cleared from the group: they shift out of the unsigned word,
        // and the cast to a byte below cuts off what remains of them.
        group = group << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(group >> bits));
        }
    }
    return bytes;
}

// The bytes of a gzip stream; empty when it is not one.
std::vector<uint8_t> Gunzip(const std::vector<uint8_t>& packed) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib demand a gzip header and trailer, so a bare zlib
    // stream fails.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    // Z_FINISH in a single call needs room for the whole output. Anything that unpacks to more
    // than 1 MiB ends without Z_STREAM_END and comes back empty.
    std::vector<uint8_t> bytes(1 << 20);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = bytes.data();
    z.avail_out = static_cast<uInt>(bytes.size());
    const int status = inflate(&z, Z_FINISH);
    bytes.resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END ? bytes : std::vector<uint8_t>{};
}

// When the opening text is absent, start + open.size() wraps round to a small offset; the second
// search is then harmless and the check below returns the marker.
std::string Between(const std::string& page, const std::string& open, const std::string& close) {
    const size_t start = page.find(open);
    const size_t end = page.find(close, start + open.size());
    if (start == std::string::npos || end == std::string::npos) return "<missing>";
    return page.substr(start + open.size(), end - start - open.size());
}

struct Case {
    std::string title;
    std::string escaped;
    size_t payloadBytes;
    size_t closingBytes;
};

TEST(ExportHtml, FillsTitlePayloadAndClosingLine) {
    const Case cases[] = {
        {"vgashow", "vgashow", 38101, 0},
        {"<b>Tom & \"Jerry\"'s</b>", "&lt;b&gt;Tom &amp; &quot;Jerry&quot;&#39;s&lt;/b&gt;", 1, 1},
        {"@VGASHOW_PAYLOAD@ @VGASHOW_CLOSING@", "@VGASHOW_PAYLOAD@ @VGASHOW_CLOSING@", 2, 58},
        {"Sunset \u00b7 \u2591", "Sunset \u00b7 \u2591", 57, 256},
        {"", "", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<uint8_t> payload(c.payloadBytes), closing(c.closingBytes);
        // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats,
        // and a lost or moved byte shows up in the comparison.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
        for (size_t i = 0; i < closing.size(); ++i) closing[i] = static_cast<uint8_t>(255 - i);
        std::string page, error;
        // Only three fields are given, so the machine settings checked below are the defaults.
        ASSERT_TRUE(host::FillWebPage(kTemplate, {payload, closing, c.title}, page, error))
            << error;
        EXPECT_EQ(Between(page, "<title>", "</title>"), c.escaped);
        EXPECT_EQ(Between(page, "aria-label=\"", "\">"), c.escaped);
        const std::string encoded = Between(page, "<p>", "</p>");
        EXPECT_EQ(Gunzip(DecodeBase64(encoded)), payload);
        // A full line is 76 characters and its break, hence 77. With 100 characters the break is
        // at 76, and the last line, from 77 to the size of 101, measures 24.
        for (size_t line = 0; line < encoded.size(); line += 77) {
            const size_t end = encoded.find('\n', line);
            EXPECT_LE((end == std::string::npos ? encoded.size() : end) - line, 76u);
        }
        EXPECT_EQ(DecodeBase64(Between(page, "<c>", "</c>")), closing);
        EXPECT_EQ(Between(page, "<m>", "</m>"),
                  R"({"profile":"486","fmDriver":true,"fmInterrupt":128,"opl":"nuked"})");
        EXPECT_NE(page.find("<script>a@b @VGASHOW_</script>"), std::string::npos);
    }
}

// Every setting differs from its default here; the interrupt 8Fh is written in decimal, as 143.
TEST(ExportHtml, CarriesTheMachineChosen) {
    const std::vector<uint8_t> payload(38101);
    std::string page, error;
    ASSERT_TRUE(
        host::FillWebPage(kTemplate, {payload, {}, "t", "286", false, 0x8F, true}, page, error));
    EXPECT_EQ(Between(page, "<m>", "</m>"),
              R"({"profile":"286","fmDriver":false,"fmInterrupt":143,"opl":"fast"})");
}

TEST(ExportHtml, RefusesATemplateWithoutItsPlaces) {
    const std::vector<uint8_t> payload(38101);
    // The fourth source lacks only the machine's place, which is enough to be refused.
    for (const std::string_view source :
         {std::string_view("<title>@VGASHOW_TITLE@</title><p>@VGASHOW_PAYLOAD@</p>"),
          std::string_view("<p>@VGASHOW_PAYLOAD@</p><c>@VGASHOW_CLOSING@</c>"),
          std::string_view("@VGASHOW_TITLE@ @VGASHOW_CLOSING@"),
          std::string_view("@VGASHOW_TITLE@ @VGASHOW_PAYLOAD@ @VGASHOW_CLOSING@"),
          std::string_view("")}) {
        std::string page, error;
        EXPECT_FALSE(host::FillWebPage(source, {payload, {}, "t"}, page, error)) << source;
        EXPECT_NE(error.find("no place for the show"), std::string::npos) << error;
    }
}

}  // namespace
