#pragma once
// The root record of one frame: the frame number and, as sub-records, the
// frame's timing (TimingOutputData, at most one), the engine state
// (EngineStateOutputData, at most one) and one face set (FaceSetOutputData)
// per tracked face, index 0 being the first. Each face set holds that face's
// head (HeadOutputDataV2), face (FaceOutputDataV2) and eye (EyeOutputData)
// records.
//
// Payload: valid flag, frame number (4 bytes, unsigned), count byte,
// sub-records. Text column "FRAME_NUM". A composite may hold several root
// records (isUniqueSubObject() is false).
//
// Older writers put head (11 or 16), face (91 or 93) and eye (15) records
// directly into the root. Every accessor below first runs the version
// upgrades of the records it looks at, and the face accessors move records
// of the old layout into the first face set (upgradeToFaceSetData); so the
// accessors change a record read in an older layout, and none is const.
// Only the ensure accessors create records.
//
// Threading: not synchronised. A root record is filled by the pipe's
// processors one after the other and read after it has been handed over;
// the accessors may change it, so two threads must not call them at once.

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <memory>

namespace ov::eod {

class EngineStateOutputData;
class EyeOutputData;
class FaceOutputDataV2;
class FaceSetOutputData;
class HeadOutputDataV2;
class TimingOutputData;

class EngineOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 9;

  /// Frame number 0, valid, without sub-records.
  EngineOutputData() = default;
  EngineOutputData(const EngineOutputData&) = default;
  EngineOutputData& operator=(const EngineOutputData&) = default;
  ~EngineOutputData() override;

  std::uint8_t objectID() const override;
  /// Valid flag, frame number and clones of every sub-record.
  std::unique_ptr<Serializable> clone() const override;
  bool isUniqueSubObject() const override;

  std::uint32_t frameNumber() const;
  void setFrameNumber(std::uint32_t frame_number);

  std::uint32_t fieldsSize() const override;

  /// The timing record, empty when absent.
  std::shared_ptr<TimingOutputData> timingOutputData();
  /// The engine state record, empty when absent.
  std::shared_ptr<EngineStateOutputData> engineStateOutputData();

  /// The number of face sets, after upgradeToFaceSetData.
  std::uint8_t numFaceSets();
  /// The index-th face set, empty when there are not that many, after
  /// upgradeToFaceSetData.
  std::shared_ptr<FaceSetOutputData> faceSetOutputData(std::uint8_t index = 0);
  /// The first face set, added when there is none, after upgradeToFaceSetData.
  std::shared_ptr<FaceSetOutputData> ensureFaceSetOutputData();

  /// After upgradeToFaceSetData and the head upgrades inside the first face
  /// set (older versions kept), its head record; empty without a face set or
  /// a head record.
  std::shared_ptr<HeadOutputDataV2> headOutputData();
  /// The same for the face record.
  std::shared_ptr<FaceOutputDataV2> faceOutputData();
  /// The same for the eye record.
  std::shared_ptr<EyeOutputData> eyeOutputData();
  /// The same, adding the first face set and the record when they are missing.
  std::shared_ptr<HeadOutputDataV2> ensureHeadOutputData();
  std::shared_ptr<FaceOutputDataV2> ensureFaceOutputData();
  std::shared_ptr<EyeOutputData> ensureEyeOutputData();

  /// Moves the records of the old layout into the first face set:
  /// 1. runs the face-set upgrades, then the head, face and eye upgrades
  ///    removing older versions beside newer ones;
  /// 2. when the root holds a head (16), face (93) or eye (15) record, takes
  ///    the first face set (adding one when there is none) and moves each of
  ///    them into it, head, face and eye in that order.
  /// A face set that already holds the kind being moved (after running its
  /// upgrades inside the face set) throws SerializableError
  /// "EngineOutputData::upgradeToFaceSetData - Head output data already
  /// exists." (Face, Eye); the records moved before stay moved. Running it on
  /// an upgraded record changes nothing.
  void upgradeToFaceSetData();

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  template <class Record>
  std::shared_ptr<Record> firstFaceSetRecord(bool ensure);

  std::uint32_t m_frameNumber = 0;
};

} // namespace ov::eod
