// Preloaded into a process under test: memory it frees is never handed back
// to the allocator, so whatever a freed buffer held stays where it was. A test
// that looks for left-over copies of a secret then finds them however the
// allocator would have reused the memory. The process's memory only grows:
// for short runs only.

#include <malloc.h>

#include <cstddef>
#include <cstring>

extern "C" {

void free(void* /*pointer*/) {}

void cfree(void* /*pointer*/) {}

// The allocator's own realloc would free the old block inside itself.
void* realloc(void* old, size_t size) {
  void* grown = malloc(size == 0 ? 1 : size);
  if (grown != nullptr && old != nullptr) {
    const size_t kept = malloc_usable_size(old);
    std::memcpy(grown, old, kept < size ? kept : size);
  }
  return grown;
}

void* reallocarray(void* old, size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  return realloc(old, total);
}

}  // extern "C"
