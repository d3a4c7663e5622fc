/*
 * Runs each fixture file in a forked child and gathers the results in a single-threaded parent.
 * The child's checker talks to a ChildReporter, which writes one-line messages to a protocol pipe,
 * while the child's ordinary output goes to a second pipe. FamilyRun keeps up to the chosen number
 * of children alive, polls both pipes of each, turns messages into counts and failure lines, and
 * enforces the time limit. A child is reaped only after both its pipes have ended, so its last
 * messages count before its exit is judged. Families run one after another.
 */
#include "conformance/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <fmt/format.h>

#include "conformance/deviations/deviations.h"
#include "testutil/fixtures.h"

namespace state::conformance {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One line of the protocol: newlines inside a text would split it.
std::string flat(std::string s) {
  // Tabs are left alone: message() splits a failure at the first tab, so later ones stay part of
  // the cause.
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// Goes on after a partial or interrupted write. If the pipe fails there is no way left to report,
// so the child exits with status 3, which the parent sees as a death.
void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);
    done += static_cast<size_t>(n);
  }
}

// The child's side: each message is a line "<tag> <text>" on the protocol
// pipe; the text of F is "what\tcause".
class ChildReporter final : public Reporter {
 public:
  // Group folders go below scratch, which the parent removes once the child
  // is gone, so a child that dies or is killed leaves nothing behind.
  ChildReporter(int fd, fs::path home, fs::path scratch)
      : fd_(fd), home_(std::move(home)), scratch_(std::move(scratch)) {}
  ~ChildReporter() override { leave(); }

  void Start(const std::string& name) override {
    // Leaves the folder of a previous group that never reached Finish.
    leave();
    std::string tmpl = (scratch_ / "group-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) {
      dir_ = tmpl;
      std::error_code ec;
      fs::current_path(dir_, ec);
    }
    writeAll(fd_, "S " + flat(name) + "\n");
  }
  void Finish() override {
    // Cleans up before the "E" goes out, so the removal still counts towards the group's time and
    // falls under its limit.
    leave();
    writeAll(fd_, "E\n");
  }
  void Pass(const std::string& what) override { writeAll(fd_, "P " + flat(what) + "\n"); }
  void Fail(const std::string& what, const std::string& cause) override {
    writeAll(fd_, "F " + flat(what) + "\t" + flat(cause) + "\n");
  }

 private:
  // Goes back home before deleting, so that the process does not stand in a removed folder.
  // Clearing dir_ makes a second call do nothing, as when the destructor runs after Finish.
  void leave() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::current_path(home_, ec);
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  int fd_;
  fs::path home_;
  fs::path scratch_;
  fs::path dir_;
};

[[noreturn]] void childMain(const Family& family, const fs::path& file, const std::string& where,
                            int protoFd, int outFd, const fs::path& scratch) {
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(outFd, STDERR_FILENO);
  ::close(outFd);
  {
    // The inner block makes the reporter's destructor run before _exit, which runs none.
    ChildReporter rep(protoFd, fs::current_path(), scratch);
    try {
      family.check(file, where, rep);
    } catch (const std::exception& e) {
      rep.Fail(where, fmt::format("threw: {}", e.what()));
      // Closes the group that the exception left open; otherwise the parent would count a second
      // failure for it. With no group open the message does no harm.
      rep.Finish();
    } catch (...) {
      rep.Fail(where, "threw a non-standard exception");
      rep.Finish();
    }
  }
  // _exit does not flush stdio, so the last output would be lost without this.
  std::fflush(nullptr);
  ::_exit(0);
}

// The parent's view of one child: the file it checks and what it said.
struct Child {
  pid_t pid = -1;
  // Read ends of the two pipes; -1 once closed. The child is finished with when both are -1.
  int proto = -1;
  int out = -1;
  std::string where;
  // Bytes received after the last complete line.
  std::string protoBuf;
  std::string tail;  // the child's last output
  // What a death or a time-out is blamed on: the open group, or the file when no group is open.
  std::string current;
  fs::path scratch;  // the child's group folders live below it
  bool open = false;
  // The failure is already counted, so the death by SIGKILL is not reported again.
  bool timedOut = false;
  // Set at the fork and again at each Start and Finish, so the limit also covers the time between
  // groups.
  Clock::time_point started;
};

class FamilyRun {
 public:
  FamilyRun(const Family& family, const Options& options, std::FILE* out)
      : family_(family), options_(options), out_(out) {
    tally_.family = family.name;
  }

  Tally Run() {
    auto [files, err] = testutil::ListFixtureFiles(family_.folder);
    if (err) fail(family_.folder, err.Message());
    const fs::path root = testutil::FixturesRoot();
    std::deque<fs::path> queue;
    size_t taken = 0;
    for (const auto& f : files) {
      if (family_.accepts && !family_.accepts(f)) continue;
      // Counted before the skip, so a family whose files are all known deviations is not reported
      // as having none.
      ++taken;
      if (skip(f.lexically_relative(root).generic_string())) continue;
      queue.push_back(f);
    }
    if (!err && taken == 0) fail(family_.folder, "no file of this family");
    const unsigned workers = std::max(1u, options_.workers);
    // A file whose child cannot be started is reported by spawn and leaves the queue, so the loop
    // still comes to an end.
    while (!queue.empty() || !children_.empty()) {
      while (!queue.empty() && children_.size() < workers) {
        spawn(queue.front(), queue.front().lexically_relative(root).string());
        queue.pop_front();
      }
      step();
    }
    return tally_;
  }

 private:
  void fail(const std::string& what, const std::string& cause) {
    ++tally_.failed;
    std::fprintf(out_, "FAIL %s: %s\n", what.c_str(), cause.c_str());
    std::fflush(out_);
  }

  bool skip(const std::string& where) {
    const deviations::Deviation* d = deviations::Find(where);
    if (d == nullptr) return false;
    ++tally_.skipped;
    std::fprintf(out_, "SKIP %s: %.*s\n", where.c_str(), static_cast<int>(d->reason.size()),
                 d->reason.data());
    std::fflush(out_);
    return true;
  }

  void spawn(const fs::path& file, const std::string& where) {
    int proto[2], out[2];
    if (::pipe2(proto, O_CLOEXEC) != 0) return fail(where, "no pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(proto[0]);
      ::close(proto[1]);
      return fail(where, "no pipe");
    }
    std::string tmpl = (fs::temp_directory_path() / "conformance-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      for (int fd : {proto[0], proto[1], out[0], out[1]}) ::close(fd);
      return fail(where, fmt::format("no temporary folder: {}", std::strerror(errno)));
    }
    const fs::path scratch = tmpl;
    // Empties the stdio buffers before the fork; the child would otherwise inherit unwritten text
    // and print it again.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(proto[0]);
      ::close(out[0]);
      childMain(family_, file, where, proto[1], out[1], scratch);
    }
    ::close(proto[1]);
    ::close(out[1]);
    // The parent has just closed its write ends. Holding them would keep the pipes from ever
    // reporting their end, and a later child would inherit them too.
    if (pid < 0) {
      ::close(proto[0]);
      ::close(out[0]);
      std::error_code ec;
      fs::remove_all(scratch, ec);
      return fail(where, "cannot start a child process");
    }
    Child c;
    c.pid = pid;
    c.proto = proto[0];
    c.out = out[0];
    c.where = where;
    c.current = where;
    c.scratch = scratch;
    c.started = Clock::now();
    children_.push_back(std::move(c));
  }

  void message(Child& c, const std::string& line) {
    if (line.size() < 1) return;
    const char tag = line[0];
    // For "F a b\tbad root" the tag is F, what is "a b" and cause is "bad root". A bare "E" leaves
    // the text empty.
    const std::string text = line.size() > 2 ? line.substr(2) : std::string();
    const size_t tab = text.find('\t');
    const std::string what = text.substr(0, tab);
    const std::string cause = tab == std::string::npos ? std::string() : text.substr(tab + 1);
    switch (tag) {
      case 'S':
        c.current = text;
        c.open = true;
        c.started = Clock::now();
        break;
      case 'E':
        // Has to run before the resets below, because timed() reads both current and started.
        if (c.open) timed(c);
        c.open = false;
        c.current = c.where;
        c.started = Clock::now();
        break;
      case 'P':
        ++tally_.passed;
        break;
      case 'F':
        fail(what, cause);
        break;
      default:
        break;
    }
  }

  // Keeps the Options::slowest longest groups.
  void timed(const Child& c) {
    if (options_.slowest == 0) return;
    const double s = std::chrono::duration<double>(Clock::now() - c.started).count();
    auto& v = tally_.slowest;
    // The list runs from longest to shortest. With slowest = 2 and 9 s and 5 s held, a group of 7
    // s goes in between and the 5 s one drops off; one of 5 s or less is turned away here.
    if (v.size() == options_.slowest && s <= v.back().first) return;
    v.insert(std::upper_bound(v.begin(), v.end(), s,
                              [](double x, const auto& e) { return x > e.first; }),
             {s, c.current});
    if (v.size() > options_.slowest) v.pop_back();
  }

  // Does one read, so it must be called only on a descriptor that poll reported, or it could block
  // the parent. At the end of the pipe or on an error it closes fd and sets it to -1, which is
  // what the callers look at.
  static bool drain(int& fd, std::string& buf) {
    char chunk[8192];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      return false;
    }
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }

  void step() {
    std::vector<pollfd> fds;
    for (auto& c : children_) {
      if (c.proto >= 0) fds.push_back({c.proto, POLLIN, 0});
      if (c.out >= 0) fds.push_back({c.out, POLLIN, 0});
    }
    // Wakes after half a second even when nothing arrives, so that a silent child still meets its
    // time limit.
    if (!fds.empty()) ::poll(fds.data(), fds.size(), 500);
    std::vector<int> ready;
    // Any event counts, not just POLLIN: a hang-up also has to lead to a read, which then finds
    // the end of the pipe.
    for (const auto& p : fds)
      if (p.revents != 0) ready.push_back(p.fd);
    const auto isReady = [&](int fd) {
      return fd >= 0 && std::find(ready.begin(), ready.end(), fd) != ready.end();
    };
    for (auto& c : children_) {
      if (isReady(c.proto)) {
        drain(c.proto, c.protoBuf);
        size_t nl;
        // One read can bring several messages or part of one; an unfinished line waits in the
        // buffer.
        while ((nl = c.protoBuf.find('\n')) != std::string::npos) {
          message(c, c.protoBuf.substr(0, nl));
          c.protoBuf.erase(0, nl + 1);
        }
      }
      if (isReady(c.out)) {
        drain(c.out, c.tail);
        constexpr size_t kKeep = 600;
        // Keeps the end of the output: at 800 bytes the first 200 go.
        if (c.tail.size() > kKeep) c.tail.erase(0, c.tail.size() - kKeep);
      }
      // Checked after the messages, so that a Finish or Start that has just arrived resets the
      // clock first. The kill also ends the file's remaining cases; the child is reaped below once
      // its pipes end.
      if (!c.timedOut && Clock::now() - c.started > options_.caseLimit) {
        c.timedOut = true;
        ::kill(c.pid, SIGKILL);
        fail(c.current, fmt::format("ran past the {} s limit", options_.caseLimit.count()));
      }
    }
    for (auto it = children_.begin(); it != children_.end();) {
      if (it->proto >= 0 || it->out >= 0) {
        ++it;
        continue;
      }
      int status = 0;
      while (::waitpid(it->pid, &status, 0) < 0 && errno == EINTR) {
      }
      const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // An exit with status 0 is still a failure while a group is open, as when a case calls
      // exit(0) before Finish.
      if (!it->timedOut && (!clean || it->open)) {
        std::string how = WIFSIGNALED(status) ? fmt::format("killed by signal {}", WTERMSIG(status))
                                               : fmt::format("exit status {}", WEXITSTATUS(status));
        std::string last = flat(it->tail);
        fail(it->current, fmt::format("the child process died ({}); last output: {}", how,
                                      last.empty() ? "(none)" : last));
      }
      std::error_code ec;
      fs::remove_all(it->scratch, ec);
      it = children_.erase(it);
    }
  }

  const Family& family_;
  const Options& options_;
  std::FILE* out_;
  Tally tally_;
  std::vector<Child> children_;
};

}  // namespace

std::vector<Tally> Run(const std::vector<Family>& families, const Options& options,
                       std::FILE* out) {
  std::vector<Tally> tallies;
  for (const Family& f : families) {
    // The report follows the order of families, not the order in which the names were given.
    if (!options.families.empty() &&
        std::find(options.families.begin(), options.families.end(), f.name) ==
            options.families.end())
      continue;
    tallies.push_back(FamilyRun(f, options, out).Run());
  }
  for (const Tally& t : tallies)
    for (const auto& [seconds, name] : t.slowest)
      std::fprintf(out, "SLOW %.2f s %s\n", seconds, name.c_str());
  for (const Tally& t : tallies)
    std::fprintf(out, "%s: %zu passed, %zu failed, %zu skipped\n", t.family.c_str(), t.passed,
                 t.failed, t.skipped);
  std::fflush(out);
  return tallies;
}

}  // namespace state::conformance
