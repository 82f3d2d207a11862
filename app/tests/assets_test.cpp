/*
 * Checks how packaged documents are found, unpacked and given a content type. The table is built
 * from records generated at build time, and read_fixture() reads the same site from disk, so
 * unpacked bytes can be compared with their source. Lookup cases run as one parameterized test
 * through resolve(), while the remaining tests cover damaged data, an empty table and file
 * extensions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/assets.hpp"
#include "core/embedded.hpp"
#include "core/mime.hpp"

using namespace inkden;

// The fixture set is packed by inkden-pack at build time (tests/fixture-site), like the real interface build.
static AssetTable fixture_table() { return AssetTable(generated::asset_records()); }

// `fell_back` separates two ways to the same document: "/" and "/room/12" both serve /index.html,
// but only the second is a fallback.
struct LookupCase {
    const char* request;
    const char* served;
    bool fell_back;
};

// Stable test names in CTest: print the request, not the struct's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, FollowsTheFallbackChain) {
    const auto& c = GetParam();
    auto table = fixture_table();
    auto resolved = table.resolve(c.request);
    // Stops the test here on failure, since the lines below read the resolved value.
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved->path, c.served) << "request " << c.request;
    EXPECT_EQ(resolved->fell_back_to_entry, c.fell_back) << "request " << c.request;
}

// The cases cover dropping the query and fragment, adding .html, trying index.html in a directory,
// and percent-decoding before lookup: "/%67uide" becomes "/guide" and so serves
// "/guide/index.html". Names use the index because GoogleTest does not accept slashes in them, so
// a case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(LookupCase{"/index.html", "/index.html", false}, LookupCase{"/", "/index.html", false},
                      LookupCase{"", "/index.html", false},
                      LookupCase{"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js", false},
                      LookupCase{"/assets/index-Ab12Cd34.js?v=2#x", "/assets/index-Ab12Cd34.js", false},
                      // A script under /assets/ without a record gets the entry document (the script then fails).
                      LookupCase{"/assets/Missing-00000000.js", "/index.html", true},
                      LookupCase{"/docs", "/docs.html", false}, LookupCase{"/guide", "/guide/index.html", false},
                      LookupCase{"/guide/", "/guide/index.html", false},
                      LookupCase{"/%67uide", "/guide/index.html", false}, LookupCase{"/room/12", "/index.html", true},
                      LookupCase{"/%E5%A2%A8", "/index.html", true}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return "case" + std::to_string(info.index); });

static std::string read_fixture(const std::string& rel) {
    // `rel` starts with a slash, so no separator is added. Binary mode keeps the bytes exact for
    // the comparison.
    std::ifstream in(std::string(INKDEN_FIXTURE_SITE) + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AssetTable, HoldsEveryFileCompressedAndDecompressesToTheOriginal) {
    auto table = fixture_table();
    // Together with the four distinct paths below, the count proves that nothing else was packed.
    // A new fixture file needs both changed.
    ASSERT_EQ(table.size(), 4u);
    for (const char* path : {"/index.html", "/assets/index-Ab12Cd34.js", "/docs.html", "/guide/index.html"}) {
        const AssetRecord* r = table.find(path);
        ASSERT_NE(r, nullptr) << path;
        auto bytes = decompress(*r);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, read_fixture(path)) << path;
    }
}

// Damaged data must come back as an error result that names the record, so a failure can be traced
// to its file.
TEST(AssetTable, CorruptRecordIsAnError) {
    static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    const AssetRecord r{"/x.js", junk, sizeof junk, 10};
    auto bytes = decompress(r);
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().find("/x.js"), std::string::npos);
}

// With no records even the fallback has nothing to serve, so resolve() must fail rather than
// return a path that does not exist.
TEST(AssetTable, MissingEntryDocumentIsAnError) {
    AssetTable empty(std::span<const AssetRecord>{});
    EXPECT_FALSE(empty.resolve("/index.html").ok());
}

// The less obvious rules: case is ignored (.JPG), only the text after the last dot counts
// (a.b.c.webp), and a dot in a directory name is not an extension, so /dir.v2/file gets the
// generic binary type, as /LICENSE does.
TEST(ContentTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-3s2k8VhQ.js", "text/javascript"},
        {"/assets/worker.mjs", "text/javascript"},
        {"/assets/index-Dx9.css", "text/css"},
        {"/favicon.svg", "image/svg+xml"},
        {"/logo.png", "image/png"},
        {"/bg-login.JPG", "image/jpeg"},
        {"/assets/font.woff2", "font/woff2"},
        {"/manifest.json", "application/json"},
        {"/assets/a.b.c.webp", "image/webp"},
        {"/LICENSE", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}
