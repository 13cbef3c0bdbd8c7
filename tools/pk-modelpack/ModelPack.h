#pragma once
// The model resource packer: turns model files into the compiled resource
// tables that a model resource library hands to Qt's resource system, and
// the assembler source that embeds them.
//
// One table per model file, format version 1, uncompressed, always of one
// shape: the root directory (entry 0) with one child, the bundle directory
// (entry 1, the first name) with one child, and the file (entry 2, the second
// name, its data at offset 0). All numbers are big-endian:
//   tree  14 bytes per entry: name offset (4), flags (2: 2 directory, 0 file),
//         then child count (4) and first child (4) of a directory, or country
//         (2, 0), language (2, 1) and data offset (4) of a file;
//   names per name: its length in UTF-16 code units (2), its hash (4), the
//         code units (UTF-16 big-endian);
//   data  the file's size (4), then its bytes.
//
// The packer trusts nothing it reads: names are checked, model files must be
// regular files that fit a 32-bit size, and every path written into the
// assembler source is escaped, so no input can change what the assembler
// does. Reentrant.

#include <QtCore/QString>

#include <cstdint>
#include <string>
#include <vector>

namespace posekit::modelpack {

/// The hash that Qt's resource tables store with each name: over the UTF-16 code units c,
/// h = (h << 4) + c, g = h & 0xF0000000, h ^= g >> 23, h &= ~g (32-bit unsigned).
std::uint32_t resourceNameHash(const QString& name);

/// The tree and names arrays of the table that holds the file `entry` of `bundle`.
/// - requires: both names have at most 65535 UTF-16 code units.
struct TableHead
{
  std::vector<std::uint8_t> tree;
  std::vector<std::uint8_t> names;
};
TableHead tableHead(const QString& bundle, const QString& entry);

/// `bytes` as a GNU assembler string literal, quotes included: printable ASCII stays, '"',
/// '\' and every other byte become three-digit octal escapes.
std::string assemblerString(const std::string& bytes);

/// The file names of table `index` in the output folder.
QString treeFileName(int index);
QString namesFileName(int index);
QString dataFileName(int index);
/// The assembler source's file name in the output folder.
inline constexpr const char* kAssemblerFileName = "ModelResourceTables.s";

/// The assembler source that embeds `count` tables written to the absolute `folder` and
/// defines the hidden symbols pk_model_resource_tables (tree, names and data address of each
/// table, in order) and pk_model_resource_table_count (32-bit).
std::string assemblerSource(const QString& bundle, const QString& folder, int count);

/// Runs the packer: arguments (without the program name) are the bundle name, the output
/// folder, then pairs of entry name and model file. Writes table i (from 0) of pair i as
/// treeFileName(i), namesFileName(i) and dataFileName(i), then the assembler source, each
/// file replaced whole. Returns 0, or 1 with the reason in `error`; after a failure the
/// folder holds no assembler source.
int run(const std::vector<std::string>& arguments, QString& error);

} // namespace posekit::modelpack
