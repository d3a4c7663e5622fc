/*
 * Brings a database up to date by running named migrations and storing the name of each one that
 * completes. Apply looks up the stored name, cuts its list to what follows, then runs and records
 * one migration before starting the next. The package's list is built once and copied into each
 * new Migrator, so cutting a migrator's list leaves the shared one whole.
 */
#include "migrations/migrations.h"

#include "common/dbutils/buckets.h"
#include "log/logger.h"

namespace state::migrations {

namespace dbutils = common::dbutils;

Error Migrator::Apply(ethdb::Database& db, bool history, bool receipts, bool txIndex,
                      bool preImages, bool thinHistory) {
  if (Migrations.empty()) return Error();
  auto [stored, err] = db.Get(dbutils::NameBytes(dbutils::DatabaseInfoBucket),
                              dbutils::NameBytes(dbutils::LastAppliedMigration));
  if (err) {
    if (!common::errors::Is(err, ethdb::ErrKeyNotFound)) return err;
    stored.clear();
  }
  // Names may repeat in a list that grew over time: the last one counts.
  const std::string_view last = ethdb::AsText(stored);
  // For a, b, a, c with a stored, the backward scan stops at index 2 and pending becomes 3,
  // leaving c. Without a match it stays 0.
  size_t pending = 0;
  for (size_t i = Migrations.size(); i-- > 0;) {
    if (Migrations[i].Name == last) {
      pending = i + 1;
      break;
    }
  }
  Migrations.erase(Migrations.begin(), Migrations.begin() + static_cast<ptrdiff_t>(pending));
  for (const Migration& m : Migrations) {
    log::Warn("Apply migration", "name", m.Name);
    if (Error uerr = m.Up(db, history, receipts, txIndex, preImages, thinHistory)) return uerr;
    if (Error perr = db.Put(dbutils::NameBytes(dbutils::DatabaseInfoBucket),
                            dbutils::NameBytes(dbutils::LastAppliedMigration),
                            ethdb::AsBytes(m.Name))) {
      return perr;
    }
    log::Warn("Applied migration", "name", m.Name);
  }
  return Error();
}

const std::vector<Migration>& Migrations() {
  static const std::vector<Migration>* list =
      new std::vector<Migration>{splitChangeSetMigration(5000)};
  return *list;
}

Migrator NewMigrator() { return Migrator{Migrations()}; }

}  // namespace state::migrations
