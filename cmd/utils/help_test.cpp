/*
 * Compares whole output strings of the tab-aligning writer and the help printer. Tab sends one
 * text through a fresh TabWriter with '.' as the fill, so padding is visible in the expected
 * strings, while the printHelp tests expect runs of blanks. The death tests cover the template and
 * data pairs that cannot be rendered, and the last test reads the global FrameworkHelp after
 * installing it.
 */
#include "cmd/utils/help.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/utils/tabwriter.h"

namespace state::cmd::utils {
namespace {

std::string Tab(std::string_view in, size_t minwidth, size_t padding) {
  std::ostringstream out;
  TabWriter w(out, minwidth, 8, padding, '.');
  w.Write(in);
  // Write only appends to a buffer, so out stays empty until this call.
  w.Flush();
  return out.str();
}

TEST(TabWriter, AlignsColumnBlocks) {
  struct Case {
    const char* in;
    size_t minwidth, padding;
    const char* want;
  } cases[] = {
      {"", 0, 1, ""},
      {"no tabs\n", 0, 1, "no tabs\n"},
      {"a\tb\naaa\tb\n", 0, 1, "a...b\naaa.b\n"},
      {"a\tb\naaa\tb\n", 6, 2, "a.....b\naaa...b\n"},
      // A line without a cell in the column ends the block.
      {"a\tx\nbreak\nlonger\tx\n", 0, 1, "a.x\nbreak\nlonger.x\n"},
      // Nested columns, and an empty cell padded alone.
      {"a\tb\tc\naa\t\tc\n", 0, 1, "a..b.c\naa...c\n"},
      // The text after the last tab is not aligned; no final newline added.
      {"k\tv1\nkk\tv", 0, 1, "k..v1\nkk.v"},
      // Widths count characters, not bytes.
      {"é\tx\nab\tx\n", 0, 1, "é..x\nab.x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tab(c.in, c.minwidth, c.padding), c.want) << c.in;
}

TEST(PrintHelp, AppTemplateAlignsCommands) {
  AppHelpData d{"state", "1.0", {{"stateless", {"sl"}, "replay"}, {"verify", {}, "check"}},
                {"--metrics\tEnable metrics"}};
  std::ostringstream out;
  printHelp(out, AppHelpTemplate, d);
  // The first cells are "   stateless, sl" (3 + 13 = 16 characters) and "   verify" (3 + 6 = 9).
  // Both are far below the minimum cell of 38, so that minimum sets where the usage texts start.
  std::string pad1(38 - 16, ' '), pad2(38 - 9, ' ');
  EXPECT_EQ(out.str(),
            "state [global options] command [command options] [arguments...]\n\nVERSION:\n   1.0\n\n"
            "COMMANDS:\n   stateless, sl" + pad1 + "replay\n   verify" + pad2 + "check\n   \n"
            "GLOBAL OPTIONS:\n   --metrics" + std::string(38 - 12, ' ') + "Enable metrics\n   \n");
}

TEST(PrintHelp, CommandTemplateSections) {
  // The empty subcommand list must leave no SUBCOMMANDS section in the output. Flag lines are not
  // indented here, so the cell "--block value" counts 13 characters.
  CommandHelpData d{"stateless", "Replays blocks.", {}, {{"STATELESS", {"--block value\tblock"}}}};
  std::ostringstream out;
  printHelp(out, CommandHelpTemplate, d);
  EXPECT_EQ(out.str(), "stateless [command options] [arguments...]\nReplays blocks.\n\n"
                       "STATELESS OPTIONS:\n--block value" + std::string(38 - 13, ' ') +
                           "block\n\n");
}

TEST(PrintHelpDeathTest, UnknownTemplateIsFatal) {
  std::ostringstream out;
  EXPECT_DEATH(printHelp(out, "{{.Other}}", AppHelpData{}), "template: help");
  // A known template is not enough: data of the other kind must stop the process as well.
  EXPECT_DEATH(printHelp(out, AppHelpTemplate, CommandHelpData{}), "template: help");
}

TEST(HelpSettings, InstalledAtStartUp) {
  InstallHelpSettings();
  EXPECT_EQ(FrameworkHelp.AppHelpTemplate, AppHelpTemplate);
  EXPECT_EQ(FrameworkHelp.CommandHelpTemplate, CommandHelpTemplate);
  EXPECT_TRUE(FrameworkHelp.HelpPrinter);
}

}  // namespace
}  // namespace state::cmd::utils
