#pragma once
// How deep a face search goes, passed as a plain int.

namespace ov::facesearch::searchlevel {

enum SearchLevel : int {
  /// The whole-frame face detector alone.
  LEVEL_0 = 0,
  /// Facial features found on the level-0 faces.
  LEVEL_1 = 1,
  /// A level-1 search whose results are marked with level 2.
  LEVEL_2 = 2,
};

} // namespace ov::facesearch::searchlevel
