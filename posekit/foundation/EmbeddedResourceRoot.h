#pragma once
// A resource tree compiled into the library, and the root path by which its
// readers name it.
//
//   int qInitResources_headmesh_default();      // made by Qt's resource compiler
//   int qCleanupResources_headmesh_default();
//
//   const ov::io::EmbeddedResourceRoot& headMeshRoot()
//   {
//     static const ov::io::EmbeddedResourceRoot root(
//         "/resource_zezarededuzuzi_headmesh_default", &qInitResources_headmesh_default,
//         &qCleanupResources_headmesh_default);
//     return root;
//   }
//   QFile file(headMeshRoot().filePath("default_mesh.msh"));
//
// Making the object registers its tree with Qt's resources, so a reader that
// names the root finds the tree. The library's start-up registers every tree
// again, in its own order, and unregisters them when the library is unloaded.
// Qt keeps one entry per tree: registering a registered tree adds nothing,
// and one unregistration takes it out.
//
// A root whose files are not part of the build has no tree functions: it still
// names its path, and its reader gives its own missing-file error.
//
// Keep each root a function-local static of its owner (never an object at
// namespace scope), so that nothing depends on another file's initialisation.
// Thread-safe: the object does not change, and Qt locks its resource list.

#include <QString>

namespace ov::io {

class EmbeddedResourceRoot
{
public:
  /// The generated registration functions of one tree (they answer 1).
  using TreeFunction = int (*)();
  /// Both functions of a tree; null for a tree that is not part of the build.
  struct Tree
  {
    TreeFunction registerTree = nullptr;
    TreeFunction unregisterTree = nullptr;
  };

  /// rootPath starts with "/"; registers the tree when there is one.
  EmbeddedResourceRoot(const char* rootPath, TreeFunction registerTree,
                       TreeFunction unregisterTree);
  EmbeddedResourceRoot(const EmbeddedResourceRoot&) = delete;
  EmbeddedResourceRoot& operator=(const EmbeddedResourceRoot&) = delete;

  /// The root path, such as "/resource_zezarededuzuzi_headmesh_default".
  const QString& path() const noexcept { return _path; }
  /// ":" + path() + "/" + fileName.
  QString filePath(const QString& fileName) const;
  /// Whether the build holds the tree's files.
  bool hasTree() const noexcept { return _register != nullptr; }

  /// Adds the tree to Qt's resources; nothing when it is there already.
  void registerTree() const;
  /// Takes the tree out of Qt's resources; nothing when it is not there.
  void unregisterTree() const;

private:
  QString _path;
  TreeFunction _register;
  TreeFunction _unregister;
};

} // namespace ov::io
