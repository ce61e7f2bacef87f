/*
 * Checks the built-in window icon two ways: by its shape (size, counts of opaque, transparent and
 * partial pixels, the drawn area, the two-colour chevron layout and left-right symmetry) and
 * against the icon files under the source tree. A small PNG reader, limited to the 8-bit RGBA,
 * non-interlaced, filter-0 images the generator writes, decodes those files and the PNG payloads
 * inside the .icns and .ico containers. The 32-pixel PNG must equal the window icon's pixels byte
 * for byte.
 */
#include "config/window_icon.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

// The only colours a fully opaque pixel may have: one for the upper chevron, one for the lower.
constexpr Rgb kUpper = {33, 81, 162};
constexpr Rgb kLower = {3, 110, 183};

// Pixels are 4 bytes in rows of 32, so (col 3, row 2) starts at byte (2*32+3)*4 = 268 and its
// alpha is byte 271.
std::uint8_t alpha(const sash::Image& img, int col, int row) { return img.rgba[(row * 32 + col) * 4 + 3]; }
Rgb rgb(const sash::Image& img, int col, int row) {
  const std::uint8_t* p = &img.rgba[(row * 32 + col) * 4];
  return {p[0], p[1], p[2]};
}

TEST(WindowIcon, Is32By32RgbaOverConstantData) {
  auto icon = quilo::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Two separate calls yielding the same pixel pointer shows the image refers to constant data.
  EXPECT_EQ(quilo::default_window_icon().rgba.data(), icon.rgba.data()) << "the pixels must not be copied";
}

TEST(WindowIcon, CoverageCountsAndDrawnArea) {
  auto icon = quilo::default_window_icon();
  int opaque = 0, transparent = 0, partial = 0;
  int min_col = 32, max_col = -1, min_row = 32, max_row = -1;
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      std::uint8_t a = alpha(icon, col, row);
      if (a == 255) ++opaque;
      else if (a == 0) ++transparent;
      else ++partial;
      if (a != 0) {
        min_col = std::min(min_col, col), max_col = std::max(max_col, col);
        min_row = std::min(min_row, row), max_row = std::max(max_row, row);
      }
    }
  }
  // The three counts add up to 432+440+152 = 1024, every pixel of the 32 by 32 grid.
  EXPECT_EQ(opaque, 432);
  EXPECT_EQ(transparent, 440);
  EXPECT_EQ(partial, 152);
  EXPECT_EQ(min_col, 3);
  EXPECT_EQ(max_col, 28);
  EXPECT_EQ(min_row, 2);
  EXPECT_EQ(max_row, 29);
  for (auto [col, row] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(alpha(icon, col, row), 0) << col << "," << row;
  }
}

TEST(WindowIcon, UpperChevronDarkBlueAboveLowerLightBlue) {
  auto icon = quilo::default_window_icon();
  for (int col = 4; col <= 27; ++col) {  // the outermost columns are edge pixels only
    // Down each column: transparent notch, dark chevron, light chevron, transparent below.
    int last_upper = -1, first_lower = 32, upper = 0, lower = 0;
    for (int row = 0; row < 32; ++row) {
      // Only fully opaque pixels are checked for colour; partial and transparent ones are skipped.
      if (alpha(icon, col, row) != 255) continue;
      Rgb c = rgb(icon, col, row);
      ASSERT_TRUE(c == kUpper || c == kLower) << "opaque pixel of neither colour at " << col << "," << row;
      if (c == kUpper) ++upper, last_upper = row;
      else ++lower, first_lower = std::min(first_lower, row);
    }
    EXPECT_GT(upper, 0) << col;
    EXPECT_GT(lower, 0) << col;
    EXPECT_LT(last_upper, first_lower) << col;
  }
  // A chevron pointing down: its ends sit higher than its apex.
  auto top_of_upper = [&](int col) {
    for (int row = 0; row < 32; ++row) if (alpha(icon, col, row) == 255) return row;
    return 32;
  };
  // Columns 4 and 27 mirror 15 and 16 (31-4 = 27, 31-15 = 16), so each end of the chevron is
  // compared with the middle column on its own side.
  EXPECT_LT(top_of_upper(4), top_of_upper(15));
  EXPECT_LT(top_of_upper(27), top_of_upper(16));
}

TEST(WindowIcon, MirrorSymmetric) {
  auto icon = quilo::default_window_icon();
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 16; ++col) {
      EXPECT_EQ(alpha(icon, col, row), alpha(icon, 31 - col, row)) << col << "," << row;
    }
  }
}

// --- The icon files: the same emblem, in the formats the packaging names.

Bytes read_file(const std::string& rel) {
  // QUILO_SOURCE_DIR must come from the build; a missing file reads as no bytes, which decode_png
  // rejects at the signature check.
  std::ifstream in(std::string(QUILO_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// p[0] is widened before the 24-bit shift, since a byte promoted to int and shifted that far can
// exceed int's range.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

struct Png {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;  // empty unless decoded
};

// Reads the PNGs the generator writes: 8-bit RGBA, no interlace, filter type 0.
std::optional<Png> decode_png(const Bytes& file) {
  static const std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSig, 8) != 0) return std::nullopt;
  Png png;
  Bytes idat;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes beyond
  // the data.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t len = be32(&file[at]);
    if (at + 12 + len > file.size()) return std::nullopt;
    std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const std::uint8_t* data = &file[at + 8];
    // The CRC covers the type and data, len+4 bytes, and is stored right after the data.
    if (crc32(0, &file[at + 4], len + 4) != be32(data + len)) return std::nullopt;
    if (type == "IHDR") {
      png.width = be32(data), png.height = be32(data + 4);
      if (data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + len);
    } else if (type == "IEND") {
      // Each row is one filter byte plus 4 bytes per pixel; a 32-pixel image gives 32*(1+128) =
      // 4128 bytes.
      uLongf raw_size = png.height * (1 + png.width * 4);
      Bytes raw(raw_size);
      // uncompress sets raw_size to the bytes written, so a stream that decodes short shows as a
      // size mismatch even when it returns Z_OK.
      if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK || raw_size != raw.size()) {
        return std::nullopt;
      }
      for (std::uint32_t r = 0; r < png.height; ++r) {
        const std::uint8_t* line = &raw[r * (1 + png.width * 4)];
        // Only filter 0 (no filtering) is handled; any other row filter rejects the image.
        if (line[0] != 0) return std::nullopt;
        png.rgba.insert(png.rgba.end(), line + 1, line + 1 + png.width * 4);
      }
      return png;
    }
    at += 12 + len;
  }
  return std::nullopt;
}

TEST(IconFiles, PngsHaveTheirSizesAndThe32PixelOneIsTheWindowIcon) {
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  for (auto c : {Case{"icons/32x32.png", 32}, Case{"icons/128x128.png", 128}, Case{"icons/128x128@2x.png", 256}}) {
    auto png = decode_png(read_file(c.file));
    ASSERT_TRUE(png) << c.file;
    EXPECT_EQ(png->width, c.size) << c.file;
    EXPECT_EQ(png->height, c.size) << c.file;
    EXPECT_EQ(png->rgba[3], 0) << c.file << ": the top-left corner is transparent";
    // Offset of the middle pixel; for 32 pixels that is (16*32+16)*4 = 2112, and its alpha is
    // three bytes on.
    auto centre = &png->rgba[((c.size / 2) * c.size + c.size / 2) * 4];
    EXPECT_EQ(centre[3], 255) << c.file << ": the emblem covers the centre";
  }
  auto icon = quilo::default_window_icon();
  auto png = decode_png(read_file("icons/32x32.png"));
  ASSERT_TRUE(png);
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), png->rgba.begin(), png->rgba.end()))
      << "icons/32x32.png and the window icon data come from different runs of the generator";
}

TEST(IconFiles, IcnsAndIcoHoldValidPngEntries) {
  Bytes icns = read_file("icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(&icns[4]), icns.size());
  std::vector<std::string> types;
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    std::uint32_t len = be32(&icns[at + 4]);
    // Each entry's length includes its own 8-byte header, so requiring at least 8 keeps the loop
    // advancing.
    ASSERT_GE(len, 8u);
    ASSERT_LE(at + len, icns.size());
    types.emplace_back(icns.begin() + at, icns.begin() + at + 4);
    EXPECT_TRUE(decode_png(Bytes(icns.begin() + at + 8, icns.begin() + at + len))) << types.back();
    at += len;
  }
  EXPECT_NE(std::find(types.begin(), types.end(), "ic07"), types.end()) << "128x128 entry";
  EXPECT_NE(std::find(types.begin(), types.end(), "ic08"), types.end()) << "256x256 entry";

  Bytes ico = read_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(&ico[0]), 0);
  EXPECT_EQ(le16(&ico[2]), 1);
  std::uint16_t count = le16(&ico[4]);
  ASSERT_GT(count, 0);
  ASSERT_GE(ico.size(), 6u + 16u * count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &ico[6 + 16 * i];
    // Each 16-byte directory entry holds the width at byte 0, the data size at byte 8 and the data
    // offset at byte 12, little-endian.
    std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    // Summed in 64 bits so a large offset plus size cannot wrap around.
    ASSERT_LE(std::uint64_t(offset) + size, ico.size());
    auto png = decode_png(Bytes(ico.begin() + offset, ico.begin() + offset + size));
    ASSERT_TRUE(png) << "entry " << i;
    // A width byte of 0 stands for 256.
    EXPECT_EQ(png->width, e[0] == 0 ? 256u : e[0]) << "entry " << i;
  }
}

}  // namespace
