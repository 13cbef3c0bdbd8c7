#pragma once
// A TrainingPatchSource over a list file of PNG patches, one patch a line:
//
//   landmark PATH X Y   a patch around the cascade's landmark, labelled at (X, Y) pixels
//   other PATH          a patch around another landmark
//   away PATH           a patch away from the face
//
// PATH is relative to the list's folder (or absolute) and may not hold blanks; blank lines
// and lines from '#' on are ignored. The list is read and checked whole when the source is
// made; each PNG is read, as 8-bit grey, when its patch is asked for.
//
// Reentrant.

#include "TrainingPatches.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::landmarktrain {

/// A refused list or patch; the message starts with the file name and, for the list, the line.
class PatchListError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class PatchListSource : public TrainingPatchSource
{
public:
  /// - throws PatchListError ("LIST:LINE: reason") for an unreadable list, an unknown kind, a
  ///   missing path, a landmark line without two finite coordinates, extra fields, and a list
  ///   without patches.
  explicit PatchListSource(const std::string& list_path);

  std::size_t patchCount() const override { return _entries.size(); }
  /// - throws PatchListError ("PATH: reason") for a file that is no PNG or cannot be read, and
  ///   for a landmark outside its patch.
  TrainingPatch patch(std::size_t index) const override;

private:
  struct Entry
  {
    PatchKind kind;
    std::string path;
    ov::vector::dVector2 landmark;
  };
  std::vector<Entry> _entries;
};

} // namespace posekit::landmarktrain
