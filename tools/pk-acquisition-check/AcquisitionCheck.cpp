/*
 * Renders movies of a face moving through known head poses and measures how closely a tracker
 * recovers them. A recipe determines the pose path and backdrop; the frames go to a movie file and
 * the same poses to a CSV beside it. An external tracker is run on a movie and its pose table read
 * back, scored against the truth, and the scores pooled over movies. The frame index joins the two
 * sides, so both pose lists are positioned by frame from 0.
 */
#include "AcquisitionCheck.h"

#include "LandmarkAnnotations.h"
#include "LandmarkSources.h"

#include "platform/movie/MediaWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtGui/QImage>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

namespace posekit::acquisition {

namespace {

constexpr double kPi = 3.14159265358979323846;
/// Bits per second of a 640 × 480 movie, scaled with the pixel count: enough that the coding
/// keeps the photo's grain.
constexpr double kBitsPerPixelSecond = 8.0e6 / (640.0 * 480.0);

std::string fixed(double value, int decimals)
{
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

/// Splits a CSV line into cells.
std::vector<std::string> cells(const std::string& line)
{
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ','))
    out.push_back(cell);
  // getline reports no empty cell after a final comma: "a,b," gives two cells, and this adds the
  // third so that the column checks count it.
  if (!line.empty() && line.back() == ',')
    out.emplace_back();
  return out;
}

} // namespace

std::string MovieRecipe::movieName() const
{
  // Only the parts used here tell movies apart, so recipes written to one folder must differ in at
  // least one of them. The size is the one after reduction.
  std::string name = source.name + "_" + std::to_string(width / reduction) + "x" + std::to_string(height / reduction);
  name += texturedBackground ? "_textured" : "_plain";
  if (surround == Surround::HairAndShoulders)
    name += "_head";
  // Rounding matters because 0.57 * 100 falls just below 57 in floating point and a plain cast
  // would name it 56.
  name += "_z" + std::to_string(static_cast<int>(std::lround(startDepth * 100)));
  return name;
}

std::vector<HeadPose> posePath(const MovieRecipe& recipe)
{
  // A negative frame count is raised to 0 first, since the cast to an unsigned size would turn it
  // into a huge one.
  if (recipe.fixedPose)
    return std::vector<HeadPose>(static_cast<std::size_t>(std::max(recipe.frames, 0)), *recipe.fixedPose);
  std::mt19937 random(recipe.seed);
  std::uniform_real_distribution<double> period(4.0, 7.0);
  std::bernoulli_distribution flip(0.5);
  const auto sign = [&] { return flip(random) ? -1.0 : 1.0; };
  // The seed fixes the path through the order of these draws; adding or moving one changes the
  // values drawn after it.
  const double yaw_period = period(random), pitch_period = period(random), roll_period = period(random);
  const double yaw_sign = sign(), pitch_sign = sign(), roll_sign = sign();
  const double x_period = period(random), y_period = period(random), z_period = period(random);
  // The swing heads for the roomier side of the range, and only start depths between 0.5 and 0.7
  // draw a sign. That draw comes last, so skipping it leaves the other values unchanged.
  const double z_sign = recipe.startDepth >= 0.7 ? -1.0 : recipe.startDepth <= 0.5 ? 1.0 : sign();
  // The depth swings from the start depth as far as the range 0.4 to 0.8 m allows on its side.
  const double z_reach = z_sign > 0 ? 0.8 - recipe.startDepth : recipe.startDepth - 0.4;
  std::vector<HeadPose> path;
  for (int k = 0; k < recipe.frames; ++k) {
    const double t = static_cast<double>(k) / recipe.frameRate;
    HeadPose pose;
    // The sines start at zero, so frame 0 has no rotation. With a 4 s period at 30 frames per
    // second, yaw reaches its 30 degree extreme at frame 30.
    pose.yaw = yaw_sign * 30.0 * std::sin(2 * kPi * t / yaw_period);
    pose.pitch = pitch_sign * 20.0 * std::sin(2 * kPi * t / pitch_period);
    pose.roll = roll_sign * 20.0 * std::sin(2 * kPi * t / roll_period);
    // Half of 1 - cos runs from 0 to 1 and back, so depth starts at startDepth and stays on one
    // side of it: a start of 0.7 swings down to 0.4 and returns.
    pose.position = dVector3(0.04 * std::sin(2 * kPi * t / x_period), 0.03 * std::sin(2 * kPi * t / y_period),
                             recipe.startDepth + z_sign * z_reach * 0.5 * (1.0 - std::cos(2 * kPi * t / z_period)));
    path.push_back(pose);
  }
  return path;
}

FaceMesh readFaceMesh(const std::string& path)
{
  try {
    return landmarkdata::readFaceMesh(path);
  } catch (const landmarkdata::SourceError& e) {
    throw AcquisitionError(e.what());
  }
}

FaceRenderer faceRenderer(const FaceSource& source, const FaceMesh& mesh, const std::vector<std::string>& photo_folders)
{
  landmarkdata::AnnotationFile labels;
  try {
    labels = landmarkdata::readAnnotationFile(source.labels);
  } catch (const std::exception& e) {
    throw AcquisitionError(e.what());
  }
  // Annotation files may list fewer vertices, but texturing the whole mesh needs a position for
  // each one.
  if (labels.vertices.size() != landmarkdata::kFaceMeshVertices)
    throw AcquisitionError(source.labels + " lists " + std::to_string(labels.vertices.size()) +
                           " mesh vertices; re-rendering needs all " +
                           std::to_string(landmarkdata::kFaceMeshVertices));
  const auto image = std::find_if(labels.images.begin(), labels.images.end(),
                                  [&](const landmarkdata::AnnotatedImage& i) { return i.id == source.face && i.labelled; });
  if (image == labels.images.end())
    throw AcquisitionError(source.labels + " labels no face " + std::to_string(source.face));
  std::string photo_path;
  // The first folder holding a file of that name wins. If its hash then differs, the call fails
  // without trying later folders.
  for (const std::string& folder : photo_folders) {
    const std::string candidate = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(labels.source)).toStdString();
    if (QFileInfo(QString::fromStdString(candidate)).isFile()) {
      photo_path = candidate;
      break;
    }
  }
  if (photo_path.empty())
    throw AcquisitionError("no photo " + labels.source + " in the photo folders");
  if (landmarkdata::sha256OfFile(photo_path) != labels.sha256)
    throw AcquisitionError(photo_path + " is not the photo " + source.labels + " labels (its SHA-256 differs)");
  const QImage photo(QString::fromStdString(photo_path));
  if (photo.isNull())
    throw AcquisitionError("cannot read the photo " + photo_path);
  return FaceRenderer(mesh, landmarkdata::toRgbImage(photo), landmarkdata::meshTexture(labels, *image));
}

void writeMovie(const MovieRecipe& recipe, const FaceRenderer& renderer, const std::string& folder, bool stills)
{
  QDir().mkpath(QString::fromStdString(folder));
  const std::string base = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(recipe.movieName())).toStdString();
  const std::vector<HeadPose> path = posePath(recipe);
  const int width = recipe.width / recipe.reduction, height = recipe.height / recipe.reduction;
  // Backgrounds are made at full size because the face is drawn before the reduction: a 1280 x 960
  // recipe with reduction 2 renders at that size and is stored at 640 x 480.
  const RgbImage background = recipe.texturedBackground ? texturedBackground(recipe.width, recipe.height, recipe.seed)
                                                        : plainBackground(recipe.width, recipe.height, 128);
  std::ofstream truth(base + ".truth.csv");
  truth << "frame,yaw_deg,pitch_deg,roll_deg,x_m,y_m,z_m\n";
  try {
    platform::movie::MediaWriter writer(base + ".asf", "asf");
    platform::movie::VideoOutput video;
    video.codec = "wmv2";
    video.width = width;
    video.height = height;
    video.rateNum = recipe.frameRate;
    video.rateDen = 1;
    // The rate follows the stored size, so a 320 x 240 movie gets about 2 million bits per second.
    video.bitRate = static_cast<std::int64_t>(kBitsPerPixelSecond * width * height);
    video.input = platform::movie::InputPixels::BGR24;
    const int stream = writer.addVideoStream(video);
    writer.start();
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (int k = 0; k < recipe.frames; ++k) {
      // Each frame starts from a fresh copy of the background, or the heads of earlier frames
      // would remain in the picture.
      RgbImage frame = background;
      if (recipe.withFace)
        renderer.render(path[k], recipe.width, recipe.surround, frame);
      if (recipe.reduction > 1)
        frame = reduced(frame, recipe.reduction);
      // The renderer's pixels are RGB while the stream was declared BGR24, so the first and third
      // bytes change places.
      for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = frame.pixels[i + 2];
        bgr[i + 1] = frame.pixels[i + 1];
        bgr[i + 2] = frame.pixels[i];
      }
      writer.writeVideo(stream, bgr.data(), static_cast<std::ptrdiff_t>(width) * 3, k);
      if (stills && (k == 0 || k == 75)) {
        // The row length is given because QImage otherwise assumes rows padded to 4 bytes: at
        // width 213 a row here has 639 bytes, not 640. QImage borrows the pixels, so frame must
        // outlive it.
        QImage still(frame.pixels.data(), width, height, width * 3, QImage::Format_RGB888);
        still.save(QString::fromStdString(base + "." + std::to_string(k) + ".png"), "PNG");
      }
      const HeadPose& p = path[k];
      // The column order is a contract with readTruth, which picks cells by position. Five
      // decimals resolve positions to 0.01 mm.
      truth << k << ',' << fixed(p.yaw, 4) << ',' << fixed(p.pitch, 4) << ',' << fixed(p.roll, 4) << ','
            << fixed(p.position.x(), 5) << ',' << fixed(p.position.y(), 5) << ',' << fixed(p.position.z(), 5) << '\n';
    }
    writer.finish();
  } catch (const std::exception& e) {
    throw AcquisitionError("cannot write the movie " + base + ".asf: " + e.what());
  }
  // A failed write leaves the stream in its error state, so one check after flushing covers
  // opening, the rows and the buffered remainder.
  truth.flush();
  if (!truth)
    throw AcquisitionError("cannot write " + base + ".truth.csv");
}

std::vector<HeadPose> readTruth(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw AcquisitionError("cannot read " + path);
  std::string line;
  std::getline(in, line);
  std::vector<HeadPose> poses;
  while (std::getline(in, line)) {
    // The frame cell is not used: a pose's index is its line's position after the header, so rows
    // must stay in frame order without gaps.
    const std::vector<std::string> c = cells(line);
    if (c.size() != 7)
      throw AcquisitionError(path + ": a line without 7 cells: " + line);
    HeadPose p;
    p.yaw = std::stod(c[1]);
    p.pitch = std::stod(c[2]);
    p.roll = std::stod(c[3]);
    p.position = dVector3(std::stod(c[4]), std::stod(c[5]), std::stod(c[6]));
    poses.push_back(p);
  }
  return poses;
}

MovieScore score(const std::string& movie, const std::vector<TrackedFrame>& tracked, const std::vector<HeadPose>& truth)
{
  MovieScore s;
  s.movie = movie;
  s.frames = static_cast<int>(truth.size());
  std::vector<std::array<double, 3>> measured, expected;
  // Truth frames beyond the end of the tracker's list count in s.frames but not as tracked.
  for (std::size_t k = 0; k < truth.size() && k < tracked.size(); ++k) {
    if (!tracked[k].tracked)
      continue;
    ++s.tracked;
    if (!s.firstTracked)
      s.firstTracked = static_cast<int>(k);
    measured.push_back({tracked[k].yaw, tracked[k].pitch, tracked[k].roll});
    expected.push_back({truth[k].yaw, truth[k].pitch, truth[k].roll});
  }
  // Without a tracked frame there is nothing to average; returning here avoids dividing by zero.
  if (measured.empty())
    return s;
  const double n = static_cast<double>(measured.size());
  for (int a = 0; a < 3; ++a) {
    // The mean difference is taken out of the error as a constant bias. Truth 0, 10, 20 against
    // measured 5, 14, 23 gives offset 4, leftovers 1, 0, -1, an error of 0.67 and a gain of 180 /
    // 200 = 0.9.
    double offset = 0.0, mean_truth = 0.0, mean_measured = 0.0;
    for (std::size_t i = 0; i < measured.size(); ++i) {
      offset += measured[i][a] - expected[i][a];
      mean_truth += expected[i][a];
      mean_measured += measured[i][a];
    }
    offset /= n;
    mean_truth /= n;
    mean_measured /= n;
    double abs_sum = 0.0, sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < measured.size(); ++i) {
      abs_sum += std::abs(measured[i][a] - expected[i][a] - offset);
      sxy += (expected[i][a] - mean_truth) * (measured[i][a] - mean_measured);
      sxx += (expected[i][a] - mean_truth) * (expected[i][a] - mean_truth);
    }
    s.error[a] = abs_sum / n;
    // The gain is the least-squares slope of measured over true angle. A truth without spread,
    // such as a fixed pose, has no slope and gets 0.
    s.gain[a] = sxx > 0 ? sxy / sxx : 0.0;
  }
  // These leftovers use the same offsets as the errors above; pool needs them frame by frame.
  for (std::size_t i = 0; i < measured.size(); ++i) {
    std::array<double, 3> r{};
    for (int a = 0; a < 3; ++a) {
      double offset = 0.0;
      for (std::size_t j = 0; j < measured.size(); ++j)
        offset += measured[j][a] - expected[j][a];
      r[a] = measured[i][a] - expected[i][a] - offset / n;
    }
    s.residuals.push_back(r);
  }
  return s;
}

PooledScore pool(const std::vector<MovieScore>& scores, int start_by)
{
  PooledScore p;
  double sums[3] = {0, 0, 0};
  long residuals = 0;
  for (const MovieScore& s : scores) {
    ++p.movies;
    // The limit is inclusive, and a movie that was never tracked does not count as started.
    if (s.firstTracked && *s.firstTracked <= start_by)
      ++p.startedInTime;
    p.frames += s.frames;
    p.tracked += s.tracked;
    for (const auto& r : s.residuals) {
      // Summing over frames weights movies by their tracked length: 100 frames averaging 1 degree
      // and 300 averaging 2 pool to 1.75, not 1.5.
      for (int a = 0; a < 3; ++a)
        sums[a] += std::abs(r[a]);
      ++residuals;
    }
  }
  for (int a = 0; a < 3; ++a)
    p.error[a] = residuals > 0 ? sums[a] / residuals : 0.0;
  return p;
}

std::vector<TrackedFrame> readPoseCsv(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw AcquisitionError("cannot read " + path);
  std::string line;
  std::getline(in, line);
  std::vector<TrackedFrame> frames;
  while (std::getline(in, line)) {
    const std::vector<std::string> c = cells(line);
    if (c.size() != 10)
      throw AcquisitionError(path + ": a line without 10 cells: " + line);
    const long frame = std::stol(c[0]);
    // The bound comes before the resize, so a corrupt frame number cannot demand an enormous list.
    if (frame < 0 || frame > 1000000)
      throw AcquisitionError(path + ": frame " + c[0]);
    // Rows may arrive in any order; the list grows to the highest frame seen, and skipped frames
    // keep a default entry.
    if (static_cast<std::size_t>(frame) >= frames.size())
      frames.resize(static_cast<std::size_t>(frame) + 1);
    TrackedFrame& f = frames[static_cast<std::size_t>(frame)];
    f.tracked = c[2] == "1";
    // Angles are parsed only for tracked frames, so an untracked row may leave those cells empty.
    if (f.tracked) {
      f.yaw = std::stod(c[6]);
      f.pitch = std::stod(c[7]);
      f.roll = std::stod(c[8]);
    }
  }
  return frames;
}

} // namespace posekit::acquisition

namespace posekit::acquisition {

std::vector<TrackedFrame> trackMovie(const std::string& program, const std::string& movie, const std::string& out)
{
  QProcess process;
  // Merging the channels puts the tracker's error output into the exception text below.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(program),
                {QString::fromStdString(movie), QStringLiteral("--out"), QString::fromStdString(out), QStringLiteral("--no-display"),
                 QStringLiteral("--one-core")});
  // A 150-frame movie takes seconds; a tracker that hangs is not waited for past ten minutes.
  if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw AcquisitionError(program + " " + movie + " failed: " + process.readAll().trimmed().toStdString());
  return readPoseCsv(QDir(QString::fromStdString(out)).filePath(QStringLiteral("pose.csv")).toStdString());
}

} // namespace posekit::acquisition
