// The suite's state emblems and their drawing into a corner of an icon.
//
// Each emblem is a disc with a dark rim and a white sign, described in
// the emblem's own unit square and drawn at the four icon sizes the suite
// ships (16, 24, 32, 48 pixels), each with a disc diameter and rim chosen
// for that size so the sign stays readable on the smallest tray: 9 px on a
// 16 px icon, 13 on 24, 17 on 32, 25 on 48. Edges are smoothed by
// sampling each pixel 4 by 4 times. An icon stored at another size gets
// the emblem of the nearest of the four, scaled.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/image.h"

namespace kel3 {
namespace {

// A sign's parts in the emblem's unit square (0..1 both ways, y down).
enum class Shape : uint8_t { kNone, kRect, kTriangle, kLine };
struct Part {
  Shape shape;
  float a, b, c, d;  // rect: x0 y0 x1 y1; triangle: left x, top y, right x, bottom y
                     // (pointing right); line: x0 y0 x1 y1 (half-width kLineHalf)
};
constexpr float kLineHalf = 0.085f;

struct EmblemRow {
  IconEmblem emblem;
  uint32_t fill;  // the disc, 0xRRGGBB
  uint32_t rim;
  Part parts[3];
};

// The set: what each state looks like.
constexpr EmblemRow kEmblems[] = {
    // Printing: a blue disc with a "play" triangle.
    {IconEmblem::kPrinting,
     0x1f6fd1,
     0x0a2350,
     {{Shape::kTriangle, 0.36f, 0.26f, 0.76f, 0.74f}, {}, {}}},
    // Paused: a slate disc with two bars.
    {IconEmblem::kPaused,
     0x55657f,
     0x1a2233,
     {{Shape::kRect, 0.29f, 0.25f, 0.44f, 0.75f}, {Shape::kRect, 0.56f, 0.25f, 0.71f, 0.75f}, {}}},
    // Needs attention: a red disc with an exclamation mark.
    {IconEmblem::kAttention,
     0xd62828,
     0x4a0808,
     {{Shape::kRect, 0.41f, 0.17f, 0.59f, 0.58f}, {Shape::kRect, 0.41f, 0.67f, 0.59f, 0.83f}, {}}},
    // Not accepting jobs: a dark red disc with a bar (no entry).
    {IconEmblem::kNotAccepting,
     0x9b1c1c,
     0x3a0606,
     {{Shape::kRect, 0.2f, 0.41f, 0.8f, 0.59f}, {}, {}}},
    // Server unreachable: a grey disc with a cross.
    {IconEmblem::kUnreachable,
     0x707070,
     0x202020,
     {{Shape::kLine, 0.3f, 0.3f, 0.7f, 0.7f}, {Shape::kLine, 0.7f, 0.3f, 0.3f, 0.7f}, {}}},
};

// Disc diameter and rim width in pixels for each of the set's sizes.
struct SizeRow {
  int iconSize;
  int diameter;
  float rim;
};
constexpr SizeRow kSizes[] = {{16, 9, 1.0f}, {24, 13, 1.2f}, {32, 17, 1.5f}, {48, 25, 2.0f}};

const EmblemRow* RowOf(IconEmblem emblem) {
  for (const EmblemRow& row : kEmblems) {
    if (row.emblem == emblem) return &row;
  }
  return nullptr;
}

bool InPart(const Part& p, float x, float y) {
  switch (p.shape) {
    case Shape::kRect:
      return x >= p.a && x < p.c && y >= p.b && y < p.d;
    case Shape::kTriangle: {
      // Left edge at x = a from y = b to d, apex at (c, (b + d) / 2).
      if (x < p.a || x > p.c) return false;
      const float half = (p.d - p.b) / 2 * (p.c - x) / (p.c - p.a);
      const float mid = (p.b + p.d) / 2;
      return y >= mid - half && y <= mid + half;
    }
    case Shape::kLine: {
      const float dx = p.c - p.a;
      const float dy = p.d - p.b;
      float t = ((x - p.a) * dx + (y - p.b) * dy) / (dx * dx + dy * dy);
      t = std::clamp(t, 0.0f, 1.0f);
      const float ex = p.a + t * dx - x;
      const float ey = p.b + t * dy - y;
      return ex * ex + ey * ey <= kLineHalf * kLineHalf;
    }
    case Shape::kNone:
      break;
  }
  return false;
}

uint32_t Argb(uint32_t rgb, float alpha) {
  const auto a = static_cast<uint32_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
  return (a << 24) | (rgb & 0xFFFFFF);
}

// The emblem of `row` drawn for an icon of the set's size `size`.
Image DrawEmblem(const EmblemRow& row, const SizeRow& size) {
  constexpr int kSamples = 4;
  const int d = size.diameter;
  Image image{d, d, std::vector<uint32_t>(static_cast<size_t>(d) * d, 0)};
  const float radius = d / 2.0f;
  const float inner = radius - size.rim;
  for (int py = 0; py < d; ++py) {
    for (int px = 0; px < d; ++px) {
      int rim = 0;
      int fill = 0;
      int sign = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = px + (sx + 0.5f) / kSamples;
          const float y = py + (sy + 0.5f) / kSamples;
          const float r = std::hypot(x - radius, y - radius);
          if (r > radius) continue;
          if (r > inner) {
            ++rim;
            continue;
          }
          bool inSign = false;
          for (const Part& part : row.parts) inSign = inSign || InPart(part, x / d, y / d);
          if (inSign) {
            ++sign;
          } else {
            ++fill;
          }
        }
      }
      const int covered = rim + fill + sign;
      if (covered == 0) continue;
      // The colour of the samples that hit, weighted by how many did.
      float c[3] = {0, 0, 0};
      const uint32_t colours[3] = {row.rim, row.fill, 0xFFFFFF};
      const int counts[3] = {rim, fill, sign};
      for (int k = 0; k < 3; ++k) {
        for (int channel = 0; channel < 3; ++channel) {
          c[channel] += counts[k] * ((colours[k] >> (16 - 8 * channel)) & 0xFF);
        }
      }
      uint32_t rgb = 0;
      for (float& channel : c) {
        rgb = (rgb << 8) | static_cast<uint32_t>(std::lround(channel / covered));
      }
      image.argb[static_cast<size_t>(py) * d + px] =
          Argb(rgb, static_cast<float>(covered) / (kSamples * kSamples));
    }
  }
  return image;
}

// The emblem for an icon of any size: the set's own when the size is one
// of them, else the nearest one's scaled in proportion.
Image EmblemFor(const EmblemRow& row, int iconWidth, int iconHeight) {
  const int side = std::min(iconWidth, iconHeight);
  const SizeRow* best = &kSizes[0];
  for (const SizeRow& size : kSizes) {
    if (std::abs(size.iconSize - side) < std::abs(best->iconSize - side)) best = &size;
  }
  Image drawn = DrawEmblem(row, *best);
  if (best->iconSize == side) return drawn;
  const int d = std::max(1, (best->diameter * side + best->iconSize / 2) / best->iconSize);
  return ScaleImage(drawn, d, d);
}

// Source over: the emblem laid on the picture at its lower right corner.
Image WithEmblem(const Image& picture, const EmblemRow& row) {
  Image out = picture;
  if (!ValidImage(picture)) return out;
  const Image emblem = EmblemFor(row, picture.width, picture.height);
  const int ox = picture.width - emblem.width;
  const int oy = picture.height - emblem.height;
  for (int y = 0; y < emblem.height; ++y) {
    for (int x = 0; x < emblem.width; ++x) {
      if (ox + x < 0 || oy + y < 0) continue;
      const uint32_t src = emblem.argb[static_cast<size_t>(y) * emblem.width + x];
      uint32_t& dst = out.argb[static_cast<size_t>(oy + y) * out.width + ox + x];
      const float sa = (src >> 24) / 255.0f;
      if (sa <= 0) continue;
      const float da = (dst >> 24) / 255.0f;
      const float oa = sa + da * (1 - sa);
      uint32_t rgb = 0;
      for (int shift = 16; shift >= 0; shift -= 8) {
        const float s = (src >> shift) & 0xFF;
        const float t = (dst >> shift) & 0xFF;
        rgb = (rgb << 8) | static_cast<uint32_t>(std::lround((s * sa + t * da * (1 - sa)) / oa));
      }
      dst = Argb(rgb, oa);
    }
  }
  return out;
}

}  // namespace

HICON CreateIconWithEmblem(HICON base, IconEmblem emblem) {
  const Image* image = IconImage(base);
  const std::vector<Image>* sizes = IconSizes(base);
  if (image == nullptr || sizes == nullptr) return nullptr;
  const EmblemRow* row = RowOf(emblem);
  if (row == nullptr) return CreateIconFromImages(*image, *sizes);
  std::vector<Image> marked;
  marked.reserve(sizes->size());
  for (const Image& size : *sizes) marked.push_back(WithEmblem(size, *row));
  return CreateIconFromImages(WithEmblem(*image, *row), std::move(marked));
}

bool EmblemPixels(IconEmblem emblem, int iconSize, int* width, int* height,
                  std::vector<uint32_t>* argb) {
  const EmblemRow* row = RowOf(emblem);
  if (row == nullptr || iconSize < 1 || iconSize > 4096) return false;
  const Image image = EmblemFor(*row, iconSize, iconSize);
  *width = image.width;
  *height = image.height;
  *argb = image.argb;
  return true;
}

}  // namespace kel3
