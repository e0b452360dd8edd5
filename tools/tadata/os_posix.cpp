// The system's part of the tadata tool on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "os.h"

namespace tadata {
namespace {

constexpr std::size_t kMaxIo = std::size_t(1) << 30;  // per read or write

// The temporary file that the signal handler removes; null when there is
// none. Set and cleared with the handled signals blocked.
const char* volatile g_temporary = nullptr;

// Every signal whose default action ends the process, but SIGKILL, which
// cannot be caught.
sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {
           SIGABRT,   SIGALRM, SIGBUS,    SIGFPE,  SIGHUP,  SIGILL,  SIGINT,
           SIGPIPE,   SIGPROF, SIGQUIT,   SIGSEGV, SIGSYS,  SIGTERM, SIGTRAP,
           SIGUSR1,   SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ,
#ifdef SIGIO
           SIGIO,
#endif
#ifdef SIGPOLL
           SIGPOLL,
#endif
#ifdef SIGPWR
           SIGPWR,
#endif
#ifdef SIGSTKFLT
           SIGSTKFLT,
#endif
#ifdef SIGEMT
           SIGEMT,
#endif
#ifdef SIGLOST
           SIGLOST,
#endif
       }) {
    sigaddset(&set, signal);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);
  }
#endif
  return set;
}

extern "C" void RemoveTemporaryAndEnd(int signal) {
  const char* const path = g_temporary;
  if (path) unlink(path);
  // The handler was reset to the default on entry (SA_RESETHAND): the
  // signal, raised again, ends the process once the handler returns.
  raise(signal);
}

// Blocks the signals that the handler serves while it lives, so that the
// handler never sees a half-made change of g_temporary.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = CleanupSignals();
    sigprocmask(SIG_BLOCK, &set, &m_old);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t m_old;
};

void InstallCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const sigset_t set = CleanupSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) != 1) continue;
    struct sigaction old {};
    // An ignored signal (nohup) stays ignored, and a handler of someone
    // else's (a sanitizer's) stays in place.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndEnd;
    action.sa_mask = set;  // one handler at a time
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signal, &action, nullptr);
  }
}

// The folder part of `path` with its final '/', or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// N when `path` is the process's descriptor N by name: an entry of
// /proc/self/fd or /dev/fd, through whatever links lead to that folder
// (/dev/fd itself is one on Linux). Otherwise -1.
int DescriptorNamed(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string_view base = std::string_view(path).substr(folder.size());
  int fd = -1;
  const char* const end = base.data() + base.size();
  if (base.empty() || base.find_first_not_of("0123456789") != base.npos) {
    return -1;
  }
  const std::from_chars_result r = std::from_chars(base.data(), end, fd);
  if (r.ec != std::errc() || r.ptr != end) return -1;
  char* const real = realpath(folder.c_str(), nullptr);
  if (!real) return -1;
  const std::string found = real;
  std::free(real);
  const std::string pid = std::to_string(getpid());
  const bool own = found == "/proc/" + pid + "/fd" ||
                   found == "/proc/" + pid + "/task/" + pid + "/fd" ||
                   found == "/dev/fd";
  return own ? fd : -1;
}

// Where an output name leads: a descriptor that the process holds already
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, also through links), or else
// `path` with its symbolic links followed to the file they name, which need
// not exist.
struct Resolved {
  int descriptor = -1;
  std::string path;
};

// False (and errno) for a loop or an unreadable link.
bool Resolve(const std::string& name, Resolved& to) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    // Before the link is read: the link of a descriptor names a file that
    // may be gone ("NAME (deleted)") or no file at all ("pipe:[...]").
    to.descriptor = DescriptorNamed(path);
    struct stat info;
    if (to.descriptor >= 0 || lstat(path.c_str(), &info) != 0 ||
        !S_ISLNK(info.st_mode)) {
      to.path = path;
      return true;
    }
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], target.size());
    if (length < 0) return false;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty() || target[0] != '/') target = FolderOf(path) + target;
    path = target;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

void UseBinaryStandardStreams() {}

bool Arguments(int argc, char** argv, std::vector<std::string>& arguments,
               std::string&) {
  arguments.assign(argv, argv + argc);
  return true;
}

namespace os {

File StandardInput() { return 0; }
File StandardOutput() { return 1; }
bool StandardErrorIsTerminal() { return isatty(2) == 1; }

Failure OpenToRead(const std::string& path, File& file) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"open", errno};
  file = fd;
  return {};
}

int Close(File file) { return close(static_cast<int>(file)) == 0 ? 0 : errno; }

void Inspect(File file, FileId& id, std::uint64_t& size) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    return;
  }
  id.regular = true;
  id.device = static_cast<std::uint64_t>(info.st_dev);
  id.file = static_cast<std::uint64_t>(info.st_ino);
  if (info.st_size > 0) size = static_cast<std::uint64_t>(info.st_size);
}

bool Offset(File file, std::uint64_t& offset) {
  const off_t at = lseek(static_cast<int>(file), 0, SEEK_CUR);
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

int Seek(File file, std::uint64_t offset) {
  return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) < 0
             ? errno
             : 0;
}

int Read(File file, char* out, std::size_t size, std::size_t& got) {
  while (true) {
    const ssize_t done =
        read(static_cast<int>(file), out, std::min(size, kMaxIo));
    if (done >= 0) {
      got = static_cast<std::size_t>(done);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int ReadAt(File file, char* out, std::uint64_t offset, std::size_t size,
           std::size_t& got) {
  while (true) {
    const ssize_t done =
        pread(static_cast<int>(file), out, std::min(size, kMaxIo),
              static_cast<off_t>(offset));
    if (done >= 0) {
      got = static_cast<std::size_t>(done);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

// A large input's fresh pages, faulted in as it is read, cost a good part
// of the reading: where the system has transparent huge pages, ask for
// them (one fault per 2 MiB instead of per 4 KiB). Only a hint.
void AdviseHugePages(char* begin, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(begin) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last =
      (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kHuge - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)begin;
  (void)size;
#endif
}

int Write(File file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done =
        write(static_cast<int>(file), data, std::min(size, kMaxIo));
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

void IdentifyName(const std::string& path, FileId& id) {
  Resolved to;
  struct stat info;
  if (Resolve(path, to) && to.descriptor < 0 &&
      stat(to.path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    id.regular = true;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.file = static_cast<std::uint64_t>(info.st_ino);
  }
}

Failure OpenDestination(const std::string& path, Destination& to) {
  Resolved resolved;
  if (!Resolve(path, resolved)) return {"follow the link", errno};
  if (resolved.descriptor >= 0) {
    // A descriptor of the process (the shell's `>` or `>>`): written
    // through, at its offset or in its append mode; reopening the name would
    // lose both, and replacing the file would detach the shell's descriptor.
    const int fd = fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return {"open", errno};
    to.file = fd;
    return {};
  }
  struct stat info;
  to.exists = stat(resolved.path.c_str(), &info) == 0;
  if (to.exists && !S_ISREG(info.st_mode)) {
    // A device, a FIFO, a folder: written as it is, never replaced.
    const int fd = open(resolved.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {"open", errno};
    to.file = fd;
    return {};
  }
  to.target = resolved.path;
  if (to.exists) {
    to.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    to.user = static_cast<std::uint64_t>(info.st_uid);
    to.group = static_cast<std::uint64_t>(info.st_gid);
  }
  return {};
}

bool ReplacesThroughTemporary(const std::string& path) {
  Resolved resolved;
  if (!Resolve(path, resolved) || resolved.descriptor >= 0) return false;
  struct stat info;
  return stat(resolved.path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

int MakeTemporary(const Destination& to, File& file, Name& temporary) {
  InstallCleanupHandlers();
  std::string name = FolderOf(to.target) + ".tadata-XXXXXX";
  int fd = -1;
  int error = 0;
  {
    SignalsBlocked blocked;
    fd = mkstemp(&name[0]);
    if (fd < 0) {
      error = errno;
    } else {
      temporary = name;
      g_temporary = temporary.c_str();
    }
  }
  if (fd < 0) return error;
  file = fd;
  if (to.exists) {
    // The owner first: changing it may clear set-user-ID bits of the mode.
    const uid_t user = static_cast<uid_t>(to.user);
    const gid_t group = static_cast<gid_t>(to.group);
    if (user != geteuid() || group != getegid()) {
      if (fchown(fd, user, group) != 0) {
        (void)!fchown(fd, static_cast<uid_t>(-1), group);
      }
    }
    fchmod(fd, static_cast<mode_t>(to.mode));
  } else {
    // mkstemp makes the file private; a new output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  return 0;
}

int Replace(Name& temporary, const Name& target) {
  SignalsBlocked blocked;
  if (rename(temporary.c_str(), target.c_str()) != 0) return errno;
  g_temporary = nullptr;
  temporary.clear();
  return 0;
}

void RemoveTemporary(Name& temporary) {
  if (temporary.empty()) return;
  {
    SignalsBlocked blocked;
    g_temporary = nullptr;
  }
  unlink(temporary.c_str());
  temporary.clear();
}

}  // namespace os
}  // namespace tadata
