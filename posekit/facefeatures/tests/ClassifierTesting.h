#pragma once
// Test support of the level-1 classifiers: classifier files of libsvm records (tiny models
// trained on synthetic features, or laid out by hand; no model file of the original system
// exists or may be used), and a level-1 model bundle that holds such files in the process's
// resources while it lives, through the same resource tables a model resource library
// registers when it is loaded; and the grey images the tests draw.

#include "ModelPack.h"
#include "posekit/image/Image.h"
#include "posekit/foundation/String.h"
#include "posekit/learning/tests/ModelStreamWriter.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Exported by QtCore and declared in no public header (as in compiled resource tables).
QT_BEGIN_NAMESPACE
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
QT_END_NAMESPACE

namespace posekit::test {

/// A classifier file: the model stream header (stream version 11), then a BinarySVMClassifier
/// record (version 1, kernel model type 0, identity transform, the libsvm record).
inline QByteArray classifierFile(const svm_model& record)
{
  return ov::learning::test::ModelStreamWriter().header(11).u32(1).u32(0).bytes() +
         ov::learning::test::kernelModelBytes(record);
}

/// A classifier file whose decision value is `decision_value` for every feature vector of
/// dimension 40 (both support vectors with coefficient 0).
inline QByteArray constantDecisionModel(double decision_value)
{
  ov::learning::test::HandRecord r(C_SVC, LINEAR);
  r.rho = {-decision_value};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({0.0}, {{40, 1.0}}).add({0.0}, {{40, 1.0}});
  return classifierFile(r.model());
}

/// A grey image of value(x, y), clamped to 0 .. 255, with an empty chain.
inline ov::image::Image<ov::image::GRAY_8U> grayImageOf(int cols, int rows,
                                                        const std::function<int(int, int)>& value)
{
  ov::image::Image<ov::image::GRAY_8U> image(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(static_cast<std::uint8_t>(std::clamp(value(x, y), 0, 255)));
  return image;
}

/// The bundle list that selects `variant` for the level-1 models.
inline ov::string::String level1BundleList(const char* variant)
{
  return ov::string::String(QStringLiteral("facesearchv2_level0=ir;facesearchv2_level1=") +
                            QLatin1String(variant));
}

/// The resources ":/resource_facesearchv2_level1_<variant>/<entry>" while it lives.
class ClassifierBundle
{
public:
  ClassifierBundle(const char* variant,
                   const std::vector<std::pair<const char*, QByteArray>>& entries)
  {
    const QString bundle = QStringLiteral("resource_facesearchv2_level1_") + QLatin1String(variant);
    for (const auto& [entry, bytes] : entries) {
      const posekit::modelpack::TableHead head =
          posekit::modelpack::tableHead(bundle, QLatin1String(entry));
      Table table{head.tree, head.names, {}};
      const auto size = static_cast<std::uint32_t>(bytes.size());
      for (int shift = 24; shift >= 0; shift -= 8)
        table.data.push_back(static_cast<std::uint8_t>(size >> shift));
      table.data.insert(table.data.end(), bytes.begin(), bytes.end());
      _tables.push_back(std::move(table));
    }
    for (const Table& t : _tables)
      EXPECT_TRUE(qRegisterResourceData(1, t.tree.data(), t.names.data(), t.data.data()));
  }
  ClassifierBundle(const ClassifierBundle&) = delete;
  ClassifierBundle& operator=(const ClassifierBundle&) = delete;
  ~ClassifierBundle()
  {
    for (const Table& t : _tables)
      qUnregisterResourceData(1, t.tree.data(), t.names.data(), t.data.data());
  }

private:
  struct Table
  {
    std::vector<std::uint8_t> tree;
    std::vector<std::uint8_t> names;
    std::vector<std::uint8_t> data;
  };
  std::vector<Table> _tables;
};

} // namespace posekit::test
