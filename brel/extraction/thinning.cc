#include "brel/extraction/thinning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace brel {

namespace {

using Table = std::array<uint8_t, 256>;

constexpr Table MakeTable(std::initializer_list<int> codes) {
  Table t{};
  for (int c : codes) t[static_cast<size_t>(c)] = 1;
  return t;
}

constexpr Table kCleanTable = MakeTable({0,   1,   2,   3,   4,   6,   7,   8,   9,   12,  16,  17,  18,  20,  24,  28,
                                     32,  33,  34,  36,  38,  48,  50,  51,  64,  66,  68,  72,  85,  87,  93,  95,
                                     98,  112, 117, 119, 125, 128, 129, 136, 144, 192, 193, 213, 215, 221});

constexpr Table kThinTable1 = MakeTable({3,   6,   7,   12,  14,  15,  24,  28,  30,  31,  48,  56,  60,  96,
                                     112, 120, 124, 129, 131, 135, 192, 193, 195, 199, 224, 225, 240, 241});

constexpr Table kThinTable2 = MakeTable(
    {7,   10,  11,  14,  15,  26,  27,  28,  30,  31,  40,  42,  43,  44,  46,  47,  56,  58,  59,
     60,  62,  63,  91,  104, 106, 107, 108, 109, 110, 112, 120, 122, 124, 126, 130, 131, 134, 135,
     138, 139, 142, 143, 154, 155, 158, 159, 160, 161, 162, 163, 166, 167, 168, 169, 172, 173, 176,
     177, 178, 179, 181, 182, 184, 185, 188, 193, 194, 195, 198, 199, 202, 203, 206, 207, 214, 218,
     224, 225, 226, 227, 230, 231, 232, 233, 236, 240, 241, 242, 243, 248, 249, 252});

// Thin coding of the black neighbours: lower right 1, down 2, lower left 4,
// left 8, upper left 16, up 32, upper right 64, right 128.
inline int BlackCode(const uint8_t* p, ptrdiff_t w) {
  return (p[w + 1] == 0) | (p[w] == 0) << 1 | (p[w - 1] == 0) << 2 | (p[-1] == 0) << 3 | (p[-w - 1] == 0) << 4 |
         (p[-w] == 0) << 5 | (p[-w + 1] == 0) << 6 | (p[1] == 0) << 7;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Bit i set where byte i of the (little-endian) word is zero: the high bit
// of each zero byte gathered by one multiplication (no two partial
// products land on the same bit, so nothing carries).
inline uint64_t EqualBytes(uint64_t x) {
  const uint64_t low7 = ~kHighBits;
  const uint64_t nonzero = (((x & low7) + low7) | x) & kHighBits;
  return (((nonzero ^ kHighBits) >> 7) * 0x0102040810204080ull) >> 56;
}

// One bit per pixel, rows of 64-bit words.
class BitPlane {
 public:
  // The pixels equal to `value` (or, with equal false, all others).
  BitPlane(const GrayImage& image, uint8_t value, bool equal = true)
      : words_((image.width() + 63) / 64), bits_(static_cast<size_t>(words_) * image.height() + 1, 0) {
    const int w = image.width();
    const uint64_t spread = uint64_t{value} * kOnes;
    for (int y = 0; y < image.height(); ++y) {
      const uint8_t* in = image.pixels() + static_cast<size_t>(y) * w;
      uint64_t* out = row(y);
      int x = 0;
      for (; x + 8 <= w; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, in + x, 8);
        const uint64_t same = EqualBytes(eight ^ spread);
        out[x / 64] |= (equal ? same : ~same & 0xff) << (x % 64);
      }
      for (; x < w; ++x) out[x / 64] |= static_cast<uint64_t>((in[x] == value) == equal) << (x % 64);
    }
  }
  uint64_t* row(int y) { return bits_.data() + static_cast<size_t>(y) * words_; }
  const uint64_t* row(int y) const { return bits_.data() + static_cast<size_t>(y) * words_; }
  void Set(int x, int y, bool on) {
    uint64_t& word = row(y)[x / 64];
    const uint64_t bit = uint64_t{1} << (x % 64);
    word = on ? word | bit : word & ~bit;
  }
  // Bits of x - 1, x, x + 1 (x - 1 >= 0, x + 1 < width) as bits 0..2; the
  // next word is read even when not needed (a spare one ends the plane).
  unsigned Triple(int x, int y) const {
    const int b = x - 1, shift = b % 64;
    const uint64_t* r = row(y) + b / 64;
    return static_cast<unsigned>((r[0] >> shift | (r[1] << 1) << (63 - shift)) & 7);
  }
  int words() const { return words_; }
  // The 3 x 3 window round (x, y): the row above in bits 0..2, the row
  // itself in 3..5, the row below in 6..8, each left to right.
  unsigned Window(int x, int y) const { return Triple(x, y - 1) | Triple(x, y) << 3 | Triple(x, y + 1) << 6; }

 private:
  int words_;
  std::vector<uint64_t> bits_;
};

using WindowTable = std::array<uint8_t, 512>;

// One word of a plane row laid out for 3-pixel reads: bit k of `lo` is
// pixel 64 wi + k - 1, bits 0 and 1 of `hi` are pixels 64 wi + 63 and
// 64 wi + 64 (0 past the row's ends).
struct Spread {
  Spread(const uint64_t* row, int wi, int words)
      : lo(row[wi] << 1 | (wi > 0 ? row[wi - 1] >> 63 : 0)),
        hi(row[wi] >> 63 | (wi + 1 < words ? row[wi + 1] << 1 : 0)) {}
  // Pixels 64 wi + pos - 1 .. 64 wi + pos + 1 as bits 0..2.
  unsigned Triple(unsigned pos) const { return static_cast<unsigned>((lo >> pos | (hi << 1) << (63 - pos)) & 7); }
  uint64_t lo, hi;
};

// The eight neighbours of a word's 64 pixels, each as a word: left,
// centre and right of the rows above, at and below.
struct Ring {
  Ring(const uint64_t* up, const uint64_t* mid, const uint64_t* down, int wi, int words)
      : up_left(Left(up, wi)), up(up[wi]), up_right(Right(up, wi, words)), left(Left(mid, wi)),
        right(Right(mid, wi, words)), down_left(Left(down, wi)), down(down[wi]), down_right(Right(down, wi, words)) {}
  static uint64_t Left(const uint64_t* r, int wi) { return r[wi] << 1 | (wi > 0 ? r[wi - 1] >> 63 : 0); }
  static uint64_t Right(const uint64_t* r, int wi, int words) {
    return r[wi] >> 1 | (wi + 1 < words ? r[wi + 1] << 63 : 0);
  }
  uint64_t up_left, up, up_right, left, right, down_left, down, down_right;
};

// A table as a function of whole words: neighbour bit i of a pixel's code
// comes from word n[i]; the result has the table's value for each of the
// 64 codes. The codes' halves are split into their 16 patterns each, and
// the table's 1-entries joined from those. The table is known when this is
// compiled, so the joins are straight lines of ORs; as each pixel has
// exactly one low pattern, a join of more than half of them is the
// complement of the join of the rest.
template <const Table& T>
struct WordTable {
  static uint64_t Eval(const std::array<uint64_t, 8>& n) {
    uint64_t lo[16], hi[16];
    Patterns(n[0], n[1], n[2], n[3], lo);
    Patterns(n[4], n[5], n[6], n[7], hi);
    uint64_t f = 0;
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h) {
      int count = 0;
#pragma GCC unroll 16
      for (int l = 0; l < 16; ++l) count += T[static_cast<size_t>(h << 4 | l)];
      if (count == 0) continue;
      const bool want = count <= 8;
      uint64_t any = 0;
#pragma GCC unroll 16
      for (int l = 0; l < 16; ++l) {
        if ((T[static_cast<size_t>(h << 4 | l)] != 0) == want) any |= lo[l];
      }
      f |= hi[h] & (want ? any : ~any);
    }
    return f;
  }

 private:
  // m[k]: the pixels whose four bits n0..n3 spell k.
  static void Patterns(uint64_t n0, uint64_t n1, uint64_t n2, uint64_t n3, uint64_t* m) {
    const uint64_t a[4] = {~n0 & ~n1, n0 & ~n1, ~n0 & n1, n0 & n1};
    const uint64_t b[4] = {~n2 & ~n3, n2 & ~n3, ~n2 & n3, n2 & n3};
    for (int k = 0; k < 16; ++k) m[k] = a[k & 3] & b[k >> 2];
  }
};

// Neighbour codes as words, in the two codings.
std::array<uint64_t, 8> CleanCodes(const Ring& r) {
  return {r.up_left, r.up, r.up_right, r.right, r.down_right, r.down, r.down_left, r.left};
}
std::array<uint64_t, 8> ThinCodes(const Ring& r) {
  return {r.down_right, r.down, r.down_left, r.left, r.up_left, r.up, r.up_right, r.right};
}

using CleanWords = WordTable<kCleanTable>;

// A thinning table by 3 x 3 window of the black plane: 1 where the centre
// is black and goes.
WindowTable ByWindow(const Table& table) {
  WindowTable t{};
  for (unsigned win = 0; win < 512; ++win) {
    auto bit = [&](int dx, int dy) { return static_cast<int>(win >> ((dy + 1) * 3 + dx + 1) & 1); };
    const int code = bit(1, 1) | bit(0, 1) << 1 | bit(-1, 1) << 2 | bit(-1, 0) << 3 | bit(-1, -1) << 4 |
                     bit(0, -1) << 5 | bit(1, -1) << 6 | bit(1, 0) << 7;
    t[win] = static_cast<uint8_t>(bit(0, 0) & table[static_cast<size_t>(code)]);
  }
  return t;
}

// One thinning round's table, by window for single pixels and by words
// for many.
template <const Table& T>
struct ThinRound {
  using Words = WordTable<T>;
  static const WindowTable& Window() {
    static const WindowTable table = ByWindow(T);
    return table;
  }
};

using ThinRound1 = ThinRound<kThinTable1>;
using ThinRound2 = ThinRound<kThinTable2>;

// Below this many pixels to decide in a word, one by one is cheaper.
constexpr int kWordAtOnce = 4;

// std::popcount is a library call on a plain x86-64 build; this is not.
inline int BitCount(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * kOnes) >> 56);
}

// Pixels still to be looked at, one bit each. A pixel whose 3 x 3
// neighbourhood has not changed since it was last kept would be kept
// again, so a pass only looks at pixels next to a change, in the order a
// full scan meets them; the result is the one of the full scans.
class Pending {
 public:
  Pending(const GrayImage& image, int first, int last)
      : w_(image.width()), first_(first), last_(last), words_((image.width() + 63) / 64),
        bits_(static_cast<size_t>(words_) * image.height(), 0), row_any_(static_cast<size_t>(image.height()), 0),
        inner_(static_cast<size_t>(words_), 0) {
    for (int x = 1; x <= w_ - 2; ++x) inner_[static_cast<size_t>(x / 64)] |= uint64_t{1} << (x % 64);
  }

  void Mark(int x, int y) {
    if (y < first_ || y > last_ || x < 1 || x > w_ - 2) return;
    bits_[static_cast<size_t>(y) * words_ + x / 64] |= uint64_t{1} << (x % 64);
    row_any_[y] = 1;
  }
  // Marks the inner pixels of row y (x = 1 .. w - 2) set in `bits`, a row
  // of a bit plane.
  void MarkRow(const uint64_t* bits, int y) {
    if (y < first_ || y > last_) return;
    uint64_t* out = row(y);
    uint64_t any = 0;
    for (int wi = 0; wi < words_; ++wi) {
      const uint64_t word = bits[wi] & inner_[wi];
      out[wi] |= word;
      any |= word;
    }
    if (any) row_any_[y] = 1;
  }
  // Marks the inner pixels of row y that are set in `bits` and are next to
  // or at a pixel set in `changed` (both rows of bit planes).
  void MarkNear(const uint64_t* changed, const uint64_t* bits, int y) {
    if (y < first_ || y > last_) return;
    uint64_t* out = row(y);
    uint64_t any = 0;
    for (int wi = 0; wi < words_; ++wi) {
      uint64_t near = changed[wi] | changed[wi] << 1 | changed[wi] >> 1;
      if (wi > 0) near |= changed[wi - 1] >> 63;
      if (wi + 1 < words_) near |= changed[wi + 1] << 63;
      const uint64_t word = near & bits[wi] & inner_[wi];
      out[wi] |= word;
      any |= word;
    }
    if (any) row_any_[y] = 1;
  }
  // Most rows have nothing pending once the first passes are done.
  bool Any(int y) const { return row_any_[y] != 0; }
  uint64_t* row(int y) { return bits_.data() + static_cast<size_t>(y) * words_; }
  // After bits of row y were taken off.
  void Settle(int y) {
    const uint64_t* r = row(y);
    uint64_t left = 0;
    for (int wi = 0; wi < words_; ++wi) left |= r[wi];
    row_any_[y] = left != 0;
  }

 private:
  int w_, first_, last_, words_;
  std::vector<uint64_t> bits_;
  std::vector<uint8_t> row_any_;
  std::vector<uint64_t> inner_;
};

constexpr uint64_t kOddColumns = 0xAAAAAAAAAAAAAAAAull;   // x = 1, 3, 5, ...
constexpr uint64_t kEvenColumns = 0x5555555555555555ull;  // x = 0, 2, 4, ...

// Bands move down the picture and overlap; rows a band shares with the one
// before were settled there, so only rows not met before start pending.
// The cleaning's state beside the picture: the pixels that may change
// (not yet `to`) and those the neighbour code counts, as bit planes.
struct CleanPlanes {
  CleanPlanes(GrayImage& picture, uint8_t counted_value, uint8_t to_value)
      : image(picture), movable(picture, to_value, false), counted(picture, counted_value), to(to_value),
        counted_after(to_value == counted_value) {}
  GrayImage& image;
  BitPlane movable, counted;
  uint8_t to;
  bool counted_after;
};

// Rows in scan order, each left to right; a change is seen by the pixels
// after it. The pending pixels of a word are decided together up to the
// first that changes; after the change the rest are decided again.
void CleanBand(CleanPlanes& planes, Pending& pending, int& marked_until, int first, int last) {
  if (first > last) return;
  for (int y = std::max(first, marked_until + 1); y <= last; ++y) pending.MarkRow(planes.movable.row(y), y);
  marked_until = std::max(marked_until, last);
  BitPlane& movable = planes.movable;
  BitPlane& counted = planes.counted;
  const int w = planes.image.width(), words = movable.words();
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = first; y <= last; ++y) {
      if (!pending.Any(y)) continue;
      uint64_t* wanted = pending.row(y);
      const uint64_t *up = counted.row(y - 1), *mid = counted.row(y), *down = counted.row(y + 1);
      for (int wi = 0; wi < words; ++wi) {
        // Bits at or after the sweep's position in this word.
        for (uint64_t ahead = ~uint64_t{0}; ahead != 0;) {
          const uint64_t take = wanted[wi] & ahead;
          if (take == 0) break;
          const uint64_t out = CleanWords::Eval(CleanCodes(Ring(up, mid, down, wi, words))) & take & movable.row(y)[wi];
          if (out == 0) {
            wanted[wi] &= ~take;
            break;
          }
          const int pos = std::countr_zero(out);
          const uint64_t through = pos == 63 ? ~uint64_t{0} : (uint64_t{2} << pos) - 1;
          wanted[wi] &= ~(take & through);
          ahead = ~through;
          const int x = wi * 64 + pos;
          planes.image.pixels()[static_cast<size_t>(y) * w + x] = planes.to;
          movable.Set(x, y, false);
          counted.Set(x, y, planes.counted_after);
          for (int dy = -1; dy <= 1; ++dy) {
            for (unsigned near = movable.Triple(x, y + dy); near != 0; near &= near - 1) {
              pending.Mark(x - 1 + std::countr_zero(near), y + dy);
            }
          }
          changed = true;
        }
      }
      pending.Settle(y);
    }
  }
}

// A thinning pass visits four interleaved sub-grids: rows from the band
// start, then from one lower, each stepping by 2; columns from 1, then 2.
// Pixels of one sub-grid are never neighbours of each other, so a row's
// pixels of one sub-grid are decided together and then changed together.
template <typename Round>
void ThinBand(GrayImage& image, BitPlane& black, Pending& pending, int& marked_until, int first, int last) {
  const WindowTable& table = Round::Window();
  if (first > last) return;
  for (int y = std::max(first, marked_until + 1); y <= last; ++y) pending.MarkRow(black.row(y), y);
  marked_until = std::max(marked_until, last);
  const int w = image.width(), words = black.words();
  std::vector<uint64_t> removed(static_cast<size_t>(words));
  for (bool changed = true; changed;) {
    changed = false;
    for (int row_start = first; row_start <= first + 1; ++row_start) {
      for (uint64_t columns : {kOddColumns, kEvenColumns}) {
        for (int y = row_start; y <= last; y += 2) {
          if (!pending.Any(y)) continue;
          uint64_t* wanted = pending.row(y);
          const uint64_t *up = black.row(y - 1), *mid = black.row(y), *down = black.row(y + 1);
          uint64_t any = 0;
          for (int wi = 0; wi < words; ++wi) {
            const uint64_t take = wanted[wi] & columns;
            uint64_t out = 0;
            if (BitCount(take) >= kWordAtOnce) {
              wanted[wi] &= ~take;
              out = Round::Words::Eval(ThinCodes(Ring(up, mid, down, wi, words))) & take & mid[wi];
            } else if (take != 0) {
              wanted[wi] &= ~take;
              const Spread u(up, wi, words), m(mid, wi, words), d(down, wi, words);
              for (uint64_t left = take; left != 0; left &= left - 1) {
                const unsigned pos = static_cast<unsigned>(std::countr_zero(left));
                out |= uint64_t{table[u.Triple(pos) | m.Triple(pos) << 3 | d.Triple(pos) << 6]} << pos;
              }
            }
            removed[static_cast<size_t>(wi)] = out;
            any |= out;
          }
          pending.Settle(y);
          if (!any) continue;
          changed = true;
          uint8_t* px = image.pixels() + static_cast<size_t>(y) * w;
          uint64_t* row = black.row(y);
          for (int wi = 0; wi < words; ++wi) {
            const uint64_t out = removed[static_cast<size_t>(wi)];
            row[wi] &= ~out;
            for (uint64_t m = out; m != 0; m &= m - 1) px[wi * 64 + std::countr_zero(m)] = 255;
          }
          for (int dy = -1; dy <= 1; ++dy) pending.MarkNear(removed.data(), black.row(y + dy), y + dy);
        }
      }
    }
  }
}

// Pictures of at most 64 columns in one band (the type check's patches):
// one word per row, the pending pixels a word per row on the stack, and
// the picture written once at the end.
constexpr int kNarrowWidth = 64;
constexpr int kNarrowRows = 64;
// Below this many pixels to decide in a row, one by one is cheaper.
constexpr int kNarrowWordAtOnce = 8;

// Bits of the pixels of row `in` (w pixels) equal to `value`.
inline uint64_t RowBits(const uint8_t* in, int w, uint8_t value) {
  const uint64_t spread = uint64_t{value} * kOnes;
  uint64_t out = 0;
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, in + x, 8);
    out |= EqualBytes(eight ^ spread) << x;
  }
  for (; x < w; ++x) out |= static_cast<uint64_t>(in[x] == value) << x;
  return out;
}

// Columns 1 .. w - 2.
inline uint64_t InnerColumns(int w) {
  return (w >= 64 ? ~uint64_t{0} >> 1 : (uint64_t{1} << (w - 1)) - 1) & ~uint64_t{1};
}

// The eight neighbour words of a one-word row.
inline Ring NarrowRing(uint64_t up, uint64_t mid, uint64_t down) {
  const uint64_t rows[3] = {up, mid, down};
  return Ring(rows, rows + 1, rows + 2, 0, 1);
}

// Pixels x - 1 .. x + 1 of a one-word row as bits 0..2 (1 <= x <= 62).
inline unsigned NarrowTriple(uint64_t row, int x) { return static_cast<unsigned>(row >> (x - 1) & 7); }

// Rows of the sweep's parity in `rows` (bit y for row y), in scan order.
constexpr uint64_t kOddRows = kOddColumns, kEvenRows = kEvenColumns;

template <typename Round>
void NarrowThinRound(uint64_t* black, uint64_t* pending, int h, uint64_t inner) {
  const WindowTable& table = Round::Window();
  // Bit y: row y may have pixels pending.
  uint64_t rows = 0;
  for (int y = 1; y <= h - 2; ++y) {
    pending[y] = black[y] & inner;
    rows |= static_cast<uint64_t>(pending[y] != 0) << y;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (uint64_t parity : {kOddRows, kEvenRows}) {
      for (uint64_t columns : {kOddColumns, kEvenColumns}) {
        // Rows of one parity never mark each other: the set can be taken
        // once for the sweep.
        for (uint64_t sweep = rows & parity; sweep != 0; sweep &= sweep - 1) {
          const int y = std::countr_zero(sweep);
          const uint64_t take = pending[y] & columns;
          if (take == 0) continue;
          pending[y] &= ~take;
          if (pending[y] == 0) rows &= ~(uint64_t{1} << y);
          uint64_t out = 0;
          if (BitCount(take) >= kNarrowWordAtOnce) {
            out = Round::Words::Eval(ThinCodes(NarrowRing(black[y - 1], black[y], black[y + 1]))) & take & black[y];
          } else {
            for (uint64_t left = take; left != 0; left &= left - 1) {
              const int x = std::countr_zero(left);
              out |= uint64_t{table[NarrowTriple(black[y - 1], x) | NarrowTriple(black[y], x) << 3 |
                                    NarrowTriple(black[y + 1], x) << 6]}
                     << x;
            }
          }
          if (out == 0) continue;
          changed = true;
          black[y] &= ~out;
          const uint64_t near = out | out << 1 | out >> 1;
          for (int yy = std::max(1, y - 1); yy <= std::min(h - 2, y + 1); ++yy) {
            pending[yy] |= near & black[yy] & inner;
            rows |= static_cast<uint64_t>(pending[yy] != 0) << yy;
          }
        }
      }
    }
  }
}

void NarrowThin(uint8_t* pixels, int w, int h) {
  uint64_t black[kNarrowRows], before[kNarrowRows], pending[kNarrowRows];
  for (int y = 0; y < h; ++y) before[y] = black[y] = RowBits(pixels + static_cast<size_t>(y) * w, w, 0);
  const uint64_t inner = InnerColumns(w);
  NarrowThinRound<ThinRound1>(black, pending, h, inner);
  NarrowThinRound<ThinRound2>(black, pending, h, inner);
  for (int y = 1; y <= h - 2; ++y) {
    uint8_t* px = pixels + static_cast<size_t>(y) * w;
    for (uint64_t gone = before[y] & ~black[y]; gone != 0; gone &= gone - 1) px[std::countr_zero(gone)] = 255;
  }
}

// Scan order as in CleanBand, on one-word rows.
void NarrowClean(uint8_t* pixels, int w, int h, uint8_t counted_value, uint8_t to) {
  uint64_t movable[kNarrowRows], before[kNarrowRows], counted[kNarrowRows], pending[kNarrowRows];
  const uint64_t all = w >= 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * w;
    before[y] = movable[y] = ~RowBits(row, w, to) & all;
    counted[y] = RowBits(row, w, counted_value);
  }
  const bool counted_after = to == counted_value;
  const uint64_t inner = InnerColumns(w);
  for (int y = 1; y <= h - 2; ++y) pending[y] = movable[y] & inner;
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = 1; y <= h - 2; ++y) {
      for (uint64_t ahead = ~uint64_t{0}; pending[y] != 0;) {
        const uint64_t take = pending[y] & ahead;
        if (take == 0) break;
        const uint64_t out =
            CleanWords::Eval(CleanCodes(NarrowRing(counted[y - 1], counted[y], counted[y + 1]))) & take & movable[y];
        if (out == 0) {
          pending[y] &= ~take;
          break;
        }
        const int x = std::countr_zero(out);
        const uint64_t through = x == 63 ? ~uint64_t{0} : (uint64_t{2} << x) - 1;
        pending[y] &= ~(take & through);
        ahead = ~through;
        const uint64_t bit = uint64_t{1} << x;
        movable[y] &= ~bit;
        counted[y] = counted_after ? counted[y] | bit : counted[y] & ~bit;
        const uint64_t near = bit | bit << 1 | bit >> 1;
        for (int yy = std::max(1, y - 1); yy <= std::min(h - 2, y + 1); ++yy) pending[yy] |= near & movable[yy] & inner;
        changed = true;
      }
    }
  }
  for (int y = 1; y <= h - 2; ++y) {
    uint8_t* px = pixels + static_cast<size_t>(y) * w;
    for (uint64_t gone = before[y] & ~movable[y]; gone != 0; gone &= gone - 1) px[std::countr_zero(gone)] = to;
  }
}

}  // namespace

const std::array<uint8_t, 256>& thinning_detail::RemovalTable(int which) {
  return which == 0 ? kCleanTable : (which == 1 ? kThinTable1 : kThinTable2);
}

int thinning_detail::CodeAt(const uint8_t* pixels, int width, int x, int y) {
  return BlackCode(pixels + static_cast<size_t>(y) * width + x, width);
}

namespace {
// A plain buffer through the picture versions, for the wide or banded
// cases the narrow passes do not take.
template <typename Run>
void ThroughPicture(uint8_t* pixels, int w, int h, Run run) {
  GrayImage picture(w, h, 8, -1);
  const size_t n = static_cast<size_t>(w) * h;
  if (n) std::memcpy(picture.pixels(), pixels, n);
  run(picture);
  if (n) std::memcpy(pixels, picture.pixels(), n);
}
}  // namespace

void thinning_detail::CleanPixels(uint8_t* pixels, int w, int h, int32_t colour, int32_t band_end,
                                  int32_t band_step) {
  if (w < 3 || h < 3) return;
  const int64_t s = band_step > 0 ? band_step : 1;
  const int64_t e = (band_end >= 4 && band_end < h) ? int64_t{band_end} + 1 : h + s - 1;
  if (w <= kNarrowWidth && h <= kNarrowRows && e >= h) {
    const uint8_t c = static_cast<uint8_t>(colour);
    NarrowClean(pixels, w, h, c, colour == 0 ? 255 : (colour == 255 ? 0 : c));
    return;
  }
  ThroughPicture(pixels, w, h, [&](GrayImage& p) { CleanBinaryImage(p, colour, band_end, band_step); });
}

void thinning_detail::ThinPixels(uint8_t* pixels, int w, int h, int32_t band_end, int32_t band_step) {
  if (w < 3 || h < 3) return;
  const int64_t s = band_step > 0 ? band_step : 1;
  const int64_t first_end = (band_end > 7 && band_end < h) ? int64_t{band_end} : h + s - 1;
  if (w <= kNarrowWidth && h <= kNarrowRows && first_end >= h) {
    NarrowThin(pixels, w, h);
    return;
  }
  ThroughPicture(pixels, w, h, [&](GrayImage& p) { ThinBinaryImage(p, band_end, band_step); });
}

int ThinCode(const GrayImage& image, int x, int y) {
  return BlackCode(image.pixels() + static_cast<size_t>(y) * image.width() + x, image.width());
}

void CleanBinaryImage(GrayImage& image, int32_t colour, int32_t band_end, int32_t band_step) {
  const int h = image.height();
  if (image.width() < 3 || h < 3 || image.bits() != 8) return;
  const uint8_t c = static_cast<uint8_t>(colour);
  const uint8_t o = colour == 0 ? 255 : (colour == 255 ? 0 : c);
  const int64_t s = band_step > 0 ? band_step : 1;
  int64_t e = (band_end >= 4 && band_end < h) ? int64_t{band_end} + 1 : h + s - 1;
  if (image.width() <= kNarrowWidth && h <= kNarrowRows && e >= h) {
    NarrowClean(image.pixels(), image.width(), h, c, o);
    return;
  }
  CleanPlanes planes(image, c, o);
  Pending pending(image, 1, h - 2);
  int marked_until = 0;
  for (int64_t b = 1; e < h + s; b += s, e += s) {
    const int64_t end = std::min<int64_t>(e, h);
    CleanBand(planes, pending, marked_until, static_cast<int>(b), static_cast<int>(end - 2));
  }
}

void ThinBinaryImage(GrayImage& image, int32_t band_end, int32_t band_step) {
  const int h = image.height();
  if (image.width() < 3 || h < 3 || image.bits() != 8) return;
  const int64_t s = band_step > 0 ? band_step : 1;
  const int64_t first_end = (band_end > 7 && band_end < h) ? int64_t{band_end} : h + s - 1;
  if (image.width() <= kNarrowWidth && h <= kNarrowRows && first_end >= h) {
    NarrowThin(image.pixels(), image.width(), h);
    return;
  }
  BitPlane black(image, 0);
  // A new table looks at every pixel again.
  auto round = [&](auto band) {
    Pending pending(image, 1, h - 2);
    int marked_until = 0;
    for (int64_t b = 1, e = first_end; e < h + s; b += s, e += s) {
      const int64_t end = std::min<int64_t>(e, h);
      band(pending, marked_until, static_cast<int>(b), static_cast<int>(end - 2));
    }
  };
  round([&](Pending& pending, int& marked_until, int first, int last) {
    ThinBand<ThinRound1>(image, black, pending, marked_until, first, last);
  });
  round([&](Pending& pending, int& marked_until, int first, int last) {
    ThinBand<ThinRound2>(image, black, pending, marked_until, first, last);
  });
}

}  // namespace brel
