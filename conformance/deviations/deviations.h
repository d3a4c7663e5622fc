// The fixture files of the conformance suite that no sound rule here can
// check, each with the reason (library conformance_deviations; test support,
// never linked into the tool). The runner prints each one it meets as
// "SKIP <file>: <reason>" and counts it as skipped, never as passed; the
// fixture tests leave the same files out with the same line.
//
// A file goes on the list only with a reason a reviewer would accept: a rule
// that cannot be known, or a behaviour this system keeps on purpose.
#pragma once

#include <span>
#include <string_view>

namespace state::conformance::deviations {

struct Deviation {
  // The file's last path parts below the fixture root, "/"-separated
  // ("ttGasLimit/x.json" matches "TransactionTests/ttGasLimit/x.json").
  std::string_view pattern;
  std::string_view reason;
};

std::span<const Deviation> All();

// The entry whose pattern ends path (a path below the fixture root, or any
// longer one) at a part boundary; null when none does.
const Deviation* Find(std::string_view path);

}  // namespace state::conformance::deviations
