/*
 * Start-up walks the asset names, turns each file name into a tracer name with camel and stores
 * the script's text under it in one process-wide map, which callers see only through a const
 * reference.
 */
#include "eth/tracers/tracers.h"

#include <cctype>

#include "eth/tracers/internal/tracers/assets.h"

namespace state::eth::tracers {

namespace {

std::map<std::string, std::string>* allMap() {
  // The map is never deleted, so references from all() stay valid even while static objects are
  // being destroyed.
  static auto* m = new std::map<std::string, std::string>();
  return m;
}

}  // namespace

std::string camel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  // For "a_b_c" the passes append "a", "B" and "C"; the last finds no "_" and returns.
  for (;;) {
    size_t cut = text.find('_');
    std::string_view piece = text.substr(0, cut);
    size_t at = out.size();
    out.append(piece);
    if (!first && !piece.empty()) {
      // std::toupper needs a value in the range of unsigned char, hence the cast.
      out[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[at])));
    }
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
    first = false;
  }
}

const std::map<std::string, std::string>& all() { return *allMap(); }

void Init() {
  // The initialiser of a local static runs once, and concurrent callers wait until it is done.
  static const bool done = [] {
    for (const std::string& file : internal::tracers::AssetNames()) {
      std::string_view name = file;
      if (name.ends_with(".js")) name.remove_suffix(3);
      std::vector<uint8_t> text = internal::tracers::MustAsset(file);
      (*allMap())[camel(name)] = std::string(text.begin(), text.end());
    }
    return true;
  }();
  (void)done;
}

}  // namespace state::eth::tracers
