// Time to load a generated .env file into the process environment: 100,000
// names in 1 MB (just under the 1 MiB limit) and 25,000 names in a quarter of
// that, so that the two show how the cost grows. Every load starts from the
// environment this program was given, in a child process of its own; the
// fastest of the repetitions counts.
//
//   vane_dotenv_load [--repetitions N]
//
// Prints "dotenv_load_us NAMES BYTES MICROSECONDS" lines.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "vane/dotenv/dotenv.h"

namespace {

// "N00000=ab\n" and on: ten bytes a name.
std::string Names(int count) {
  std::string text;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "N%05d=%02d\n", i, i % 100);
    text += line;
  }
  return text;
}

// Microseconds one load of `path` takes in a fresh child process, or a
// negative number when it fails or the last name is not set afterwards.
double TimeOneLoad(const std::string& path, int count) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const auto loaded = vane::dotenv::Load(path);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    char last[16];
    std::snprintf(last, sizeof last, "N%05d", count - 1);
    if (!loaded || std::getenv(last) == nullptr) us = -1;
    const bool written = ::write(fds[1], &us, sizeof us) == sizeof us;
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  double us = -1;
  if (::read(fds[0], &us, sizeof us) != sizeof us) us = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  if (argc == 3 && std::string_view(argv[1]) == "--repetitions") repetitions = std::max(1, std::atoi(argv[2]));
  char dir[] = "/tmp/vane-dotenv-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    std::perror("vane_dotenv_load: mkdtemp");
    return 1;
  }
  const std::string path = std::string(dir) + "/.env";
  int status = 0;
  for (const int count : {25'000, 100'000}) {
    const std::string text = Names(count);
    std::ofstream(path, std::ios::binary) << text;
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repetitions && status == 0; ++i) {
      const double us = TimeOneLoad(path, count);
      if (us < 0) {
        std::fprintf(stderr, "vane_dotenv_load: loading %d names failed\n", count);
        status = 1;
      }
      fastest = std::min(fastest, us);
    }
    if (status != 0) break;
    std::printf("dotenv_load_us %d %zu %.0f\n", count, text.size(), fastest);
  }
  std::filesystem::remove_all(dir);
  return status;
}
