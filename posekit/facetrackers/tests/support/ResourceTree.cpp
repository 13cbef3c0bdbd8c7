/*
 * Makes in-memory bytes readable as Qt resource files. Every entry gets a resource table of its
 * own, with tree and names from tableHead and a payload built here, and Qt finds them side by side
 * under the same folder. Qt keeps pointers into these tables, so they must stay unchanged until
 * the destructor unregisters them.
 */
#include "ResourceTree.h"

#include "ModelPack.h"

#include <stdexcept>

// Exported by QtCore and declared in no public header (as in compiled resource tables).
QT_BEGIN_NAMESPACE
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
QT_END_NAMESPACE

namespace posekit::test {

ResourceTree::ResourceTree(const QString& prefix, const std::vector<Entry>& entries)
{
  // Drops the leading "/" of the prefix.
  const QString bundle = prefix.mid(1);
  for (const Entry& entry : entries) {
    const posekit::modelpack::TableHead head =
        posekit::modelpack::tableHead(bundle, QString::fromStdString(entry.name));
    auto table = std::make_unique<Table>(Table{head.tree, head.names, {}});
    if (entry.folder) {
      // Entry 2 becomes an empty folder: flags 2, no children.
      constexpr std::size_t kEntry = 2 * 14;
      table->tree.at(kEntry + 4) = 0;
      table->tree.at(kEntry + 5) = 2;
      for (std::size_t i = kEntry + 6; i < kEntry + 14; ++i)
        table->tree.at(i) = 0;
      table->data.assign(4, 0);
    } else {
      const auto size = static_cast<std::uint32_t>(entry.bytes.size());
      // The payload starts with its length as four big-endian bytes: 792 bytes give 00 00 03 18.
      for (int shift = 24; shift >= 0; shift -= 8)
        table->data.push_back(static_cast<std::uint8_t>(size >> shift));
      table->data.insert(table->data.end(), entry.bytes.begin(), entry.bytes.end());
    }
    if (!qRegisterResourceData(1, table->tree.data(), table->names.data(), table->data.data()))
      throw std::runtime_error("the resource table was refused");
    _tables.push_back(std::move(table));
  }
}

ResourceTree::~ResourceTree()
{
  // Qt recognises a table by its version and pointers, so these must equal the ones registered.
  for (const auto& t : _tables)
    qUnregisterResourceData(1, t->tree.data(), t->names.data(), t->data.data());
}

} // namespace posekit::test
