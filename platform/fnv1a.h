// FNV-1a, the one small hash the programs share where a value must come out
// the same in every program, run and build: the card image's name taken
// from the site folder, the check of an event-log export in its journal,
// the simulated board's templates.
#pragma once

#include <cstdint>
#include <string_view>

namespace kzv {

inline constexpr uint64_t kFnv1a64Basis = 14695981039346656037ull;
inline constexpr uint64_t kFnv1a64Prime = 1099511628211ull;

// FNV-1a 64 over the bytes of `data`, from the standard offset basis unless
// a format fixed a start value of its own.
constexpr uint64_t Fnv1a64(std::string_view data, uint64_t basis = kFnv1a64Basis) {
  uint64_t hash = basis;
  for (const char c : data) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace kzv
