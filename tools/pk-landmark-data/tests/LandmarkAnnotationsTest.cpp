// The annotation and split readers on small texts: what a good file gives, and that every
// break of the layout or of a bound is refused with the file and line named.

#include "LandmarkAnnotations.h"

#include <gtest/gtest.h>

#include <string>

namespace posekit::landmarkdata {
namespace {

// Vertices 33 and 263 (the outer eye corners), two images, the second without a face.
const std::string kGood = "pk-annotations 1\n"
                          "source a.png\n"
                          "sha256 " +
                          std::string(64, 'a') +
                          "\n"
                          "size 100 80\n"
                          "annotator annotate.cjs 1; node v20\n"
                          "points 2 33 263\n"
                          "images 2\n"
                          "0 0.950 10.50 20.25 60.00 21.00\n"
                          "3 none\n";

// Works on a copy and changes the first match only, so kGood stays whole for the next case. If the
// text is missing, the expectation records the failure and std::string::replace then throws
// std::out_of_range for npos, which ends the test instead of parsing an unchanged file.
std::string replaced(const std::string& text, const std::string& from, const std::string& to)
{
  std::string out = text;
  const std::size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return out.replace(at, from.size(), to);
}

TEST(LandmarkAnnotations, readsTheHeaderTheLabelsAndTheImagesWithoutFace)
{
  const AnnotationFile file = parseAnnotations(kGood, "a.png.txt");
  EXPECT_EQ(file.source, "a.png");
  EXPECT_EQ(file.width, 100);
  EXPECT_EQ(file.height, 80);
  EXPECT_EQ(file.annotator, "annotate.cjs 1; node v20");
  ASSERT_EQ(file.images.size(), 2u);
  EXPECT_TRUE(file.images[0].labelled);
  EXPECT_DOUBLE_EQ(file.images[0].score, 0.95);
  EXPECT_EQ(file.images[1].id, 3);
  EXPECT_FALSE(file.images[1].labelled);

  // Landmark 0 is vertex 33, landmark 3 vertex 263; landmark 1 (vertex 133) is not listed.
  const auto l0 = file.landmark(file.images[0], 0);
  // Has to be an ASSERT: the next lines dereference the optional, which is undefined behaviour
  // when it is empty.
  ASSERT_TRUE(l0);
  EXPECT_DOUBLE_EQ(l0->x(), 10.5);
  EXPECT_DOUBLE_EQ(l0->y(), 20.25);
  EXPECT_DOUBLE_EQ(file.landmark(file.images[0], 3)->x(), 60.0);
  EXPECT_FALSE(file.landmark(file.images[0], 1));
  // The second image is marked "none", so it gives no point even for vertex 33, which the point
  // list does name.
  EXPECT_FALSE(file.landmark(file.images[1], 0));
  EXPECT_FALSE(file.landmark(file.images[0], 99));

  // Without crop lines the region of an image is the whole source, here the 100 x 80 of the size
  // line.
  const CropRegion whole = file.region(0);
  EXPECT_EQ(whole.width, 100.0);
  EXPECT_EQ(whole.height, 80.0);
}

TEST(LandmarkAnnotations, readsCropRegionsAndCarriageReturns)
{
  // The crop lines stand between the images line and the first image line, and their ids 0 and 3
  // repeat the ids of the two images.
  std::string text =
      replaced(kGood, "images 2\n", "images 2\ncrop 0 -5 10 40 40\ncrop 3 50 10 40 40\n");
  // The insertion moves the newline from at to at + 1, so the search resumes at at + 2. Resuming
  // at at + 1 would find the same newline again and never end.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.insert(at, "\r");
  const AnnotationFile file = parseAnnotations(text, "a.png.txt");
  ASSERT_EQ(file.crops.size(), 2u);
  // A crop may start outside the source: x is -5 here and is kept as written, not clamped to 0.
  EXPECT_EQ(file.region(0).x, -5.0);
  // region() takes the position of the image in the file, not its id: position 1 is the image with
  // id 3, whose crop starts at x = 50.
  EXPECT_EQ(file.region(1).x, 50.0);
  EXPECT_EQ(file.region(1).width, 40.0);
}

TEST(LandmarkAnnotations, refusesEveryBreakWithTheLineNamed)
{
  struct Case
  {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", ":0: the file ends before its header"},
      {"another format", replaced(kGood, "pk-annotations 1", "P6"), ":1: expected"},
      {"another version", replaced(kGood, "pk-annotations 1", "pk-annotations 2"), ":1: unknown"},
      {"short checksum", replaced(kGood, std::string(64, 'a'), "abc"), ":3: the SHA-256"},
      {"zero width", replaced(kGood, "size 100 80", "size 0 80"), ":4: 0 lies outside"},
      {"huge height", replaced(kGood, "size 100 80", "size 100 99999"), ":4: 99999 lies"},
      {"missing annotator", replaced(kGood, "annotator", "annotated"), ":5: expected"},
      {"point count too large", replaced(kGood, "points 2 33 263", "points 9999 33 263"),
       ":6: 9999 lies"},
      {"point count off", replaced(kGood, "points 2 33 263", "points 3 33 263"),
       ":6: the point list has 2"},
      {"vertex beyond the mesh", replaced(kGood, "points 2 33 263", "points 2 33 478"),
       ":6: 478 lies"},
      {"vertices unsorted", replaced(kGood, "points 2 33 263", "points 2 263 33"),
       ":6: the vertices are not strictly"},
      {"image count beyond the bound", replaced(kGood, "images 2", "images 100001"),
       ":7: 100001 lies"},
      {"negative image count", replaced(kGood, "images 2", "images -1"), ":7: -1 lies"},
      {"more images than announced", replaced(kGood, "images 2", "images 1"),
       ":9: more image lines than the 1"},
      {"fewer images than announced", replaced(kGood, "images 2", "images 3"),
       ":9: the file ends after 2 of 3"},
      {"ids not increasing", replaced(kGood, "3 none", "0 none"), ":9: the image ids"},
      {"a coordinate short", replaced(kGood, " 21.00\n", "\n"), ":8: an image line holds"},
      {"not a number", replaced(kGood, "20.25", "2O.25"), ":8: \"2O.25\" is not a finite"},
      {"not finite", replaced(kGood, "20.25", "nan"), ":8: \"nan\" is not a finite"},
      {"infinite", replaced(kGood, "20.25", "inf"), ":8: \"inf\" is not a finite"},
      {"far outside", replaced(kGood, "20.25", "1e9"), ":8: \"1e9\" lies outside"},
      {"score below the cut", replaced(kGood, "0.950", "0.5"), ":8: \"0.5\" lies outside"},
      {"trailing junk in a number", replaced(kGood, "60.00", "60.00x"), ":8: \"60.00x\""},
      {"empty line", replaced(kGood, "3 none\n", "\n3 none\n"), ":9: an empty line"},
      {"crop after images", kGood + "crop 0 0 0 10 10\n", ":10: a crop line after"},
      {"crop of zero size", replaced(kGood, "images 2\n", "images 2\ncrop 0 0 0 0 10\n"),
       ":8: \"0\" lies outside"},
      {"one crop for two images", replaced(kGood, "images 2\n", "images 2\ncrop 0 0 0 10 10\n"),
       ":10: a cropped source needs one crop line per image"},
      {"crop ids unlike the images",
       replaced(kGood, "images 2\n", "images 2\ncrop 0 0 0 10 10\ncrop 4 0 0 10 10\n"),
       "crop 4 has no image"},
  };
  for (const Case& c : cases) {
    try {
      parseAnnotations(c.text, "a.png.txt");
      // Records a failure without leaving the loop, so one accepted text does not hide the cases
      // after it. An exception of another type is not caught below and fails the whole test.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const AnnotationError& e) {
      // A part of the message is enough, which leaves its wording free after the quoted words; the
      // leading ":8:" still pins the line.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
      // Searching backwards from position 0 can match at position 0 only, so this asks whether the
      // message starts with the file name.
      EXPECT_EQ(std::string(e.what()).rfind("a.png.txt:", 0), 0u) << c.what;
    }
  }
}

TEST(LandmarkAnnotations, readsTheSplitAndRefusesBrokenOnes)
{
  // Both ends of a range belong to it: 0 to 299 holds out frame 299 but not 300, and "0 0" holds
  // out the single image 0.
  const Split split =
      parseSplit("pk-split 1\nheldout a.mp4 0 299\nheldout b.jpg 0 0\n", "split.txt");
  EXPECT_TRUE(split.isHeldOut("a.mp4", 0));
  EXPECT_TRUE(split.isHeldOut("a.mp4", 299));
  EXPECT_FALSE(split.isHeldOut("a.mp4", 300));
  EXPECT_TRUE(split.isHeldOut("b.jpg", 0));
  EXPECT_FALSE(split.isHeldOut("c.png", 0));

  // In order: no header, an unknown version, a range whose end lies before its start, a missing
  // end, an unknown keyword and a negative start.
  for (const char* bad :
       {"", "pk-split 2\n", "pk-split 1\nheldout a.mp4 5 4\n", "pk-split 1\nheldout a.mp4 0\n",
        "pk-split 1\ntrain a.mp4 0 1\n", "pk-split 1\nheldout a.mp4 -1 4\n"})
    EXPECT_THROW(parseSplit(bad, "split.txt"), AnnotationError) << bad;
}

} // namespace
} // namespace posekit::landmarkdata
