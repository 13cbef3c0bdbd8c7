#pragma once
// Test support: files under a resource folder (":" + prefix + "/" + name) while the tree
// lives, registered with Qt's resource system as compiled resource tables are.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace posekit::test {

class ResourceTree
{
public:
  struct Entry
  {
    std::string name;
    QByteArray bytes;
    /// An entry without bytes that is a folder of that name (which exists but cannot be opened).
    bool folder = false;
  };
  /// prefix: the folder path with its leading "/".
  ResourceTree(const QString& prefix, const std::vector<Entry>& entries);
  ResourceTree(const ResourceTree&) = delete;
  ResourceTree& operator=(const ResourceTree&) = delete;
  ~ResourceTree();

private:
  struct Table
  {
    std::vector<std::uint8_t> tree;
    std::vector<std::uint8_t> names;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::unique_ptr<Table>> _tables;
};

} // namespace posekit::test
