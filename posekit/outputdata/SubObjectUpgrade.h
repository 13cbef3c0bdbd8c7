#pragma once
// Version upgrades of the records that exist in more than one version, each
// version with its own object id and class.
//
// An upgrade table lists steps from the newest to the oldest; the newer id of
// its first step is the current version of the record kind. An entry without
// a conversion ends a table early, as a terminator.

#include <cstdint>
#include <memory>
#include <span>

namespace ov::eod {

class Serializable;
class SerializableComposite;

/// Makes a new record of the newer version, filled from the older record.
using UpgradeFunction = std::shared_ptr<Serializable> (*)(const Serializable& older);

struct UpgradeStep
{
  std::uint8_t olderObjectId;
  std::uint8_t newerObjectId;
  UpgradeFunction upgrade;
};

/// Runs the upgrades of one table on the direct sub-records of a composite.
/// - When the current version is present: with removeOlder, removes the first
///   record of each step's older id; nothing else changes.
/// - Otherwise the first record of the newest older id present is converted
///   step by step to the current version; then it and the first record of
///   every older id are removed and the converted record is added.
/// - When no older id is present, nothing changes.
/// Only the first record of each id takes part. A conversion or insertion
/// that throws leaves the composite as it was; a conversion that makes no
/// record throws SerializableError.
void upgradeSubObject(SerializableComposite& composite, std::span<const UpgradeStep> table,
                      bool removeOlder);

} // namespace ov::eod
