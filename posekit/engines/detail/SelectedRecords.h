#pragma once
// Private to posekit/engines: the part of a frame's root record that one consumer keeps
// (the network logger's datagram, the callback logger's files), taken without changing
// the valid marks of the frame's shared record, which later consumers still read whole.

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::eod {
class EngineOutputData;
}

namespace ov::engine::detail {

/// A root record with the frame's number and valid flag holding what
/// ov::eod::setValidByObjectIds(frame, ids, recursive) would leave valid, and
/// nothing else: every listed sub-record (valid in the copy even when the frame
/// marked it invalid) and, with recursive, inside it the same rule again;
/// without recursive a listed record is kept as it is. Records the copy keeps
/// unchanged are shared with the frame, the others are copies.
std::shared_ptr<ov::eod::EngineOutputData> selectedRecords(const ov::eod::EngineOutputData& frame,
                                                           const std::vector<std::uint8_t>& ids,
                                                           bool recursive);

} // namespace ov::engine::detail
