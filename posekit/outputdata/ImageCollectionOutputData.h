#pragma once
// A set of images with distinct identifiers (object id 30), carried beside
// the tracking results.
//
// Own fields: the image count (u16), then every image in list order as a
// whole record (ImageOutputData, id 31, with its header), so 2 + the images'
// total sizes bytes. Column "NUM_IMAGES" with the count; the images write no
// text.
//
// The collection keeps the images it is given: an image must not be read
// into (which may change its identifier) while a collection holds it.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ov::eod {

class ImageOutputData;

class ImageCollectionOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 30;
  /// The most images the 16-bit count can carry.
  static constexpr std::size_t maxImages = 65535;

  ImageCollectionOutputData() = default;
  /// Holds clones of other's images, in order.
  ImageCollectionOutputData(const ImageCollectionOutputData& other);
  ImageCollectionOutputData& operator=(const ImageCollectionOutputData& other);
  ~ImageCollectionOutputData() override;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  /// Appends the image and answers true; answers false, without adding it,
  /// when another image with its identifier is held.
  /// requires (std::invalid_argument located in eod\imagecollectionoutputdata,
  /// the collection unchanged): an image ("no image provided") that is not
  /// held already ("image already added"), and room for it ("too many
  /// images").
  bool addImage(const std::shared_ptr<ImageOutputData>& image);
  /// The position of the first image with the identifier, or -1.
  std::int32_t imageIndex(const std::string& identifier) const;
  const std::vector<std::shared_ptr<ImageOutputData>>& images() const { return m_images; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  /// Adds the images read to those held. SerializableError "An error occured
  /// when unserializing bytes read from the stream" when the bytes are too
  /// few for the images counted, "Duplicate image identifiers" for a second
  /// image of an identifier; the images read before stay.
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  void addClonesOf(const ImageCollectionOutputData& other);

  std::vector<std::shared_ptr<ImageOutputData>> m_images;
  // The position of each identifier, so that adding (and reading a stream of
  // many images) does not compare each new image with all the others.
  std::unordered_map<std::string, std::size_t> m_positions;
};

} // namespace ov::eod
