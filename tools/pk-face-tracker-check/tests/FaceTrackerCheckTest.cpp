// The mouth and eyebrow processors on the held-out spans of the sample movies, with the
// compiled-in models, the head tracking engine's settings and the annotations' poses: they
// run on every frame without an error, their trackers follow the lips and brows, and the
// landmarks they write lie nearer the labels than the head model's mean lips and brows.

#include "FaceTrackerCheck.h"
#include "ModelStatistics.h"

#include "SampleTesting.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace posekit::facetrackercheck {
namespace {

using modelstatistics::median;

struct CheckRun
{
  std::vector<SpanFigures> spans;
  std::vector<std::string> log;
};

const CheckRun& run()
{
  static const CheckRun figures = [] {
    CheckRun r;
    const auto set = landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
    testing_support::FakeVideoPipe pipe;
    const testing_support::LogCapture log;
    r.spans = checkHeldOutSpans(set, level0recall::sampleFolder(), pipe);
    r.log = log.lines();
    return r;
  }();
  return figures;
}

void print(const char* name, const SpanFigures& span, const ProcessorFigures& f)
{
  std::printf("%s, %s %d-%d: %d frames, %d tracked; median error %.4f of the eye-corner distance (head model "
              "%.4f",
              name, span.source.c_str(), span.first, span.last, f.frames, f.trackedFrames, median(f.errors),
              median(f.trivialErrors));
  if (!f.modelMeanErrors.empty())
    std::printf(", eyebrow model's mean %.4f", median(f.modelMeanErrors));
  std::printf(")\n");
}

TEST(FaceTrackerCheck, theProcessorsTrackTheHeldOutSpansNearerTheLabelsThanTheHeadModel)
{
  PK_REQUIRE_SAMPLE("cap12_edit.mp4");
  PK_REQUIRE_SAMPLE("cap13_edit2.mp4");
  const CheckRun& r = run();
  for (const std::string& line : r.log)
    EXPECT_EQ(line.find("processor"), std::string::npos) << line;
  ASSERT_EQ(r.spans.size(), 2u) << "cap12 0-299 and cap13 612-764";
  EXPECT_EQ(r.spans[0].mouth.frames, 300);
  EXPECT_EQ(r.spans[1].mouth.frames, 153);
  for (const SpanFigures& span : r.spans) {
    std::printf("%s %d-%d: median eye-corner distance %.1f pixels\n", span.source.c_str(), span.first, span.last,
                median(span.eyeDistances));
    print("mouth", span, span.mouth);
    print("eyebrows", span, span.eyebrows);
    for (const ProcessorFigures* f : {&span.mouth, &span.eyebrows}) {
      EXPECT_EQ(f->frames, span.last - span.first + 1) << span.source;
      EXPECT_GE(f->trackedFrames, f->frames * 9 / 10) << span.source;
      EXPECT_LT(median(f->errors), 0.95 * median(f->trivialErrors)) << span.source;
    }
  }
}

} // namespace
} // namespace posekit::facetrackercheck
