// Fuzzes the rule parsers of the verbosity filter and the formats: no crash,
// the quoting rule round-trips, every line ends in a newline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/format.h"
#include "log/format_internal.h"
#include "log/glog.h"

namespace {

using namespace state::log;

// Inverse of escapeString.
std::string Unescape(std::string_view s) {
  // Outer quotes are removed as a pair. Unquoted output of escapeString cannot begin with a quote,
  // since a quote in the text forces quoting.
  bool quoted = s.size() >= 2 && s.front() == '"' && s.back() == '"';
  if (quoted) s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash in last place has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  return out;
}

}  // namespace

// The first byte selects the target and the rest is its input, which is why empty input returns
// early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const HandlerPtr sink = DiscardHandler();
  switch (data[0] % 4) {
    case 0: {
      GlogHandler g(sink);
      g.Verbosity(LvlInfo);
      // A record is logged just when the rules were accepted. Its debug level is above the info
      // verbosity, so it reaches the pattern matching when a rule is in force.
      if (!g.Vmodule(in)) {
        Record r;
        r.lvl = LvlDebug;
        r.call = CallSite{"p2p/discover/table.cpp", "f", 1, 1};
        (void)g.Log(r);
      }
      break;
    }
    case 1: {
      GlogHandler g(sink);
      (void)g.BacktraceAt(in);
      break;
    }
    case 2: {
      std::string e = escapeString(in);
      if (e != in && Unescape(e) != in) std::abort();
      break;
    }
    default: {
      Record r;
      // The remainder keeps the level within 0 to 5, as any other value ends the process.
      r.lvl = static_cast<Lvl>(static_cast<uint8_t>(in.empty() ? 0 : in[0]) % 6);
      size_t cut = in.size() / 3;
      r.msg = std::string(in.substr(0, cut));
      // Ten input bytes give a message of 3, a key of 3 and a value of 4. The key 7 is not text
      // and so exercises the error name.
      r.ctx = {std::string(in.substr(cut, cut)), std::string(in.substr(2 * cut)), 7, LogValue()};
      for (auto& f : {TerminalFormat(true), LogfmtFormat()}) {
        std::string line = f->Render(r);
        if (line.empty() || line.back() != '\n') std::abort();
      }
    }
  }
  return 0;
}
