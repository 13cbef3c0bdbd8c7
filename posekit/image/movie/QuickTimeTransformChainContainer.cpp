/*
 * Keeps a track's transform chains as separate byte strings and converts them to and from a single
 * user-data item. Appending serialises a chain at once, and reading one back parses its bytes on
 * demand, so loading checks the framing of the records but not the chains inside. save and load
 * find the item in the track's udta atom, while itemBytes and loadItem handle the layout and must
 * be changed together.
 */
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/serialization/TransformSerializers.h"
#include "platform/movie/BigEndian.h"
#include "platform/movie/MovieAtom.h"

#include <algorithm>

namespace ov::image::io::movie {

namespace {

using ::platform::movie::appendU32;
using ::platform::movie::readU32;

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8 and 8 stays 8.
std::size_t padded(std::size_t length)
{
  return (length + 3) / 4 * 4;
}

// Takes the location from the caller, so the exception points at the check that failed and not at
// this helper.
[[noreturn]] void throwLoad(const char* text, const ov::exception::SourceLocation& at)
{
  throw ov::exception::LoadException(text, at);
}

} // namespace

void QuickTimeTransformChainContainer::writeTransformChain(const coords::ImageTransformChain& chain,
                                                           std::vector<std::uint8_t>& buffer,
                                                           std::uint32_t version)
{
  OV_PRECONDITION(version == CHAIN_VERSION);
  coords::io::serialization::ImageTransformChainSerializer().serialize(chain, buffer);
}

void QuickTimeTransformChainContainer::readTransformChain(coords::ImageTransformChain& chain,
                                                          const std::vector<std::uint8_t>& buffer,
                                                          unsigned int& read_pos)
{
  coords::io::serialization::ImageTransformChainSerializer().unserialize(chain, buffer, read_pos);
}

void QuickTimeTransformChainContainer::append(const coords::ImageTransformChain& chain, int n)
{
  // Each copy owns its bytes, so items stay independent. With n zero or negative nothing is added.
  std::vector<std::uint8_t> bytes;
  writeTransformChain(chain, bytes);
  for (int i = 0; i < n; ++i)
    _items.push_back(bytes);
}

coords::ImageTransformChain QuickTimeTransformChainContainer::at(int index) const
{
  OV_PRECONDITION_TEXT(index >= 0 && static_cast<std::size_t>(index) < _items.size(),
                             "index < _items.size()");
  coords::ImageTransformChain chain;
  // Each item has a buffer to itself, so reading starts at 0. Bytes that hold no chain show up
  // here, not in load.
  unsigned int position = 0;
  readTransformChain(chain, _items[static_cast<std::size_t>(index)], position);
  return chain;
}

std::vector<std::uint8_t> QuickTimeTransformChainContainer::itemBytes() const
{
  // The size is computed ahead to reserve once and to check the result. A single 5-byte chain
  // gives 8 + 4 + 8 = 20.
  std::size_t block_size = 8;
  for (const std::vector<std::uint8_t>& item : _items)
    block_size += 4 + padded(item.size());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(block_size);
  appendU32(bytes, VERSION);
  appendU32(bytes, static_cast<std::uint32_t>(_items.size()));
  for (const std::vector<std::uint8_t>& item : _items) {
    // The length word holds the unpadded size, 5 in that example, and 3 zero bytes follow the
    // data. The reader needs the true length to drop the padding.
    appendU32(bytes, static_cast<std::uint32_t>(item.size()));
    bytes.insert(bytes.end(), item.begin(), item.end());
    bytes.resize(bytes.size() + padded(item.size()) - item.size(), 0);
  }
  OV_POSTCONDITION(bytes.size() == block_size);
  return bytes;
}

void QuickTimeTransformChainContainer::save(::platform::movie::Atom& track) const
{
  ::platform::movie::Atom* udta = track.child(::platform::movie::fourcc("udta"));
  if (!udta) {
    // push_back may move the track's children, so udta is taken from the vector afterwards, and
    // pointers to those children held elsewhere become invalid. The trak atom itself does not
    // move.
    track.children.push_back(::platform::movie::Atom{::platform::movie::fourcc("udta"), {}, {}});
    udta = &track.children.back();
  }
  std::vector<::platform::movie::Atom>& items = udta->children;
  // Removing all items of the type before adding one leaves exactly one, even if the track held
  // duplicates.
  items.erase(
      std::remove_if(items.begin(), items.end(),
                     [](const ::platform::movie::Atom& a) { return a.type == USER_DATA_TYPE; }),
      items.end());
  items.push_back(::platform::movie::Atom{USER_DATA_TYPE, itemBytes(), {}});
}

void QuickTimeTransformChainContainer::load(const ::platform::movie::Atom& track)
{
  const ::platform::movie::Atom* udta = track.child(::platform::movie::fourcc("udta"));
  const ::platform::movie::Atom* item = udta ? udta->child(USER_DATA_TYPE) : nullptr;
  // Having no item is a normal state, not an error, but chains from an earlier load must still go.
  if (!item) {
    _items.clear();
    return;
  }
  loadItem(item->payload.data(), item->payload.size());
}

void QuickTimeTransformChainContainer::loadItem(const std::uint8_t* data, std::size_t size)
{
  if (size < 8)
    throwLoad("Invalid data", OV_SOURCE_LOCATION());
  if (readU32(data) < VERSION)
    throwLoad("Invalid version", OV_SOURCE_LOCATION());
  const std::uint32_t count = readU32(data + 4);
  std::size_t at = 8;
  // Every record takes at least its length word: a count beyond that is damage, found before
  // anything is allocated.
  if (count > (size - at) / 4)
    throwLoad("Invalid data", OV_SOURCE_LOCATION());
  // Records gather in a local vector that replaces _items after the last check, so a throw halfway
  // leaves the old chains in place.
  std::vector<std::vector<std::uint8_t>> items;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // at stays at or below size throughout, so size - at cannot wrap around. In the 20-byte block,
    // at goes from 8 to 12 past the length, to 17 past the data and to 20 past the padding; a
    // block cut to 17 bytes ends at 17 and still loads.
    if (size - at < 4)
      throwLoad("Invalid data", OV_SOURCE_LOCATION());
    const std::size_t length = readU32(data + at);
    at += 4;
    if (length > size - at)
      throwLoad("Invalid data", OV_SOURCE_LOCATION());
    items.emplace_back(data + at, data + at + length);
    // The last record's padding may be missing from a short item; nothing is read from it.
    at += std::min(padded(length), size - at);
  }
  _items = std::move(items);
}

} // namespace ov::image::io::movie
