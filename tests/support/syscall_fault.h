// Makes chosen system calls of the calling process fail with a chosen error
// number (a seccomp filter), for the failures no real file system here can
// be made to give on that step: a quota, a device error, a failing close.
// Install it in a child process only: it cannot be taken back.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testing_support {

#if defined(__x86_64__)
inline constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t kAuditArch = 0;  // not supported: install_fault says false
#endif

// Which calls fail: system call `number`, and only those whose arguments
// (their low 32 bits) pass every test.
struct SyscallFault {
  enum class Test { bits_set, at_least, equal };
  struct Argument {
    Test test;
    unsigned index;
    std::uint32_t value;
  };
  long number;
  std::vector<Argument> arguments = {};
};

// Makes every call that matches one of `faults` fail with `error_number`
// in this process (and its later children); false when the filter cannot
// be installed.
inline bool install_fault(const std::vector<SyscallFault>& faults, int error_number) {
  if (kAuditArch == 0) return false;
  auto stmt = [](std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; };
  auto jump = [](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    return sock_filter{code, jt, jf, k};
  };
  const std::uint32_t fail = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error_number) & SECCOMP_RET_DATA);
  std::vector<sock_filter> code = {
      stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const SyscallFault& f : faults) {
    // Each fault is a block that ends in "fail"; a test that does not hold
    // jumps past it to the next block, which loads the call's number again.
    const auto tests = static_cast<std::uint8_t>(f.arguments.size());
    code.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(f.number), 0, 2 * tests + 1));
    for (std::uint8_t i = 0; i < tests; ++i) {
      const SyscallFault::Argument& a = f.arguments[i];
      const std::uint8_t past = 2 * (tests - 1 - i) + 1;
      code.push_back(stmt(BPF_LD | BPF_W | BPF_ABS,
                          static_cast<std::uint32_t>(offsetof(seccomp_data, args) + a.index * sizeof(std::uint64_t))));
      const std::uint16_t op = a.test == SyscallFault::Test::bits_set   ? BPF_JSET
                               : a.test == SyscallFault::Test::at_least ? BPF_JGE
                                                                        : BPF_JEQ;
      code.push_back(jump(BPF_JMP | op | BPF_K, a.value, 0, past));
    }
    code.push_back(stmt(BPF_RET | BPF_K, fail));
  }
  code.push_back(stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Fills every gap below the highest open descriptor (with /dev/null) and
// gives the next free number: every file opened from now on gets that
// number or a higher one, every descriptor open now has a lower one.
inline int first_new_descriptor() {
  int highest = -1;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd != own && fd > highest) highest = fd;
    }
    ::closedir(fds);
  }
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fd > highest) {
      if (fd >= 0) ::close(fd);
      return fd;
    }
  }
}

}  // namespace testing_support
