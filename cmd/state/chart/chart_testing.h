// Test support of the chart package: PNG decoding with libpng (apart from
// the encoder that wrote the image), pixel searches, statistics files written
// by the replay's CSV writer, and a working directory of a test's own.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cmd/state/chart/chart.h"
#include "cmd/state/stateless/csv.h"
#include "cmd/state/stateless/files_testing.h"
#include "common/io/io.h"

namespace state::cmd::state::chart::testing {

struct Image {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  // Four bytes per pixel (RGBA), rows top to bottom; opaque for RGB files.
  std::vector<uint8_t> rgba;

  Color At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

namespace detail {

struct PngInput {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

inline void ReadFromSpan(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->pos < n) png_error(png, "truncated PNG");
  std::memcpy(out, in->bytes.data() + in->pos, n);
  in->pos += n;
}

// Decodes into img; on a libpng error, longjmps back with img.ok false.
// Kept free of objects with destructors between setjmp and the reads.
inline void DecodeInto(PngInput* in, Image* img, std::vector<png_bytep>* rows,
                       std::vector<uint8_t>* raw) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    img->ok = false;
    return;
  }
  png_set_read_fn(png, in, ReadFromSpan);
  png_read_info(png, info);
  img->width = png_get_image_width(png, info);
  img->height = png_get_image_height(png, info);
  img->bitDepth = png_get_bit_depth(png, info);
  img->colorType = png_get_color_type(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  raw->resize(rowBytes * img->height);
  rows->resize(img->height);
  for (uint32_t y = 0; y < img->height; ++y) (*rows)[y] = raw->data() + y * rowBytes;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  img->ok = true;
}

}  // namespace detail

// The image of a PNG file's bytes; ok is false when libpng refuses them or
// the pixels are not 8-bit RGB or RGBA.
inline Image DecodePNG(std::span<const uint8_t> bytes) {
  Image img;
  detail::PngInput in{bytes, 0};
  std::vector<png_bytep> rows;
  std::vector<uint8_t> raw;
  detail::DecodeInto(&in, &img, &rows, &raw);
  if (!img.ok) {
    img.error = "libpng refused the image";
    return img;
  }
  const bool rgba = img.colorType == PNG_COLOR_TYPE_RGBA;
  if (img.bitDepth != 8 || !(rgba || img.colorType == PNG_COLOR_TYPE_RGB)) {
    img.ok = false;
    img.error = "not an 8-bit RGB or RGBA image";
    return img;
  }
  const size_t channels = rgba ? 4 : 3;
  img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
  for (size_t i = 0; i < static_cast<size_t>(img.width) * img.height; ++i) {
    img.rgba[i * 4 + 0] = raw[i * channels + 0];
    img.rgba[i * 4 + 1] = raw[i * channels + 1];
    img.rgba[i * 4 + 2] = raw[i * channels + 2];
    img.rgba[i * 4 + 3] = rgba ? raw[i * channels + 3] : 255;
  }
  return img;
}

struct Rect {
  uint32_t x0 = 0, y0 = 0, x1 = UINT32_MAX, y1 = UINT32_MAX;
};

// The image of a PNG file; ok is false when the file cannot be read either.
inline Image DecodePNGFile(const std::string& path) {
  const std::string bytes = ::state::cmd::state::testing::Slurp(path);
  return DecodePNG(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The permission bits a file made with mode gets under the process' umask.
inline mode_t UnderUmask(mode_t mode) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

// The permission bits of path; 0 when it cannot be asked.
inline mode_t PermissionsOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Pixels inside r that pred accepts.
template <class Pred>
size_t CountWhere(const Image& img, Rect r, Pred pred) {
  size_t n = 0;
  for (uint32_t y = r.y0; y < std::min(r.y1, img.height); ++y) {
    for (uint32_t x = r.x0; x < std::min(r.x1, img.width); ++x) n += pred(img.At(x, y)) ? 1 : 0;
  }
  return n;
}

// Pixels inside r whose channels are each within tolerance of c (opacity
// ignored).
inline size_t CountNear(const Image& img, Color c, int tolerance, Rect r = {}) {
  return CountWhere(img, r, [&](Color p) {
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
           std::abs(p.b - c.b) <= tolerance;
  });
}

// c laid over white at its own opacity, as a filled area shows it.
inline Color OverWhite(Color c) {
  auto mix = [&](uint8_t v) {
    return static_cast<uint8_t>((v * c.a + 255 * (255 - c.a) + 127) / 255);
  };
  return {mix(c.r), mix(c.g), mix(c.b), 255};
}

// Writes rows under header to path through the replay's CSV writer.
inline void WriteCsv(const std::string& path, const std::vector<std::string>& header,
                     const std::vector<std::vector<std::string>>& rows) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  common::io::FileWriter out(fd);
  stateless::CsvWriter w(out);
  if (w.Write(header)) std::abort();
  for (const auto& r : rows) {
    if (w.Write(r)) std::abort();
  }
  if (w.Flush()) std::abort();
  ::close(fd);
}

// Makes dir the working directory until the end of the scope.
class InDir {
 public:
  explicit InDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDir() { std::filesystem::current_path(old_); }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace state::cmd::state::chart::testing
