// Supervisor passwords are kept as Argon2id hashes (libsodium's
// crypto_pwhash_str format, "$argon2id$..."), never in a form that gives
// the password back.
#pragma once

#include <string>
#include <string_view>

namespace kzv::db {

// A fresh salted hash of `password`. Throws std::runtime_error when the
// hash cannot be computed (out of memory).
std::string HashSupervisorPassword(std::string_view password);

// True when `typed` is the password that `stored` was made from. A stored
// value that is not such a hash never matches.
bool VerifySupervisorPassword(std::string_view stored, std::string_view typed);

// True when `stored` looks like a hash this module makes.
bool IsSupervisorPasswordHash(std::string_view stored);

// A random password of `length` characters from letters and digits that
// cannot be mistaken for one another.
std::string GenerateSupervisorPassword(size_t length = 16);

}  // namespace kzv::db
