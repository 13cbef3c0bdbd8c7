/*
 * Loads an image transform chain from the text of a Matlab script. The parser reports variable
 * names and assignments through two slots, which gather the assignments by variable; names made of
 * three parts then become records that lead from a source frame to a destination frame. The frames
 * present decide which sections the chain gets: 2-D from p to l, distortion from u to p,
 * projection from c to u or p, and 3-D from w to c. The sections are cut out as paths of records,
 * turned into transforms, and added to a copy that finally replaces the chain.
 */
#include "posekit/image/matlab/MatlabImageTransformChainInitializer.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/matlab/MatlabParseEventHandler.h"
#include "posekit/image/matlab/MatlabReadingUtils.h"

#include <iterator>
#include <map>
#include <vector>

namespace ov::image::coords::io::matlab {

namespace {

using Handler = MatlabParseEventHandler;

// One transform variable of a script.
struct TransformStringRep
{
  // The middle part of the variable's name, looked up in kTransformTypeNames.
  QString type;
  // Frame the transform starts from, the last part of the name; dst is the first part.
  QString src;
  QString dst;
  QStringList assignments;
};

using TransformStringList = std::vector<TransformStringRep>;

[[noreturn]] void throwLoadError(const QString& message, const ov::exception::SourceLocation& where)
{
  throw ov::exception::LoadException(ov::string::String(message), where);
}

[[noreturn]] void throwInitializeError(const char* what, const ov::exception::SourceLocation& where)
{
  throwLoadError(QStringLiteral("MatlabImageTransformChainInitializer::initialize() - ") +
                     QLatin1String(what),
                 where);
}

QStringList splitVariableName(const QString& name)
{
  // Empty parts are dropped, so a doubled, leading or trailing underscore does not change the
  // number of parts.
  return name.split(QLatin1Char('_'), Qt::SkipEmptyParts);
}

bool srcExists(const TransformStringList& list, const QString& src)
{
  for (const TransformStringRep& rep : list)
    if (rep.src == src)
      return true;
  return false;
}

bool dstExists(const TransformStringList& list, const QString& dst)
{
  for (const TransformStringRep& rep : list)
    if (rep.dst == dst)
      return true;
  return false;
}

// The path of records from frame src to frame dst, following the one
// record that leaves each frame.
TransformStringList extractSubChain(const TransformStringList& transform_string_list,
                                    const QString& src, const QString& dst)
{
  // Spelled out: the message quotes the expressions exactly.
  if (!dstExists(transform_string_list, dst))
    ov::debug::detail::throwPreconditionFailed("dstExists(transform_string_list,dst)", __LINE__,
                                               __FILE__, __PRETTY_FUNCTION__);
  // These two checks prove that both frames occur, not that a path joins them; the test after the
  // walk settles that.
  if (!srcExists(transform_string_list, src))
    ov::debug::detail::throwPreconditionFailed("srcExists(transform_string_list,src)", __LINE__,
                                               __FILE__, __PRETTY_FUNCTION__);
  const QString prefix =
      QStringLiteral("MatlabImageTransformChainInitializer - extractSubChain() - ");
  // Indexed by source: a script of many variables is not walked once per
  // step.
  std::multimap<QString, const TransformStringRep*> bySource;
  // The map points into transform_string_list, which must stay unchanged while the walk runs.
  for (const TransformStringRep& rep : transform_string_list)
    bySource.emplace(rep.src, &rep);
  TransformStringList result;
  QString current = src;
  // At most one step per record: a loop of frames ends here too.
  for (std::size_t step = 0; step < transform_string_list.size(); ++step) {
    // For records p to a and a to l, a walk from p to l takes the first, moves current to a, takes
    // the second and stops at l.
    const auto [first, last] = bySource.equal_range(current);
    // A dead end is not reported here; the incomplete path fails the test below.
    if (first == last)
      break;
    // A fork is an error when the walk reaches it; forks at frames off the path go unnoticed.
    if (std::next(first) != last)
      throwLoadError(
          prefix + QStringLiteral("more than one transform found with src coordinate frame: ") +
              current,
          OV_SOURCE_LOCATION());
    result.push_back(*first->second);
    current = first->second->dst;
    if (current == dst)
      break;
  }
  // Catches a walk that ended in a dead end, or that went round a loop until the steps ran out,
  // without arriving at dst.
  if (result.empty() || result.front().src != src || result.back().dst != dst)
    throwLoadError(prefix + QStringLiteral("unexepcted transform"), OV_SOURCE_LOCATION());
  return result;
}

QString constructPrefix()
{
  return QStringLiteral("MatlabImageTransformChainInitializer - constructFromStringRep() - ");
}

// The record's transform, of the kind its place in the chain needs, filled
// from its assignments in script order.
template <class Base> std::unique_ptr<Base> constructFromStringRep(const TransformStringRep& rep)
{
  std::unique_ptr<CoordTransformInterface> transform = newTransformFromTypeName(rep.type);
  // The type name comes from the script, so it may name a transform that exists but does not
  // belong in this section, such as a 3-D one among the 2-D ones.
  if (!dynamic_cast<Base*>(transform.get()))
    throwLoadError(
        constructPrefix() +
            QStringLiteral("transform is the wrong type for its position in the chain: ") +
            rep.type,
        OV_SOURCE_LOCATION());
  const std::unique_ptr<MatlabTransformInitializer> initializer = newMatlabInitializer(*transform);
  if (!initializer)
    throwLoadError(constructPrefix() + QStringLiteral("Initalizer does not exist for transform ") +
                       rep.type,
                   OV_SOURCE_LOCATION());
  for (const QString& assignment : rep.assignments)
    initializer->initialize(assignment, *transform);
  // The dynamic_cast above has already proved the type, so the static_cast is enough; release
  // passes ownership to the returned pointer.
  return std::unique_ptr<Base>(static_cast<Base*>(transform.release()));
}

} // namespace

// Compares type with the known names in turn and calls the maker at the matching index; a name
// without a match throws.
std::unique_ptr<CoordTransformInterface> newTransformFromTypeName(const QString& type)
{
  using Make = std::unique_ptr<CoordTransformInterface> (*)();
  // One maker for each name of kTransformTypeNames, at its place.
  static constexpr Make kMakers[] = {
      [] { return std::unique_ptr<CoordTransformInterface>(new HomographyTransform()); },
      [] { return std::unique_ptr<CoordTransformInterface>(new DistortionPolynomialTransform()); },
      [] { return std::unique_ptr<CoordTransformInterface>(new GenericDistortionTransform()); },
      [] { return std::unique_ptr<CoordTransformInterface>(new EuclideanTransform3D()); },
      [] { return std::unique_ptr<CoordTransformInterface>(new LinearProjectionTransform()); }};
  // This compares the lengths alone. A new name needs its maker at the same index, and a swapped
  // order would still compile.
  static_assert(std::size(kMakers) == kTransformTypeNames.size());
  for (std::size_t i = 0; i < kTransformTypeNames.size(); ++i)
    if (type == QLatin1String(kTransformTypeNames[i]))
      return kMakers[i]();
  throwLoadError(constructPrefix() + QStringLiteral("unrecognised transform type: ") + type,
                 OV_SOURCE_LOCATION());
}

void initializeFromMatlabFile(const ov::string::String& fileName, ImageTransformChain& chain)
{
  // Read before the chain is cleared, so an exception while reading leaves the chain as it was;
  // one thrown later by initialize leaves it cleared.
  const QString text = matlabreadingutils::fileContentString(fileName.qString());
  MatlabImageTransformChainInitializer initializer;
  chain.clear();
  initializer.initialize(text, chain);
}

void MatlabImageTransformChainInitializer::variableNameSlotFunction(const QString& name)
{
  // A name still pending here means that the previous one never got its assignment; names and
  // assignments must alternate, starting with a name.
  OV_PRECONDITION(_current_variable_name.isEmpty());
  _current_variable_name = name;
}

void MatlabImageTransformChainInitializer::assignmentSlotFunction(const QString& str)
{
  OV_PRECONDITION(!str.isEmpty());
  OV_PRECONDITION(!_current_variable_name.isEmpty());
  // The entry is created by the first assignment to a variable, and later ones to the same name
  // are added behind it in script order.
  _variable_assignments[_current_variable_name].append(str);
  // Marks the name as used up, which lets the next name pass its precondition.
  _current_variable_name.clear();
}

void MatlabImageTransformChainInitializer::initialize(const QString& text,
                                                      CoordTransformInterface& transform)
{
  // Any other kind of transform is left alone without an error.
  auto* chain = dynamic_cast<ImageTransformChain*>(&transform);
  if (!chain)
    return;

  // Drops what an earlier run left behind; a stale name would trip the precondition in
  // variableNameSlotFunction, and stale assignments would mix with the new ones.
  _current_variable_name.clear();
  _variable_assignments.clear();
  bool parsed = false;
  {
    Handler handler;
    const Handler::Slot<QString> assignmentSlot(
        this, &MatlabImageTransformChainInitializer::assignmentSlotFunction);
    const Handler::Slot<QString> variableNameSlot(
        this, &MatlabImageTransformChainInitializer::variableNameSlotFunction);
    // The gathered assignments are read right after this block, so the slots have to run during
    // parse.
    const ov::pattern::signalslot::policy::DirectConnection direct;
    handler.assignmentSignal().connect(assignmentSlot, direct);
    handler.variableNameSignal().connect(variableNameSlot, direct);
    parsed = handler.parse(text);
  }
  if (!parsed)
    throwInitializeError("parsing error", OV_SOURCE_LOCATION());

  TransformStringList transform_string_list;
  for (const auto& [name, assignments] : _variable_assignments) {
    const QStringList pieces = splitVariableName(name);
    // Other variables of the script are skipped. A name p_X_u gives type X, source u and
    // destination p, so it reads from right to left.
    if (pieces.size() == 3)
      transform_string_list.push_back(
          TransformStringRep{pieces[1], pieces[2], pieces[0], assignments});
  }

  const auto src = [&](const char* frame) {
    return srcExists(transform_string_list, QLatin1String(frame));
  };
  const auto dst = [&](const char* frame) {
    return dstExists(transform_string_list, QLatin1String(frame));
  };
  // Together with the next check this makes the two frames occur as a pair or not at all, so has2D
  // is false only when both are absent.
  if (src("p") && !dst("l"))
    throwInitializeError("pixel image coordinate frame found, but no local image coordinate frame",
                         OV_SOURCE_LOCATION());
  if (!src("p") && dst("l"))
    throwInitializeError("local image coordinate frame found, but no pixel image coordinate frame",
                         OV_SOURCE_LOCATION());
  const bool has2D = src("p") && dst("l");
  // The reverse is allowed: p may be a destination without u as a source, when the projection maps
  // straight to p.
  if (src("u") && !dst("p"))
    throwInitializeError(
        "undistorted image coordinate frame found, but no pixel image coordinate frame",
        OV_SOURCE_LOCATION());
  const bool hasDistortion = src("u") && dst("p");
  // The projection may end in u or, without distortion, directly in p.
  const bool hasProjection = src("c") && (dst("u") || dst("p"));
  // With a distortion from u to p, a projection from c to p would bypass it, so u must be the
  // destination of some record.
  if (hasProjection && hasDistortion && !dst("u"))
    throwInitializeError("projection and distortion transforms found, but projection does not "
                         "map to undistorted coordinate frame",
                         OV_SOURCE_LOCATION());
  // World and camera frames must also come as a pair; a projection from c does not need them.
  if (src("w") && !dst("c"))
    throwInitializeError("world coordinate frame found, but no camera coordinate frame",
                         OV_SOURCE_LOCATION());
  if (!src("w") && dst("c"))
    throwInitializeError("camera coordinate frame found, but no world coordinate frame",
                         OV_SOURCE_LOCATION());
  const bool has3D = src("w") && dst("c");

  const QString p = QStringLiteral("p");
  const QString u = QStringLiteral("u");
  TransformStringList list2D, distortionList, projectionList, list3D;
  if (has2D)
    list2D = extractSubChain(transform_string_list, p, QStringLiteral("l"));
  if (hasDistortion) {
    distortionList = extractSubChain(transform_string_list, u, p);
    // The chain has one slot for distortion, so a path from u to p through a further frame is
    // refused.
    if (distortionList.size() != 1)
      throwInitializeError("A single distortion transform  was expected", OV_SOURCE_LOCATION());
  }
  if (hasProjection) {
    // The projection has to end where the next section begins: at u when there is a distortion,
    // otherwise at p.
    projectionList =
        extractSubChain(transform_string_list, QStringLiteral("c"), hasDistortion ? u : p);
    if (projectionList.size() != 1)
      throwInitializeError("A single projection transform  was expected", OV_SOURCE_LOCATION());
  }
  if (has3D)
    list3D = extractSubChain(transform_string_list, QStringLiteral("w"), QStringLiteral("c"));

  // Every transform is constructed before the chain is copied, so a bad type or assignment throws
  // with the chain unchanged.
  std::vector<std::unique_ptr<CoordTransform2D>> transforms2D;
  for (const TransformStringRep& rep : list2D)
    transforms2D.push_back(constructFromStringRep<CoordTransform2D>(rep));
  std::unique_ptr<CoordTransform2D> distortion;
  if (hasDistortion)
    distortion = constructFromStringRep<CoordTransform2D>(distortionList.front());
  std::unique_ptr<ProjectionTransform> projection;
  if (hasProjection)
    projection = constructFromStringRep<ProjectionTransform>(projectionList.front());
  std::vector<std::unique_ptr<CoordTransform3D>> transforms3D;
  for (const TransformStringRep& rep : list3D)
    transforms3D.push_back(constructFromStringRep<CoordTransform3D>(rep));

  // Built on a copy, which replaces the chain once everything has been
  // added: the chain is never left half changed.
  ImageTransformChain result(*chain);
  // The list runs from p to l, and appending in that order keeps it so. The copy starts with the
  // chain's present content, so these come after any 2-D transforms it already has.
  for (const auto& t : transforms2D)
    result.appendTransform(*t, false);
  // Without a distortion in the script the one already in the chain, if any, stays; the same goes
  // for the projection.
  if (distortion)
    result.setDistortionTransform(distortion.get());
  if (projection)
    result.setProjectionTransform(projection.get());
  // Prepending reverses, so the list is walked backwards: for w to a and a to c, the second goes
  // in first and the first is then put before it, giving w to a to c ahead of existing members.
  for (auto t = transforms3D.rbegin(); t != transforms3D.rend(); ++t)
    result.prependTransform3D(**t, false);
  *chain = result;
}

} // namespace ov::image::coords::io::matlab
