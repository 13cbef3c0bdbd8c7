#pragma once
// The image features found in one camera's image (object id 21 or 22, fixed
// when the set is made), in a FeatureSetsByCamera: feature rectangles and
// points (FeatureOutputData) as sub-records. No fields of its own.
//
// The set is named after its id: 21 "CA", 22 "CB", any other "SET". A
// feature it takes, by adding or by reading, is renamed to its name, "_" and
// the set's name, so the right pupil of camera set 21 has the columns
// R_PUPILPOS_CA_X and R_PUPILPOS_CA_Y.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <string>

namespace ov::eod {

class FeatureSet : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  explicit FeatureSet(std::uint8_t objectId);

  std::uint8_t objectID() const override { return m_objectId; }
  std::unique_ptr<Serializable> clone() const override;
  std::string setName() const { return m_setName; }

  /// Reads as every composite does, then renames the features read.
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) override;
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos,
                      std::uint32_t& status) override;

protected:
  /// A feature is added under the composite's own rules (it is no
  /// EngineOutputBase) and renamed; any other record under EngineOutputBase's.
  void doAddSubObject(const std::shared_ptr<Serializable>& record) override;

private:
  void renameFeatures();

  std::uint8_t m_objectId;
  std::string m_setName;
};

} // namespace ov::eod
