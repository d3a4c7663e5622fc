// The binding templates are checked as text: no renderer is part of the tool,
// so a misspelt action, an unknown function or a member the generator does
// not fill would only show when someone renders them.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "accounts/abi/bind/bind.h"
#include "common/hexutil/hexutil.h"
#include "testutil/fixtures.h"

namespace state::accounts::abi::bind {
namespace {

const std::set<std::string> kFunctions = {
    "bindtype",    "bindtopictype", "namedtype", "capitalise", "decapitalise", "formatmethod",
    "formatevent", "printf",        "len",       "eq",         "ne",           "gt",
    "not"};

const std::set<std::string> kMembers = {
    "Package",  "Structs",    "Name",     "Fields",      "Type",     "Contracts",
    "InputABI", "FuncSigs",   "InputBin", "Constructor", "Inputs",   "Libraries",
    "Calls",    "Transacts",  "Events",   "Library",     "Original", "ID",
    "String",   "Normalized", "Outputs",  "Structured",  "Indexed"};

struct Scan {
  std::vector<std::string> problems;
  std::set<std::string> functions, members;
};

bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads one action's words: keywords, variables, field chains, function
// names, literals and punctuation.
void ScanAction(std::string_view a, std::vector<std::string>& blocks, Scan& out) {
  std::vector<std::string> words;
  size_t i = 0;
  auto fieldChain = [&](size_t& j) {
    while (j < a.size() && a[j] == '.') {
      size_t k = j + 1;
      while (k < a.size() && IdentChar(a[k])) ++k;
      if (k > j + 1) out.members.insert(std::string(a.substr(j + 1, k - j - 1)));
      j = k;
    }
  };
  while (i < a.size()) {
    char c = a[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '|' ||
        c == ',' || c == '=' || c == ':') {
      ++i;
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < a.size() && a[j] != '"') j += a[j] == '\\' ? 2 : 1;
      if (j >= a.size())
        out.problems.push_back("unterminated string in {{" + std::string(a) + "}}");
      i = j + 1;
    } else if (c == '$') {
      size_t j = i + 1;
      while (j < a.size() && IdentChar(a[j])) ++j;
      fieldChain(j);
      i = j;
    } else if (c == '.') {
      fieldChain(i);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < a.size() && IdentChar(a[i])) ++i;
    } else if (IdentChar(c)) {
      size_t j = i;
      while (j < a.size() && IdentChar(a[j])) ++j;
      words.emplace_back(a.substr(i, j - i));
      i = j;
    } else {
      out.problems.push_back(std::string("unexpected '") + c + "' in {{" + std::string(a) + "}}");
      ++i;
    }
  }
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string& word = words[w];
    const bool first = w == 0;
    if (first && (word == "if" || word == "range" || word == "with")) {
      blocks.push_back(word);
    } else if (first && word == "end") {
      if (blocks.empty())
        out.problems.push_back("{{end}} without a block");
      else
        blocks.pop_back();
    } else if (first && word == "else") {
      if (blocks.empty()) out.problems.push_back("{{else}} outside a block");
      if (w + 1 < words.size() && (words[w + 1] == "if" || words[w + 1] == "with")) ++w;
    } else if (word == "true" || word == "false" || word == "nil") {
    } else if (kFunctions.count(word)) {
      out.functions.insert(word);
    } else {
      out.problems.push_back("unknown function " + word);
    }
  }
}

Scan ScanTemplate(std::string_view text) {
  Scan out;
  std::vector<std::string> blocks;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    size_t strayClose =
        text.substr(pos, open == std::string_view::npos ? text.npos : open - pos).find("}}");
    if (strayClose != std::string_view::npos) {
      out.problems.push_back("stray }} at offset " + std::to_string(pos + strayClose));
    }
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out.problems.push_back("unclosed {{ at offset " + std::to_string(open));
      break;
    }
    std::string_view action = text.substr(open + 2, close - open - 2);
    if (action.find("{{") != std::string_view::npos) {
      out.problems.push_back("{{ inside an action at offset " + std::to_string(open));
    }
    ScanAction(action, blocks, out);
    pos = close + 2;
  }
  for (const auto& b : blocks) out.problems.push_back("{{" + b + "}} never closed");
  return out;
}

TEST(TemplateScan, FindsTheFaultsItLooksFor) {
  struct Case {
    std::string_view text, problem;
  } cases[] = {
      {"{{if .Library}}x", "{{if}} never closed"},
      {"x{{end}}", "{{end}} without a block"},
      {"a }} b", "stray }}"},
      {"{{range .Calls}", "unclosed {{"},
      {"{{index .Calls 0}}", "unknown function index"},
      {"{{if .Library}}{{else if .Calls}}{{end}}", ""},
  };
  for (const auto& c : cases) {
    Scan s = ScanTemplate(c.text);
    if (c.problem.empty()) {
      EXPECT_TRUE(s.problems.empty()) << c.text;
    } else {
      ASSERT_FALSE(s.problems.empty()) << c.text;
      EXPECT_NE(s.problems[0].find(c.problem), std::string::npos) << s.problems[0];
    }
  }
  EXPECT_EQ(ScanTemplate("{{.Contracts.Nope}}").members,
            (std::set<std::string>{"Contracts", "Nope"}));
}

std::string Sha256Hex(std::string_view data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
  return common::hexutil::Encode(digest).substr(2);
}

struct TemplateCase {
  Lang lang;
  std::string_view file;
  std::vector<std::string_view> produces;
};

const TemplateCase kTemplates[] = {
    {LangGo,
     "template.go.tmpl",
     {"const {{.Type}}ABI = ",
      "var {{.Type}}FuncSigs = ",
      "var {{.Type}}Bin = \"0x",
      "func Deploy{{.Type}}(",
      "type {{.Type}} struct",
      "type {{.Type}}Caller struct",
      "type {{.Type}}Transactor struct",
      "type {{.Type}}Filterer struct",
      "type {{.Type}}Session struct",
      "type {{.Type}}CallerSession struct",
      "type {{.Type}}TransactorSession struct",
      "type {{.Type}}Raw struct",
      "type {{.Type}}CallerRaw struct",
      "type {{.Type}}TransactorRaw struct",
      "func New{{.Type}}(",
      "func New{{.Type}}Caller(",
      "func New{{.Type}}Transactor(",
      "func New{{.Type}}Filterer(",
      ") Call(opts",
      ") Transfer(opts",
      ") Transact(opts",
      ") Filter{{.Normalized.Name}}(",
      ") Watch{{.Normalized.Name}}(",
      ") Parse{{.Normalized.Name}}(",
      "\"__${{$pattern}}$__\"",
      "package {{.Package}}",
      "ethereum \"state\"",
      "\"state/accounts/abi\"",
      "\"state/accounts/abi/bind\"",
      "\"state/common\"",
      "\"state/core/types\"",
      "\"state/event\""}},
    {LangJava,
     "template.java.tmpl",
     {"package {{.Package}};", "import org.ethereum.pelvar.*;",
      "String ABI = ", "String BYTECODE = \"0x", "static {{.Type}} deploy(",
      "public final Address Address;", "public final Transaction Deployer;", "Results {",
      "Pelvar.newInterfaces(", "Pelvar.newInterface()", "Pelvar.deployContract(",
      "Pelvar.decodeFromHex(", "Pelvar.bindContract(", "Pelvar.newCallOpts()",
      "\"__${{$pattern}}$__\"", "{{if not .Library}}public {{end}}class {{.Type}}"}},
};

TEST(Templates, EmbeddedBytesAreTheSourceFiles) {
  for (const auto& c : kTemplates) {
    const std::string source = testutil::ReadFile(std::string(STATE_SOURCE_DIR) +
                                                  "/accounts/abi/bind/" + std::string(c.file));
    std::string_view embedded = tmplSource().at(c.lang);
    EXPECT_EQ(embedded.size(), source.size()) << c.file;
    EXPECT_EQ(Sha256Hex(embedded), Sha256Hex(source)) << c.file;
  }
}

TEST(Templates, ActionsBalanceAndUseOnlyTheNamedFunctionsAndMembers) {
  for (const auto& c : kTemplates) {
    std::string_view text = tmplSource().at(c.lang);
    Scan s = ScanTemplate(text);
    for (const auto& p : s.problems) ADD_FAILURE() << c.file << ": " << p;
    for (const auto& m : s.members) EXPECT_TRUE(kMembers.count(m)) << c.file << ": ." << m;
    for (const auto& want : c.produces) {
      EXPECT_NE(text.find(want), std::string_view::npos) << c.file << " lacks " << want;
    }
  }
  std::string_view go = tmplSource().at(LangGo);
  EXPECT_NE(go.substr(0, go.find('\n')).find("Code generated - DO NOT EDIT."),
            std::string_view::npos);
}

}  // namespace
}  // namespace state::accounts::abi::bind
