/*
 * Builds the names of save temporaries, recognises them again and sweeps old ones out of a
 * directory. The sweep opens the directory once and checks and unlinks relative to that
 * descriptor, so swapping the path meanwhile cannot redirect it.
 */
#include "os/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "text/concat.h"

namespace vqx {
namespace {

struct CloseDirectory {
  void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

bool all_of_class(std::string_view text, bool (*member)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), member);
}

bool stem_character(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t modified_seconds(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec.tv_sec;
#else
  return status.st_mtim.tv_sec;
#endif
}

}  // namespace

std::string save_temporary_name(std::string_view stem) {
  return concat({".", stem, "-", std::to_string(::getpid()), ".tmp"});
}

bool is_save_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The minimum of six characters also keeps the length computed for the middle part from wrapping
  // below zero.
  if (name.size() < 2 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  const std::string_view middle = name.substr(1, name.size() - 1 - kSuffix.size());
  // Stems may contain hyphens, so the last one marks the process id: ".my-stem-42.tmp" splits into
  // "my-stem" and "42", while ".-42.tmp" fails on its empty stem.
  const std::size_t dash = middle.rfind('-');
  if (dash == std::string_view::npos) return false;
  return all_of_class(middle.substr(0, dash), stem_character) && all_of_class(middle.substr(dash + 1), digit);
}

void remove_stale_temporaries(const std::filesystem::path& directory, std::int64_t now_seconds) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::unique_ptr<DIR, CloseDirectory> listing(::fdopendir(fd));
  // Once fdopendir succeeds the listing owns the descriptor; only on failure must it be closed by
  // hand.
  if (!listing) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_save_temporary_name(entry->d_name)) continue;
    struct stat status {};
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The comparison is strict: at time 1000 a file modified at 699 goes, one modified at 700
    // stays.
    if (S_ISREG(status.st_mode) && modified_seconds(status) < now_seconds - kStaleTemporarySeconds) {
      stale.emplace_back(entry->d_name);
    }
  }
  // Unlinking waits until the listing is finished, so the directory does not change under readdir.
  for (const std::string& name : stale) (void)::unlinkat(::dirfd(listing.get()), name.c_str(), 0);
}

}  // namespace vqx
