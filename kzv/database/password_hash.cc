/*
 * Hashes, checks and generates supervisor passwords with libsodium. Every entry point except the
 * prefix check first calls InitSodium. Its static local runs sodium_init once per process and
 * throws on every later call if that one run failed. Hashes use Argon2id at libsodium's
 * interactive limits. Verification passes on only stored strings that carry the Argon2id prefix
 * and are shorter than libsodium's output buffer.
 */
#include "kzv/database/password_hash.h"

#include <sodium.h>

#include <stdexcept>

namespace kzv::db {

namespace {

void InitSodium() {
  static const int rc = sodium_init();
  if (rc < 0) throw std::runtime_error("libsodium cannot be initialised");
}

constexpr std::string_view kPrefix = "$argon2id$";

}  // namespace

std::string HashSupervisorPassword(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hash could not be computed");
  }
  return std::string(out);
}

bool VerifySupervisorPassword(std::string_view stored, std::string_view typed) {
  if (!IsSupervisorPasswordHash(stored) || stored.size() >= crypto_pwhash_STRBYTES) return false;
  InitSodium();
  std::string s(stored);  // needs a terminated string
  return crypto_pwhash_str_verify(s.c_str(), typed.data(), typed.size()) == 0;
}

bool IsSupervisorPasswordHash(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

std::string GenerateSupervisorPassword(size_t length) {
  InitSodium();
  static constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  // randombytes_uniform(n) yields 0 to n-1 without modulo bias. Subtracting 1 from sizeof leaves
  // out the terminating NUL, so n is 55 and the NUL is never picked.
  for (size_t i = 0; i < length; ++i) out += kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)];
  return out;
}

}  // namespace kzv::db
