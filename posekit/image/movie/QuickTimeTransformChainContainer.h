#pragma once
// The transform chains of one movie track, one a frame in frame order, kept
// in their binary form and stored in the track's user data as the item
// 'OVtc'. All integers most significant byte first:
//
//   offset  size  field
//   0       4     version 0x00010001
//   4       4     record count N
//   8       ...   N records: a length L, L bytes of one chain, 0 to 3 zero
//                 bytes up to the next multiple of 4
//
// The writers append one chain for every frame they write, so item k belongs
// to frame k + 1. The item is outside input: every length is checked against
// what remains before anything is read, and a damaged item leaves the
// container as it was.
//
// Reentrant; a container is a plain value.

#include "posekit/image/ImageTransformChain.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::movie {
struct Atom;
}

namespace ov::image::io::movie {

class QuickTimeTransformChainContainer
{
public:
  /// The user-data type 'OVtc'.
  static constexpr std::uint32_t USER_DATA_TYPE = 0x4F567463;
  static constexpr std::uint32_t VERSION = 0x00010001;
  /// The chains' own binary version.
  static constexpr std::uint32_t CHAIN_VERSION = 2;

  /// Serialises the chain once and appends n copies.
  void append(const coords::ImageTransformChain& chain, int n = 1);
  /// Chain index, rebuilt from its bytes.
  /// - requires: "index < _items.size()"; the chain reader's LoadException for bytes that do
  ///   not hold a chain.
  coords::ImageTransformChain at(int index) const;
  std::size_t size() const noexcept { return _items.size(); }

  /// Puts the item into the track's udta (made when missing), in place of every item of the
  /// type it held: the file changes when the moov atom is written.
  void save(::platform::movie::Atom& track) const;
  /// Replaces the chains by the track's item: none when the track has no udta or no item.
  /// - throws LoadException (1102) "Invalid data" for an item shorter than 8 bytes or whose
  ///   records run past its end, "Invalid version" for a version below 0x00010001; the
  ///   container is then unchanged. Higher versions are read with this layout.
  void load(const ::platform::movie::Atom& track);

  /// The item's bytes.
  std::vector<std::uint8_t> itemBytes() const;
  /// load from the item's bytes.
  void loadItem(const std::uint8_t* data, std::size_t size);

  /// Appends the chain's binary form. - requires: "version == CHAIN_VERSION".
  static void writeTransformChain(const coords::ImageTransformChain& chain,
                                  std::vector<std::uint8_t>& buffer,
                                  std::uint32_t version = CHAIN_VERSION);
  /// Fills the chain from the block at read_pos and moves read_pos past it; the block says
  /// its version.
  static void readTransformChain(coords::ImageTransformChain& chain,
                                 const std::vector<std::uint8_t>& buffer, unsigned int& read_pos);

private:
  std::vector<std::vector<std::uint8_t>> _items;
};

} // namespace ov::image::io::movie
