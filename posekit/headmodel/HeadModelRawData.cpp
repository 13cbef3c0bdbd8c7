/*
 * Fills, stores and reads back the captured views that a textured head model is built from. A view
 * comes from a found face or from a tracked frame; both ways convert the frame's source image to
 * RGB and end with landmarks keyed by id. Text saving goes from the list's index file to the files
 * of each view, and loading follows the same path back; the stream operators nest view records
 * inside the list's record. Readers fill local objects and hand them over last. The text
 * operations run inside wrapErrors, which gives callers one exception type per direction. Writers
 * and readers agree only by order, so the two sides must change together.
 */
#include "posekit/headmodel/HeadModelRawData.h"

#include "posekit/diagnostics/ContainerText.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/ConstFaceOutputDataV2Helper.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/png/PngLoad.h"
#include "posekit/image/png/PngSave.h"
#include "posekit/image/serialization/ImageSerialization.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/Transform3DParameters.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <limits>
#include <locale>
#include <string>

namespace RenderedHeadModelPack {

namespace {

using ov::exception::LoadException;
using ov::exception::SaveException;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Reported as the function name in exceptions. The shared helpers pass these on, so an error names
// the operation that was running and not the helper that noticed it.
const char* const kViewSave = "RenderedHeadModelPack::HeadModelRawDataSingleView::save";
const char* const kViewLoad = "RenderedHeadModelPack::HeadModelRawDataSingleView::load";
const char* const kDataSave = "RenderedHeadModelPack::HeadModelRawData::save";
const char* const kDataLoad = "RenderedHeadModelPack::HeadModelRawData::load";

// The line comes in as an argument because __LINE__ written in here would give this function's own
// line instead of the throwing one.
ov::exception::SourceLocation at(int line, const char* function)
{
  return ov::exception::SourceLocation(line, __FILE__, function);
}

// The folder and base name of a file name: B = D + "/" + the name without folder and
// last extension.
struct FileParts
{
  QString folder;
  QString base;
};

// Only the last extension is dropped: "/d/set.txt" gives the folder "/d" and the base "/d/set", to
// which callers append ".png", ".ids.txt" and so on. A relative name is resolved against the
// current directory.
FileParts partsOf(const String& file_name)
{
  const QFileInfo info(file_name.qString());
  return {info.absolutePath(),
          IO::FileUtils::joinPath(info.absolutePath(), info.completeBaseName())};
}

// A missing folder fails isDir(). Whether the folder can be written to is not asked here, even for
// saving; that shows when a file in it is opened for writing.
bool folderUsable(const QString& folder)
{
  const QFileInfo info(folder);
  return info.isDir() && info.isReadable();
}

// The standard streams take 8-bit names, so the name goes through Qt's file name encoding.
// HeadModelRawData::load turns names from the index back with the matching decodeName.
std::string localName(const QString& name)
{
  return QFile::encodeName(name).toStdString();
}

// A directory of that name does not count as a file.
bool fileExists(const QString& name)
{
  return QFileInfo(name).isFile();
}

// ---- Text files ----------------------------------------------------------

void openForWriting(std::ofstream& out, const QString& name, const char* function)
{
  out.open(localName(name), std::ios::out | std::ios::trunc);
  if (!out)
    throw SaveException(String("Could not write : ") + String(name), at(__LINE__, function));
  // The classic locale keeps the decimal point a point and puts no grouping marks into counts,
  // whatever the global locale of the process; the readers imbue the same one. Seventeen
  // significant digits already bring a double back exactly, so 20 lose nothing.
  out.imbue(std::locale::classic());
  out.precision(20);
}

void finishWriting(std::ofstream& out, const QString& name, const char* function)
{
  // Output is buffered, so a full disk may show only when close() flushes. The failure bits also
  // stay set from earlier writes, which makes this one test cover the whole file.
  out.close();
  if (out.fail())
    throw SaveException(String("Could not write : ") + String(name), at(__LINE__, function));
}

template <class Write>
void writeList(const QString& name, const HeadModelRawDataSingleView::Landmarks& landmarks,
               Write write)
{
  std::ofstream out;
  openForWriting(out, name, kViewSave);
  // The count stands on its own line, then the elements follow in ascending id order, each with a
  // space after it: landmarks 0 and 3 give an id list of "2", a line break and "0 3 ".
  out << landmarks.size() << '\n';
  for (const auto& [id, landmark] : landmarks) {
    write(out, id, landmark);
    out << ' ';
  }
  finishWriting(out, name, kViewSave);
}

// Opens a list file and reads its count: "File not found : " without the file,
// "Corrupted : " for a count that does not parse or is negative.
std::int64_t openList(std::ifstream& in, const QString& name)
{
  if (!fileExists(name))
    throw LoadException(String("File not found : ") + String(name), at(__LINE__, kViewLoad));
  in.open(localName(name));
  if (!in)
    throw LoadException(String("File not found : ") + String(name), at(__LINE__, kViewLoad));
  in.imbue(std::locale::classic());
  std::int64_t count = -1;
  in >> count;
  // A number that does not parse leaves 0 in count, not the initial -1, so the stream state has to
  // be tested as well as the sign.
  if (in.fail() || count < 0)
    throw LoadException(String("Corrupted : ") + String(name), at(__LINE__, kViewLoad));
  return count;
}

template <class T, class Read> std::vector<T> readListFile(const QString& name, Read read)
{
  std::ifstream in;
  const std::int64_t count = openList(in, name);
  std::vector<T> elements;
  // The element count comes from the file, so it is passed on to readElements together with the
  // stream instead of sizing the vector here.
  Container::readElements(in, count, elements, read, kViewLoad);
  return elements;
}

ov::projgeom::dEuclidean3D poseOfMatrixText(const QString& name)
{
  std::ifstream in(localName(name));
  in.imbue(std::locale::classic());
  ov::matrix::dMatrix3x3 R;
  dVector3 t;
  // Nine numbers fill the matrix row by row: i = 5 goes to row 1, column 2. A failed read makes
  // the later ones fail too, so one test after the translation covers all twelve numbers.
  for (unsigned i = 0; i < 9; ++i)
    in >> R(i / 3, i % 3);
  in >> t[0] >> t[1] >> t[2];
  if (in.fail())
    throw LoadException(String("Corrupted : ") + String(name), at(__LINE__, kViewLoad));
  return ov::projgeom::dEuclidean3D(R, t);
}

// The unit quaternion of four components, w >= 0.
ov::projgeom::RotationQuaternion<double> unitRotation(double w, double x, double y, double z)
{
  ov::projgeom::RotationQuaternion<double> q(w, x, y, z, ov::projgeom::normalizeComponents);
  // q and -q are the same rotation, and the one with w >= 0 is chosen so that a rotation has one
  // form. For example (-3, 0, 0, 4) is first scaled to (-0.6, 0, 0, 0.8) and then turned into
  // (0.6, 0, 0, -0.8).
  if (q.w() < 0)
    q = ov::projgeom::RotationQuaternion<double>(-q.w(), -q.x(), -q.y(), -q.z(),
                                                 ov::projgeom::normalizeComponents);
  return q;
}

ov::projgeom::dEuclidean3D poseOfXml(const QString& name)
{
  ov::geom::Transform3DParameters p;
  ov::geom::load(String(name), p);
  return ov::projgeom::dEuclidean3D(unitRotation(p.rw(), p.rx(), p.ry(), p.rz()),
                                    dVector3(p.tx(), p.ty(), p.tz()));
}

// Runs body; errors other than the one the operation reports become it.
template <class Exception, class Body>
void wrapErrors(Body body, const String& file_name, const char* unknown_prefix,
                const char* function)
{
  try {
    body();
  } catch (const Exception&) {
    // Already the type the operation promises, with its own message and location; wrapping it
    // again would bury both. This handler must stay ahead of the std::exception one.
    throw;
  } catch (const Debug::FatalProgramError& e) {
    // The text of this error is taken from messageText(), hence a handler of its own before the
    // general one.
    throw Exception(String("std::exception occurs : ") + String(e.messageText()),
                    at(__LINE__, function));
  } catch (const std::exception& e) {
    throw Exception(String("std::exception occurs : ") + String(e.what()), at(__LINE__, function));
  } catch (...) {
    // Something that is not a std::exception carries no text to pass on, so the message can only
    // name the file.
    throw Exception(String(unknown_prefix) + file_name, at(__LINE__, function));
  }
}

void requireTextOnly(bool text_format, bool binary_format)
{
  // The string literal is always true and does not affect the test; it is there so that the
  // failing condition carries the explanation. Both save functions call this outside wrapErrors,
  // so a breach is not turned into a SaveException.
  OV_PRECONDITION(text_format && !binary_format && "Binary format is not supported at the moment");
}

// ---- Images of frames ----------------------------------------------------

void copyConverted(const ov::image::ImageBase& source, ov::image::Image<ov::image::RGB_24U>& view)
{
  // The view is taken as its image base, so the pose and landmarks of a HeadModelRawDataSingleView
  // are not touched. The chain is set after the conversion so that the source's chain is what
  // remains: it ties these pixels to camera coordinates, and the stored image points rely on it.
  ov::image::ops::convert::convertImageBase(source, view, ov::image::ops::convert::SCALE);
  view.setImageTransformChain(source.transformChain());
}

const ov::image::ImageBase& sourceImageOf(const ov::camera::VideoFrame& frame)
{
  // The local pointer ends with this function, so the returned reference is good only while
  // another owner keeps the image. Callers use it while they still have the frame.
  const std::shared_ptr<const ov::image::ImageBase> image = frame.sourceImage().sourceImage();
  OV_PRECONDITION(image != nullptr);
  return *image;
}

// ---- Binary form -----------------------------------------------------------

// The fewest bytes one stored view and one stored landmark take.
constexpr std::uint32_t kViewBytes = 4 + 7 * 8 + 4;
// These are lower bounds for requireStreamHolds, which is asked before a stored count is believed:
// 64 bytes for a view with an empty image block and no landmarks, 44 for a landmark. A count of 3
// landmarks thus needs at least 132 more bytes. Change them along with the fields operator<<
// writes; a value too large would refuse good data.
constexpr std::uint32_t kLandmarkBytes = 4 + 5 * 8;

double readDouble(QDataStream& stream)
{
  double v = 0;
  ov::io::load(stream, v);
  return v;
}

} // namespace

// ---- HeadModelRawDataSingleView --------------------------------------------

HeadModelRawDataSingleView::HeadModelRawDataSingleView() = default;

HeadModelRawDataSingleView::HeadModelRawDataSingleView(
    const ov::facesearch::FaceSearcherResult& face,
    const std::optional<ov::projgeom::dEuclidean3D>& c_RT_h)
{
  // All three are dereferenced below.
  OV_PRECONDITION(face.headOutputData && face.faceOutputData && face.videoFrame);
  const ov::projgeom::dEuclidean3D w_RT_h =
      ov::facesearch::headPoseFromOutputData(*face.headOutputData);
  const ov::eodutils::ConstFaceOutputDataV2Helper helper(*face.faceOutputData);
  Landmarks landmarks;
  for (const auto& [id, l_point] : face.landmarks) {
    const ov::vector::fVector3 f = helper.faceCoordinate(id);
    // The face coordinate and the head pose share one frame, so the inverse pose brings the point
    // into the head frame. With no rotation and a head at (0, 0, 1), a coordinate of (0.03, 0,
    // 1.02) becomes (0.03, 0, 0.02).
    landmarks[id] = {w_RT_h.inverseTransformPoint(dVector3(f.x(), f.y(), f.z())), l_point};
  }
  const ov::image::ImageBase& image = sourceImageOf(*face.videoFrame);
  // A pose handed in wins over the one derived from the face's head record. The head points above
  // are computed from the head record in either case.
  _c_RT_h = c_RT_h ? *c_RT_h : ov::image::coords::worldToCameraPose(image.transformChain(), w_RT_h);
  _landmarks = std::move(landmarks);
  copyConverted(image, *this);
}

HeadModelRawDataSingleView::HeadModelRawDataSingleView(
    const ov::camera::VideoFrame& frame, const ov::projgeom::dEuclidean3D& c_RT_h,
    const std::vector<ov::vector::dVector3>& h_ref_points)
    : _c_RT_h(c_RT_h)
{
  const ov::image::ImageBase& image = sourceImageOf(frame);
  const std::vector<std::int32_t>& ids = ov::eod::landmarkIdsCore();
  // Point i gets the i-th core id, and the shorter list ends the loop: ten points give eight
  // landmarks. Five points give only ids 0 to 4, and hReferencePoints then throws for id 5. The
  // pixel position is found by moving the head point into the camera frame with c_RT_h and
  // projecting it through the image's chain.
  for (std::size_t i = 0; i < h_ref_points.size() && i < ids.size(); ++i)
    _landmarks[ids[i]] = {h_ref_points[i],
                          image.transformChain().p_from_c(c_RT_h.transformPoint(h_ref_points[i]))};
  copyConverted(image, *this);
}

// The image base must be named here: a hand-written copy constructor that leaves it out would
// start with an empty image. A new member has to be added both here and in operator=.
HeadModelRawDataSingleView::HeadModelRawDataSingleView(const HeadModelRawDataSingleView& other)
    : Image(other), _c_RT_h(other._c_RT_h), _landmarks(other._landmarks)
{
}

HeadModelRawDataSingleView&
HeadModelRawDataSingleView::operator=(const HeadModelRawDataSingleView& other)
{
  if (this != &other) {
    // The image is copied first, so if that throws, the pose and landmarks are still the old ones.
    // load and operator>> use this assignment as their last step.
    ov::image::ops::create::copyImageBase(other, *this);
    _c_RT_h = other._c_RT_h;
    _landmarks = other._landmarks;
  }
  return *this;
}

HeadModelRawDataSingleView::~HeadModelRawDataSingleView() = default;

// The result is typed as an image but is a full view, with pose and landmarks.
std::shared_ptr<ov::image::ImageBase> HeadModelRawDataSingleView::clone() const
{
  return std::make_shared<HeadModelRawDataSingleView>(*this);
}

std::vector<ov::vector::dVector3> HeadModelRawDataSingleView::hReferencePoints() const
{
  std::vector<dVector3> points;
  // Walks the core ids, not the map, so element i of the result belongs to core id i and landmarks
  // outside the core are left out. One missing id gives an exception, never a shorter list whose
  // positions would have shifted.
  for (const std::int32_t id : ov::eod::landmarkIdsCore()) {
    const auto it = _landmarks.find(id);
    if (it == _landmarks.end()) {
      const std::string message = "landmarks does not contain point : " + std::to_string(id);
      throw Debug::Error<HeadModelRawDataSingleView>(
          "HeadModelRawDataSingleView", message.c_str(),
          Debug::CodeLocation(
              __LINE__, "headmodelrawdata",
              "RenderedHeadModelPack::HeadModelRawDataSingleView::hReferencePoints"));
    }
    points.push_back(it->second.h_point);
  }
  return points;
}

void HeadModelRawDataSingleView::save(const String& file_name, bool text_format,
                                      bool binary_format) const
{
  requireTextOnly(text_format, binary_format);
  const FileParts parts = partsOf(file_name);
  if (!folderUsable(parts.folder))
    throw SaveException(String("Directory not found : ") + String(parts.folder),
                        at(__LINE__, kViewSave));
  wrapErrors<SaveException>(
      [&] {
        // An image without pixels writes no PNG; load takes the missing file to mean an empty
        // image.
        if (cols() > 0 && rows() > 0)
          ov::image::io::png::save(String(parts.base + QLatin1String(".png")), *this);
        ov::geom::save(String(parts.base + QLatin1String(".c_RT_h.xml")),
                       ov::image::coords::toTransform3DParameters(_c_RT_h));
        // The three lists come from the same unchanged map, so entry k of each belongs to the same
        // landmark. Position is the only link between them, since the point files hold no ids.
        writeList(parts.base + QLatin1String(".ids.txt"), _landmarks,
                  [](std::ostream& out, std::int32_t id, const Landmark&) { out << id; });
        writeList(parts.base + QLatin1String(".h_points.txt"), _landmarks,
                  [](std::ostream& out, std::int32_t, const Landmark& l) {
                    out << l.h_point.x() << ' ' << l.h_point.y() << ' ' << l.h_point.z();
                  });
        writeList(parts.base + QLatin1String(".l_points.txt"), _landmarks,
                  [](std::ostream& out, std::int32_t, const Landmark& l) {
                    out << l.l_point.x() << ' ' << l.l_point.y();
                  });
      },
      file_name, "An unidenitfied error occurs during saving ", kViewSave);
}

void HeadModelRawDataSingleView::load(const String& file_name)
{
  const FileParts parts = partsOf(file_name);
  if (!folderUsable(parts.folder))
    throw LoadException(String("Directory not found : ") + String(parts.folder),
                        at(__LINE__, kViewLoad));
  wrapErrors<LoadException>(
      [&] {
        // Starts with an empty image, the identity pose and no landmarks. Reading goes into this
        // object, so a throw anywhere below leaves *this alone.
        HeadModelRawDataSingleView view;
        const QString png = parts.base + QLatin1String(".png");
        if (fileExists(png))
          ov::image::io::png::load(String(png), view);

        const QString xml = parts.base + QLatin1String(".c_RT_h.xml");
        const QString txt = parts.base + QLatin1String(".c_RT_h.txt");
        // The XML is preferred when both pose files exist; the text matrix is read only in its
        // absence. With neither, the error names both.
        if (fileExists(xml))
          view._c_RT_h = poseOfXml(xml);
        else if (fileExists(txt))
          view._c_RT_h = poseOfMatrixText(txt);
        else
          throw LoadException(String("File not found : ") + String(xml) + String(", ") +
                                  String(txt),
                              at(__LINE__, kViewLoad));

        const auto ids =
            readListFile<std::int32_t>(parts.base + QLatin1String(".ids.txt"),
                                       [](std::istream& in, std::int32_t& id) { in >> id; });
        const QString h_name = parts.base + QLatin1String(".h_points.txt");
        const auto h_points = readListFile<dVector3>(
            h_name, [](std::istream& in, dVector3& p) { in >> p[0] >> p[1] >> p[2]; });
        // The loop below indexes both point lists with the ids' index, so a shorter list would be
        // read past its end.
        if (h_points.size() != ids.size())
          throw LoadException(String("Corrupted : ") + String(h_name), at(__LINE__, kViewLoad));
        const QString l_name = parts.base + QLatin1String(".l_points.txt");
        const auto l_points = readListFile<dVector2>(
            l_name, [](std::istream& in, dVector2& p) { in >> p[0] >> p[1]; });
        if (l_points.size() != ids.size())
          throw LoadException(String("Corrupted : ") + String(l_name), at(__LINE__, kViewLoad));

        // An id that appears twice keeps its last pair of points, because the later assignment
        // overwrites the earlier one.
        for (std::size_t i = 0; i < ids.size(); ++i)
          view._landmarks[ids[i]] = {h_points[i], l_points[i]};
        *this = view;
      },
      file_name, "", kViewLoad);
}

// ---- HeadModelRawData -------------------------------------------------------

void HeadModelRawData::addView(const HeadModelRawDataSingleView& view)
{
  // The copy makes the list independent of the argument: later changes to view do not show in it.
  // The pointer overload shares the object instead.
  _views.push_back(std::make_shared<HeadModelRawDataSingleView>(view));
}

void HeadModelRawData::addView(const HeadModelRawDataSingleViewPtr& view)
{
  // save and operator<< dereference the stored pointers without a test, so null must be kept out
  // here.
  OV_PRECONDITION(view != nullptr);
  _views.push_back(view);
}

void HeadModelRawData::save(const String& file_name, bool text_format, bool binary_format) const
{
  requireTextOnly(text_format, binary_format);
  const FileParts parts = partsOf(file_name);
  if (!folderUsable(parts.folder))
    throw SaveException(String("Directory not found : ") + String(parts.folder),
                        at(__LINE__, kDataSave));
  wrapErrors<SaveException>(
      [&] {
        const QString base_name = QFileInfo(file_name.qString()).completeBaseName();
        std::ofstream out;
        openForWriting(out, QFileInfo(file_name.qString()).absoluteFilePath(), kDataSave);
        out << _views.size() << '\n';
        for (std::size_t i = 0; i < _views.size(); ++i) {
          // For "faces.txt" the views are named faces_0, faces_1 and so on, and the files of the
          // first are faces_0.png, faces_0.ids.txt and the like. The index holds these names
          // without a folder, so the set can be moved as a whole.
          const QString name = base_name + QLatin1Char('_') + QString::number(i);
          out << localName(name) << '\n';
          // A view reports its own SaveException, which the surrounding wrapErrors passes through
          // unchanged, so the error names the view's file and not the index.
          _views[i]->save(String(IO::FileUtils::joinPath(parts.folder, name)), text_format,
                          binary_format);
        }
        finishWriting(out, QFileInfo(file_name.qString()).absoluteFilePath(), kDataSave);
      },
      file_name, "An unidenitfied error occurs during saving ", kDataSave);
}

void HeadModelRawData::load(const String& file_name)
{
  const FileParts parts = partsOf(file_name);
  if (!folderUsable(parts.folder))
    throw LoadException(String("Directory not found : ") + String(parts.folder),
                        at(__LINE__, kDataLoad));
  wrapErrors<LoadException>(
      [&] {
        const QString index = QFileInfo(file_name.qString()).absoluteFilePath();
        if (!fileExists(index))
          throw LoadException(String("File not found : ") + file_name, at(__LINE__, kDataLoad));
        std::ifstream in(localName(index));
        in.imbue(std::locale::classic());
        std::int64_t count = -1;
        in >> count;
        // As in openList, the stream state is tested too because a failed parse stores 0.
        if (in.fail() || count < 0)
          throw LoadException(String("Corrupted : ") + file_name, at(__LINE__, kDataLoad));
        std::vector<std::string> names;
        Container::readElements(
            in, count, names, [](std::istream& s, std::string& name) { s >> name; }, kDataLoad);
        // Views gather here and replace _views only after the last one has loaded, so one bad view
        // leaves the old list whole.
        Views views;
        for (const std::string& name : names) {
          // A view is a file beside the index, never a path elsewhere.
          const QString view_name = QFile::decodeName(name.c_str());
          if (view_name.contains(QLatin1Char('/')) || view_name.contains(QLatin1Char('\\')) ||
              view_name == QLatin1String(".") || view_name == QLatin1String(".."))
            throw LoadException(String("Corrupted : ") + file_name, at(__LINE__, kDataLoad));
          auto view = std::make_shared<HeadModelRawDataSingleView>();
          // The bare name is joined to the index file's own folder, whatever the current directory
          // is.
          view->load(String(IO::FileUtils::joinPath(parts.folder, view_name)));
          views.push_back(std::move(view));
        }
        _views = std::move(views);
      },
      file_name, "", kDataLoad);
}

// ---- Binary form -------------------------------------------------------------

QDataStream& operator<<(QDataStream& stream, const HeadModelRawDataSingleView& view)
{
  std::vector<std::uint8_t> block;
  ov::image::io::serialization::serialize(view, block);
  // The length goes first because the reader must know how many bytes belong to the image block
  // before the pose begins.
  ov::io::saveAs<quint32>(stream, block.size());
  // writeRawData returns the number of bytes it took, so a short write is caught here and not left
  // for a reader to stumble on.
  if (stream.writeRawData(reinterpret_cast<const char*>(block.data()),
                          static_cast<int>(block.size())) != static_cast<int>(block.size()))
    ov::io::detail::throwSaveFailed(stream);
  const ov::projgeom::dEuclidean3D& p = view.c_RT_h();
  // The component order w, x, y, z must match the order in which operator>> hands q to
  // unitRotation.
  for (unsigned i = 0; i < 4; ++i)
    ov::io::save(stream, p.rotation()[i]);
  for (unsigned i = 0; i < 3; ++i)
    ov::io::save(stream, p.translation()[i]);
  ov::io::saveAs<quint32>(stream, view.landmarks().size());
  for (const auto& [id, landmark] : view.landmarks()) {
    ov::io::save(stream, static_cast<qint32>(id));
    for (unsigned i = 0; i < 3; ++i)
      ov::io::save(stream, landmark.h_point[i]);
    for (unsigned i = 0; i < 2; ++i)
      ov::io::save(stream, landmark.l_point[i]);
  }
  return stream;
}

QDataStream& operator<<(QDataStream& stream, const HeadModelRawData& raw_data)
{
  // The count comes first, then the view records back to back with nothing between them. A reader
  // finds the next view only by reading the one before it to its end.
  ov::io::saveAs<quint32>(stream, raw_data.numViews());
  for (const HeadModelRawDataSingleViewPtr& view : raw_data.views())
    stream << *view;
  return stream;
}

QDataStream& operator>>(QDataStream& stream, HeadModelRawDataSingleView& view)
{
  std::vector<quint8> block;
  ov::io::load(stream, block); // a u32 size and that many bytes, checked
  HeadModelRawDataSingleView read;
  unsigned int position = 0;
  ov::image::io::serialization::unserialize(block, position, read);

  double q[4];
  // The components go into an array first: four readDouble calls written as arguments of one call
  // could run in any order and mix up the values.
  for (double& c : q)
    c = readDouble(stream);
  dVector3 t;
  for (unsigned i = 0; i < 3; ++i)
    t[i] = readDouble(stream);
  // The rotation is normalised again and brought to w >= 0, so a pose stored with negative w comes
  // back with all four signs turned, as the same rotation.
  read.setC_RT_h(ov::projgeom::dEuclidean3D(unitRotation(q[0], q[1], q[2], q[3]), t));

  quint32 count = 0;
  ov::io::load(stream, count);
  // The count is outside input. At 44 bytes per landmark, one that exceeds what is left is refused
  // before the loop starts.
  ov::io::detail::requireStreamHolds(stream, count, kLandmarkBytes);
  for (quint32 i = 0; i < count; ++i) {
    qint32 id = 0;
    ov::io::load(stream, id);
    HeadModelRawDataLandmark landmark;
    for (unsigned k = 0; k < 3; ++k)
      landmark.h_point[k] = readDouble(stream);
    for (unsigned k = 0; k < 2; ++k)
      landmark.l_point[k] = readDouble(stream);
    // A repeated id overwrites the earlier landmark, so the map can end up with fewer entries than
    // count.
    read.landmarks()[id] = landmark;
  }
  // Reached only when all reads succeeded. On an earlier throw view is unchanged, but the stream
  // has already moved on.
  view = read;
  return stream;
}

QDataStream& operator>>(QDataStream& stream, HeadModelRawData& raw_data)
{
  quint32 count = 0;
  ov::io::load(stream, count);
  // Even a view with no pixels and no landmarks takes 64 bytes, so a count of 10 needs at least
  // 640 more.
  ov::io::detail::requireStreamHolds(stream, count, kViewBytes);
  std::vector<HeadModelRawDataSingleViewPtr> views;
  for (quint32 i = 0; i < count; ++i) {
    auto view = std::make_shared<HeadModelRawDataSingleView>();
    stream >> *view;
    views.push_back(std::move(view));
  }
  // Appending waits for a second loop so that a failure in the last view does not leave the
  // earlier ones in raw_data. Views already there stay in front; a caller that wants only the
  // stored ones calls clear() first.
  for (const HeadModelRawDataSingleViewPtr& view : views)
    raw_data.addView(view);
  return stream;
}

} // namespace RenderedHeadModelPack
