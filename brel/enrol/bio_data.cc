/*
 * Converts a record set's views to BioData bytes and back. `PackBioData` calls `PackViews`, which
 * walks the "min" records, finds the "bvv" record of the same name and lets `PackView` encode the
 * quality figures and minutiae; the u16 header is then put in front. `UnpackBioData` first walks
 * the whole block to check that its counts cover the bytes exactly, and only then adds a "bvv",
 * "min" and "pxy" record per view. Quality figures cross between bytes and records as text,
 * through `FormatQualityText` and `ParseQualityText`. A `Failure` thrown by the record calls is
 * returned as its code.
 */
#include "brel/enrol/bio_data.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "brel/records/failure.h"

namespace brel {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kViewHeaderSize = 6;
constexpr size_t kMinutiaSize = 4;

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// Angle / 2 toward zero as a two's-complement byte.
uint8_t HalfAngle(int32_t angle) {
  // Halving the magnitude truncates toward zero: -7 gives -3, where an arithmetic shift would give
  // -4. 179 gives 89.
  const int32_t half = (angle < 0 ? -angle : angle) / 2;
  // Negative halves wrap to two's complement: -15 becomes 0xF1.
  return static_cast<uint8_t>(angle >= 0 ? half : -half);
}

}  // namespace

// The same round trip a reader sees: -7 gives -6, 179 gives 178, and even angles come back
// unchanged.
int32_t BioDataAngle(int32_t angle) { return static_cast<int8_t>(HalfAngle(angle)) * 2; }

namespace {

// Filled by the checking pass so that the adding pass reads each view without checking again.
struct View {
  size_t offset;  // of its header in the block
  size_t count;
};

}  // namespace

std::string FormatQualityText(const ViewQualityFigures& q) {
  char h[16], inv[16], area[16], tex[16], n[16];
  // Widths pad small values; a value wider than its field prints in full. 16 bytes hold any int32.
  std::snprintf(h, sizeof h, "%3d", q.HistogrammCharakteristik);
  std::snprintf(inv, sizeof inv, "%5d", q.InvalidPixel);
  std::snprintf(area, sizeof area, "%3d", q.AreaCovered);
  std::snprintf(tex, sizeof tex, "%3d", q.TexturDichte);
  std::snprintf(n, sizeof n, "%5d", q.MinutienAnzahl);
  return std::string("HistogrammCharakteristik:") + h + ";InvalidPixel:" + inv + ";AreaCovered:" + area +
         ";TexturDichte:" + tex + ";MinutienAnzahl:" + n;
}

ViewQualityFigures ParseQualityText(const std::string& text) {
  ViewQualityFigures q;
  // Leading blanks before each number are skipped. Text after the fifth figure is not read, so
  // further keys do no harm.
  const int got = std::sscanf(text.c_str(),
                              "HistogrammCharakteristik:%3d;InvalidPixel:%5d;AreaCovered:%3d;TexturDichte:%3d;"
                              "MinutienAnzahl:%5d",
                              &q.HistogrammCharakteristik, &q.InvalidPixel, &q.AreaCovered, &q.TexturDichte,
                              &q.MinutienAnzahl);
  // Partial figures are discarded: the text gives all five figures or all zeros.
  if (got != 5) return ViewQualityFigures{};
  return q;
}

void PackView(MinutiaList& list, const BvvRecord& bvv, MemBlock& view) {
  const ViewQualityFigures q = ParseQualityText(bvv.Kommentar);
  const int total = list.Count();
  // The count is one byte, so at most 255 minutiae are written and the rest are dropped.
  const int n = total < kBioDataMaxMinutiae ? total : kBioDataMaxMinutiae;
  std::vector<uint8_t> bytes;
  bytes.reserve(kViewHeaderSize + kMinutiaSize * static_cast<size_t>(n));
  bytes.push_back(static_cast<uint8_t>(n));
  // Each figure is cut to its stored width: histogram, area and texture to one byte, invalid
  // pixels to 16 bits.
  bytes.push_back(static_cast<uint8_t>(q.HistogrammCharakteristik & 0xFF));
  PutU16(bytes, static_cast<uint32_t>(q.InvalidPixel) & 0xFFFF);
  bytes.push_back(static_cast<uint8_t>(q.AreaCovered & 0xFF));
  bytes.push_back(static_cast<uint8_t>(q.TexturDichte & 0xFF));
  MinutiaRecord m;
  int written = 0;
  // The count advances in the loop's step, so the loop ends at the list's end or after `n`
  // entries.
  for (int rc = list.GetFirst(&m); rc == 0 && written < n; rc = list.GetNext(&m), ++written) {
    bytes.push_back(static_cast<uint8_t>(m.XPos & 0xFF));
    bytes.push_back(HalfAngle(m.Angle));
    // For y 200, quality 80, type 1 and width 3: 200 | 0x200 | 0x400 | 0x3000 = 0x36C8. A width
    // above 15 loses its high bits to the 16-bit mask below.
    const uint32_t word = (static_cast<uint32_t>(m.YPos) & 0x1FF) | (m.Quality > 50 ? 0x200u : 0u) |
                          ((static_cast<uint32_t>(m.Typ) & 3u) << 10) | (static_cast<uint32_t>(m.RidgeWidth) << 12);
    PutU16(bytes, word & 0xFFFF);
  }
  view = MemBlock(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int PackViews(FingerprintObjectSet& set, MemBlock& out, int* count) {
  int views = 0;
  if (count) *count = 0;
  int status = 0;
  MemBlock view;
  for (FingerprintObject* r = set.First(1, &status, "min"); r; r = set.Next(1, &status)) {
    MinutiaList* list = r->CastToMinutiaList();
    FingerprintObject key;
    key.set_tag("bvv");
    key.set_name(r->name());
    int found = 0;
    FingerprintObject* quality = set.Find(key, 1, &found);
    BvvRecord* bvv = quality ? quality->CastToBvvRecord() : nullptr;
    // Views already appended stay in `out`, and `*count` counts them.
    if (!list || !bvv) return kBioDataNoView;
    PackView(*list, *bvv, view);
    out.Append(view);
    if (count) *count = ++views;
  }
  return 0;
}

int PackBioData(MemBlock& block, FingerprintObjectSet& set) {
  try {
    MemBlock views;
    int count = 0;
    const int rc = PackViews(set, views, &count);
    if (rc != 0) return rc;
    // The view count must fit its u16 field.
    if (count > 0xFFFF) return kBioDataMalformed;
    std::vector<uint8_t> header;
    PutU16(header, static_cast<uint32_t>(count));
    // Bytes after the header mod 65536, halved: one view of three minutiae is 18 bytes, giving 9.
    // Unpacking does not read this field.
    PutU16(header, (static_cast<uint32_t>(views.length()) % 65536u) / 2u);
    MemBlock packed(header.data(), static_cast<int64_t>(header.size()));
    packed.Append(views);
    // `block` is assigned only on success, so every error leaves it untouched.
    block = std::move(packed);
    return 0;
  } catch (const Failure& f) {
    return f.code;
  }
}

int UnpackBioData(FingerprintObjectSet& set, const MemBlock& block) {
  try {
    const size_t size = static_cast<size_t>(block.length());
    const uint8_t* bytes = block.bytes();
    // Shorter than the header means no view count can be read.
    if (size < kHeaderSize) return kBioDataMalformed;
    // Every view and minutia is checked against the block's end before
    // anything is added.
    const size_t n_views = U16(bytes);
    std::vector<View> views;
    views.reserve(n_views);
    size_t at = kHeaderSize;
    for (size_t v = 0; v < n_views; ++v) {
      // `at` never passes `size`, so `size - at` cannot wrap. Fewer than 6 bytes left means no
      // room for a view header.
      if (size - at < kViewHeaderSize) return kBioDataMalformed;
      const size_t n = bytes[at];
      // Dividing avoids any multiplication overflow. With 10 bytes after a header, 10 / 4 = 2,
      // which is less than 3 minutiae, so the block is malformed.
      if ((size - at - kViewHeaderSize) / kMinutiaSize < n) return kBioDataMalformed;
      views.push_back(View{at, n});
      at += kViewHeaderSize + kMinutiaSize * n;
    }
    // Leftover bytes after the last view also make the block malformed.
    if (at != size) return kBioDataMalformed;

    for (const View& v : views) {
      const uint8_t* p = bytes + v.offset;
      ViewQualityFigures q;
      q.HistogrammCharakteristik = p[1];
      q.InvalidPixel = static_cast<int32_t>(U16(p + 2));
      q.AreaCovered = p[4];
      q.TexturDichte = p[5];
      // The count comes from the view's count byte.
      q.MinutienAnzahl = static_cast<int32_t>(v.count);
      BvvRecord bvv(FormatQualityText(q));
      int rc = set.Add(&bvv, 0, 0);
      if (rc != 0) return rc;
      // The name is read after `Add`, which numbers the view. The "min" and "pxy" records then
      // take that same name.
      const std::string name = bvv.name();

      MinutiaList list;
      for (size_t i = 0; i < v.count; ++i) {
        const uint8_t* e = p + kViewHeaderSize + kMinutiaSize * i;
        MinutiaRecord m;
        m.Clear();
        m.XPos = e[0];
        // Reverses `HalfAngle`: byte 0xF1 is -15, giving -30.
        m.Angle = static_cast<int8_t>(e[1]) * 2;
        const uint32_t word = U16(e + 2);
        m.YPos = static_cast<int32_t>(word & 0x1FF);
        // Only the over-50 bit is stored, so quality comes back as 100 or 0.
        m.Quality = (word & 0x200) ? 100 : 0;
        m.Typ = static_cast<int32_t>((word >> 10) & 3);
        m.RidgeWidth = static_cast<int32_t>((word >> 12) & 0xF);
        list.Append(m);
      }
      list.set_name(name);
      rc = set.Add(&list, 0, 1);
      if (rc != 0) return rc;

      ProxyRecord pxy;
      // Every view gets the same fixed dimensions and an empty picture variant.
      pxy.XDim = 224;
      pxy.YDim = 288;
      pxy.PicVariant.clear();
      pxy.set_name(name);
      rc = set.Add(&pxy, 0, 1);
      // If an add fails, the records added for earlier views, and this view's earlier records,
      // remain in the set.
      if (rc != 0) return rc;
    }
    return 0;
  } catch (const Failure& f) {
    return f.code;
  }
}

}  // namespace brel
