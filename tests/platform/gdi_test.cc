// Icon, bitmap and brush objects, their handles, and image scaling.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/image.h"
#include "tests/support/slot_reuse.h"

namespace {

kel3::Image Solid(int w, int h, uint32_t argb) {
  kel3::Image image;
  image.width = w;
  image.height = h;
  image.argb.assign(static_cast<size_t>(w) * h, argb);
  return image;
}

TEST(Gdi, ObjectsLiveUntilDeletedAndKeepTheirKind) {
  HBITMAP bitmap = kel3::CreateBitmapFromImage(Solid(20, 10, 0xFF112233));
  HICON icon = kel3::CreateIconFromImage(Solid(16, 16, 0x80FFFFFF));
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(icon, nullptr);
  BITMAP bm{};
  EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 20);
  EXPECT_EQ(bm.bmHeight, 10);
  EXPECT_EQ(GetObjectA(icon, sizeof bm, &bm), 0);  // not a bitmap
  EXPECT_EQ(GetObjectA(bitmap, 4, &bm), 0);
  EXPECT_EQ(kel3::IconImage(reinterpret_cast<HICON>(bitmap)), nullptr);
  EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(bitmap)));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(kel3::BitmapImage(bitmap), nullptr);
  EXPECT_TRUE(DestroyIcon(icon));
}

// One kind of drawing object: how it is made, how it is let go, and what
// shows that a live one is intact.
struct ObjectKind {
  const char* name;
  std::function<HGDIOBJ()> make;
  std::function<BOOL(HGDIOBJ)> release;
  std::function<void(HGDIOBJ, const std::string&)> expectIntact;
};
std::vector<ObjectKind> ObjectKinds() {
  return {
      {"icon", [] { return static_cast<HGDIOBJ>(kel3::CreateIconFromImage(Solid(16, 16, 1))); },
       [](HGDIOBJ o) { return DestroyIcon(static_cast<HICON>(o)); },
       [](HGDIOBJ o, const std::string& what) {
         const kel3::Image* image = kel3::IconImage(static_cast<HICON>(o));
         ASSERT_NE(image, nullptr) << what;
         EXPECT_EQ(image->width, 16) << what;
       }},
      {"bitmap", [] { return static_cast<HGDIOBJ>(kel3::CreateBitmapFromImage(Solid(20, 10, 2))); },
       [](HGDIOBJ o) { return DeleteObject(o); },
       [](HGDIOBJ o, const std::string& what) {
         BITMAP bm{};
         ASSERT_EQ(GetObjectA(o, sizeof bm, &bm), static_cast<int>(sizeof bm)) << what;
         EXPECT_EQ(bm.bmWidth, 20) << what;
       }},
      // A brush shows nothing without a drawing context: that it can still
      // be deleted once, at the end, shows it was not deleted before.
      {"brush", [] { return static_cast<HGDIOBJ>(CreateSolidBrush(RGB(1, 2, 3))); },
       [](HGDIOBJ o) { return DeleteObject(o); }, [](HGDIOBJ, const std::string&) {}},
  };
}

// Every call that takes a drawing object refuses a stale or forged one
// with the platform's error for it.
void ExpectRefused(HGDIOBJ stale, const std::string& what) {
  const struct {
    const char* call;
    std::function<bool()> failed;
    DWORD error;
  } uses[] = {
      {"DeleteObject", [&] { return !DeleteObject(stale); }, ERROR_INVALID_HANDLE},
      {"DestroyIcon", [&] { return !DestroyIcon(static_cast<HICON>(stale)); },
       ERROR_INVALID_CURSOR_HANDLE},
      {"GetObjectA",
       [&] {
         BITMAP bm{};
         return GetObjectA(stale, sizeof bm, &bm) == 0;
       },
       ERROR_INVALID_HANDLE},
  };
  for (const auto& use : uses) {
    SetLastError(0);
    EXPECT_TRUE(use.failed()) << use.call << ", " << what;
    EXPECT_EQ(GetLastError(), use.error) << use.call << ", " << what;
  }
  EXPECT_EQ(kel3::IconImage(static_cast<HICON>(stale)), nullptr) << what;
  EXPECT_EQ(kel3::BitmapImage(static_cast<HBITMAP>(stale)), nullptr) << what;
}

// Icons, bitmaps and brushes share one table: a deleted object's handle is
// refused once any kind of object took its slot, and the newcomer is left
// alone.
TEST(GdiHandles, ADeletedObjectIsRefusedAfterAnyKindTookItsSlot) {
  for (const ObjectKind& gone : ObjectKinds()) {
    for (const ObjectKind& next : ObjectKinds()) {
      const std::string what = std::string("a deleted ") + gone.name + ", its slot a " + next.name;
      HGDIOBJ stale = gone.make();
      ASSERT_NE(stale, nullptr) << what;
      ASSERT_TRUE(gone.release(stale)) << what;
      std::vector<HGDIOBJ> others;
      HGDIOBJ successor =
          kel3::test::ReuseSlotOf<HGDIOBJ>(kel3::HandleTag::kGdi, stale, next.make, &others);
      ASSERT_NE(successor, nullptr) << what;
      ExpectRefused(stale, what);
      next.expectIntact(successor, what);
      EXPECT_TRUE(next.release(successor)) << what;
      for (HGDIOBJ other : others) next.release(other);
    }
  }
}

TEST(GdiHandles, ForgedHandlesAreRefused) {
  HBITMAP live = kel3::CreateBitmapFromImage(Solid(20, 10, 3));
  const auto value = reinterpret_cast<uintptr_t>(live);
  const struct {
    const char* what;
    HGDIOBJ handle;
  } forged[] = {
      {"null", nullptr},
      {"a small number", reinterpret_cast<HGDIOBJ>(uintptr_t{0x1234})},
      {"the next slot, never issued", reinterpret_cast<HGDIOBJ>(value + 4)},
      {"another generation", reinterpret_cast<HGDIOBJ>(value ^ (uintptr_t{1} << 40))},
      {"a handle of another table",
       reinterpret_cast<HGDIOBJ>(kel3::handles::Encode(kel3::HandleTag::kMenu, 0, 1))},
  };
  for (const auto& f : forged) ExpectRefused(f.handle, f.what);
  BITMAP bm{};
  EXPECT_EQ(GetObjectA(live, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_TRUE(DeleteObject(live));
}

TEST(Gdi, MalformedImagesAreRefused) {
  kel3::Image bad = Solid(4, 4, 0);
  bad.argb.pop_back();
  EXPECT_EQ(kel3::CreateIconFromImage(bad), nullptr);
  EXPECT_EQ(kel3::CreateBitmapFromImage(kel3::Image{}), nullptr);
}

TEST(Gdi, ScalingKeepsAlphaAndDoesNotDarkenEdges) {
  kel3::Image src = Solid(2, 1, 0);
  src.argb[0] = 0xFFFF0000;  // opaque red
  src.argb[1] = 0x00000000;  // transparent black
  const kel3::Image one = kel3::ScaleImage(src, 1, 1);
  ASSERT_EQ(one.argb.size(), 1u);
  EXPECT_EQ(one.argb[0] >> 24, 0x7Fu);               // half coverage
  EXPECT_EQ(one.argb[0] & 0x00FFFFFF, 0x00FF0000u);  // still pure red
  const kel3::Image big = kel3::ScaleImage(Solid(16, 16, 0xFF00FF00), 22, 22);
  EXPECT_EQ(big.width, 22);
  for (uint32_t p : big.argb) ASSERT_EQ(p, 0xFF00FF00u);
}

// Shrinking by a ratio that is no whole number: each output pixel averages
// the source area it covers, partly covered pixels by their share, rather
// than one whole source pixel standing for one and a half.
TEST(Gdi, ShrinkingByAnUnevenRatioWeighsEachSourcePixelByItsShare) {
  kel3::Image src = Solid(3, 1, 0);
  src.argb = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};  // red, green, blue
  const kel3::Image two = kel3::ScaleImage(src, 2, 1);
  ASSERT_EQ(two.argb.size(), 2u);
  EXPECT_EQ(two.argb[0], 0xFFAA5500u);  // two thirds red, one third green
  EXPECT_EQ(two.argb[1], 0xFF0055AAu);
  // A whole ratio still averages plain boxes; growing repeats pixels.
  const kel3::Image half = kel3::ScaleImage(Solid(4, 4, 0xFF204060), 2, 2);
  for (uint32_t p : half.argb) EXPECT_EQ(p, 0xFF204060u);
  const kel3::Image grown = kel3::ScaleImage(src, 6, 1);
  EXPECT_EQ(grown.argb, (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00,
                                               0xFF0000FF, 0xFF0000FF}));
}

TEST(Gdi, TheNearestSizeIsTheSmallestLargeEnoughElseTheLargest) {
  const std::vector<std::pair<int, int>> sizes = {{32, 32}, {16, 16}, {48, 48}, {24, 24}};
  const struct {
    int width, height;
    size_t index;
  } cases[] = {
      {16, 16, 1}, {24, 24, 3}, {22, 22, 3}, {17, 17, 3},
      {32, 32, 0}, {40, 40, 2}, {64, 64, 2},  // none large enough: the largest, grown
      {16, 30, 0},                            // large enough in both directions
      {0, 0, 0},                              // no size asked: the first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kel3::NearestSize(sizes, c.width, c.height), c.index) << c.width << "x" << c.height;
  }
  EXPECT_EQ(kel3::NearestSize({}, 16, 16), 0u);
}

}  // namespace
