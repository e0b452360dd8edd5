// Replaces the global allocation functions for the whole benchmark program.
// Kept in a file of its own so that no caller inlines them.
#include "counting_new.h"

#include <cstdlib>
#include <new>

namespace {
std::size_t g_nBlocks = 0;
std::size_t g_nBytes = 0;

void* Allocate(std::size_t nBytes) noexcept {
  ++g_nBlocks;
  g_nBytes += nBytes;
  return std::malloc(nBytes != 0 ? nBytes : 1);
}
}  // namespace

namespace CountingNew {
std::size_t Blocks() { return g_nBlocks; }
std::size_t Bytes() { return g_nBytes; }
}  // namespace CountingNew

void* operator new(std::size_t nBytes) {
  if (void* p = Allocate(nBytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t nBytes) { return ::operator new(nBytes); }
void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
  return Allocate(nBytes);
}
void* operator new[](std::size_t nBytes, const std::nothrow_t&) noexcept {
  return Allocate(nBytes);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
