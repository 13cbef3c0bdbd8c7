#pragma once

#include "parallaxa/Parallaxa.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace parallaxa {

/// The process-wide table of renderers: handle 5000 + position, in creation
/// order. Owns its renderers; built on first use, its renderers deleted when
/// the library unloads. Bound to the caller's thread (no locks).
class RendererTable
{
public:
  static constexpr unsigned kFirstHandle = 5000;
  static constexpr int kFamilyDirect3D = 0;
  static constexpr int kFamilyOpenGL = 1;
  static constexpr int kFamilyCpu = 2;

  /// Makes a renderer of the family for the type; writes its constructor's
  /// code (0 or the family's failure code). Null or std::bad_alloc: the
  /// renderer cannot be allocated.
  using FamilyConstructor = std::function<std::unique_ptr<IDriverBase>(
      int family, E_DRIVER_TYPE type, void* device, int& code)>;

  /// A renderer with the code its constructor reported. A renderer whose code
  /// is not 0 only stores its settings.
  struct Entry
  {
    std::unique_ptr<IDriverBase> renderer;
    int code = 0;
    bool working() const { return code == 0; }
  };

  static RendererTable& instance();

  /// The family of a type (0 to 29), or -1.
  static int familyOf(E_DRIVER_TYPE type);

  /// Creates the renderer, writes its handle and answers its code; -28 (the
  /// handle unwritten) for a type outside 0 to 29 or a renderer that cannot
  /// be made. Sets the last-created family for every type inside.
  int create(E_DRIVER_TYPE type, unsigned* handle, void* device);
  /// The entry of a handle, or null.
  Entry* find(unsigned handle);
  /// Deletes every renderer; the next handle is 5000 again.
  void destroyAll();
  int lastFamily() const { return lastFamily_; }

  /// Plugs a family in (an empty constructor takes it out again).
  void setFamilyConstructor(int family, FamilyConstructor constructor);
  /// Plugs the library's own three families in again.
  void plugInFamilies();

private:
  RendererTable();

  std::array<FamilyConstructor, 3> constructors_;
  std::vector<Entry> entries_;
  int lastFamily_ = kFamilyDirect3D;
};

} // namespace parallaxa
