/*
 * Parses an OpenCV cascade file into a HaarCascade and refuses whatever the conversion has no
 * counterpart for, such as tilted features or deeper trees. readHaarCascade works from the outside
 * in: format and types, then the window size that bounds the rectangles, then the features, and
 * last the stages, whose stumps are checked against the feature count. The helpers take a
 * description of the place being read, so each refusal says where the file failed. The cascade is
 * returned only when everything has been read; otherwise a ConversionError leaves the function.
 */
#include "HaarCascadeXml.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtXml/QDomDocument>
#include <QtXml/QDomElement>

#include <cmath>
#include <limits>

namespace posekit::cascadeconvert {

namespace {

// Being noreturn, it lets callers use the checked value straight after the test, without an else
// branch.
[[noreturn]] void refuse(const std::string& message)
{
  throw ConversionError(message);
}

std::string text(const QString& s)
{
  return s.toStdString();
}

// Looks at direct children only and takes the first of that name; a repeated element further on is
// ignored.
QDomElement child(const QDomElement& parent, const char* name, const std::string& where)
{
  const QDomElement e = parent.firstChildElement(QLatin1String(name));
  if (e.isNull())
    refuse(where + ": no <" + name + "> element");
  return e;
}

// Line breaks and runs of blanks count as one separator, so a rectangle written as "3 7 14 4 -1."
// over several lines still gives five words. Skipping empty parts makes an empty element yield no
// words rather than one empty word, which the callers' counts rely on.
QStringList words(const QDomElement& e)
{
  return e.text().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Both bounds are inclusive. Callers narrow the result to int, which is lossless only because the
// range they pass fits one. A number too large for 64 bits fails the conversion and is reported as
// no integer. Quoted input is cut to 40 characters to keep messages short.
std::int64_t parseInteger(const QString& word, std::int64_t lo, std::int64_t hi,
                          const std::string& what)
{
  bool ok = false;
  const qlonglong v = word.toLongLong(&ok);
  if (!ok)
    refuse(what + ": \"" + text(word.left(40)) + "\" is not an integer");
  if (v < lo || v > hi)
    refuse(what + ": " + std::to_string(v) + " is outside " + std::to_string(lo) + " .. " +
           std::to_string(hi));
  return v;
}

double parseFinite(const QString& word, const std::string& what)
{
  bool ok = false;
  const double v = word.toDouble(&ok);
  if (!ok)
    refuse(what + ": \"" + text(word.left(40)) + "\" is not a number");
  if (!std::isfinite(v))
    refuse(what + ": " + text(word.left(40)) + " is not finite");
  return v;
}

// The one integer an element holds.
std::int64_t integerOf(const QDomElement& parent, const char* name, std::int64_t lo,
                       std::int64_t hi, const std::string& where)
{
  const QStringList w = words(child(parent, name, where));
  const std::string what = where + ", <" + name + ">";
  if (w.size() != 1)
    refuse(what + ": expected one integer");
  return parseInteger(w[0], lo, hi, what);
}

// The <_> items of a list element, refused when there are more than `limit`.
std::vector<QDomElement> items(const QDomElement& list, std::int64_t limit, const std::string& what)
{
  std::vector<QDomElement> out;
  // Walks elements only, so comments and text between the items are passed over.
  for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    if (e.tagName() != QLatin1String("_"))
      refuse(what + ": unexpected element <" + text(e.tagName().left(40)) + ">");
    // Tested before storing: a list of exactly limit items passes, and the next one is refused
    // without being kept.
    if (static_cast<std::int64_t>(out.size()) == limit)
      refuse(what + ": more than " + std::to_string(limit) + " items");
    out.push_back(e);
  }
  return out;
}

// The window size must be known already, since it bounds each rectangle.
HaarFeature readFeature(const QDomElement& e, int index, int width, int height)
{
  const std::string where = "feature " + std::to_string(index);
  const QDomElement tilted = e.firstChildElement(QStringLiteral("tilted"));
  // A missing <tilted> element counts as not tilted; one that is present must hold exactly "0".
  if (!tilted.isNull() && words(tilted) != QStringList{QStringLiteral("0")})
    refuse(where + ": tilted features are not supported");
  HaarFeature feature;
  const std::vector<QDomElement> rects =
      items(child(e, "rects", where), kMaxRectangles, where + ", <rects>");
  // Only the lower bound is checked here, as items has already applied the upper one.
  if (rects.size() < 2)
    refuse(where + ": a feature needs two or three rectangles");
  for (std::size_t r = 0; r < rects.size(); ++r) {
    const std::string what = where + ", rectangle " + std::to_string(r);
    const QStringList w = words(rects[r]);
    if (w.size() != 5)
      refuse(what + ": expected x, y, width, height and weight");
    HaarRectangle rect;
    rect.x = static_cast<int>(parseInteger(w[0], 0, width - 1, what + ", x"));
    rect.y = static_cast<int>(parseInteger(w[1], 0, height - 1, what + ", y"));
    // The room left depends on x, so x has to be read first. In a window 20 wide, x = 14 allows
    // widths 1 to 6, and the right edge is at most corner 20, the last of the 21 that convert
    // allows for. Height follows y in the same way.
    rect.w = static_cast<int>(parseInteger(w[2], 1, width - rect.x, what + ", width"));
    rect.h = static_cast<int>(parseInteger(w[3], 1, height - rect.y, what + ", height"));
    rect.weight = parseFinite(w[4], what + ", weight");
    feature.rectangles.push_back(rect);
  }
  return feature;
}

// Reads the split and its two leaves without checking the feature index against the feature list,
// which it does not have; readHaarCascade does that afterwards.
HaarStump readStump(const QDomElement& e, const std::string& where)
{
  const QStringList nodes = words(child(e, "internalNodes", where));
  // One split of two leaves reads "0 -1 feature threshold"; a tree has more nodes, or
  // children that point at further nodes.
  if (nodes.size() != 4 || nodes[0] != QLatin1String("0") || nodes[1] != QLatin1String("-1"))
    refuse(where + ": not a stump (a tree of " + std::to_string(nodes.size() / 4) +
           " splits); only stumps are supported");
  HaarStump stump;
  // The full int range is allowed at this point so that a negative or oversized index gets the
  // caller's message, which names the valid range.
  stump.feature = static_cast<int>(parseInteger(nodes[2], std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max(),
                                                where + ", feature index"));
  stump.threshold = parseFinite(nodes[3], where + ", threshold");
  const QStringList leaves = words(child(e, "leafValues", where));
  if (leaves.size() != 2)
    refuse(where + ": a stump has two leaf values");
  // Order matters: the first leaf is the output for a value below the threshold, and mapStump
  // makes it the positive label.
  stump.left = parseFinite(leaves[0], where + ", left leaf");
  stump.right = parseFinite(leaves[1], where + ", right leaf");
  return stump;
}

} // namespace

HaarCascade readHaarCascade(const QByteArray& xml)
{
  // Checked before parsing, because the DOM holds the entire document in memory.
  if (xml.size() > kMaxFileBytes)
    refuse("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  QDomDocument document;
  QString message;
  int line = 0;
  int column = 0;
  if (!document.setContent(xml, false, &message, &line, &column))
    refuse("malformed XML at line " + std::to_string(line) + ", column " +
           std::to_string(column) + ": " + text(message));
  const QDomElement root = document.documentElement();
  const QDomElement cascade = root.firstChildElement(QStringLiteral("cascade"));
  // The root's name, the <cascade> child and its type_id must all agree, so well-formed XML of
  // another kind is refused here rather than at some missing element later.
  if (root.tagName() != QLatin1String("opencv_storage") || cascade.isNull() ||
      cascade.attribute(QStringLiteral("type_id")) != QLatin1String("opencv-cascade-classifier"))
    refuse("not a cascade of the new OpenCV format (<opencv_storage><cascade "
           "type_id=\"opencv-cascade-classifier\">); the old format is not supported");

  const std::string top = "cascade";
  const QString feature_type = child(cascade, "featureType", top).text().trimmed();
  if (feature_type != QLatin1String("HAAR"))
    refuse("feature type " + text(feature_type.left(40)) + " is not supported; only HAAR is");
  const QString stage_type = child(cascade, "stageType", top).text().trimmed();
  if (stage_type != QLatin1String("BOOST"))
    refuse("stage type " + text(stage_type.left(40)) + " is not supported; only BOOST is");

  HaarCascade out;
  out.width = static_cast<int>(integerOf(cascade, "width", 1, kMaxWindow, top));
  out.height = static_cast<int>(integerOf(cascade, "height", 1, kMaxWindow, top));
  const std::int64_t stage_count = integerOf(cascade, "stageNum", 1, kMaxStages, top);

  const std::vector<QDomElement> feature_items =
      items(child(cascade, "features", top), kMaxFeatures, "<features>");
  // A feature's position in the list is its index, the number that stumps refer to, so the order
  // must be kept.
  for (std::size_t f = 0; f < feature_items.size(); ++f)
    out.features.push_back(
        readFeature(feature_items[f], static_cast<int>(f), out.width, out.height));

  const std::vector<QDomElement> stage_items =
      items(child(cascade, "stages", top), kMaxStages, "<stages>");
  // The declared count must match the items found, which catches a truncated or badly edited list.
  if (static_cast<std::int64_t>(stage_items.size()) != stage_count)
    refuse("<stageNum> is " + std::to_string(stage_count) + " but <stages> holds " +
           std::to_string(stage_items.size()));
  std::int64_t stumps_in_all = 0;
  for (std::size_t s = 0; s < stage_items.size(); ++s) {
    const std::string where = "stage " + std::to_string(s);
    HaarStage stage;
    // The minimum of 1 rules out a stage without weak classifiers, which stageThreshold could not
    // handle either.
    const std::int64_t count = integerOf(stage_items[s], "maxWeakCount", 1, kMaxFeatures, where);
    const QStringList t = words(child(stage_items[s], "stageThreshold", where));
    if (t.size() != 1)
      refuse(where + ", <stageThreshold>: expected one number");
    stage.threshold = parseFinite(t[0], where + ", threshold");
    // The limit is shared by all stages: each one may use only what the earlier ones left, so the
    // total number of stumps stays within kMaxFeatures however they are spread.
    const std::vector<QDomElement> weak = items(child(stage_items[s], "weakClassifiers", where),
                                                kMaxFeatures - stumps_in_all,
                                                where + ", <weakClassifiers>");
    if (static_cast<std::int64_t>(weak.size()) != count)
      refuse(where + ": <maxWeakCount> is " + std::to_string(count) +
             " but <weakClassifiers> holds " + std::to_string(weak.size()));
    stumps_in_all += count;
    for (std::size_t w = 0; w < weak.size(); ++w) {
      const std::string at = where + ", weak classifier " + std::to_string(w);
      HaarStump stump = readStump(weak[w], at);
      // With 2000 features the valid indices are 0 to 1999. The sign is tested first, since a
      // negative index cast to size_t would turn into a huge value.
      if (stump.feature < 0 || static_cast<std::size_t>(stump.feature) >= out.features.size())
        refuse(at + ": feature index " + std::to_string(stump.feature) + " is outside 0 .. " +
               std::to_string(static_cast<std::int64_t>(out.features.size()) - 1));
      stage.stumps.push_back(stump);
    }
    out.stages.push_back(std::move(stage));
  }
  return out;
}

} // namespace posekit::cascadeconvert
