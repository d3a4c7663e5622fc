// The block whose state a replay's state file holds. The replay writes it
// into the same batch as the state it describes, so a commit moves both or
// neither, and a snapshot copies it with the state. A new run reads it
// before it opens anything for writing, to refuse a start block the file
// does not fit and to say where to go on instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cmd/state/stateless/block_provider.h"
#include "common/types.h"
#include "ethdb/interface.h"

namespace state::cmd::state::stateless {

struct StateHead {
  uint64_t number = 0;
  common::Hash hash;
};

// The record under "DBINFO"/"stateHead"; nullopt when there is none or it
// is not 40 bytes long.
std::optional<StateHead> ReadStateHead(ethdb::Getter& db);
Error WriteStateHead(ethdb::Putter& db, const StateHead& head);

// What a look at a state file found.
struct StateFileLook {
  // No file, or an empty one (a run killed before it wrote anything).
  bool absent = true;
  // The file holds a genesis block.
  bool hasGenesis = false;
  // The record, when the file has one.
  std::optional<StateHead> head;
};

// Looks at the state file at path through open (which must not create or
// change it). Errors, each naming the file and the way out: a folder, a file
// that is no database, a file another process holds, and open's others.
std::pair<StateFileLook, Error> LookAtStateFile(const std::string& path, const CreateDbFunc& open);

// Empty when a replay starting at blockNum (given: asked for rather than the
// default first block) fits the file; otherwise the line that refuses it,
// naming what the file holds and the --block that goes on. A file with a
// genesis but no record (written before records were kept) fits any block,
// and the root check of the start is what decides.
std::string ResumeRefusal(const std::string& path, const StateFileLook& look, uint64_t blockNum,
                          bool given);

}  // namespace state::cmd::state::stateless
