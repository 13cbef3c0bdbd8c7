#pragma once
// Runs a worker's loop (or one job of it) so that whatever escapes it is
// logged once before it travels on: a Debug::FatalProgramError by its text,
// and shown to the user when it has not been shown yet; an
// ov::exception::InternalException or any standard exception by its text;
// anything else as "Unknown exception caught". The exception is then raised
// again, unchanged, to the caller.
//
// Reentrant; the body runs on the calling thread.

#include <functional>
#include <utility>

namespace Debug {

void runInsideHandler(const std::function<void()>& body);

/// The member function of an object (pointer or reference), for example
/// runInsideHandler(this, &Worker::runLoop).
template <class Object, class Member> void runInsideHandler(Object&& object, Member member)
{
  runInsideHandler(
      std::function<void()>([&] { std::invoke(member, std::forward<Object>(object)); }));
}

} // namespace Debug
