/*
 * Sizes, checks and transforms for DecodedImage, whose samples lie packed and interleaved in rows.
 * load and store move one sample between its 1-, 2- or 4-byte storage (8-bit, 16-bit or float) and
 * a double. The area resizers, resize_area and the row-fed RowResizer, share spans, which maps
 * each target column or row to the source interval it covers. Each source pixel is weighted by
 * coverage, its overlap with that interval. apply_orientation and convert_pixels build a new image
 * from the one they are given.
 */
#include "platform/imaging/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kavix::platform {

unsigned channel_count(PixelType type) {
  switch (type) {
    case PixelType::Gray8:
    case PixelType::Gray16: return 1;
    case PixelType::GrayAlpha8:
    case PixelType::GrayAlpha16: return 2;
    case PixelType::Rgb8:
    case PixelType::Rgb16:
    case PixelType::Rgb32F: return 3;
    case PixelType::Rgba8:
    case PixelType::Rgba16:
    case PixelType::Rgba32F: return 4;
  }
  // An enum value outside the listed cases falls back to 4 channels.
  return 4;
}

unsigned bytes_per_sample(PixelType type) {
  switch (type) {
    case PixelType::Gray8:
    case PixelType::GrayAlpha8:
    case PixelType::Rgb8:
    case PixelType::Rgba8: return 1;
    case PixelType::Gray16:
    case PixelType::GrayAlpha16:
    case PixelType::Rgb16:
    case PixelType::Rgba16: return 2;
    case PixelType::Rgb32F:
    case PixelType::Rgba32F: return 4;
  }
  // An enum value outside the listed cases falls back to 1 byte per sample.
  return 1;
}

// In the 2- and 4-channel types, alpha is the last channel.
bool has_alpha(PixelType type) { return channel_count(type) == 2 || channel_count(type) == 4; }

DecodedImage DecodedImage::blank(std::uint32_t width, std::uint32_t height, PixelType type) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.type = type;
  image.pixels.assign(std::size_t{width} * height * bytes_per_pixel(type), 0);
  return image;
}

std::optional<Orientation> orientation_from_exif(unsigned value) {
  // EXIF values 1 to 8 convert straight to Orientation; anything else gives no orientation.
  if (value < 1 || value > 8) return std::nullopt;
  return static_cast<Orientation>(value);
}

Result<void> check_image_dimensions(std::uint32_t width, std::uint32_t height) {
  // The area is taken in 64 bits, so 65536×65536 does not wrap, and a zero side fails before the
  // limits are checked.
  const std::uint64_t area = std::uint64_t{width} * height;
  const auto size = std::to_string(width) + "×" + std::to_string(height);
  if (area == 0) return fail("无效的图像尺寸 " + size);
  if (width > kMaxImageSide || height > kMaxImageSide || area > kMaxImageArea)
    return fail("图像尺寸 " + size + " 超过预览转换上限");
  return {};
}

std::uint64_t pixel_bytes(std::uint32_t width, std::uint32_t height, PixelType type) {
  // Saturates: 32-bit sides times 16-byte pixels can pass 2^64, and a
  // wrapped product would slip under any memory limit.
  std::uint64_t n = 0;
  // Two 32-bit sides always fit a 64-bit product, so only the multiplication by the pixel size can
  // overflow.
  if (__builtin_mul_overflow(std::uint64_t{width} * height, std::uint64_t{bytes_per_pixel(type)}, &n)) return UINT64_MAX;
  return n;
}

ImageSize fit_into_square(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  // The smaller ratio fits the longer side; it exceeds 1 when the picture is smaller, so this also
  // enlarges. For example, 4000×3000 into 1000 gives r = 0.25 and 1000×750; no side drops below 1.
  const double r = std::min(double(side) / width, double(side) / height);
  auto scaled = [r](std::uint32_t v) {
    const double s = std::round(double(v) * r);
    return s < 1 ? 1u : static_cast<std::uint32_t>(s);
  };
  return {scaled(width), scaled(height)};
}

// Scales by side / longer side with integer rounding half up: 4000×3000 into 1000 gives (1000×3000
// + 2000) / 4000 = 750. A 1×5000 strip into 100 rounds its width to 0, which becomes 1.
ImageSize fit_into_square_integer(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  const std::uint64_t m = std::max(width, height);
  auto scaled = [&](std::uint64_t v) {
    const std::uint64_t s = (std::uint64_t{side} * v + m / 2) / m;
    return static_cast<std::uint32_t>(s == 0 ? 1 : s);
  };
  return {scaled(width), scaled(height)};
}

namespace {

// One sample as a double, whatever its storage.
inline double load(const std::uint8_t* p, unsigned bps) {
  // Any size other than 1 or 2 is read as a 4-byte float.
  if (bps == 1) return *p;
  if (bps == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

inline void store(std::uint8_t* p, unsigned bps, double v) {
  // Integer samples are rounded and clamped to their range; a float is stored unclamped.
  if (bps == 1) {
    *p = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
  } else if (bps == 2) {
    const auto s = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0l, 65535l));
    std::memcpy(p, &s, 2);
  } else {
    const auto f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  }
}

// The source span [begin, end) of target index t, in source units.
struct Span {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
  double begin;
  double end;
};

// Shrinking 5 to 2 gives step 2.5: target 0 covers [0, 2.5) with pixels 0 to 2, and target 1
// covers [2.5, 5) with pixels 2 to 4. Pixel 2 is shared, with coverage 0.5 in each.
std::vector<Span> spans(std::uint32_t src, std::uint32_t dst) {
  std::vector<Span> out(dst);
  const double step = double(src) / dst;
  for (std::uint32_t t = 0; t < dst; ++t) {
    const double b = t * step;
    // The end is capped at `src` so that rounding in (t + 1) × step cannot pass the last source
    // pixel, and `last` is clamped again below.
    const double e = std::min(double(src), (t + 1) * step);
    auto first = static_cast<std::uint32_t>(b);
    auto last = static_cast<std::uint32_t>(std::ceil(e)) - 1;
    if (last >= src) last = src - 1;
    if (last < first) last = first;
    out[t] = {first, last, b, e};
  }
  return out;
}

// Length of the overlap between source pixel [i, i + 1) and the span, 1 for a pixel wholly inside
// it.
inline double coverage(const Span& s, std::uint32_t i) {
  return std::min(s.end, double(i) + 1) - std::max(s.begin, double(i));
}

// Integer box average for the common 8-bit case: each target pixel is the
// weighted mean of the source pixels it covers, with 16.16 fixed-point weights.
void resize_area_8bit(const DecodedImage& in, DecodedImage& out) {
  // Column and row weights are each normalised by their span length and scaled by 65536. Their
  // products sum to about 2^32 per target pixel, so adding 2^31 and shifting by 32 rounds the
  // result back to 8 bits, clamped at 255.
  const unsigned ch = channel_count(in.type);
  const auto xs = spans(in.width, out.width);
  const auto ys = spans(in.height, out.height);
  // Column weights once: per target column, the weight of each covered column.
  std::vector<std::uint32_t> xw_start(out.width + 1);
  std::vector<std::uint32_t> xw;
  for (std::uint32_t x = 0; x < out.width; ++x) {
    xw_start[x] = static_cast<std::uint32_t>(xw.size());
    for (std::uint32_t i = xs[x].first; i <= xs[x].last; ++i)
      xw.push_back(static_cast<std::uint32_t>(std::lround(coverage(xs[x], i) / (xs[x].end - xs[x].begin) * 65536)));
  }
  xw_start[out.width] = static_cast<std::uint32_t>(xw.size());

  // The accumulators are 64-bit because a row sum near 255 × 65536 times a row weight up to 65536
  // exceeds 32 bits.
  std::vector<std::uint64_t> acc(std::size_t{out.width} * ch);
  std::vector<std::uint32_t> row(std::size_t{out.width} * ch);
  const std::size_t in_stride = in.row_bytes();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const double height_span = ys[y].end - ys[y].begin;
    for (std::uint32_t j = ys[y].first; j <= ys[y].last; ++j) {
      const auto wy = static_cast<std::uint64_t>(std::lround(coverage(ys[y], j) / height_span * 65536));
      // A row that the rounded weight leaves at zero adds nothing, so its horizontal pass is
      // skipped.
      if (wy == 0) continue;
      const std::uint8_t* src = in.pixels.data() + j * in_stride;
      // Horizontal pass of this source row.
      for (std::uint32_t x = 0; x < out.width; ++x) {
        // A 32-bit sum is enough: the weights of one target column add up to about 65536, so the
        // sum stays near 255 × 65536.
        std::uint32_t sum[4] = {0, 0, 0, 0};
        std::uint32_t k = xw_start[x];
        for (std::uint32_t i = xs[x].first; i <= xs[x].last; ++i, ++k) {
          const std::uint8_t* p = src + std::size_t{i} * ch;
          for (unsigned c = 0; c < ch; ++c) sum[c] += p[c] * xw[k];
        }
        for (unsigned c = 0; c < ch; ++c) row[std::size_t{x} * ch + c] = sum[c];
      }
      for (std::size_t n = 0; n < acc.size(); ++n) acc[n] += std::uint64_t{row[n]} * wy;
    }
    std::uint8_t* dst = out.pixels.data() + y * out.row_bytes();
    for (std::size_t n = 0; n < acc.size(); ++n) {
      const std::uint64_t v = (acc[n] + (1ull << 31)) >> 32;
      dst[n] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// The same area average in doubles, used for 16-bit and float samples. Raw coverage weights are
// summed and divided by the span area only when each target row is written.
void resize_area_generic(const DecodedImage& in, DecodedImage& out) {
  const unsigned ch = channel_count(in.type);
  const unsigned bps = bytes_per_sample(in.type);
  const auto xs = spans(in.width, out.width);
  const auto ys = spans(in.height, out.height);
  std::vector<double> acc(std::size_t{out.width} * ch);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::uint32_t j = ys[y].first; j <= ys[y].last; ++j) {
      const double wy = coverage(ys[y], j);
      const std::uint8_t* src = in.pixels.data() + j * in.row_bytes();
      for (std::uint32_t x = 0; x < out.width; ++x)
        for (std::uint32_t i = xs[x].first; i <= xs[x].last; ++i) {
          const double w = wy * coverage(xs[x], i);
          for (unsigned c = 0; c < ch; ++c)
            acc[std::size_t{x} * ch + c] += w * load(src + (std::size_t{i} * ch + c) * bps, bps);
        }
    }
    const double area_y = ys[y].end - ys[y].begin;
    std::uint8_t* dst = out.pixels.data() + y * out.row_bytes();
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Shrinking 5×5 to 2×2 gives an area of 2.5 × 2.5 = 6.25 for every target pixel.
      const double area = area_y * (xs[x].end - xs[x].begin);
      for (unsigned c = 0; c < ch; ++c)
        store(dst + (std::size_t{x} * ch + c) * bps, bps, acc[std::size_t{x} * ch + c] / area);
    }
  }
}

}  // namespace

DecodedImage resize_area(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  // The same size returns an unchanged copy.
  if (width == image.width && height == image.height) return image;
  DecodedImage out = DecodedImage::blank(width, height, image.type);
  // Any zero side gives a zeroed image of the requested size without resampling.
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
  if (bytes_per_sample(image.type) == 1)
    resize_area_8bit(image, out);
  else
    resize_area_generic(image, out);
  return out;
}

// Shrinks an image that arrives one source row at a time, in order. Two accumulators alternate by
// target-row parity, since while shrinking a source row reaches at most the current and the next
// target row.
RowResizer::RowResizer(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
                       std::uint32_t dst_height, PixelType type)
    : channels_(channel_count(type)), sample_bytes_(bytes_per_sample(type)) {
  out_ = DecodedImage::blank(dst_width, dst_height, type);
  for (const auto& s : spans(src_width, dst_width)) xs_.push_back({s.first, s.last, s.begin, s.end});
  for (const auto& s : spans(src_height, dst_height)) ys_.push_back({s.first, s.last, s.begin, s.end});
  hrow_.resize(std::size_t{dst_width} * channels_);
  acc_[0].assign(hrow_.size(), 0.0);
  acc_[1].assign(hrow_.size(), 0.0);
}

void RowResizer::push_row(const std::uint8_t* row) {
  // Every pushed row advances the counter, but rows that arrive after the last target row is
  // written are ignored.
  const std::uint32_t j = next_src_row_++;
  if (next_dst_row_ >= ys_.size()) return;
  const unsigned ch = channels_;
  const unsigned bps = sample_bytes_;
  // Horizontal pass of the row into hrow_, with raw coverage weights; the division by area happens
  // when a target row is written.
  for (std::uint32_t x = 0; x < xs_.size(); ++x) {
    const auto& s = xs_[x];
    double sum[4] = {0, 0, 0, 0};
    for (std::uint32_t i = s.first; i <= s.last; ++i) {
      const double w = std::min(s.end, double(i) + 1) - std::max(s.begin, double(i));
      const std::uint8_t* p = row + std::size_t{i} * ch * bps;
      for (unsigned c = 0; c < ch; ++c) sum[c] += w * load(p + c * bps, bps);
    }
    for (unsigned c = 0; c < ch; ++c) hrow_[std::size_t{x} * ch + c] = sum[c];
  }
  // A source row reaches at most two target rows while shrinking.
  for (std::uint32_t t = next_dst_row_; t < ys_.size() && t <= next_dst_row_ + 1; ++t) {
    const auto& s = ys_[t];
    if (j < s.first || j > s.last) continue;
    const double wy = std::min(s.end, double(j) + 1) - std::max(s.begin, double(j));
    // Targets t and t + 1 have different parities, so the two rows one source row feeds never
    // share a buffer.
    auto& acc = acc_[t & 1];
    for (std::size_t n = 0; n < acc.size(); ++n) acc[n] += wy * hrow_[n];
  }
  // A target row is written once its last source row has arrived, and its buffer is then zeroed
  // for target t + 2.
  while (next_dst_row_ < ys_.size() && ys_[next_dst_row_].last <= j) {
    const std::uint32_t t = next_dst_row_++;
    auto& acc = acc_[t & 1];
    const double area_y = ys_[t].end - ys_[t].begin;
    std::uint8_t* dst = out_.pixels.data() + std::size_t{t} * out_.row_bytes();
    for (std::uint32_t x = 0; x < xs_.size(); ++x) {
      const double area = area_y * (xs_[x].end - xs_[x].begin);
      for (unsigned c = 0; c < ch; ++c)
        store(dst + (std::size_t{x} * ch + c) * bps, bps, acc[std::size_t{x} * ch + c] / area);
    }
    std::fill(acc.begin(), acc.end(), 0.0);
  }
}

// Only callable on an rvalue, so the resizer gives up its image; target rows that never completed
// stay zero.
DecodedImage RowResizer::finish() && { return std::move(out_); }

// Every pixel is copied to its mapped place. For Rotate90 on a 3×2 image, source (0, 0) goes to dx
// = h − 1 − y = 1, dy = 0, the top right of a 2×3 output.
DecodedImage apply_orientation(DecodedImage image, Orientation orientation) {
  if (orientation == Orientation::Normal) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  // Every orientation ordered at or after Transpose exchanges width and height.
  const bool swaps = orientation >= Orientation::Transpose;
  DecodedImage out;
  out.type = image.type;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  // The output has the same byte count as the input, since pixels only move.
  out.pixels.resize(image.pixels.size());
  const std::size_t bpp = bytes_per_pixel(image.type);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t dx = x;
      std::uint32_t dy = y;
      switch (orientation) {
        case Orientation::Normal: break;
        case Orientation::MirrorHorizontal: dx = w - 1 - x; break;
        case Orientation::Rotate180: dx = w - 1 - x; dy = h - 1 - y; break;
        case Orientation::MirrorVertical: dy = h - 1 - y; break;
        case Orientation::Transpose: dx = y; dy = x; break;
        case Orientation::Rotate90: dx = h - 1 - y; dy = x; break;
        case Orientation::Transverse: dx = h - 1 - y; dy = w - 1 - x; break;
        case Orientation::Rotate270: dx = y; dy = w - 1 - x; break;
      }
      std::memcpy(out.pixels.data() + (std::size_t{dy} * out.width + dx) * bpp,
                  image.pixels.data() + (std::size_t{y} * w + x) * bpp, bpp);
    }
  }
  return out;
}

namespace {

// A sample scaled to 0..1.
inline double unit(const std::uint8_t* p, unsigned bps) {
  // Integer samples are divided by their maximum; a float is clamped to 0..1, with NaN taken as 0.
  const double v = load(p, bps);
  if (bps == 1) return v / 255.0;
  if (bps == 2) return v / 65535.0;
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

// Each pixel passes through RGBA doubles in 0..1. Grey input fills all three colours, and a source
// without alpha is opaque. Grey output takes luma unless the input was already grey; for example,
// Rgb8 (255, 0, 0) to Gray8 gives 0.2126 × 255 ≈ 54.
DecodedImage convert_pixels(const DecodedImage& image, PixelType target) {
  if (image.type == target) return image;
  DecodedImage out = DecodedImage::blank(image.width, image.height, target);
  const unsigned in_ch = channel_count(image.type);
  const unsigned in_bps = bytes_per_sample(image.type);
  const bool in_alpha = has_alpha(image.type);
  const unsigned out_ch = channel_count(target);
  const unsigned out_bps = bytes_per_sample(target);
  const bool out_alpha = has_alpha(target);
  const std::size_t count = std::size_t{image.width} * image.height;
  const double out_max = out_bps == 1 ? 255.0 : out_bps == 2 ? 65535.0 : 1.0;
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    double rgba[4];
    const std::uint8_t* p = src + i * in_ch * in_bps;
    if (in_ch <= 2) {
      rgba[0] = rgba[1] = rgba[2] = unit(p, in_bps);
    } else {
      for (int c = 0; c < 3; ++c) rgba[c] = unit(p + c * in_bps, in_bps);
    }
    // Alpha is read from the last channel of the source pixel.
    rgba[3] = in_alpha ? unit(p + (in_ch - 1) * in_bps, in_bps) : 1.0;
    std::uint8_t* q = dst + i * out_ch * out_bps;
    if (out_ch <= 2) {
      // Rec. 709 luma, as the conversions to grey usually weigh it.
      const double luma = 0.2126 * rgba[0] + 0.7152 * rgba[1] + 0.0722 * rgba[2];
      store(q, out_bps, (in_ch <= 2 ? rgba[0] : luma) * out_max);
    } else {
      for (int c = 0; c < 3; ++c) store(q + c * out_bps, out_bps, rgba[c] * out_max);
    }
    // A target without alpha drops it, and colour is not multiplied by alpha.
    if (out_alpha) store(q + (out_ch - 1) * out_bps, out_bps, rgba[3] * out_max);
  }
  return out;
}

}  // namespace kavix::platform
