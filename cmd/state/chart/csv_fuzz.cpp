// Statistics files come from earlier runs or users: any bytes must read as
// a table with one column per header field, all of one length, or an error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cmd/state/chart/stateless_chart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace state::cmd::state::chart;
  const uint64_t from = size > 0 ? data[0] % 4 : 0;
  state::common::io::SpanReader in(std::span(data, size));
  auto [t, err] = readCsv(in, from);
  if (!err || !t.data.empty()) {
    if (t.data.size() != t.header.size()) std::abort();
    for (const auto& column : t.data) {
      if (column.size() != t.data.front().size()) std::abort();
    }
  }
  return 0;
}
