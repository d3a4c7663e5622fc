// Database migrations: named steps that bring a database written by an older
// layout up to the current storage schema, applied in order and recorded in
// "DBINFO" once each has completed.
//
// The record "lastAppliedMigration" holds the name of the last migration that
// completed. A migration that fails leaves it unchanged, so the next Apply
// runs that migration again; a migration that works in several transactions
// keeps its own resume point beside it and goes on from there.
//
// Not thread-safe: one Apply at a time per database, and nothing else writing
// the buckets a migration moves while it runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/errors/error.h"
#include "ethdb/interface.h"

namespace state::migrations {

using common::errors::Error;
using common::errors::FixedError;

// The change-set split only knows the single-file store.
inline constexpr FixedError errOnlyBirchDb{"only birchdb migration"};

struct Migration {
  // Stored as the last applied migration once Up has succeeded.
  std::string Name;
  // The work, given the database and the five storage-mode switches.
  std::function<Error(ethdb::Database& db, bool history, bool receipts, bool txIndex,
                      bool preImages, bool thinHistory)>
      Up;
};

struct Migrator {
  std::vector<Migration> Migrations;

  // Runs every migration after the one "lastAppliedMigration" names (all of
  // them when it names none of the list or is missing), in list order,
  // passing the switches through; the list is cut down to those pending.
  // Each is logged at warning level ("Apply migration", then "Applied
  // migration", with "name") and recorded after its Up returns success. The
  // first error is returned as it came, with nothing recorded for the
  // migration it stopped; an empty list touches nothing.
  Error Apply(ethdb::Database& db, bool history, bool receipts, bool txIndex, bool preImages,
              bool thinHistory);
};

// "split_changeset": moves every record of the old "ChangeSet" bucket into
// "ACS" (suffix "hAT") or "SCS" (suffix "hST") under the block number alone,
// batchSize + 1 records per store transaction. With thinHistory the generic
// encoding is decoded and stored in the account or storage encoding, else
// the bytes move unchanged; records of any other suffix are only removed.
// Each batch commits its moved records, its deletions and the resume key
// "lastBatchKeyForSplitChangesetMigration" together, and is logged at
// warning level ("Commit" with "block", "commit time", "migration time");
// the resume key is deleted after the last batch. A database that is not a
// BirchDatabase: errOnlyBirchDb.
Migration splitChangeSetMigration(int batchSize);

// The package's list, in order of application.
const std::vector<Migration>& Migrations();

// A migrator over the package's list.
Migrator NewMigrator();

}  // namespace state::migrations
