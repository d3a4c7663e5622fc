// SIGINT reaching a child that ran the pre-run step with a CPU profile: the
// first one runs Exit (the profile is completed) and the child keeps
// running; a second one does not run Exit again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class Child {
 public:
  Child(const std::string& prof1, const std::string& prof2) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      // Not a terminal, so plain lines.
      execl(SIGNAL_CHILD, SIGNAL_CHILD, prof1.c_str(), prof2.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) close(fd);
  }

  // Reads fd until its text holds want; false when the child closes it or
  // a bounded number of quiet polls passes.
  static bool ReadUntil(int fd, std::string& text, const std::string& want, size_t from) {
    for (int quiet = 0; text.find(want, from) == std::string::npos;) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (r == 0) {
        if (++quiet > 600) return false;
        continue;
      }
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  bool Out(const std::string& want) { return ReadUntil(out_, outText_, want, 0); }
  // Waits for want on standard error at or after byte from.
  bool Err(const std::string& want, size_t from = 0) {
    return ReadUntil(err_, errText_, want, from);
  }
  void Send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Signal(int sig) { ASSERT_EQ(kill(pid_, sig), 0); }
  bool Alive() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& ErrText() const { return errText_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outText_, errText_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Signals, InterruptRunsExitOnceAndTheProcessGoesOn) {
  fs::path dir = fs::temp_directory_path() / ("debug_signal_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path first = dir / "first.prof", second = dir / "second.prof";
  {
    Child child(first.string(), second.string());
    ASSERT_TRUE(child.Out("ready\n"));
    ASSERT_TRUE(child.Err("CPU profiling started"));

    child.Signal(SIGINT);
    ASSERT_TRUE(child.Out("signal 1\n"));
    ASSERT_TRUE(child.Err("Done writing CPU profile")) << child.ErrText();
    EXPECT_TRUE(child.Alive());
    // A completed profile ends with the process's memory map, which names the binary.
    std::ifstream in(first, std::ios::binary);
    std::string prof((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(prof.find("internal_debug_signal_child"), std::string::npos);

    // A profile started after the first signal is not stopped by the second.
    child.Send("restart");
    ASSERT_TRUE(child.Out("restarted\n"));
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Out("signal 2\n"));
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.Out("signal 3\n"));
    child.Send("stop");
    ASSERT_TRUE(child.Out("stopped\n"));
    EXPECT_TRUE(child.Alive());
    // Only the child's own stop wrote the second profile.
    const std::string done = "Done writing CPU profile";
    ASSERT_TRUE(child.Err(done, child.ErrText().find(done) + 1)) << child.ErrText();
    EXPECT_EQ(Count(child.ErrText(), done), 2u) << child.ErrText();
    EXPECT_GT(fs::file_size(second), 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
