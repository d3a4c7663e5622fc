// Fuzz target: arbitrary text through the JSON readers of headers, logs,
// receipts, transactions and traced steps. The first byte picks the reader.
// A reader either fails or accepts; whatever it accepts is written again and
// must read back to the same written form, and a traced step that fails to
// read is left as it was.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/types/block.h"
#include "core/types/log.h"
#include "core/types/receipt.h"
#include "core/types/transaction.h"
#include "core/vm/init.h"
#include "core/vm/logger.h"

namespace {

template <class T>
void RoundTrip(std::string_view text) {
  T a;
  if (a.UnmarshalJSON(text)) return;
  const std::string out = a.MarshalJSON();
  T b;
  if (b.UnmarshalJSON(out)) abort();
  if (b.MarshalJSON() != out) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool ready = (state::core::vm::Init(), true);
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace state::core;
  switch (data[0] % 5) {
    case 0:
      RoundTrip<types::Header>(text);
      break;
    case 1:
      RoundTrip<types::Log>(text);
      break;
    case 2:
      RoundTrip<types::Receipt>(text);
      break;
    case 3:
      RoundTrip<types::Transaction>(text);
      break;
    default: {
      vm::StructLog l;
      l.Pc = 1;
      const std::string before = l.MarshalJSON();
      if (l.UnmarshalJSON(text)) {
        if (l.MarshalJSON() != before) abort();
      } else {
        RoundTrip<vm::StructLog>(l.MarshalJSON());
      }
    }
  }
  return 0;
}
