// Test support of the tool's packages: a temporary folder, whole-file reads
// and runs of a binary as a subprocess.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace state::cmd::state::testing {

// A new folder under the temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "state_cmd_test_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A subprocess: a binary run with its working folder at dir, its standard
// output and error caught in files of a folder of their own (so dir's
// listing stays the binary's).
struct Process {
  pid_t pid = -1;
  std::shared_ptr<TempDir> io;
};

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Starts binary with args; env sets variables (an empty value unsets one).
// With oneFile, standard error goes into the file of standard output.
inline Process Start(const std::string& binary, const std::filesystem::path& dir,
                     const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, bool oneFile = false) {
  Process p{-1, std::make_shared<TempDir>()};
  const std::string out = p.io->File("out"), err = p.io->File("err");
  p.pid = fork();
  if (p.pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = oneFile ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return p;
}

inline ProcessResult Wait(const Process& p) {
  int st = 0;
  waitpid(p.pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), Slurp(p.io->File("out")),
          Slurp(p.io->File("err"))};
}

inline ProcessResult Run(const std::string& binary, const std::filesystem::path& dir,
                         const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}) {
  return Wait(Start(binary, dir, args, env));
}

// A run of a program from the folder dir: its exit status and what it wrote
// on standard output and standard error together.
struct ProgramRun {
  int status = -1;
  std::string out;
};
inline ProgramRun RunIn(const std::filesystem::path& dir, const char* binary,
                        const std::vector<std::string>& args) {
  const ProcessResult r = Wait(Start(binary, dir, args, {}, true));
  return {r.status, r.out};
}

}  // namespace state::cmd::state::testing
