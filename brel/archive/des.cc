/*
 * Implements DES with precomputed lookup tables, Triple-DES in CBC mode with padding, and the
 * retail MAC. Compile-time functions turn the standard's permutation and S-box tables into
 * combined S-box-plus-P tables and bytewise permutation tables. Feistel and Permute then read
 * those tables. A DesKey expands its key once into 16 rounds of eight 6-bit chunks. Its round
 * functions work on the two 32-bit halves between the initial and final permutations, so
 * Triple-DES can chain three keys under a single pair of permutations.
 */
#include "brel/archive/des.h"

#include <algorithm>
#include <cstring>

namespace brel {

namespace {

// The standard's tables, bit positions counted from 1 at the most
// significant bit.
constexpr std::uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// These are the left-rotation counts of the two 28-bit key halves, one per round. They add up to
// 28, so the halves are back at their starting position after round 16.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4, 7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4, 2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9, 8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2, 12},
    {7,  13, 14, 3,  0, 6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2, 12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3, 15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2, 12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7, 5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5, 2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// S-box i followed by P, for every 6-bit input: one lookup per S-box and round.
struct SpTables {
  // Indexed by S-box, then by the 6-bit input already XORed with its subkey chunk. Each value has
  // only that box's four output bits set, scattered by P, so the eight lookups of a round combine
  // by XOR.
  std::uint32_t sp[8][64];
};

constexpr SpTables MakeSpTables() {
  SpTables t{};
  for (int box = 0; box < 8; ++box) {
    for (int in = 0; in < 64; ++in) {
      // The outer bits of the input pick the row and the middle four pick the column. For example,
      // in = 33 (100001) gives row 3, column 0, so entry 48.
      const int row = ((in >> 4) & 2) | (in & 1);
      const int col = (in >> 1) & 0xF;
      const std::uint32_t s = kSbox[box][row * 16 + col];
      // The S-box output sits at bits 4*box+1 .. 4*box+4 (from the top).
      const std::uint32_t before_p = s << (28 - 4 * box);
      std::uint32_t after_p = 0;
      for (int bit = 0; bit < 32; ++bit) {
        // kP counts from 1 at the top, so input bit kP[bit] sits at shift 32 - kP[bit], and output
        // bit `bit` goes to shift 31 - bit.
        if ((before_p >> (32 - kP[bit])) & 1U) after_p |= 1U << (31 - bit);
      }
      t.sp[box][in] = after_p;
    }
  }
  return t;
}

// A 64-bit permutation done bytewise: for each input byte position and
// value, the output bits it contributes.
struct PermTables {
  // part[b][v] holds the permuted bits contributed by input byte b (0 = most significant) when
  // that byte equals v.
  std::uint64_t part[8][256];
};

constexpr PermTables MakePermTables(const std::uint8_t (&table)[64]) {
  PermTables t{};
  for (int byte = 0; byte < 8; ++byte) {
    for (int value = 0; value < 256; ++value) {
      std::uint64_t out = 0;
      for (int bit = 0; bit < 64; ++bit) {
        const int src = table[bit] - 1;  // input bit, 0 = most significant
        // Only positions whose source bit lies in this byte contribute here. The other bytes' bits
        // come from their own rows in Permute.
        if (src / 8 == byte && ((value >> (7 - src % 8)) & 1)) out |= 1ULL << (63 - bit);
      }
      t.part[byte][value] = out;
    }
  }
  return t;
}

// Returns the 1-based position in `table` that holds `pos`, or 0 if it is absent. With kIp, which
// is a permutation, every pos from 1 to 64 is found.
constexpr std::uint8_t kInverse(const std::uint8_t (&table)[64], int pos) {
  for (int i = 0; i < 64; ++i) {
    if (table[i] == pos) return static_cast<std::uint8_t>(i + 1);
  }
  return 0;
}

struct FpTable {
  std::uint8_t v[64];
};

constexpr FpTable MakeFp() {
  FpTable f{};
  // FP output bit i+1 takes the bit that IP moved away from position i+1, which undoes IP.
  for (int i = 0; i < 64; ++i) f.v[i] = kInverse(kIp, i + 1);
  return f;
}

constexpr SpTables kSp = MakeSpTables();
constexpr PermTables kIpTables = MakePermTables(kIp);
constexpr FpTable kFp = MakeFp();
// All tables are built at compile time, so nothing needs to be set up before the first block.
constexpr PermTables kFpTables = MakePermTables(kFp.v);

inline std::uint64_t Permute(const PermTables& t, std::uint64_t x) {
  std::uint64_t out = 0;
  // Each output bit comes from exactly one input byte, so OR-ing the eight row lookups gives the
  // whole permutation.
  for (int byte = 0; byte < 8; ++byte) out |= t.part[byte][(x >> (56 - 8 * byte)) & 0xFF];
  return out;
}

// The & 31 keeps the left shift below 32 when n is 0.
inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); }

// Rotr(r, 27) is a left rotation by 5, which brings R's bits 32,1,2,3,4,5 into the low six bits as
// the first expansion chunk. Each later chunk rotates 4 less, and chunk 7 (Rotr 31) takes bits
// 28..32 and 1.
inline std::uint32_t Feistel(std::uint32_t r, const std::array<std::uint8_t, 8>& k) {
  // Expansion: chunk i holds bits 4i .. 4i+5 (bit 0 being bit 32), i.e. R
  // rotated so that bit 4i+5 lands at the bottom.
  return kSp.sp[0][(Rotr(r, 27) & 0x3F) ^ k[0]] ^ kSp.sp[1][(Rotr(r, 23) & 0x3F) ^ k[1]] ^
         kSp.sp[2][(Rotr(r, 19) & 0x3F) ^ k[2]] ^ kSp.sp[3][(Rotr(r, 15) & 0x3F) ^ k[3]] ^
         kSp.sp[4][(Rotr(r, 11) & 0x3F) ^ k[4]] ^ kSp.sp[5][(Rotr(r, 7) & 0x3F) ^ k[5]] ^
         kSp.sp[6][(Rotr(r, 3) & 0x3F) ^ k[6]] ^ kSp.sp[7][(Rotr(r, 31) & 0x3F) ^ k[7]];
}

std::uint64_t LoadBe64(const std::uint8_t in[8]) {
  std::uint64_t x = 0;
  // Bytes are read most significant first, which matches the tables' bit 1 being the top of byte
  // 0.
  for (int i = 0; i < 8; ++i) x = (x << 8) | in[i];
  return x;
}

void StoreBe64(std::uint64_t x, std::uint8_t out[8]) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(x);
    x >>= 8;
  }
}

// Wipes key material on every way out.
template <typename T>
void Wipe(T& object) {
  // Volatile stores stop the compiler from dropping the zeroing of an object that is about to die.
  volatile auto* p = reinterpret_cast<volatile unsigned char*>(&object);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = 0;
}

}  // namespace

DesKey::DesKey(std::span<const std::uint8_t, 8> key) {
  const std::uint64_t k = LoadBe64(key.data());
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  for (int i = 0; i < 28; ++i) {
    // kPc1 counts from 1 at the top of the 64-bit key, hence the shift of 64 - kPc1[i]. C takes
    // the first 28 positions and D the rest.
    c = (c << 1) | static_cast<std::uint32_t>((k >> (64 - kPc1[i])) & 1U);
    d = (d << 1) | static_cast<std::uint32_t>((k >> (64 - kPc1[i + 28])) & 1U);
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Rotates within 28 bits: bit 27 wraps to bit 0, and the mask drops the bit pushed past bit
      // 27.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;  // 56 bits
    for (int chunk = 0; chunk < 8; ++chunk) {
      std::uint8_t v = 0;
      for (int b = 0; b < 6; ++b) {
        const int pos = kPc2[chunk * 6 + b];  // 1 = top of the 56 bits
        // PC-2 counts from 1 at the top of the 56-bit C:D, hence the shift of 56 - pos. The six
        // bits are XORed into this chunk's S-box input.
        v = static_cast<std::uint8_t>((v << 1) | ((cd >> (56 - pos)) & 1U));
      }
      round_keys_[round][chunk] = v;
    }
  }
}

DesKey::~DesKey() { Wipe(round_keys_); }

void DesKey::EncryptRounds(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left;
  std::uint32_t r = right;
  // Two rounds per pass let L and R trade roles, so no swap is needed after each round.
  for (int round = 0; round < 16; round += 2) {
    l ^= Feistel(r, round_keys_[round]);
    r ^= Feistel(l, round_keys_[round + 1]);
  }
  // The last round does not swap: the pre-output is R16 L16.
  left = r;
  right = l;
}

void DesKey::DecryptRounds(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left;
  std::uint32_t r = right;
  // These are the same rounds with the round keys in reverse, 15 down to 0. A Feistel network
  // never needs the inverse of its round function.
  for (int round = 15; round > 0; round -= 2) {
    l ^= Feistel(r, round_keys_[round]);
    r ^= Feistel(l, round_keys_[round - 1]);
  }
  left = r;
  right = l;
}

void DesInitialPermutation(const std::uint8_t in[8], std::uint32_t& left, std::uint32_t& right) {
  const std::uint64_t x = Permute(kIpTables, LoadBe64(in));
  // After IP, the upper 32 bits are L0 and the lower 32 bits are R0.
  left = static_cast<std::uint32_t>(x >> 32);
  right = static_cast<std::uint32_t>(x);
}

void DesFinalPermutation(std::uint32_t left, std::uint32_t right, std::uint8_t out[8]) {
  StoreBe64(Permute(kFpTables, (static_cast<std::uint64_t>(left) << 32) | right), out);
}

void DesKey::EncryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const {
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  DesInitialPermutation(in, l, r);
  EncryptRounds(l, r);
  DesFinalPermutation(l, r, out);
}

void DesKey::DecryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const {
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  DesInitialPermutation(in, l, r);
  DecryptRounds(l, r);
  DesFinalPermutation(l, r, out);
}

namespace {

// The three keys of Triple-DES, chosen by the key's length in bits.
struct TripleKey {
  DesKey k1, k2, k3;
};

// Only the first 24 key bytes are used. Shorter keys are zero-filled before the copies below; for
// example, a 5-byte key gives K1 with three zero bytes, and K2 and K3 are copies of it.
std::array<std::uint8_t, 24> ExpandTripleKey(std::span<const std::uint8_t> key) {
  std::array<std::uint8_t, 24> bytes{};
  const std::size_t used = std::min<std::size_t>(key.size(), 24);
  std::copy_n(key.begin(), used, bytes.begin());
  // Up to 64 bits is single DES and up to 128 two-key Triple-DES (K3 = K1);
  // a longer key gives three keys, zero-filled to 24 bytes.
  const std::size_t bits = key.size() * 8;
  if (bits <= 64) {
    // With K1 = K2 = K3, the decryption under K2 cancels the first encryption, leaving one DES
    // encryption under K1.
    std::copy_n(bytes.begin(), 8, bytes.begin() + 8);
    std::copy_n(bytes.begin(), 8, bytes.begin() + 16);
  } else if (bits <= 128) {
    std::copy_n(bytes.begin(), 8, bytes.begin() + 16);
  }
  return bytes;
}

}  // namespace

TripleDesResult TripleDesCbc(std::span<const std::uint8_t> data, std::span<const std::uint8_t> iv,
                             std::span<const std::uint8_t> key, DesDirection direction) {
  TripleDesResult result;
  // Decryption needs at least one whole block because the pad byte is read from the last one.
  // Encrypting empty data is allowed and yields one block of padding.
  if (key.empty() || (direction == DesDirection::kDecrypt && (data.empty() || data.size() % 8 != 0))) {
    result.failure = 1;
    return result;
  }
  std::array<std::uint8_t, 24> key_bytes = ExpandTripleKey(key);
  const DesKey k1(std::span<const std::uint8_t, 8>(key_bytes.data(), 8));
  const DesKey k2(std::span<const std::uint8_t, 8>(key_bytes.data() + 8, 8));
  const DesKey k3(std::span<const std::uint8_t, 8>(key_bytes.data() + 16, 8));
  // The DesKey objects now hold all the key material. The raw bytes are zeroed here, and the
  // expanded keys are zeroed by the DesKey destructors.
  Wipe(key_bytes);

  std::uint8_t chain[8] = {};
  // An IV shorter than 8 bytes leaves the rest of the chain zero, and bytes past the eighth are
  // ignored.
  std::copy_n(iv.begin(), std::min<std::size_t>(iv.size(), 8), chain);

  if (direction == DesDirection::kEncrypt) {
    // The pad is always 1..8 bytes. For example, 13 bytes of data give pad 3 and 16 bytes of
    // output, while 16 bytes give a whole extra block of eight 8s.
    const std::size_t pad = 8 - data.size() % 8;
    result.data.resize(data.size() + pad);
    std::copy(data.begin(), data.end(), result.data.begin());
    std::fill(result.data.begin() + static_cast<std::ptrdiff_t>(data.size()), result.data.end(),
              static_cast<std::uint8_t>(pad));
    std::uint64_t prev = LoadBe64(chain);
    for (std::size_t off = 0; off < result.data.size(); off += 8) {
      std::uint8_t* block = result.data.data() + off;
      std::uint8_t x[8];
      StoreBe64(LoadBe64(block) ^ prev, x);
      std::uint32_t l = 0;
      std::uint32_t r = 0;
      // IP and FP run once per block because one stage's FP and the next stage's IP would cancel,
      // so the three stages run back to back on the halves.
      DesInitialPermutation(x, l, r);
      k1.EncryptRounds(l, r);
      k2.DecryptRounds(l, r);
      k3.EncryptRounds(l, r);
      DesFinalPermutation(l, r, block);
      // The next chaining value is the ciphertext just written, read back from the output block.
      prev = LoadBe64(block);
    }
    return result;
  }

  result.data.resize(data.size());
  std::uint64_t prev = LoadBe64(chain);
  for (std::size_t off = 0; off < data.size(); off += 8) {
    const std::uint8_t* in = data.data() + off;
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    DesInitialPermutation(in, l, r);
    // This undoes EDE in reverse order: decrypt under K3, encrypt under K2, then decrypt under K1.
    k3.DecryptRounds(l, r);
    k2.EncryptRounds(l, r);
    k1.DecryptRounds(l, r);
    std::uint8_t* out = result.data.data() + off;
    DesFinalPermutation(l, r, out);
    // CBC XORs with the previous ciphertext, or the IV for the first block, after the block
    // cipher.
    StoreBe64(LoadBe64(out) ^ prev, out);
    // prev is taken from the input, which the output buffer never overwrites.
    prev = LoadBe64(in);
  }
  const std::uint8_t pad = result.data.back();
  // pad is limited to 1..8, so end() - pad stays within the at least 8 decrypted bytes.
  const bool pad_ok = pad >= 1 && pad <= 8 &&
                      std::all_of(result.data.end() - pad, result.data.end(),
                                  [pad](std::uint8_t b) { return b == pad; });
  if (!pad_ok) {
    // The decrypted bytes are zeroed before clearing, so a failed result leaves no plaintext in
    // the vector's storage.
    std::fill(result.data.begin(), result.data.end(), 0);
    result.data.clear();
    result.failure = 1;
    return result;
  }
  result.data.resize(result.data.size() - pad);
  return result;
}

bool RetailMac(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
               std::array<std::uint8_t, 8>& mac) {
  if (data.empty() || key.empty()) return false;
  std::array<std::uint8_t, 16> key_bytes{};
  std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 16), key_bytes.begin());
  // A key of up to 64 bits serves as both halves, as in Triple-DES.
  if (key.size() * 8 <= 64) std::copy_n(key_bytes.begin(), 8, key_bytes.begin() + 8);
  DesKey k1(std::span<const std::uint8_t, 8>(key_bytes.data(), 8));
  DesKey k2(std::span<const std::uint8_t, 8>(key_bytes.data() + 8, 8));
  Wipe(key_bytes);

  std::uint8_t state[8] = {};
  // Whole blocks are CBC-chained under K1 alone, starting from a zero state. For example, 13 bytes
  // give whole = 8 and rest = 5.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t off = 0; off < whole; off += 8) {
    for (int i = 0; i < 8; ++i) state[i] ^= data[off + i];
    k1.EncryptBlock(state, state);
  }
  std::uint8_t last[8] = {};
  const std::size_t rest = data.size() - whole;
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(whole), rest, last);
  // rest is at most 7, so the 0x80 marker always fits. Data that is an exact multiple of 8 gets an
  // extra block of 0x80 followed by zeros.
  last[rest] = 0x80;
  for (int i = 0; i < 8; ++i) state[i] ^= last[i];
  k1.EncryptBlock(state, state);
  // Only the final block gets the extra decryption under K2 and the re-encryption under K1.
  k2.DecryptBlock(state, state);
  k1.EncryptBlock(state, state);
  std::copy_n(state, 8, mac.begin());
  Wipe(state);
  Wipe(last);
  return true;
}

}  // namespace brel
