#pragma once
// The captured views a textured head model is built from. A view
// (HeadModelRawDataSingleView) is a camera image converted to RGB with its transform
// chain, the head's camera-from-head pose at capture and the landmarks seen in it, each
// with its head point (metres, head frame) and its image point (pixels). The raw data
// (HeadModelRawData) is the list of views in capture order, shared by pointer with the
// head model that owns them.
//
// Two stored forms, both outside input:
// - text: per view B.png (when the image is not empty), B.c_RT_h.xml, B.ids.txt,
//   B.h_points.txt and B.l_points.txt, with an index file that names the views;
//   numbers in the "C" locale with 20 significant digits;
// - binary, inside the head model's big-endian data stream: u32 view count, then per
//   view u32 n, n bytes of the image block (ImageSerialization.h), seven doubles of the
//   pose (quaternion w, x, y, z, translation), u32 landmark count and per landmark, in
//   id order, int32 id, three doubles of the head point and two of the image point.
// Readers check every count against what the input can still hold before anything is
// allocated, grow lists as elements arrive, and leave the object as it was on failure.
//
// Plain values without a lock of their own: the head model that owns them guards them.

#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QDataStream;

namespace ov::camera {
class VideoFrame;
}
namespace ov::facesearch {
class FaceSearcherResult;
}

namespace RenderedHeadModelPack {

/// One landmark of a view; its id is the key of the view's map.
struct HeadModelRawDataLandmark
{
  /// In head coordinates, metres.
  ov::vector::dVector3 h_point;
  /// In the view's image, pixels.
  ov::vector::dVector2 l_point;
};

class HeadModelRawDataSingleView : public ov::image::Image<ov::image::RGB_24U>
{
public:
  using Landmark = HeadModelRawDataLandmark;
  using Landmarks = std::map<std::int32_t, Landmark>;

  /// An empty image, the identity pose, no landmarks.
  HeadModelRawDataSingleView();
  /// The view of a found face: for every landmark of the face, in id order, its head
  /// point is its face coordinate under the inverse of the face's head pose and its
  /// image point its position in the face's image; the pose is c_RT_h when given, else
  /// the head pose carried into camera coordinates by the frame image's chain; the image
  /// is the frame's source image converted to RGB, with its chain.
  /// - requires: the face's head and face records and its frame; every landmark of the
  ///   face in the face record (ConstFaceOutputDataV2Helper's precondition).
  explicit HeadModelRawDataSingleView(const ov::facesearch::FaceSearcherResult& face,
                                      const std::optional<ov::projgeom::dEuclidean3D>& c_RT_h = {});
  /// The view of a tracked frame at pose c_RT_h: reference point i (at most eight) becomes
  /// landmark i with its projection through the frame image's chain; the image is the
  /// frame's source image converted to RGB, with its chain.
  HeadModelRawDataSingleView(const ov::camera::VideoFrame& frame,
                             const ov::projgeom::dEuclidean3D& c_RT_h,
                             const std::vector<ov::vector::dVector3>& h_ref_points);
  /// Image with its chain, pose and landmarks.
  HeadModelRawDataSingleView(const HeadModelRawDataSingleView& other);
  HeadModelRawDataSingleView& operator=(const HeadModelRawDataSingleView& other);
  ~HeadModelRawDataSingleView() override;

  std::shared_ptr<ov::image::ImageBase> clone() const override;

  const ov::projgeom::dEuclidean3D& c_RT_h() const noexcept { return _c_RT_h; }
  void setC_RT_h(const ov::projgeom::dEuclidean3D& c_RT_h) noexcept { _c_RT_h = c_RT_h; }
  const Landmarks& landmarks() const noexcept { return _landmarks; }
  Landmarks& landmarks() noexcept { return _landmarks; }

  /// The head points of landmarks 0 to 7, in that order.
  /// - throws Debug::Error<HeadModelRawDataSingleView> "HeadModelRawDataSingleView",
  ///   "landmarks does not contain point : " + the first missing id.
  std::vector<ov::vector::dVector3> hReferencePoints() const;

  /// Writes the view's files beside file_name, named after its base name B: B.png (only
  /// for an image with pixels), B.c_RT_h.xml, B.ids.txt, B.h_points.txt, B.l_points.txt.
  /// - requires: text_format && !binary_format ("Binary format is not supported at the
  ///   moment"), before anything is written;
  /// - throws SaveException (1103): "Directory not found : " + the folder; the writers'
  ///   SaveExceptions; "std::exception occurs : " + the text of any other error.
  void save(const ov::string::String& file_name, bool text_format = true,
            bool binary_format = false) const;
  /// Reads the files save writes; the pose from B.c_RT_h.xml, or from B.c_RT_h.txt (a
  /// row-major rotation matrix, then the translation) when there is no XML. The view
  /// changes only when everything was read.
  /// - throws LoadException (1102): "Directory not found : " + the folder; "File not
  ///   found : " + the XML name + ", " + the text name, or + the missing list's name;
  ///   "Corrupted : " + the name of a list whose count differs from the ids' or does not
  ///   parse; "std::exception occurs : " + the text of any other error (a list that ends
  ///   early: "End of file while reading container elements").
  void load(const ov::string::String& file_name);

private:
  ov::projgeom::dEuclidean3D _c_RT_h;
  Landmarks _landmarks;
};

using HeadModelRawDataSingleViewPtr = std::shared_ptr<HeadModelRawDataSingleView>;

class HeadModelRawData
{
public:
  using Views = std::vector<HeadModelRawDataSingleViewPtr>;

  HeadModelRawData() = default;

  /// Appends a copy of view, held by a new pointer.
  void addView(const HeadModelRawDataSingleView& view);
  /// Appends view itself (shared with the caller).
  void addView(const HeadModelRawDataSingleViewPtr& view);

  std::size_t numViews() const noexcept { return _views.size(); }
  const HeadModelRawDataSingleViewPtr& view(std::size_t i) const { return _views.at(i); }
  const Views& views() const noexcept { return _views; }
  void clear() noexcept { _views.clear(); }

  /// Writes the index file file_name (the number of views, then per view the line
  /// B_i, B the base name of file_name) and view i under the folder of file_name as B_i.
  /// - requires and throws as HeadModelRawDataSingleView::save.
  void save(const ov::string::String& file_name, bool text_format = true,
            bool binary_format = false) const;
  /// Reads the index file and its views; the views are replaced only when all of them
  /// were read.
  /// - throws LoadException (1102): "Directory not found : " + the folder; "File not
  ///   found : " + file_name; "Corrupted : " + file_name for a missing count or a view
  ///   name that is not a plain file name; a view's errors; "std::exception occurs : "
  ///   + the text of any other error.
  void load(const ov::string::String& file_name);

private:
  Views _views;
};

/// The binary forms (see above).
/// - throws SaveException when the stream fails, or for more than 2^32 − 1 of anything.
QDataStream& operator<<(QDataStream& stream, const HeadModelRawDataSingleView& view);
QDataStream& operator<<(QDataStream& stream, const HeadModelRawData& raw_data);
/// Reads one view into view; view changes only on success.
/// - throws LoadException: the stream's failure ("File load failed: QDataStreamStatus : "
///   + the status), a count the stream cannot hold, the image block's errors.
QDataStream& operator>>(QDataStream& stream, HeadModelRawDataSingleView& view);
/// Reads the views and appends them, each a new view, after those raw_data holds; on
/// failure raw_data is as it was.
QDataStream& operator>>(QDataStream& stream, HeadModelRawData& raw_data);

} // namespace RenderedHeadModelPack
