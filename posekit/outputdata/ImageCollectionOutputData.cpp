/*
 * Keeps an ordered list of shared images together with a map from identifier to list position.
 * Additions, whether from a caller, a copy or a stream, go through addImage, which keeps list and
 * map in step and identifiers distinct. Copying clones the images, so two collections do not share
 * pixels through it. Writing puts the count before the image records, and reading checks that
 * count before creating any image.
 */
#include "posekit/outputdata/ImageCollectionOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kImageCollectionOutputDataSource = "eod\\imagecollectionoutputdata";

// An image record takes its header and the fixed part of its payload at
// least.
constexpr std::uint32_t kSmallestImageRecord = 3 + 17;

[[noreturn]] void throwTooFewBytes()
{
  throw SerializableError("An error occured when unserializing bytes read from the stream");
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(ImageCollectionOutputData)

ImageCollectionOutputData::ImageCollectionOutputData(const ImageCollectionOutputData& other)
    : EngineOutputBase(other)
{
  addClonesOf(other);
}

ImageCollectionOutputData&
ImageCollectionOutputData::operator=(const ImageCollectionOutputData& other)
{
  // Without this test, self-assignment would clear the list it is about to clone. List and map are
  // cleared together, since addImage looks in the map to decide whether an identifier is taken.
  if (this != &other) {
    EngineOutputBase::operator=(other);
    m_images.clear();
    m_positions.clear();
    addClonesOf(other);
  }
  return *this;
}

ImageCollectionOutputData::~ImageCollectionOutputData() = default;

// Goes through addImage to rebuild the map along with the list; both must be empty beforehand for
// the positions to equal those in other.
void ImageCollectionOutputData::addClonesOf(const ImageCollectionOutputData& other)
{
  for (const std::shared_ptr<ImageOutputData>& image : other.m_images)
    addImage(std::shared_ptr<ImageOutputData>(new ImageOutputData(*image)));
}

std::uint8_t ImageCollectionOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> ImageCollectionOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new ImageCollectionOutputData(*this));
}

// Asks the images each time, so the result follows the current contents: two images of 120 and 220
// bytes in total give 2 + 120 + 220 = 342.
std::uint32_t ImageCollectionOutputData::fieldsSize() const
{
  std::uint32_t size = 2;
  for (const std::shared_ptr<ImageOutputData>& image : m_images)
    size += image->totalSize();
  return size;
}

bool ImageCollectionOutputData::addImage(const std::shared_ptr<ImageOutputData>& image)
{
  OV_EOD_REQUIRE(image, kImageCollectionOutputDataSource, "no image provided");
  // Held images have distinct identifiers: this one is held when the image of
  // its identifier is this very object.
  const std::int32_t index = imageIndex(image->imageIdentifier());
  OV_EOD_REQUIRE(index < 0 || m_images[static_cast<std::size_t>(index)] != image,
                 kImageCollectionOutputDataSource, "image already added");
  if (index >= 0)
    return false;
  // The count is 16 bits wide: one more would write a count that disagrees
  // with the images that follow it.
  OV_EOD_REQUIRE(m_images.size() < maxImages, kImageCollectionOutputDataSource, "too many images");
  // The size before the append is the new image's position. The map goes first, and if growing the
  // list then throws, the entry is taken out again, so no identifier points past the end of the
  // list.
  m_positions.emplace(image->imageIdentifier(), m_images.size());
  try {
    m_images.push_back(image);
  } catch (...) {
    m_positions.erase(image->imageIdentifier());
    throw;
  }
  return true;
}

std::int32_t ImageCollectionOutputData::imageIndex(const std::string& identifier) const
{
  const auto found = m_positions.find(identifier);
  return found == m_positions.end() ? -1 : static_cast<std::int32_t>(found->second);
}

void ImageCollectionOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, static_cast<std::uint16_t>(m_images.size()));
  for (const std::shared_ptr<ImageOutputData>& image : m_images)
    image->serialize(buffer);
}

void ImageCollectionOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  std::uint16_t count = 0;
  readField(buffer, pos, count);
  // Refuses an impossible count before any image is allocated: 3 images need at least 3 × 20 = 60
  // bytes, so 59 left is too few. The product is taken in 64 bits.
  if (std::uint64_t{count} * kSmallestImageRecord >
      static_cast<std::uint64_t>(buffer.size() - static_cast<std::size_t>(pos)))
    throwTooFewBytes();
  // The subtraction cannot wrap, as addImage never lets the list exceed maxImages. With 65530
  // held, a count of 6 is refused before any image is read.
  if (count > maxImages - m_images.size())
    throw SerializableError("ImageCollectionOutputData::readFields - too many images");
  for (std::uint16_t i = 0; i < count; ++i) {
    // Each pass needs a new object because the collection keeps it. It is read before being added,
    // since addImage files it under the identifier that reading sets.
    const auto image = std::shared_ptr<ImageOutputData>(new ImageOutputData);
    if (!image->unSerialize(buffer, pos))
      throwTooFewBytes();
    // False here means the identifier is taken, either by an earlier image of this stream or by
    // one held before the read began.
    if (!addImage(image))
      throw SerializableError("Duplicate image identifiers");
  }
}

void ImageCollectionOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "NUM_IMAGES");
}

void ImageCollectionOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, static_cast<std::uint16_t>(m_images.size()));
}

} // namespace ov::eod
