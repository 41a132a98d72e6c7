// Icon, bitmap and brush objects in one handle table; icons and bitmaps
// over pixel images.
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/handles.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image.h"

namespace kel3 {
namespace {

// Find and Erase compare the kind, so a handle of one kind is never used as another; IsSelectable
// accepts every kind but icons.
enum class Kind { kIcon, kBitmap, kBrush };

struct Object {
  Kind kind;
  Image image;               // icons and bitmaps
  std::vector<Image> sizes;  // icons: every stored size of the picture
  COLORREF color = 0;        // brushes
};

HandleTable<Object>& Objects() {
  static auto* objects = new HandleTable<Object>(HandleTag::kGdi);
  return *objects;
}

// Both sides must be 1..4096 and the pixel count exactly width times height: a 16 by 16 image
// needs 256 pixels, so 255 fails.
bool Valid(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width <= 4096 && image.height <= 4096 &&
         image.argb.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

// An invalid image inserts nothing and gives null; a valid one is copied into the object, with no
// stored sizes.
void* Make(Kind kind, const Image& image) {
  if (!Valid(image)) return nullptr;
  return Objects().Insert(std::make_unique<Object>(Object{kind, image}));
}

// Null both for a handle the table does not know and for a live one of another kind, such as a
// brush passed as an icon.
Object* Find(const void* handle, Kind kind) {
  Object* object = Objects().Find(handle);
  return object != nullptr && object->kind == kind ? object : nullptr;
}

// Deletes the object if it is live (and of the kind, unless any will do).
// Take checks the generation again, so an object that took the slot
// between the look-up and the take is never the one deleted.
bool Erase(const void* handle, bool anyKind, Kind kind) {
  const Object* object = Objects().Find(handle);
  // With anyKind set the kind argument is ignored, which is how DeleteObject also deletes icons
  // and brushes.
  if (object == nullptr || (!anyKind && object->kind != kind)) return false;
  return Objects().Take(handle) != nullptr;
}

}  // namespace

HICON CreateIconFromImage(const Image& image) {
  return static_cast<HICON>(Make(Kind::kIcon, image));
}

HICON CreateIconFromImages(const Image& image, std::vector<Image> sizes) {
  // One invalid stored size rejects the whole icon, and nothing is inserted.
  if (!Valid(image) || !std::all_of(sizes.begin(), sizes.end(), Valid)) return nullptr;
  auto icon = std::make_unique<Object>(Object{Kind::kIcon, image});
  icon->sizes = std::move(sizes);
  return static_cast<HICON>(Objects().Insert(std::move(icon)));
}

const std::vector<Image>* IconSizes(HICON icon) {
  Object* o = Find(icon, Kind::kIcon);
  return o ? &o->sizes : nullptr;
}

HBITMAP CreateBitmapFromImage(const Image& image) {
  return static_cast<HBITMAP>(Make(Kind::kBitmap, image));
}

const Image* IconImage(HICON icon) {
  Object* o = Find(icon, Kind::kIcon);
  return o ? &o->image : nullptr;
}

// The pixels are copied out, so they outlive the icon; on failure the outputs are left untouched.
bool IconPixels(HICON icon, int* width, int* height, std::vector<uint32_t>* argb) {
  const Image* image = IconImage(icon);
  if (image == nullptr) return false;
  *width = image->width;
  *height = image->height;
  *argb = image->argb;
  return true;
}

const Image* BitmapImage(HBITMAP bitmap) {
  Object* o = Find(bitmap, Kind::kBitmap);
  return o ? &o->image : nullptr;
}

bool BrushColor(HBRUSH brush, COLORREF* color) {
  const Object* o = Find(brush, Kind::kBrush);
  if (o == nullptr) return false;
  *color = o->color;
  return true;
}

bool IsSelectable(HGDIOBJ object) {
  // A live bitmap or brush passes; the looked-up object is not otherwise checked.
  const Object* o = Objects().Find(object);
  return o != nullptr && o->kind != Kind::kIcon;
}

}  // namespace kel3

HBRUSH CreateSolidBrush(COLORREF color) {
  // make_unique value-initialises the object, leaving kind as kIcon until it is set below. Any
  // colour is accepted.
  auto brush = std::make_unique<kel3::Object>();
  brush->kind = kel3::Kind::kBrush;
  brush->color = color;
  return static_cast<HBRUSH>(kel3::Objects().Insert(std::move(brush)));
}

BOOL DeleteObject(HGDIOBJ object) {
  // Because anyKind is true here, kBitmap only fills the argument.
  if (kel3::Erase(object, true, kel3::Kind::kBitmap)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL DestroyIcon(HICON icon) {
  if (kel3::Erase(icon, false, kel3::Kind::kIcon)) return TRUE;
  SetLastError(ERROR_INVALID_CURSOR_HANDLE);
  return FALSE;
}

int GetObjectA(HGDIOBJ object, int bufferSize, LPVOID buffer) {
  if (kel3::Objects().Find(object) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A live brush or icon gets 0 here without ERROR_INVALID_HANDLE.
  const kel3::Image* image = kel3::BitmapImage(static_cast<HBITMAP>(object));
  if (image == nullptr) return 0;
  // A null buffer is a size query, answered before bufferSize is looked at.
  if (buffer == nullptr) return static_cast<int>(sizeof(BITMAP));
  if (bufferSize < static_cast<int>(sizeof(BITMAP))) return 0;
  auto* bm = static_cast<BITMAP*>(buffer);
  bm->bmType = 0;
  bm->bmWidth = image->width;
  bm->bmHeight = image->height;
  // Four bytes a pixel with no row padding, so a 10 pixel wide bitmap gives 40.
  bm->bmWidthBytes = image->width * 4;
  bm->bmPlanes = 1;
  bm->bmBitsPixel = 32;
  bm->bmBits = nullptr;
  return static_cast<int>(sizeof(BITMAP));
}
