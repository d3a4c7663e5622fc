/*
 * Registers the subcommands of the state tool on one CLI11 application and runs the one that argv
 * names. Build binds the flags to the fields of a single Vars and stores beside each subcommand a
 * function that reads those fields only when it is called, after parsing. Execute checks the
 * arguments, parses them, starts the debug setup, fills the shared genesis cell and then calls the
 * chosen function, and this order matters because the functions rely on all of it. Two marker
 * errors make Execute return a status without printing; other returned errors become one line on
 * out, while fatal ones end the process on the spot.
 */
#include "cmd/state/commands/commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cerrno>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "birch/db.h"
#include "birch/fatal.h"
#include "cmd/state/chaindb/import_chain.h"
#include "cmd/state/chaindb/serve_db.h"
#include "cmd/state/chart/growth_chart.h"
#include "cmd/state/chart/stateless_chart.h"
#include "cmd/state/commands/command_line.h"
#include "cmd/state/commands/root_context.h"
#include "cmd/state/reports/gas_limits.h"
#include "cmd/state/reports/state_growth.h"
#include "cmd/state/stateless/snapshot.h"
#include "cmd/state/stateless/stateless.h"
#include "cmd/state/verify/check_change_sets.h"
#include "cmd/state/verify/export_file.h"
#include "cmd/utils/fatal.h"
#include "cmd/utils/flags.h"
#include "common/errors/panic.h"
#include "common/errors/quote.h"
#include "common/mclock/mclock.h"
#include "ethdb/remote/remote.h"
#include "ethdb/remote_kv.h"
#include "internal/debug/cli.h"
#include "internal/debug/expand_home.h"
#include "internal/debug/setup.h"

namespace state::cmd::state::commands {

using common::errors::Error;
using common::errors::Errorf;

namespace {

// The flag variables; commands that register the same flag share one.
struct Vars {
  // The initial values double as the defaults shown in help: Flag captures what a field holds
  // while Build runs, so a later change would not show there.
  uint64_t block = 1;
  std::string chaindata = "chaindata";
  std::string statsfile = "stateless.csv";
  std::string remoteDbAddress;
  int start = 0;
  int window = 1024;

  // The replay's own flags write straight into its arguments, whose
  // defaults are the flags' defaults; the tool replays with threads unless
  // told otherwise.
  stateless::StatelessArgs replay = [] {
    stateless::StatelessArgs a;
    a.threads = stateless::DefaultReplayThreads();
    return a;
  }();
  // Negative on the command line, positive in the replay: the stateless command passes on the
  // inverse as verifySnapshot.
  bool noverify = false;

  std::string historyfile;
  bool nocheck = false;
  std::string output = "chart.png";
  std::vector<int> filter;
  uint64_t fromRow = 0;
  int startColor = 1;
  std::string exportFilePath;
  std::string snapshotPath = "snapshot";
  std::string snapshotDir = ".";
  // Empty selects the built-in genesis block, which import and stateless then call "the main
  // network" instead of naming a file.
  std::string genesisPath;
  // Whether --block was given at all, rather than left at its default.
  bool blockGiven = false;

  std::string importSource;
  bool verifySeals = false;
  // Loopback address, with port 0 leaving the choice of a free port to the system.
  std::string serveAddr = "127.0.0.1:0";
  bool allowRemote = false;
  // The signal that stopped a command before its work was done.
  int stoppedBy = 0;
};

// Holds the genesis record that Execute fills just before a command runs. The object is made on
// first use and never destroyed, so references to it stay good until the process ends. Before
// Execute fills it, it holds only a default-constructed record.
core::Genesis& GenesisCell() {
  static core::Genesis* g = new core::Genesis();
  return *g;
}

// How a flag is marked besides its kind and default.
struct Marks {
  // The parser refuses a command line that lacks such a flag, so the default in Vars is then never
  // what the command works with.
  bool required = false;
  // A file-name flag, with the extension filter ("" for any file).
  const char* file = nullptr;
  // One letter for the short form, 0 for none.
  char shorthand = 0;
};

// Gives the type label that help shows after an option's name. Bool has no branch because Flag
// registers switches without a label; a new flag type needs a line here before Flag can be used
// with it.
template <class T>
const char* KindName() {
  if constexpr (std::is_same_v<T, uint64_t>) return "UINT64";
  if constexpr (std::is_same_v<T, uint32_t>) return "UINT32";
  if constexpr (std::is_same_v<T, int>) return "INT";
  if constexpr (std::is_same_v<T, std::string>) return "STRING";
  if constexpr (std::is_same_v<T, std::vector<int>>) return "INTS";
}

// Registers one flag that writes straight into var, so var must stay at its address until parsing
// is over. The type of var picks the form: bool becomes a switch without a value, everything else
// an option with a label, a default and, for unsigned types, a range check.
template <class T>
void Flag(CLI::App* cmd, const char* name, T& var, const char* usage, Marks m = {}) {
  // CLI11 takes all the names of an option in one comma-separated text: name "output" with
  // shorthand 'o' becomes "-o,--output".
  std::string names = std::string("--") + name;
  if (m.shorthand != 0) names = std::string("-") + m.shorthand + "," + names;
  CLI::Option* opt;
  if constexpr (std::is_same_v<T, bool>) {
    opt = cmd->add_flag(names, var, usage);
  } else {
    opt = cmd->add_option(names, var, usage);
    std::string kind = KindName<T>();
    // A filter of "csv" gives the label "STRING:FILE(csv)" and an empty one "STRING:FILE". The
    // label is help text only: neither the extension nor the existence of the file is checked
    // here.
    if (m.file != nullptr) kind += *m.file == '\0' ? ":FILE" : std::string(":FILE(") + m.file + ")";
    opt->type_name(kind);
    if constexpr (std::is_unsigned_v<T>) {
      // The converter would wrap a negative number around, and takes an
      // empty text or one past the type's range without a word.
      opt->check(CLI::Validator(
          [](std::string& v) {
            T parsed = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
            // An empty result means accepted. "12x" parses as 12 but stops before the x, so end
            // falls short; "-1" fails because from_chars takes no minus sign for an unsigned type;
            // for uint32_t, 4294967296 is one past the range and sets ec.
            if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) return std::string();
            return fmt::format("not a number from 0 to {}: {}", std::numeric_limits<T>::max(),
                               common::errors::Quote(v));
          },
          ""));
    }
    if constexpr (std::is_same_v<T, std::vector<int>>) {
      // "--filter 1,2,3" arrives as three numbers, and the lower bound of 0 below lets the flag
      // stand without a value.
      opt->delimiter(',');
      opt->expected(0, CLI::detail::expected_max_vector_size);
    } else if constexpr (std::is_same_v<T, std::string>) {
      // An empty default is left out of the help instead of being shown as an empty text.
      if (!var.empty()) opt->capture_default_str();
    } else {
      opt->capture_default_str();
    }
  }
  if (m.required) opt->required();
}

// Returns a reference to the pointer itself, so that the setter for tests can assign through it
// and the stateless command reads whatever was set last.
const common::mclock::Clock*& CommitClock() {
  static const common::mclock::Clock* clock = nullptr;
  return clock;
}

// A run that failed after saying why: status 1 and no further line.
inline constexpr common::errors::FixedError errReplayFailed{"replay failed"};
// A run a signal stopped after saying so: status 128 + Vars::stoppedBy.
inline constexpr common::errors::FixedError errStoppedBySignal{"stopped by a signal"};

using RunFunc = std::function<Error()>;

// Options and command functions keep references into v, so a Tree must not be moved or copied once
// Build has run on it, and it has to live until the command has returned.
struct Tree {
  Vars v;
  // The CLI::App pointers are not owned here; they belong to the application passed to Build and
  // are used to find out which subcommand was parsed.
  std::vector<std::pair<CLI::App*, RunFunc>> commands;
};

// Opens the progress store and the remote database, then runs the reporters
// over both. A reporter's fatal stop has rolled its work back to the last
// commit by the time it arrives here; the stores are closed before the
// process ends with it.
using Reporters = std::function<void(const common::Context&, ethdb::KV&, birch::DB&, reports::Options)>;

// Runs one reporter command from opening to closing. Problems with the progress store, a missing
// address and a reporter's FatalStop end the process here; a failure to open the remote side is
// returned, and Execute prints it.
Error ReporterSetUp(const common::Context& ctx, Vars& v, std::string_view suffix, std::ostream& out,
                    const Reporters& run) {
  // With the suffix "_gl" on 31 January 2024 and no TMPDIR this is
  // /tmp/ferrox_reports/2024-01-31_gl. A second run on the same day gets the same path, a run on
  // the next day a new one, and the suffix keeps the two reporter commands apart.
  const std::string path = file() + std::string(suffix);
  auto [progress, err] = birch::DB::Open(path, 0600);
  if (err) utils::Fatalf("open progress database {}: {}", path, err);
  // The client would dial an empty address forever.
  if (v.remoteDbAddress.empty()) {
    // Closed by hand, here and in the handler below, because Fatalf ends the process and nothing
    // after it would do so.
    progress->Close();
    utils::Fatalf("no remote database given: run with --remote-db-addr host:port of its server");
  }
  auto [remoteDb, rerr] = ethdb::NewRemote().Path(v.remoteDbAddress).Open(ctx);
  if (rerr) return rerr;
  out << "Processing started...\n" << std::flush;
  reports::Options opts;
  opts.out = &out;
  try {
    run(ctx, *remoteDb, *progress, opts);
  } catch (const reports::FatalStop& stop) {
    out.flush();
    remoteDb->Close();
    progress->Close();
    utils::Fatalf("{}", stop.text);
  }
  out.flush();
  remoteDb->Close();
  // Even after a successful run a failed close is fatal, since the progress may then not be
  // stored.
  if (Error cerr = progress->Close()) utils::Fatalf("close progress database {}: {}", path, cerr);
  return Error();
}

// Only registers: none of the functions stored here runs before Execute picks one. They capture v,
// ctx and out by reference, so all three must outlive the tree. Commands may share a field of Vars
// because the parser accepts at most one subcommand per run.
void Build(CLI::App& app, Tree& t, const common::Context& ctx, std::ostream& out) {
  Vars& v = t.v;
  auto add = [&](const char* name, const char* shortText, RunFunc run) {
    CLI::App* cmd = app.add_subcommand(name, shortText);
    t.commands.emplace_back(cmd, std::move(run));
    return cmd;
  };
  // "--block 1" leaves v.block at 1, exactly as no flag does. The each callback runs only for a
  // value that was really given, which is what tells the two cases apart.
  auto blockFlag = [&](CLI::App* cmd) {
    Flag(cmd, "block", v.block, "specifies a block number for operation");
    cmd->get_option("--block")->each([&v](const std::string&) { v.blockGiven = true; });
  };

  CLI::App* c = add("checkChangeSets",
                    "Re-executes historical transactions in read-only mode and checks that their "
                    "outputs match the database ChangeSets",
                    [&v, &out]() -> Error {
                      // The cell is read inside the function, not while the tree is built, because
                      // Execute fills it only after parsing. A genesis file without a chain
                      // configuration is refused before *g.Config is used below.
                      const core::Genesis& g = GenesisCell();
                      if (!g.Config) utils::Fatalf("{}", Error(core::errGenesisNoConfig));
                      Error err = verify::CheckChangeSets(*g.Config, v.block, v.chaindata,
                                                          v.historyfile, v.nocheck,
                                                          stateless::BirchReadOnlyOpener(), out);
                      out.flush();
                      // The checker has printed the difference it found.
                      if (common::errors::Is(err, verify::ErrChangeSetsDiffer)) {
                        // Swaps the error for the marker that makes Execute return 1 without a
                        // second line; any other error goes back as it is and gets printed.
                        return errReplayFailed;
                      }
                      return err;
                    });
  blockFlag(c);
  Flag(c, "chaindata", v.chaindata, "path to the chaindata file used as input to analysis",
       {.file = ""});
  Flag(c, "historyfile", v.historyfile,
       "path to the file where the changesets and history are expected to be. If omitted, the "
       "same as --chaindata");
  Flag(c, "nocheck", v.nocheck,
       "set to turn off the changeset checking and only execute transaction (for performance "
       "testing)");

  c = add("gasLimits", "gasLimits", [&ctx, &v, &out] {
    return ReporterSetUp(ctx, v, "_gl", out,
                         [](const common::Context& ctx, ethdb::KV& remote, birch::DB& local, reports::Options o) {
                           reports::NewGasLimitReporter(ctx, remote, local, std::move(o))->GasLimits(ctx);
                         });
  });
  Flag(c, "remote-db-addr", v.remoteDbAddress, "remote db rpc address");
  c = add("import", "Builds a chain database from an export file by inserting its blocks",
          [&v, &out]() -> Error {
            chaindb::ImportArgs a;
            a.chaindata = v.chaindata;
            a.blockSource = v.importSource;
            // Import gets a pointer to the shared cell, not a copy, so the cell must not be moved
            // from or refilled while it runs.
            a.genesis = &GenesisCell();
            a.genesisName = v.genesisPath.empty() ? "the main network" : v.genesisPath;
            a.verifySeals = v.verifySeals;
            if (!a.genesis->Config) utils::Fatalf("{}", Error(core::errGenesisNoConfig));
            auto [r, err] = chaindb::Import(a, out);
            out.flush();
            if (err) utils::Fatalf("{}", err);
            // Looked at only once err is known to be empty. The signal number is kept in Vars
            // because the fixed marker error cannot carry it; Execute adds 128 to it for the exit
            // status.
            if (r.signal != 0) {
              v.stoppedBy = r.signal;
              return errStoppedBySignal;
            }
            return Error();
          });
  Flag(c, "chaindata", v.chaindata, "path to the chaindata file to write the blocks into",
       {.required = true, .file = ""});
  Flag(c, "blockSource", v.importSource,
       "Path to the export file to import: `exportfile:///path/to/my/exportfile`",
       {.required = true});
  Flag(c, "verifySeals", v.verifySeals,
       "check the proof-of-work seal of every block (slow; off: every other check is made)");

  c = add("serveDb", "Serves a chain database read-only over the remote database protocol",
          [&v, &out]() -> Error {
            Error err = chaindb::ServeDb({v.chaindata, v.serveAddr, v.allowRemote, nullptr}, out);
            out.flush();
            if (err) utils::Fatalf("{}", err);
            return Error();
          });
  Flag(c, "chaindata", v.chaindata, "path to the chaindata file to serve", {.file = ""});
  Flag(c, "addr", v.serveAddr, "host:port to listen at (port 0: any free port)");
  Flag(c, "allowRemote", v.allowRemote,
       "allow an address other hosts can reach (the server has no access control)");

  c = add("stateGrowth", "stateGrowth", [&ctx, &v, &out] {
    return ReporterSetUp(ctx, v, "_sg", out,
                         [](const common::Context& ctx, ethdb::KV& remote, birch::DB& local, reports::Options o) {
                           // Each reporter holds the store's one write transaction while it lives.
                           reports::NewStateGrowth1Reporter(ctx, remote, local, o)->StateGrowth1(ctx);
                           // The first reporter is a temporary that is gone at the end of its own
                           // statement, before this one is made. Keeping either in a variable
                           // would let the two overlap. The options are copied for the first and
                           // moved on this last use.
                           reports::NewStateGrowth2Reporter(ctx, remote, local, std::move(o))->StateGrowth2(ctx);
                         });
  });
  Flag(c, "remote-db-addr", v.remoteDbAddress, "remote db rpc address");

  for (const char* name : {"stateGrowthChart1", "stateGrowthChart2"}) {
    // Worked out here and captured by value, as the loop variable no longer exists when the
    // command runs.
    const bool accounts = std::string_view(name) == "stateGrowthChart1";
    c = add(name, name, [&v, accounts] {
      if (accounts) {
        chart::StateGrowthChart1(v.start, v.window);
      } else {
        chart::StateGrowthChart2(v.start, v.window);
      }
      return Error();
    });
    Flag(c, "start", v.start, "number of data points to skip when making a chart");
    Flag(c, "window", v.window, "size of the window for moving average");
  }

  // The snapshot commands throw their fatal stops once every database they
  // opened is closed again; the stop then ends the process.
  auto snapshotWork = [&out](const std::function<Error()>& work) -> Error {
    // The commands call this long after Build has returned, so they hold snapshotWork by copy; a
    // reference would dangle. Output is flushed before the process ends, and the user mark of the
    // stop chooses between utils::Fatalf and common::errors::Fatal.
    try {
      return work();
    } catch (const stateless::FatalStop& f) {
      out.flush();
      if (f.user) utils::Fatalf("{}", f.text);
      common::errors::Fatal(f.text);
    }
  };
  c = add("stateSnapshot", "stateSnapshot", [&v, &out, snapshotWork] {
    return snapshotWork([&] {
      return stateless::StateSnapshot({v.block, v.chaindata, v.snapshotDir}, out);
    });
  });
  blockFlag(c);
  Flag(c, "chaindata", v.chaindata, "path to the chaindata file used as input to analysis",
       {.file = ""});
  Flag(c, "snapshotdir", v.snapshotDir,
       "folder where the snapshot file state_<block> is written");

  // Puts the replay's arguments together from three places: v.replay for the flags of its own,
  // other fields of Vars for the shared ones, and the genesis cell. It works on a copy of
  // v.replay, and replayCtx stays alive until the replay has returned, since its destructor
  // cancels the context and joins its watcher.
  c = add("stateless", "Stateless Ethereum prototype", [&v, &out]() -> Error {
    // The replay watches its own root context, beside the one of the run.
    std::unique_ptr<RootContext> replayCtx = rootContext();
    // The flags the replay shares with other commands live beside it.
    stateless::StatelessArgs a = v.replay;
    a.blockNum = v.block;
    a.blockGiven = v.blockGiven;
    a.statsfile = v.statsfile;
    a.verifySnapshot = !v.noverify;
    a.createDb = stateless::BirchOpener();
    // Each run reads the record again: moved, a big allocation is not held
    // twice.
    a.genesis = std::move(GenesisCell());
    a.genesisName = v.genesisPath.empty() ? "the main network" : v.genesisPath;
    a.commitClock = CommitClock();
    const stateless::StatelessResult r = stateless::Stateless(replayCtx->Context(), a, out);
    out.flush();
    // The fatal text is looked at before the status: a fatal stop ends the process with its
    // message, while a plain non-zero status only becomes the silent marker error.
    if (!r.fatal.empty()) {
      if (r.fatalByUser) utils::Fatalf("{}", r.fatal);
      common::errors::Fatal(r.fatal);
    }
    // The replay has printed why it stopped.
    if (r.status != 0) return errReplayFailed;
    return Error();
  });
  Flag(c, "statsfile", v.statsfile, "path where to write the stats file", {.file = "csv"});
  blockFlag(c);
  // Required because the replay has no default source. The value is handed on as typed, and its
  // scheme is not looked at here.
  Flag(c, "blockSource", v.replay.blockSourceURI,
       "Path to the block source: `db:///path/to/chaindata` or "
       "`exportfile:///path/to/my/exportfile`",
       {.required = true});
  Flag(c, "statefile", v.replay.statefile,
       "path to the file where the state will be periodically written during the analysis");
  Flag(c, "triesize", v.replay.triesize, "maximum size of a trie in bytes");
  Flag(c, "preroot", v.replay.tryPreRoot, "Attempt to compute hash of the trie without modifying it");
  Flag(c, "snapshotInterval", v.replay.interval,
       "how often to take snapshots (0 - never, 1 - every block, 1000 - every 1000th block, "
       "etc)");
  Flag(c, "snapshotFrom", v.replay.ignoreOlderThan, "from which block to start snapshots");
  Flag(c, "witnessInterval", v.replay.witnessThreshold,
       "after which block to extract witness (put a large number like 10000000 to disable)");
  Flag(c, "noVerify", v.noverify, "skip snapshot verification on loading");
  Flag(c, "bintries", v.replay.binary,
       "use binary tries instead of hexary to generate/load block witnesses");
  Flag(c, "starkBlocksFile", v.replay.starkBlocksFile,
       "file with the list of blocks for which to produce stark data");
  Flag(c, "starkStatsBase", v.replay.starkStatsBase,
       "template for names of the files to write stark stats in");
  Flag(c, "statelessResolver", v.replay.useStatelessResolver,
       "use a witness DB instead of the state when resolving tries");
  Flag(c, "witnessDbFile", v.replay.witnessDatabasePath,
       "optional path to a database where to store witnesses (empty string -- do not store "
       "witnesses",
       {.file = ""});
  Flag(c, "writeHistory", v.replay.writeHistory,
       "write history buckets and changeset buckets into the statefile");
  Flag(c, "threads", v.replay.threads,
       "workers that recover senders ahead and re-execute blocks from their witnesses (0 - "
       "replay in one thread)");

  c = add("statelessChart", "Make a chart from based on the statistics of the 'stateless' action",
          [&v, &out] {
            return chart::MakeChart(v.statsfile, v.filter, v.output, v.fromRow, v.startColor, out,
                                    std::cerr);
          });
  // Shares v.statsfile with the stateless command, but here the path must be given, so a chart is
  // never made from stateless.csv just by default.
  Flag(c, "statsfile", v.statsfile, "path where to write the stats file",
       {.required = true, .file = "csv"});
  Flag(c, "output", v.output, "Where to save the output file to",
       {.required = true, .file = "png", .shorthand = 'o'});
  Flag(c, "filter", v.filter, "Show only the specified columns");
  Flag(c, "from", v.fromRow, "From which data row (excl header) to chart");
  Flag(c, "start-color", v.startColor, "From which color in the palette");

  c = add("verifyExportFile", "Verifies snapshots generated by `pelvar export` against chaindata",
          [&v, &out] { return verify::ExportFile(v.exportFilePath, v.chaindata, out); });
  Flag(c, "chaindata", v.chaindata, "path to the chaindata file used as input to analysis",
       {.required = true, .file = ""});
  Flag(c, "file", v.exportFilePath, "path to the export file used as input to analysis",
       {.required = true, .file = "", .shorthand = 'f'});

  c = add("verifySnapshot", "Verifies snapshots made by the 'stateless' action",
          [&v, &out, snapshotWork] {
            // Runs under snapshotWork like stateSnapshot, so a FatalStop thrown by the check ends
            // the process with its text instead of escaping from Execute.
            return snapshotWork([&] { return stateless::VerifySnapshot(v.snapshotPath, out); });
          });
  Flag(c, "snapshot", v.snapshotPath, "Path to the snapshot to verify",
       {.required = true, .file = ""});
}

// Creates each missing directory from the top down. For "/tmp/ferrox_reports" the first prefix is
// empty and skipped, then "/tmp" and the whole path are tried. The umask can take bits away from
// mode.
void MkdirAll(const std::string& path, mode_t mode) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    // The last part has no slash after it; j becomes the full length, i then goes one past it and
    // the loop ends.
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    i = j + 1;
    if (cur.empty()) continue;
    // An existing entry is fine at every level, which also lets two runs create the same folder at
    // once.
    if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      utils::Fatalf("mkdir {}: {}", cur, std::strerror(errno));
    }
  }
  struct stat st;
  // EEXIST is reported for a plain file too, so the loop alone does not prove that path is a
  // directory.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    utils::Fatalf("mkdir {}: not a directory", path);
  }
}

}  // namespace

core::Genesis genesisFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) utils::Fatalf("Failed to read genesis file: open {}: {}", path, std::strerror(errno));
  // Read as it is parsed: a file of millions of accounts is never held
  // whole, as text or as a document.
  core::Genesis g;
  Error err = g.ReadJSON(in);
  // Tested before err, because a read that fails midway also leaves the JSON cut short; the user
  // should see the read error and not "invalid genesis file".
  if (in.bad()) utils::Fatalf("Failed to read genesis file: read {}: {}", path, std::strerror(errno));
  if (err) utils::Fatalf("invalid genesis file: {}", err);
  return g;
}

std::string file() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset; otherwise the folder would land directly under
  // the root directory.
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string folder = internal::debug::CleanPath(base + "/ferrox_reports");
  MkdirAll(folder, 0770);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The date takes 10 characters and the closing null, which fits in 16.
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return folder + "/" + date;
}

namespace {

// The file a command names when the store finds one of its databases
// damaged: the one it reads most.
std::string DamagedFile(std::string_view command, const Vars& v) {
  // The replay is matched first because the file named is its own state file, not the chain
  // database that most other commands read.
  if (command == "stateless") return "state file " + v.replay.statefile;
  if (command == "verifySnapshot") return "snapshot " + v.snapshotPath;
  if (command == "checkChangeSets" || command == "verifyExportFile" || command == "stateSnapshot" ||
      command == "import" || command == "serveDb") {
    return "chain database " + v.chaindata;
  }
  // Reached by the reporters and the chart commands, for which no single path in Vars is known to
  // be the damaged one.
  return "a database file";
}

}  // namespace

// Takes effect for a stateless command that starts afterwards, as the pointer is read when the
// command runs. The clock is not owned and must outlive that run.
void SetCommitClockForTest(const common::mclock::Clock* clock) { CommitClock() = clock; }

// Runs at most one command and turns its outcome into the exit status. The root context is made
// first and lives to the end of the function, so the reporters can be cancelled by a signal for as
// long as they work.
int Execute(int argc, char** argv, std::ostream& out) {
  std::unique_ptr<RootContext> root = rootContext();
  CLI::App app("state is a utility for Stateless ethereum clients", "state");
  internal::debug::FlagValues diag = internal::debug::FlagValues::Defaults();
  internal::debug::AddFlags(app, diag);
  const utils::CommandFlag metrics[] = {utils::MetricsEnabledFlag,
                                        utils::MetricsEnabledExpensiveFlag};
  utils::CobraFlags(app, diag, metrics);
  Tree tree;
  app.add_option("--genesis", tree.v.genesisPath, "path to genesis.json file")->type_name("STRING");
  // Zero subcommands are allowed so that a bare call can print the help; the limit of one is what
  // makes the shared fields of Vars work.
  app.require_subcommand(0, 1);
  Build(app, tree, root->Context(), out);
  // Comes after Build, since only subcommands that already exist get the footer, and before
  // PrepareArgs, which has to know every flag.
  AddCommonParts(app, STATE_VERSION);

  // With argc 0 the start equals the end and the list is empty, so the missing program name does
  // no harm.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (std::string refused = PrepareArgs(app, args); !refused.empty()) utils::Fatalf("{}", refused);
  std::reverse(args.begin(), args.end());  // the parser takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e, out, out);  // help, version
    utils::Fatalf("{}", e.what());
  }
  // Stays 0, below the threshold, if the flag gives no number.
  int64_t verbosity = 0;
  (void)diag.GetInt(internal::debug::verbosityFlag.Name, verbosity);
  utils::ShowFatalFrames(verbosity >= 5);
  for (auto& [cmd, run] : tree.commands) {
    if (!cmd->parsed()) continue;
    if (Error err = internal::debug::SetupCobra(diag)) utils::Fatalf("{}", err);
    // Done only for a command that was really chosen, so help and a bare call never read the
    // genesis file. A bad file ends the process before the command has opened anything.
    GenesisCell() = tree.v.genesisPath.empty() ? core::DefaultGenesisBlock()
                                               : genesisFromFile(tree.v.genesisPath);
    Error err;
    try {
      err = run();
    } catch (const birch::StorePanic& p) {
      // Reading a damaged file is the file's fault, not the program's: one
      // line, and nothing more is written.
      out.flush();
      utils::Fatalf("{} is damaged: {}", DamagedFile(cmd->get_name(), tree.v), p.what());
    }
    if (err) {
      if (common::errors::Is(err, errReplayFailed)) return 1;
      // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143, as shells report a process stopped
      // by a signal.
      if (common::errors::Is(err, errStoppedBySignal)) return 128 + tree.v.stoppedBy;
      out << fmt::format("{}", err) << "\n" << std::flush;
      return 1;
    }
    internal::debug::Exit();
    return 0;
  }
  // The root command runs nothing of its own.
  out << app.help() << std::flush;
  return 0;
}

}  // namespace state::cmd::state::commands
