// One blockchain conformance case replayed through the stateless replay: the
// case's genesis and configuration, its canonical chain (walked back from
// its last block hash) as an export file, the replay in a working folder of
// its own. Test support, shared by the replay tests and the conformance
// runner; never linked into the tool.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace state::cmd::state::stateless {

// Why the case did not replay clean, or empty when it did: status 0, no
// fatal error and no failure line, "Next time specify -block N+1" with N the
// number of the case's last block, one timings row per block and one
// statistics row per witness. dir is an empty folder the run may fill; the
// export file is gzip-compressed when gzip is set. The process's working
// folder is dir for the length of the run.
std::string ReplayFixtureCase(const nlohmann::json& testCase, const std::filesystem::path& dir,
                              bool gzip);

}  // namespace state::cmd::state::stateless
