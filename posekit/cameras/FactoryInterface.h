#pragma once
// Pattern::FactoryInterface: what a registry of product types answers - the
// type names it knows, how many products of a type are available, and the
// product of a type and index. The camera factory is one; the video source
// factory reuses it.
//
// Threading: LockPolicy guards the implementation's tables; the references
// that availableTypes returns stay valid only while no other thread registers
// or clears.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Pattern {

/// The tag of every factory error (Debug::Error<Pattern::FactoryError>, title
/// "Pattern::FactoryError").
struct FactoryError;

template <class Product, template <class> class LockPolicy>
class FactoryInterface : public LockPolicy<FactoryInterface<Product, LockPolicy>>
{
public:
  FactoryInterface() = default;
  FactoryInterface(const FactoryInterface&) = delete;
  FactoryInterface& operator=(const FactoryInterface&) = delete;
  virtual ~FactoryInterface() = default;

  /// In order of addition.
  virtual const std::vector<std::string>& availableTypes() const = 0;
  /// 0 for an unknown type, -1 for an unlimited one.
  virtual int numAvailable(const std::string& typeName) const = 0;
  virtual bool isAvailable(const std::string& typeName) const
  {
    const std::vector<std::string>& types = availableTypes();
    return std::find(types.begin(), types.end(), typeName) != types.end();
  }
  /// The live product of that type and index, else a new one; -1 asks for any free index.
  virtual std::shared_ptr<Product> access(const std::string& typeName, int instanceIndex) = 0;
};

} // namespace Pattern
