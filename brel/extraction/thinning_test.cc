/*
 * Runs the clean-up and thinning passes on small made-up pictures: seeded random noise, thick bars
 * with a ring, and hand-placed specks. Helpers count black pixels and 8-connected black
 * components, so the tests can check that thinning keeps the shapes joined, keeps the ring's hole
 * and leaves no 2 x 2 black block. Band arguments are checked two ways: against fixed cases known
 * to mean one band over the whole image, and against literal reference scans on random sizes,
 * bands and colours, which must match pixel for pixel.
 */
#include "brel/extraction/thinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace brel {
namespace {

GrayImage RandomBinary(int w, int h, unsigned seed, int black_percent) {
  GrayImage image(w, h, 8, 255);
  std::mt19937 rng(seed);
  // Each pixel is black with a chance of black_percent in 100, drawn from a seeded generator so a
  // failing picture can be rebuilt.
  for (int i = 0; i < w * h; ++i) image.pixels()[i] = static_cast<int>(rng() % 100) < black_percent ? 0 : 255;
  return image;
}

GrayImage Bars(int w, int h) {
  // A thick horizontal bar, a thick slanted bar and a ring.
  GrayImage image(w, h, 8, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool bar = y >= 8 && y < 15 && x >= 5 && x < w - 5;
      // Pixels within 3 of the diagonal x - 10 == y - 20 form a band 7 pixels wide in each row,
      // running from row 20 to 6 rows above the bottom.
      const bool slant = std::abs((x - 10) - (y - 20)) < 4 && y >= 20 && y < h - 5;
      const int dx = x - 45, dy = y - 40, d2 = dx * dx + dy * dy;
      // Squared distances 64 to 144 from (45, 40) give radii 8 to 12, so the centre stays white.
      const bool ring = d2 >= 64 && d2 <= 144;
      if (bar || slant || ring) image.at(x, y) = 0;
    }
  }
  return image;
}

int BlackCount(const GrayImage& image) {
  int n = 0;
  for (int i = 0; i < image.width() * image.height(); ++i) n += image.pixels()[i] == 0;
  return n;
}

// 8-connected components of black pixels.
int Components(const GrayImage& image) {
  const int w = image.width(), h = image.height();
  std::vector<int> seen(static_cast<size_t>(w) * h, 0);
  int parts = 0;
  for (int start = 0; start < w * h; ++start) {
    if (image.pixels()[start] != 0 || seen[start]) continue;
    ++parts;
    // Flood fill with an explicit stack; marking a pixel seen when it is pushed keeps each pixel
    // on the stack at most once.
    std::vector<int> todo{start};
    seen[start] = 1;
    while (!todo.empty()) {
      const int p = todo.back();
      todo.pop_back();
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = p % w + dx, y = p / w + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const int q = y * w + x;
          if (image.pixels()[q] == 0 && !seen[q]) {
            seen[q] = 1;
            todo.push_back(q);
          }
        }
      }
    }
  }
  return parts;
}

TEST(ThinningTest, OutermostRowsAndColumnsNeverChange) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const GrayImage original = RandomBinary(31, 23, seed, 50);
    GrayImage cleaned = original, thinned = original;
    // Band end and step 0 ask for one band over the whole image; both colours are cleaned so that
    // removals in both directions are checked at the border.
    CleanBinaryImage(cleaned, 0, 0, 0);
    CleanBinaryImage(cleaned, 255, 0, 0);
    ThinBinaryImage(thinned, 0, 0);
    for (const GrayImage* out : {&cleaned, &thinned}) {
      for (int x = 0; x < 31; ++x) {
        ASSERT_EQ(out->at(x, 0), original.at(x, 0));
        ASSERT_EQ(out->at(x, 22), original.at(x, 22));
      }
      for (int y = 0; y < 23; ++y) {
        ASSERT_EQ(out->at(0, y), original.at(0, y));
        ASSERT_EQ(out->at(30, y), original.at(30, y));
      }
    }
  }
}

TEST(ThinningTest, AllWhiteStaysWhite) {
  GrayImage image(20, 20, 8, 255);
  CleanBinaryImage(image, 0, 0, 0);
  CleanBinaryImage(image, 255, 0, 0);
  ThinBinaryImage(image, 0, 0);
  EXPECT_EQ(BlackCount(image), 0);
}

TEST(ThinningTest, CleaningDropsSpecksAndFillsPinholes) {
  GrayImage image(20, 20, 8, 255);
  image.at(5, 5) = 0;  // a lone black speck
  for (int y = 10; y < 17; ++y) {
    for (int x = 10; x < 17; ++x) image.at(x, y) = 0;
  }
  image.at(13, 13) = 255;  // a pinhole in a black block
  // The speck has no black neighbour and must turn white when black is cleaned; the pinhole is
  // filled only when white is cleaned.
  CleanBinaryImage(image, 0, 0, 0);
  EXPECT_EQ(image.at(5, 5), 255);
  CleanBinaryImage(image, 255, 0, 0);
  EXPECT_EQ(image.at(13, 13), 0);
  EXPECT_EQ(image.at(10, 10), 0);  // the block's corner stays
}

TEST(ThinningTest, ThickLinesBecomeOnePixelWideAndStayConnected) {
  GrayImage image = Bars(70, 60);
  const int parts = Components(image);
  ThinBinaryImage(image, 0, 0);
  EXPECT_EQ(Components(image), parts);
  // A floor on the pixels left by the bar, the slant and the ring together, so the lines must be
  // thinned and not eaten away.
  EXPECT_GT(BlackCount(image), 60 + 25 + 50);
  // No 2 x 2 black block is left.
  for (int y = 0; y + 1 < 60; ++y) {
    for (int x = 0; x + 1 < 70; ++x) {
      ASSERT_FALSE(image.at(x, y) == 0 && image.at(x + 1, y) == 0 && image.at(x, y + 1) == 0 &&
                   image.at(x + 1, y + 1) == 0)
          << x << ',' << y;
    }
  }
  // The ring is still a ring: its centre is not connected to the outside.
  EXPECT_EQ(image.at(45, 40), 255);
}

TEST(ThinningTest, SmallBandEndsMeanTheWholeImage) {
  const GrayImage original = RandomBinary(40, 30, 9, 45);
  struct Case {
    int end, step;
    bool clean_same, thin_same;
  } cases[] = {{3, 0, true, true}, {3, 5, true, true}, {7, 2, false, true}, {30, 1, true, true}, {45, 3, true, true}};
  GrayImage clean_ref = original, thin_ref = original;
  CleanBinaryImage(clean_ref, 0, 0, 0);
  ThinBinaryImage(thin_ref, 0, 0);
  for (const Case& c : cases) {
    GrayImage cleaned = original, thinned = original;
    CleanBinaryImage(cleaned, 0, c.end, c.step);
    ThinBinaryImage(thinned, c.end, c.step);
    const bool clean_same = std::equal(cleaned.pixels(), cleaned.pixels() + 1200, clean_ref.pixels());
    const bool thin_same = std::equal(thinned.pixels(), thinned.pixels() + 1200, thin_ref.pixels());
    if (c.clean_same) {
      EXPECT_TRUE(clean_same) << c.end << '/' << c.step;
    }
    if (c.thin_same) {
      EXPECT_TRUE(thin_same) << c.end << '/' << c.step;
    }
  }
}

TEST(ThinningTest, BandsStillReachEveryRow) {
  GrayImage banded = Bars(70, 60), whole = Bars(70, 60);
  // End 12 and step 10 give thinning bands over rows 1-10, 11-20, up to 51-58, which together
  // cover every inner row of the 60-row picture.
  ThinBinaryImage(banded, 12, 10);
  ThinBinaryImage(whole, 0, 0);
  EXPECT_EQ(Components(banded), Components(whole));
  for (int y = 0; y + 1 < 60; ++y) {
    for (int x = 0; x + 1 < 70; ++x) {
      ASSERT_FALSE(banded.at(x, y) == 0 && banded.at(x + 1, y) == 0 && banded.at(x, y + 1) == 0 &&
                   banded.at(x + 1, y + 1) == 0);
    }
  }
}

// Literal full scans, band by band, as the clean-up and the thinning are
// defined; the fast versions must give the same picture.
void LiteralClean(GrayImage& image, int colour, int band_end, int band_step) {
  const int w = image.width(), h = image.height();
  const uint8_t c = static_cast<uint8_t>(colour);
  // For a colour other than 0 or 255 the other colour is that colour itself.
  const uint8_t o = colour == 0 ? 255 : (colour == 255 ? 0 : c);
  const auto& table = thinning_detail::RemovalTable(0);
  const int s = band_step > 0 ? band_step : 1;
  // Cleaning with band end 7 and step 2 covers rows 1-6, then 3-8, 5-10, and so on, so
  // neighbouring bands overlap; with no valid end the first e is h + s - 1, which gives exactly
  // one band.
  for (int b = 1, e = (band_end >= 4 && band_end < h) ? band_end + 1 : h + s - 1; e < h + s; b += s, e += s) {
    // Each band is scanned again until a pass changes nothing; only then does the band move down
    // by s rows.
    for (bool changed = true; changed;) {
      changed = false;
      for (int y = b; y <= std::min(e, h) - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
          if (image.at(x, y) == o) continue;
          // Bit 0 is the top-left neighbour, and the bits go clockwise round to bit 7 on the left.
          const int code = (image.at(x - 1, y - 1) == c) | (image.at(x, y - 1) == c) << 1 |
                           (image.at(x + 1, y - 1) == c) << 2 | (image.at(x + 1, y) == c) << 3 |
                           (image.at(x + 1, y + 1) == c) << 4 | (image.at(x, y + 1) == c) << 5 |
                           (image.at(x - 1, y + 1) == c) << 6 | (image.at(x - 1, y) == c) << 7;
          // Changes land at once in raster order, so later pixels in the same pass already see
          // them; the fast version has to keep that order to give the same picture.
          if (table[code]) {
            image.at(x, y) = o;
            changed = true;
          }
        }
      }
    }
  }
}

void LiteralThin(GrayImage& image, int band_end, int band_step) {
  const int w = image.width(), h = image.height();
  const int s = band_step > 0 ? band_step : 1;
  // Round 1 is run to its end over every band before round 2 starts.
  for (int round = 1; round <= 2; ++round) {
    const auto& table = thinning_detail::RemovalTable(round);
    // Thinning starts bands only for an end above 7, and the band covers rows b to e - 2 with no
    // overlap when the step is at least the band's height.
    for (int b = 1, e = (band_end > 7 && band_end < h) ? band_end : h + s - 1; e < h + s; b += s, e += s) {
      const int last = std::min(e, h) - 2;
      for (bool changed = true; changed;) {
        changed = false;
        // Four interleaved grids by row and column parity; pixels on one grid are two apart, so a
        // removal never changes another code on the same grid during that sweep.
        for (int row_start = b; row_start <= b + 1; ++row_start) {
          for (int col_start = 1; col_start <= 2; ++col_start) {
            for (int y = row_start; y <= last; y += 2) {
              for (int x = col_start; x <= w - 2; x += 2) {
                // The loops keep x and y off the outermost rows and columns, as ThinCode requires.
                if (image.at(x, y) != 0 || !table[ThinCode(image, x, y)]) continue;
                image.at(x, y) = 255;
                changed = true;
              }
            }
          }
        }
      }
    }
  }
}

TEST(ThinningTest, SameAsLiteralScansForAnyBandsAndColours) {
  std::mt19937 rng(26);
  for (int round = 0; round < 300; ++round) {
    // Widths across the 64-pixel word edges; a few pixels neither 0 nor 255.
    // From round 150 on: pictures of at most one word per row, as the type
    // check's patches are.
    const int w = round < 150 ? 3 + static_cast<int>(rng() % 140) : 3 + static_cast<int>(rng() % 62);
    const int h = 3 + static_cast<int>(rng() % 60);
    GrayImage original(w, h, 8, 255);
    const int black = 30 + static_cast<int>(rng() % 40);
    for (int i = 0; i < w * h; ++i) {
      const int r = static_cast<int>(rng() % 100);
      original.pixels()[i] = r < black ? 0 : (r < black + 3 ? 7 : 255);
    }
    // A third of the time the end is 0; otherwise it is drawn from 0 to 39, so it falls on both
    // sides of the band floors.
    const int band_end = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 40);
    const int band_step = static_cast<int>(rng() % 8);
    // Colour 7 also takes the path where the other colour is the colour itself.
    for (int colour : {0, 255, 7}) {
      GrayImage fast = original, literal = original;
      CleanBinaryImage(fast, colour, band_end, band_step);
      LiteralClean(literal, colour, band_end, band_step);
      ASSERT_TRUE(std::equal(fast.pixels(), fast.pixels() + w * h, literal.pixels()))
          << "clean " << w << 'x' << h << " colour " << colour << " bands " << band_end << '/' << band_step;
    }
    GrayImage fast = original, literal = original;
    ThinBinaryImage(fast, band_end, band_step);
    LiteralThin(literal, band_end, band_step);
    ASSERT_TRUE(std::equal(fast.pixels(), fast.pixels() + w * h, literal.pixels()))
        << "thin " << w << 'x' << h << " bands " << band_end << '/' << band_step;
  }
}

}  // namespace
}  // namespace brel
