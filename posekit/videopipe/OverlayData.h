#pragma once
// videoLib::OverlayData: the ordered list of overlay drawings of one image,
// filled while its frame is processed and painted by the displays. Every
// pipeline item holds one list per layer and camera.
//
// The list owns its objects; copying a list copies them by clone (a deep
// copy) and never copies the lock. Lists come from the process-wide pool of
// their size and are shared by std::shared_ptr.
//
// Thread-safe: every operation that reads or changes the objects holds the
// list's recursive lock, the assignment only the destination's: the caller
// keeps the source unchanged meanwhile.

#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/videopipe/OverlayObject.h"
#include "posekit/videopipe/OverlayTextStyle.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace videoLib {

class OverlayData : public ov::thread::policy::ObjectLevelLockable<OverlayData>
{
public:
  /// Empty, with room for 20 objects.
  OverlayData();
  /// A new lock and clones of other's objects, in other's order.
  OverlayData(const OverlayData& other);
  /// Nothing for a self-assignment; else clears this list and fills it with clones of
  /// other's objects, in other's order.
  OverlayData& operator=(const OverlayData& other);
  /// Clears the list; what that raises is logged as a warning, never passed on.
  virtual ~OverlayData();

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  /// Appends the object, which the list owns from now on; null is ignored.
  void addObject(std::unique_ptr<OverlayObject> object);
  /// Appends an OverlayText of width 1.
  void addText(const std::string& text, const OverlayTextStyle& style, QRgb colour);
  /// Deletes every object.
  void clear();
  std::size_t size() const;
  /// The object at that position in list order, or null past the end. The list keeps it:
  /// valid until the list next changes.
  const OverlayObject* objectAt(std::size_t index) const;

private:
  std::vector<std::unique_ptr<OverlayObject>> _objects;
};

} // namespace videoLib
