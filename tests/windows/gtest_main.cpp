// The main of the test programs on Windows, in place of gtest_main.
//
// On Windows GoogleTest gives every thread that reports results a watcher
// thread, which blocks until that thread ends. Wine 8 now and then crashes
// (SIGSEGV, after every test passed) when a process exits while such a
// thread is still blocked. So the tests run on a thread of their own, and the
// program returns only once that thread's watcher has finished as well.
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <thread>

#include "gtest/gtest.h"

namespace {

// Threads of this process other than the calling one.
int OtherThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Thread32First(snapshot, &entry); ok;
       ok = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int result = 1;
  std::thread tests([&] {
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  });
  tests.join();
  // The watcher ends right after the thread it watches; give it 10 s at most.
  for (int i = 0; i < 10000 && OtherThreads() > 0; ++i) Sleep(1);
  return result;
}
