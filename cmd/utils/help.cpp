/*
 * Renders the application and command help screens. The two templates are not interpreted:
 * printHelp uses their text only to recognise which screen is wanted, and hand-written functions
 * build the same layout. A change of layout therefore has to be made in both the template and its
 * renderer.
 */
#include "cmd/utils/help.h"

#include "cmd/utils/tabwriter.h"
#include "common/errors/panic.h"

namespace state::cmd::utils {

const std::string_view AppHelpTemplate =
    R"({{.Name}} {{if .Flags}}[global options] {{end}}command{{if .Flags}} [command options]{{end}} [arguments...]

VERSION:
   {{.Version}}

COMMANDS:
   {{range .Commands}}{{join .Names ", "}}{{ "\t" }}{{.Usage}}
   {{end}}{{if .Flags}}
GLOBAL OPTIONS:
   {{range .Flags}}{{.}}
   {{end}}{{end}}
)";

const std::string_view CommandHelpTemplate =
    R"({{.Name}}{{if .Subcommands}} command{{end}}{{if .Flags}} [command options]{{end}} [arguments...]
{{if .Description}}{{.Description}}
{{end}}{{if .Subcommands}}
SUBCOMMANDS:
	{{range .Subcommands}}{{.Name}}{{with .ShortName}}, {{.}}{{end}}{{ "\t" }}{{.Usage}}
	{{end}}{{end}}{{range .FlagCategories}}
{{.Name}} OPTIONS:
{{range .Flags}}{{.}}
{{end}}{{end}}
)";

// Filled by InstallHelpSettings during start-up.
HelpSettings FrameworkHelp;

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The main name comes first, then the aliases in their own order.
std::vector<std::string> Names(const HelpCommand& c) {
  std::vector<std::string> names{c.Name};
  names.insert(names.end(), c.Aliases.begin(), c.Aliases.end());
  return names;
}

std::string RenderApp(const AppHelpData& d) {
  const bool flags = !d.Flags.empty();
  std::string s = d.Name + " " + (flags ? "[global options] " : "") + "command" +
                  (flags ? " [command options]" : "") + " [arguments...]\n\nVERSION:\n   " +
                  d.Version + "\n\nCOMMANDS:\n   ";
  // A command "run" with alias "r" gives "run, r", a tab and its usage. The line break and indent
  // after it already begin the next entry, as in the template's range body, so an indent also
  // follows the last one.
  for (const HelpCommand& c : d.Commands) s += join(Names(c), ", ") + "\t" + c.Usage + "\n   ";
  if (flags) {
    s += "\nGLOBAL OPTIONS:\n   ";
    for (const std::string& f : d.Flags) s += f + "\n   ";
  }
  return s + "\n";
}

std::string RenderCommand(const CommandHelpData& d) {
  // One non-empty category is enough to announce options in the first line. The loop further down
  // still prints a heading for an empty category.
  bool flags = false;
  for (const FlagCategory& c : d.Categories) flags = flags || !c.Flags.empty();
  std::string s = d.Name + (d.Subcommands.empty() ? "" : " command") +
                  (flags ? " [command options]" : "") + " [arguments...]\n";
  if (!d.Description.empty()) s += d.Description + "\n";
  if (!d.Subcommands.empty()) {
    s += "\nSUBCOMMANDS:\n\t";
    for (const HelpCommand& c : d.Subcommands) {
      s += c.Name;
      if (!c.Aliases.empty()) s += ", " + join(c.Aliases, ", ");
      s += "\t" + c.Usage + "\n\t";
    }
  }
  for (const FlagCategory& c : d.Categories) {
    s += "\n" + c.Name + " OPTIONS:\n";
    for (const std::string& f : c.Flags) s += f + "\n";
  }
  return s + "\n";
}

}  // namespace

void printHelp(std::ostream& out, std::string_view templ, const HelpData& data) {
  std::string text;
  // Compares the template's characters, so an equal copy is accepted too. The data must also be of
  // the matching kind; any other pairing ends in Fatal.
  if (templ == AppHelpTemplate && std::holds_alternative<AppHelpData>(data)) {
    text = RenderApp(std::get<AppHelpData>(data));
  } else if (templ == CommandHelpTemplate && std::holds_alternative<CommandHelpData>(data)) {
    text = RenderCommand(std::get<CommandHelpData>(data));
  } else {
    common::errors::Fatal("template: help: no renderer for this template and data");
  }
  // The renderers only put a tab between a name and its usage; lining up the columns is left to
  // this writer.
  TabWriter w(out, 38, 8, 2, ' ');
  w.Write(text);
  w.Flush();
}

void InstallHelpSettings() {
  FrameworkHelp = HelpSettings{AppHelpTemplate, CommandHelpTemplate, printHelp};
}

}  // namespace state::cmd::utils
