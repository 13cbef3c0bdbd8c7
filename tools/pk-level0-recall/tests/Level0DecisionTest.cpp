// The converted model decides every window as the cascade's own rule does.
//
// The reference here reads the XML file with a reader of its own and evaluates
// a window the straightforward way: each stump's value is the weighted sum of
// the XML's own rectangles divided by the inner area (18 x 18) times the
// window's standard deviation, stumps and stage sums in double, rejection at
// the first stage below its threshold. With σ taken from the library's
// variance image (the values classify uses), it must agree with classify on
// every window, except where a stump value lies within 1e-6 of its threshold
// or a large stage's sum within n × 1.2e-7 of T (rounding decides those; they
// are counted). With the cascade's own σ (the inner 18 x 18 pixels) it
// measures the one approximation of the model.
#include "Level0Recall.h"
#include "SampleTesting.h"

#include "posekit/image/ops/Integral.h"
#include "posekit/numerics/IRect2D.h"

#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>

namespace level0_decision_test {

using namespace posekit::level0recall;
using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;

// --- The reference's own reader: the document as a tree of elements with their text.

struct Node
{
  QString name;
  QString text;
  std::vector<Node> children;

  const Node& operator[](const char* child) const
  {
    for (const Node& c : children)
      if (c.name == QLatin1String(child))
        return c;
    throw std::runtime_error(std::string("no <") + child + "> in <" + name.toStdString() + ">");
  }
  std::vector<double> numbers() const
  {
    std::vector<double> out;
    for (const QString& w : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      out.push_back(w.toDouble());
    return out;
  }
};

Node readTree(const QByteArray& xml)
{
  QXmlStreamReader reader(xml);
  Node root;
  std::vector<Node*> path{&root};
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement())
      path.push_back(&path.back()->children.emplace_back(Node{reader.name().toString(), {}, {}}));
    else if (reader.isEndElement())
      path.pop_back();
    else if (reader.isCharacters())
      path.back()->text += reader.text();
  }
  if (reader.hasError())
    throw std::runtime_error(reader.errorString().toStdString());
  return root;
}

struct RefRect
{
  int x, y, w, h;
  double weight;
};
struct RefStump
{
  std::vector<RefRect> rects;
  double t, left, right;
};
struct RefStage
{
  double T;
  std::vector<RefStump> stumps;
};
struct RefCascade
{
  int width = 0, height = 0;
  std::vector<RefStage> stages;
};

RefCascade readReference(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot open " + path.toStdString());
  const Node root = readTree(file.readAll());
  const Node& cascade = root["opencv_storage"]["cascade"];
  RefCascade c;
  c.width = static_cast<int>(cascade["width"].numbers().at(0));
  c.height = static_cast<int>(cascade["height"].numbers().at(0));
  std::vector<std::vector<RefRect>> features;
  for (const Node& f : cascade["features"].children) {
    auto& rects = features.emplace_back();
    for (const Node& r : f["rects"].children) {
      const std::vector<double> v = r.numbers();
      rects.push_back({static_cast<int>(v.at(0)), static_cast<int>(v.at(1)),
                       static_cast<int>(v.at(2)), static_cast<int>(v.at(3)), v.at(4)});
    }
  }
  for (const Node& s : cascade["stages"].children) {
    RefStage& stage = c.stages.emplace_back();
    stage.T = s["stageThreshold"].numbers().at(0);
    for (const Node& w : s["weakClassifiers"].children) {
      const std::vector<double> nodes = w["internalNodes"].numbers();
      const std::vector<double> leaves = w["leafValues"].numbers();
      stage.stumps.push_back({features.at(static_cast<std::size_t>(nodes.at(2))), nodes.at(3),
                              leaves.at(0), leaves.at(1)});
    }
  }
  return c;
}

enum class Outcome { Reject, Accept, Exempt };

// The window at integral corner (x, y); `sigma` its standard deviation.
Outcome evaluate(const RefCascade& c, const Image<GRAY_32S>& sum, int x, int y, double sigma)
{
  const double inner = static_cast<double>(c.width - 2) * (c.height - 2);
  const double norm = 1.0 / (inner * sigma);
  auto corner = [&](int cx, int cy) {
    return static_cast<double>(reinterpret_cast<const std::int32_t*>(sum.rowPointer(y + cy))[x + cx]);
  };
  bool exempt = false;
  for (const RefStage& stage : c.stages) {
    double h = 0.0;
    for (const RefStump& stump : stage.stumps) {
      double f = 0.0;
      for (const RefRect& r : stump.rects)
        f += r.weight * (corner(r.x, r.y) - corner(r.x + r.w, r.y) - corner(r.x, r.y + r.h) +
                         corner(r.x + r.w, r.y + r.h));
      const double v = f * norm;
      if (std::abs(v - stump.t) <= 1e-6 * std::max(std::abs(v), std::abs(stump.t)))
        exempt = true;
      h += v < stump.t ? stump.left : stump.right;
    }
    const double n = static_cast<double>(stage.stumps.size());
    if (stage.stumps.size() > 24 && std::abs(h - stage.T) <= n * 1.2e-7 * std::abs(stage.T))
      exempt = true;
    if (h < stage.T)
      return exempt ? Outcome::Exempt : Outcome::Reject;
  }
  return exempt ? Outcome::Exempt : Outcome::Accept;
}

struct Tally
{
  std::int64_t windows = 0;
  std::int64_t accepted = 0;
  std::int64_t exempt = 0;
  std::int64_t mismatches = 0;
  std::int64_t own_sigma_differs = 0;
};

struct Fixture
{
  RefCascade reference;
  Level0Model model;
  Fixture()
  {
    reference = readReference(QStringLiteral(PK_OPENCV_CASCADE));
    QFile file(QStringLiteral(PK_LEVEL0_MODEL));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    model = loadModel(file.readAll());
  }
};

const Fixture& fixture()
{
  static const Fixture f;
  return f;
}

// Every window of every scale of `gray`, compared.
void compare(const Image<GRAY_8U>& gray, Tally& tally)
{
  const Fixture& f = fixture();
  const iVector2 window = f.model.cascade.data().window_size;
  const int offset = (window[0] - 1) / 2;
  for (const Level& level : scaleLevels(gray, window)) {
    const Integrals in = integrals(level.image);
    Image<GRAY_8U> result;
    classify(f.model.cascade, in, result);
    const iVector2 windows(in.sum.cols() - window[0] + 1, in.sum.rows() - window[1] + 1);
    Image<GRAY_32F> variance;
    const iRect2D roi(1, 1, windows[0] - 1, windows[1] - 1);
    if (in.wide)
      ops::integral::variance(in.sum, in.squared64, roi, window, variance);
    else
      ops::integral::variance(in.sum, in.squared32, roi, window, variance);
    // Row 0 and column 0 have no variance region; classify rejects them.
    for (int y = 1; y < windows[1]; ++y)
      for (int x = 1; x < windows[0]; ++x) {
        ++tally.windows;
        const bool accepted = result.pixelAt(x + offset, y + offset).get() == 255;
        tally.accepted += accepted;
        const float v = variance.pixelAt(x, y).get();
        const Outcome library_sigma =
            evaluate(f.reference, in.sum, x, y, v > 0 ? std::sqrt(static_cast<double>(v)) : 1.0);
        if (library_sigma == Outcome::Exempt)
          ++tally.exempt;
        else if ((library_sigma == Outcome::Accept) != accepted)
          ++tally.mismatches;

        // The cascade's own σ, over the inner pixels x + 1 .. x + 18 (corners x + 1 .. x + 19).
        auto s = [&](int cx, int cy) {
          return static_cast<double>(
              reinterpret_cast<const std::int32_t*>(in.sum.rowPointer(cy))[cx]);
        };
        auto q = [&](int cx, int cy) {
          return reinterpret_cast<const double*>(in.squared64.rowPointer(cy))[cx];
        };
        const int a = x + 1, b = y + 1, e = x + window[0] - 2, g = y + window[1] - 2;
        const double n = static_cast<double>(window[0] - 3) * (window[1] - 3);
        const double mean = (s(e, g) - s(a, g) - s(e, b) + s(a, b)) / n;
        const double var = (q(e, g) - q(a, g) - q(e, b) + q(a, b)) / n - mean * mean;
        const Outcome own = evaluate(f.reference, in.sum, x, y, var > 0 ? std::sqrt(var) : 1.0);
        if (own != Outcome::Exempt && (own == Outcome::Accept) != accepted)
          ++tally.own_sigma_differs;
      }
  }
}

void expectAgreement(const Tally& t, const char* what)
{
  std::cout << what << ": " << t.windows << " windows, " << t.accepted << " accepted, "
            << t.exempt << " exempt (" << 100.0 * t.exempt / t.windows << " %), "
            << t.mismatches << " decided otherwise; with the cascade's own sigma "
            << t.own_sigma_differs << " differ (" << 100.0 * t.own_sigma_differs / t.windows
            << " %)\n";
  EXPECT_EQ(t.mismatches, 0);
  EXPECT_LT(t.exempt, t.windows * 5 / 10000);
  EXPECT_LT(t.own_sigma_differs, t.windows * 5 / 10000);
}

Image<GRAY_8U> drawn(int cols, int rows, const std::function<int(int, int)>& value)
{
  Image<GRAY_8U> image(iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(static_cast<std::uint8_t>(std::clamp(value(x, y), 0, 255)));
  return image;
}

TEST(Level0Decisions, SyntheticImagesAsTheCascadeDecides)
{
  std::mt19937 rng(51);
  std::vector<Image<GRAY_8U>> images;
  for (double contrast : {2.0, 20.0, 80.0}) {
    std::normal_distribution<double> noise(128.0, contrast);
    images.push_back(drawn(160, 120, [&](int, int) { return static_cast<int>(noise(rng)); }));
  }
  images.push_back(drawn(160, 120, [](int x, int y) { return x + y / 2; }));
  images.push_back(drawn(160, 120, [](int x, int) { return 40 + (x * 7) % 180; }));
  images.push_back(drawn(120, 90, [](int, int) { return 97; }));
  // Rectangles of random greys on a grey ground, and a flat ground with one edge.
  std::vector<std::array<int, 5>> rects;
  for (int i = 0; i < 40; ++i)
    rects.push_back({static_cast<int>(rng() % 160), static_cast<int>(rng() % 120),
                     4 + static_cast<int>(rng() % 30), 4 + static_cast<int>(rng() % 30),
                     static_cast<int>(rng() % 256)});
  images.push_back(drawn(160, 120, [&](int x, int y) {
    int v = 128;
    for (const auto& r : rects)
      if (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3])
        v = r[4];
    return v;
  }));
  images.push_back(drawn(100, 80, [](int x, int) { return x < 47 ? 60 : 61; }));

  Tally tally;
  for (const Image<GRAY_8U>& image : images)
    compare(image, tally);
  expectAgreement(tally, "synthetic images");
}

TEST(Level0Decisions, SampleImagesAsTheCascadeDecides)
{
  PK_REQUIRE_SAMPLE("astronaut.png");
#if defined(POSEKIT_SANITIZE)
  // The sanitizers take minutes over both images: the first alone, with every check (its
  // windows alone are more than a million).
  const char* what = "astronaut.png";
#else
  PK_REQUIRE_SAMPLE("1280px-Solvay_conference_1927.png");
  const char* what = "astronaut.png and the Solvay photo";
#endif
  Tally tally;
  compare(loadGray(test::samplePath("astronaut.png")), tally);
#if !defined(POSEKIT_SANITIZE)
  compare(loadGray(test::samplePath("1280px-Solvay_conference_1927.png")), tally);
#endif
  EXPECT_GT(tally.windows, 1000000);
  expectAgreement(tally, what);
}

} // namespace level0_decision_test
