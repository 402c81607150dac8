// The table generator on pages whose inline scripts are easy to miss or to
// take by mistake: the page's policy hashes must name exactly its inline
// scripts, or the web view refuses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "context/csp_support.h"
#include "support/test_env.h"

namespace zuvor::context {
namespace {

using testing::expected_csp_hash;

// Missing parent folders are created first, so "sub/b.html" can be written into an empty temporary
// folder. Binary mode keeps every newline as given, which matters because the hashes cover the
// exact bytes.
void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The single quotes keep each path one word for the shell. The result is the raw status of
// std::system, not a plain exit code, so the tests compare it with 0 only.
int run_tool(const std::filesystem::path& input, const std::filesystem::path& out) {
  const std::string command = std::string("'") + ZUVOR_EMBED_TOOL + "' '" + input.string() + "' '" +
                              (out / "t.cpp").string() + "' '" + (out / "t.bin").string() +
                              "' zuvor::x table zuvor_x_blob 2>/dev/null";
  return std::system(command.c_str());
}

// The hashes listed after `pages.push_back({"<page>"`, in order.
std::vector<std::string> page_hashes(const std::string& cpp, const std::string& page) {
  std::vector<std::string> hashes;
  // A page without an entry gives an empty list. Otherwise the block ends at the first "}});"
  // behind the page's name, which keeps the hashes of later pages out.
  auto at = cpp.find("pages.push_back({\"" + page + "\"");
  if (at == std::string::npos) return hashes;
  auto end = cpp.find("}});", at);
  const std::string block = cpp.substr(at, end - at);
  const std::regex hash("'sha256-[A-Za-z0-9+/=]+'");
  for (std::sregex_iterator it(block.begin(), block.end(), hash), stop; it != stop; ++it) hashes.push_back(it->str());
  return hashes;
}

TEST(EmbedTool, HashesExactlyTheInlineScriptsOfEachPage) {
  zuvor::testing::TempDir in;
  zuvor::testing::TempDir out;
  // Three of the six elements count: the upper-case one, the one with ">" inside an attribute
  // value and the one whose end tag holds a blank. Both with a src, in either case, and <scripts>
  // give no hash, while srcdoc must not pass for src.
  write(in.path() / "a.html",
        "<html><head>\n"
        "<SCRIPT type=\"text/javascript\">one()</SCRIPT>\n"
        "<script src=\"/x.js\"></script>\n"
        "<script defer SRC='/y.js'></script>\n"
        "<script data-note=\"a>b\">two()</script>\n"
        "<scripts>not a script</scripts>\n"
        "<script srcdoc=\"z\">\nthree()\n</script >\n"
        "</head></html>");
  write(in.path() / "sub/b.html", "<p>no scripts</p>");
  write(in.path() / "x.js", "x()");
  ASSERT_EQ(run_tool(in.path(), out.path()), 0);
  const auto cpp = zuvor::testing::read_file(out.path() / "t.cpp").value_or("");

  EXPECT_EQ(page_hashes(cpp, "/a.html"),
            (std::vector<std::string>{expected_csp_hash("one()"), expected_csp_hash("two()"),
                                      expected_csp_hash("\nthree()\n")}));
  // A page without inline scripts gets no hash entry, but it still has to be in the asset table,
  // as the last check shows.
  EXPECT_EQ(cpp.find("pages.push_back({\"/sub/b.html\""), std::string::npos);
  EXPECT_NE(cpp.find(expected_csp_hash("x()")), std::string::npos);
  EXPECT_NE(cpp.find("{\"/sub/b.html\", "), std::string::npos);
}

TEST(EmbedTool, FailsTheBuildOnAMissingFolderOrABrokenPage) {
  zuvor::testing::TempDir out;
  EXPECT_NE(run_tool(out.path() / "missing", out.path()), 0);
  zuvor::testing::TempDir in;
  write(in.path() / "index.html", "<script>never closed");
  EXPECT_NE(run_tool(in.path(), out.path()), 0);
  // The failed run must leave no source file behind that a later build step could take for a
  // finished table.
  EXPECT_FALSE(std::filesystem::exists(out.path() / "t.cpp"));
}

}  // namespace
}  // namespace zuvor::context
