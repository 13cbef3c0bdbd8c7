#pragma once
// The image of the tracking library: an image code, a size, one plane per
// colour plane of the code, the transform chain that ties its pixels to the
// camera and the world, and an optional owner that keeps caller memory alive.
//
// An image is owning (every plane owns its memory, no memory owner) or sharing
// (every plane refers to caller memory that the memory owner, if any, keeps
// alive). Construction, resize and deepCopyMemory leave it owning;
// shareMemory (and setMemory when it shares) leave it sharing. The code never
// changes. Images are made on the heap and held by shared pointers; the typed
// classes are Image<code> (Image.h).
//
// Events (ImageEvent.h) are raised synchronously: 0 in the constructor before
// the planes exist, 1 first in the destructor, 2 after a resize that changed
// something, 3 after deepCopyMemory, 4 after shareMemory.
//
// Not thread-safe: one thread at a time, or shared read-only. Plane memory
// counts are atomic, so pixel records (SharedPixel) may live on other threads.

#include "posekit/image/ImageCode.h"
#include "posekit/image/ImagePlane.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ov::image {

class ImageBase
{
public:
  /// Raises event 1 first, then releases the memory owner, the chain and the planes.
  virtual ~ImageBase();
  ImageBase(const ImageBase&) = delete;
  ImageBase& operator=(const ImageBase&) = delete;

  /// A new owning image of the same code with this one's pixels and chain.
  virtual std::shared_ptr<ImageBase> clone() const = 0;

  ImageCode imageCode() const noexcept { return _code; }
  std::int32_t cols() const noexcept { return _cols; }
  std::int32_t rows() const noexcept { return _rows; }
  ov::vector::iVector2 size() const noexcept { return ov::vector::iVector2(_cols, _rows); }
  /// (0, 0, cols, rows).
  ov::geom::iRect2D rect() const noexcept { return ov::geom::iRect2D(0, 0, _cols, _rows); }
  std::int32_t bitsPerPixel() const noexcept { return _bitsPerPixel; }
  unsigned numPlanes() const noexcept { return static_cast<unsigned>(_planes.size()); }

  /// - requires: "plane_index < numPlanes()".
  const ImagePlane& plane(unsigned plane_index) const
  {
    if (plane_index >= numPlanes()) [[unlikely]]
      throwNoPlane("plane_index < numPlanes()");
    return _planes[plane_index];
  }
  /// - requires: "idx < numPlanes()".
  ImagePlane& plane(unsigned idx)
  {
    if (idx >= numPlanes()) [[unlikely]]
      throwNoPlane("idx < numPlanes()");
    return _planes[idx];
  }

  // Plane 0's; each requires "plane_index < numPlanes()".
  std::int32_t stepBytes() const { return plane(0u).stepBytes(); }
  bool sharesMemory() const { return plane(0u).sharesMemory(); }
  /// Bits per pixel / plane 0's channels (8 for the colour codes).
  std::int32_t bitsPerChannel() const { return _bitsPerPixel / plane(0u).channels(); }

  /// Row y of plane 0; y is not checked. The mutable form goes through plane(idx).
  unsigned char* rowPointer(std::int32_t y) { return plane(0u).rowPointer(y); }
  const unsigned char* rowPointer(std::int32_t y) const { return plane(0u).rowPointer(y); }

  /// Keeps caller memory alive while the planes share it; null for an owning image.
  const std::shared_ptr<void>& memoryOwner() const noexcept { return _memoryOwner; }

  /// Gives the image new own memory of that size and raises event 2, unless it owns
  /// memory of that size already (then nothing happens). Pixels of new memory are undefined.
  /// - requires: the code's size rule (checkSizePreCondition), "plane_index < numPlanes()";
  /// - the image is unchanged when a check or an allocation fails.
  void resize(const ov::vector::iVector2& size);

  /// Whether resize keeps the memory the image owns when every plane of the new size fits in
  /// the block it holds and no one else holds that block (ImagePlane::fitsOwnMemory); it then
  /// allocates nothing, takes the steps new memory would have and raises event 2 when the size
  /// changed. For scratch images that take many sizes in turn. Off by default, and not copied
  /// by clone.
  void setKeepsOwnMemory(bool keep) noexcept { _keepsOwnMemory = keep; }
  bool keepsOwnMemory() const noexcept { return _keepsOwnMemory; }

  /// The planes refer to caller memory (one row-0 pointer and one step per plane, in plane
  /// order) until the next resize; memory_owner keeps it alive. Raises event 4.
  /// - requires, in this order: "new_size[0] > 0 && new_size[1] > 0"; the code's size rule;
  ///   "scanline0_pointers.size() == numPlanes()"; "step_bytes.size() == numPlanes()"; for each
  ///   plane "scanline0_pointers[i] != 0" and "step_bytes[i] >= 0"; then for each plane the
  ///   32-byte alignment of its pointer and, for a plane of more than one row, a step of at
  ///   least one row's bytes (ImagePlane::shareMemory);
  /// - nothing changes when a check fails.
  void shareMemory(const ov::vector::iVector2& new_size,
                   const std::vector<unsigned char*>& scanline0_pointers,
                   const std::vector<int>& step_bytes, std::shared_ptr<void> memory_owner);
  /// One-plane form.
  void shareMemory(const ov::vector::iVector2& new_size, unsigned char* scanline0_pointer,
                   int step_bytes, std::shared_ptr<void> memory_owner);

  /// Takes own memory of that size (without event 2) and copies the caller's rows into it,
  /// (cols * bits + 7) / 8 bytes a row of each plane; raises event 6 (the copy) and then 3.
  /// The caller memory is not referenced afterwards.
  /// - requires: "new_size[0] > 0 && new_size[1] > 0"; "scanline0_pointers[i] != nullptr"
  ///   for each pointer given (checked before anything changes); then the copy's checks.
  void deepCopyMemory(const ov::vector::iVector2& new_size,
                      const std::vector<const unsigned char*>& scanline0_pointers,
                      const std::vector<int>& step_bytes);
  /// One-plane form.
  void deepCopyMemory(const ov::vector::iVector2& new_size, const unsigned char* scanline0_pointer,
                      int step_bytes);

  /// mode 1 shares, mode 2 shares when every pointer and step is a multiple of 32 (an empty
  /// list counts as such) and copies otherwise, any other mode copies (the memory owner is
  /// then not used). Returns the mode used: 1 shared, 0 copied.
  /// - requires (mode 2): "scanline0_pointers.size() == step_bytes.size()".
  int setMemory(const ov::vector::iVector2& new_size,
                const std::vector<unsigned char*>& scanline0_pointers,
                const std::vector<int>& step_bytes, int mode, std::shared_ptr<void> memory_owner);

  const coords::ImageTransformChain& transformChain() const noexcept { return _chain; }
  /// Takes a deep copy of chain.
  void setImageTransformChain(const coords::ImageTransformChain& chain);
  void clearImageTransformChain();
  /// Adds transform at the pixel end of the chain (merged into a trailing homography when
  /// merge is set and both are homographies).
  void appendTransform(const coords::CoordTransformInterface& transform, bool merge);

  /// The chain has a camera matrix from lens parameters.
  bool hasLensParameters() const noexcept { return _chain.hasLensParameters(); }
  /// Gives the chain the lens (ImageTransformChain::setLensParameters); when the calibration
  /// image size differs from this image's, also appends, merged, the pixel-centre homography
  /// from the calibration image onto this one (a 1280 x 960 calibration on a 640 x 480 image
  /// scales by 0.5 with offsets -0.25). The chain is unchanged when this fails.
  /// - requires: the chain's lens rules; a non-empty calibration size when it differs;
  /// - throws TransformException for a singular scaling (an image without pixels).
  void setLensParameters(const coords::LensParameters& lens);

  // The chain's mappings of points and directions into and out of this image's pixels.
  ov::vector::dVector2 p_from_w(const ov::vector::dVector3& w) const { return _chain.p_from_w(w); }
  ov::vector::dVector2 p_from_c(const ov::vector::dVector3& c) const { return _chain.p_from_c(c); }
  ov::vector::dVector2 p_from_l(const ov::vector::dVector2& l) const { return _chain.p_from_l(l); }
  ov::vector::dVector2 l_from_p(const ov::vector::dVector2& p) const { return _chain.l_from_p(p); }
  ov::vector::dVector3 c_dir_p(const ov::vector::dVector2& p) const { return _chain.c_dir_p(p); }
  ov::vector::dVector3 w_dir_p(const ov::vector::dVector2& p) const { return _chain.w_dir_p(p); }

  /// Calls the event hook, when one is installed, with {event, this, code, cols, rows,
  /// memory owner} and no extras.
  void notifyImageEvent(std::int32_t event) const;

  /// The size rule of a code: "size[0] >= 0 && size[1] >= 0", then for YUY2
  /// "size[0] % 2 == 0" and for I420 "(size[0] % 2 == 0) && (size[1] % 2 == 0)".
  static void checkSizePreCondition(ImageCode code, const ov::vector::iVector2& size);

protected:
  /// Checks the code's size rule, raises event 0, then makes one owning plane per entry of
  /// plane_properties at its share of the size (cols / xsub + cols % xsub, likewise rows).
  /// plane_properties must outlive the image.
  ImageBase(ImageCode code, std::int32_t cols, std::int32_t rows, std::int32_t bits_per_pixel,
            std::span<const detail::ImagePlaneProperties> plane_properties);

private:
  [[noreturn]] static void throwNoPlane(const char* expression);
  static std::int32_t planeExtent(std::int32_t extent, std::int32_t subsampling) noexcept;
  void resizeImpl(const ov::vector::iVector2& size, bool notify);
  // Reshapes every plane inside its own block when all of them fit; false (nothing changed)
  // otherwise.
  bool keepOwnMemory(const ov::vector::iVector2& size);

  ImageCode _code;
  std::int32_t _cols;
  std::int32_t _rows;
  std::int32_t _bitsPerPixel;
  std::span<const detail::ImagePlaneProperties> _planeProperties;
  // Declared in this order so that destruction releases the owner, then the chain, then
  // the planes.
  std::vector<ImagePlane> _planes;
  coords::ImageTransformChain _chain;
  std::shared_ptr<void> _memoryOwner;
  bool _keepsOwnMemory = false;
};

} // namespace ov::image
