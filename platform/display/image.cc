// Pixel images and their scaling.
#include "platform/display/image.h"

#include <algorithm>
#include <vector>

namespace kel3 {

bool ValidImage(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width <= 4096 && image.height <= 4096 &&
         image.argb.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

namespace {

// Shrinking along one axis: for output pixel i of n, the source pixels it
// covers (from first, count of them) and the share of each, so that the
// shares of one output pixel sum to 1.
struct Span {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Span> Spans(int from, int to) {
  std::vector<Span> spans(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double start = i * step;
    const double end = start + step;
    Span& span = spans[static_cast<size_t>(i)];
    span.first = static_cast<int>(start);
    for (int s = span.first; s < from && s < end; ++s) {
      const double covered = std::min<double>(s + 1, end) - std::max<double>(s, start);
      if (covered > 0) span.weights.push_back(covered / step);
    }
  }
  return spans;
}

}  // namespace

Image ScaleImage(const Image& src, int width, int height) {
  Image out;
  if (!ValidImage(src) || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.argb.resize(static_cast<size_t>(width) * height);
  // Growing (in either direction) repeats the nearest pixel: an icon drawn
  // for a small size stays sharp instead of blurred.
  if (width > src.width || height > src.height) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int sx = x * src.width / width;
        const int sy = y * src.height / height;
        out.argb[static_cast<size_t>(y) * width + x] =
            src.argb[static_cast<size_t>(sy) * src.width + sx];
      }
    }
    return out;
  }
  const std::vector<Span> columns = Spans(src.width, width);
  const std::vector<Span> rows = Spans(src.height, height);
  for (int y = 0; y < height; ++y) {
    const Span& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const Span& column = columns[static_cast<size_t>(x)];
      double a = 0, r = 0, g = 0, b = 0;
      for (size_t j = 0; j < row.weights.size(); ++j) {
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const uint32_t p =
              src.argb[static_cast<size_t>(row.first + static_cast<int>(j)) * src.width +
                       static_cast<size_t>(column.first + static_cast<int>(i))];
          const double w = row.weights[j] * column.weights[i];
          // Colour weighted by alpha, so transparent pixels do not darken
          // edges.
          const double pa = (p >> 24) * w;
          a += pa;
          r += ((p >> 16) & 0xFF) * pa;
          g += ((p >> 8) & 0xFF) * pa;
          b += (p & 0xFF) * pa;
        }
      }
      uint32_t pixel = 0;
      if (a > 0) {
        // Cut toward zero as integer averages are; the small margin keeps a
        // sum of shares that comes out a hair under a whole from losing 1.
        const auto cut = [](double v) { return static_cast<uint32_t>(std::min(255.0, v + 1e-6)); };
        pixel = cut(a) << 24 | cut(r / a) << 16 | cut(g / a) << 8 | cut(b / a);
      }
      out.argb[static_cast<size_t>(y) * width + x] = pixel;
    }
  }
  return out;
}

size_t NearestSize(const std::vector<std::pair<int, int>>& sizes, int width, int height) {
  if (sizes.empty() || width <= 0 || height <= 0) return 0;
  size_t best = sizes.size();  // the smallest that is large enough
  size_t largest = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto [w, h] = sizes[i];
    if (w >= width && h >= height &&
        (best == sizes.size() || w * h < sizes[best].first * sizes[best].second)) {
      best = i;
    }
    if (w * h > sizes[largest].first * sizes[largest].second) largest = i;
  }
  return best != sizes.size() ? best : largest;
}

Image PictureAt(const Image& image, const std::vector<Image>& sizes, int width, int height) {
  const Image* source = &image;
  if (!sizes.empty()) {
    std::vector<std::pair<int, int>> dimensions;
    dimensions.reserve(sizes.size());
    for (const Image& picture : sizes) dimensions.emplace_back(picture.width, picture.height);
    source = &sizes[NearestSize(dimensions, width, height)];
  }
  if (source->width == width && source->height == height) return *source;
  return ScaleImage(*source, width, height);
}

}  // namespace kel3
