// The handle registries: owners per handle, their order, preconditions, clearing,
// concurrent use of a registry with its own lock, and the accessors.
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/MemoryRegistry.h"
#include "posekit/diagnostics/ProgramError.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace memory_registry_test {

using namespace ov::miravue;

// Exercises MemoryRegistry with a small payload type, then the accessors of ApiRegistries. Owners
// with separate control blocks but one address let the tests tell which owner a handle gives back,
// while use counts and a weak pointer show whether a registry still holds anything. One registry
// alias has the single-threaded policy for the plain cases, the other locks per object for the
// cases with several threads. Failed lookups and broken preconditions are expected as fatal
// program errors, whose text is compared.
struct Thing {
  int value = 0;
};
using Owner = std::shared_ptr<Thing>;
using Registry = MemoryRegistry<Owner, void*, ov::thread::policy::SingleThreaded>;
using LockedRegistry = MemoryRegistry<Owner, void*, ov::thread::policy::ObjectLevelLockable>;

/// An owner of the object with a control block of its own.
Owner ownerOf(const Owner& object, int tag)
{
  // The aliasing constructor shares the keeper's control block but points at the object, so get()
  // is equal for every tag while owner_before tells the owners apart. The copy inside the keeper
  // keeps the Thing alive.
  auto keeper = std::make_shared<std::pair<Owner, int>>(object, tag);
  return Owner(keeper, object.get());
}

// Turns only a FatalProgramError into text. A call that returns normally gives "no error", which
// matches none of the expected messages.
template <class R>
std::string preconditionText(R&& call)
{
  try {
    call();
  }
  catch (const Debug::FatalProgramError& error) {
    return error.message();
  }
  return "no error";
}

TEST(MemoryRegistry, KeepsOwnersPerHandleFindsTheFirstAndRemovesTheLast)
{
  Registry registry;
  const Owner object = std::make_shared<Thing>();
  const Owner first = ownerOf(object, 1);
  const Owner second = ownerOf(object, 2);

  // The handle is the object's own address, so a second owner of the same Thing lands under the
  // same handle. The size stays 1 because it counts handles, not owners.
  void* handle = registry.add(first);
  EXPECT_EQ(handle, static_cast<void*>(object.get()));
  EXPECT_EQ(registry.add(second), handle);
  EXPECT_EQ(registry.size(), 1u);

  Owner found;
  ASSERT_TRUE(registry.find(handle, found));
  // Two shared pointers share a control block when neither orders before the other. Comparing
  // get() would prove nothing, as first and second point at the same Thing.
  EXPECT_FALSE(found.owner_before(first) || first.owner_before(found)) << "find gives the first owner";

  Owner removed;
  ASSERT_TRUE(registry.remove(handle, removed));
  EXPECT_FALSE(removed.owner_before(second) || second.owner_before(removed)) << "remove takes the last owner";
  EXPECT_TRUE(registry.exists(handle));
  ASSERT_TRUE(registry.remove(handle, removed));
  EXPECT_FALSE(registry.exists(handle)) << "the entry goes with its last owner";
  // A handle without an entry makes remove and find return false; only a null one is fatal to
  // them.
  EXPECT_FALSE(registry.remove(handle, removed));
  EXPECT_FALSE(registry.find(handle, found));

  // Unknown and null handles are not failures of exists.
  EXPECT_FALSE(registry.exists(nullptr));
  EXPECT_FALSE(registry.exists(&found));
}

TEST(MemoryRegistry, PreconditionsAreFatalProgramErrorsAndCodeMinus13AtAnExport)
{
  Registry registry;
  Owner out;
  EXPECT_EQ(preconditionText([&] { registry.find(nullptr, out); }), "Precondition failure: memory");
  EXPECT_EQ(preconditionText([&] { registry.remove(nullptr, out); }), "Precondition failure: memory");
  EXPECT_EQ(preconditionText([&] { registry.add(Owner()); }), "Precondition failure: p.get()");

  LockedRegistry locked;
  EXPECT_EQ(preconditionText([&] { locked.find(nullptr, out); }), "Precondition failure: memory");
  // The lock was let go as the error left: another thread can use the registry.
  std::thread([&] { EXPECT_FALSE(locked.exists(&out)); }).join();

  const ApiSite site(1, "MemoryRegistryTest.cpp", "ovTestExport");
  // ladderFrame turns the error that leaves the lambda into a return code, so neither 0 nor 1
  // comes back.
  EXPECT_EQ(ladderFrame(site, [&] { return registry.find(nullptr, out) ? 0 : 1; }), OV_API_RC_UNKNOWN_ERROR);
}

TEST(MemoryRegistry, ClearDestroysWhatOnlyTheRegistryHeld)
{
  Registry registry;
  std::weak_ptr<Thing> onlyHeld;
  {
    const Owner object = std::make_shared<Thing>();
    onlyHeld = object;
    registry.add(object);
    registry.add(object);
  }
  const Owner sharedWithClient = std::make_shared<Thing>();
  registry.add(sharedWithClient);

  // The block above has ended, so the registry holds the only strong references to its object. One
  // owner left behind by clear would keep onlyHeld from expiring.
  registry.clear();
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_TRUE(onlyHeld.expired());
  EXPECT_EQ(sharedWithClient.use_count(), 1);
}

TEST(MemoryRegistry, LockedRegistryServesFourThreadsAtOnce)
{
  LockedRegistry registry;
  std::vector<Owner> objects;
  for (int i = 0; i < 8; ++i)
    objects.push_back(std::make_shared<Thing>(Thing{i}));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 500; ++round) {
        // Thread t starts at object t * 2 and moves on by one each round, so the threads meet on
        // the same handles: thread 0 reaches object 2 in round 2, where thread 1 began.
        const Owner& object = objects[(t * 2 + round) % objects.size()];
        void* handle = registry.add(object);
        Owner found;
        // This must hold whatever the others do: each thread removes one owner for each it added,
        // so the handle keeps at least one owner between this add and the remove below.
        EXPECT_TRUE(registry.find(handle, found));
        EXPECT_EQ(found.get(), object.get());
        registry.forEach([](void*, const std::vector<Owner>& owners) { EXPECT_FALSE(owners.empty()); });
        Owner removed;
        EXPECT_TRUE(registry.remove(handle, removed));
        // The answer depends on what the other threads hold at that moment, so it is not checked.
        registry.exists(handle);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(registry.size(), 0u);
  for (const Owner& object : objects)
    EXPECT_EQ(object.use_count(), 1);
}

TEST(ApiRegistries, AccessorsGiveTheObjectOrTheirFatalText)
{
  // The registry never looks at the object: any address stands for an image.
  static int pixels = 0;
  // This pointer owns a plain int and merely carries the address of pixels, so nothing is ever
  // destroyed as an ImageBase.
  const auto image = std::shared_ptr<const ov::image::ImageBase>(
      std::make_shared<int>(0), reinterpret_cast<const ov::image::ImageBase*>(&pixels));
  const ovImageHandle handle = registerFrameImage(image);
  EXPECT_TRUE(imageExists(handle));
  EXPECT_EQ(imageInterfacePtr(handle).get(), image.get());
  unregisterImage(handle);
  EXPECT_FALSE(imageExists(handle));
  unregisterImage(handle); // unknown: ignored
  unregisterImage(nullptr);

  const auto fatalText = [](auto call) {
    try {
      call();
    }
    catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.title(), "Fatal Error");
      return error.message();
    }
    // Spelled as std::string because both returns of the lambda must deduce to one type.
    return std::string("no error");
  };
  // This handle was valid until it was unregistered above; the next two are a null handle and an
  // address that was never registered.
  EXPECT_EQ(fatalText([&] { imageInterfacePtr(handle); }), "Image not found in registry.");
  EXPECT_EQ(fatalText([] { cameraInterfacePtr(nullptr); }), "Camera not found in registry.");
  EXPECT_EQ(fatalText([] { engineInterfacePtr(reinterpret_cast<ovEngineHandle>(8)); }),
            "Engine not found in registry.");
  EXPECT_FALSE(isValidStringHandle(nullptr));
}

} // namespace memory_registry_test
