// Where the operating system is reached: only the platform's OS files include
// its raw headers (and so make its system calls), and only the clock reads
// the wall clock itself; everything else takes the wrappers and a Clock.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vqx::test {

// The one folder (below src/) whose files may include raw OS headers: the OS layer.
inline constexpr std::string_view kOsFolder = "lib/os";

// The files of kOsFolder that are the clock: the only callers of utc_now().
inline constexpr std::array<std::string_view, 3> kClockFiles = {"clock.cc", "utc_time.cc", "utc_time.h"};

// Headers that carry system calls or descriptor-level OS types.
inline constexpr std::array<std::string_view, 25> kRawOsHeaders = {
    "unistd.h",    "fcntl.h",      "dirent.h",     "poll.h",       "spawn.h",
    "signal.h",    "pwd.h",        "grp.h",        "termios.h",    "netdb.h",
    "sys/socket.h", "sys/un.h",    "sys/stat.h",   "sys/statvfs.h", "sys/wait.h",
    "sys/time.h",  "sys/ioctl.h",  "sys/syscall.h", "sys/random.h", "sys/mman.h",
    "sys/file.h",  "sys/select.h", "sys/epoll.h",  "netinet/in.h", "arpa/inet.h",
};

// One line per raw OS header included outside kOsFolder
// ("updater/x.cc includes <unistd.h>") and per bare utc_now() call outside
// the clock ("agent/y.cc calls utc_now()"), for the tree under `source_root`.
std::vector<std::string> os_access_violations(const std::filesystem::path& source_root);

}  // namespace vqx::test
