#pragma once
// The writer of the model streams that the lips and eyebrow models are read from
// (posekit/facefeatures: LinearShapeModel, LinearTextureModel, LinearShapeTextureModel):
// big-endian, stream version 11 (4-byte floats), texture images plain or packed at a
// given number of bits.
//
// The library itself only reads these models; the trainer and the tests share this
// writer. Reentrant.

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <array>
#include <vector>

namespace posekit::clmstream {

/// A float patch, row-major.
struct Patch
{
  int cols = 0;
  int rows = 0;
  std::vector<float> values;
  float at(int x, int y) const { return values[static_cast<std::size_t>(y * cols + x)]; }
};
/// One patch per landmark.
using Texture = std::vector<Patch>;
using Point = std::array<float, 2>;
using PointD = std::array<double, 2>;

/// Builds one stream record by record.
class ModelStreamWriter
{
public:
  ModelStreamWriter();
  ModelStreamWriter(const ModelStreamWriter&) = delete;
  ModelStreamWriter& operator=(const ModelStreamWriter&) = delete;

  ModelStreamWriter& u8(quint8 v);
  ModelStreamWriter& u16(quint16 v);
  ModelStreamWriter& u32(quint32 v);
  ModelStreamWriter& f32(float v);
  ModelStreamWriter& f64(double v);
  ModelStreamWriter& boolean(bool v);
  ModelStreamWriter& raw(const QByteArray& bytes);

  ModelStreamWriter& plainImage(const Patch& p);
  /// One compressed block of the given codes (row-major); n_bytes overrides the byte count.
  ModelStreamWriter& packedCodes(unsigned bits, int cols, int rows, float offset, float scale,
                                 const std::vector<int>& codes, long n_bytes = -1);
  /// A patch coded at `bits` bits with its largest magnitude kept.
  ModelStreamWriter& packedImage(unsigned bits, const Patch& p);

  /// A texture record; bits 0 writes plain images. Version 1 ends with its bool.
  ModelStreamWriter& textureRecord(quint32 version, unsigned bits, const Texture& mean,
                                   const std::vector<Texture>& bases,
                                   const std::vector<float>& variances);
  /// A float shape model record (the one inside a shape-texture model).
  ModelStreamWriter& shapeRecord(const std::vector<Point>& mean,
                                 const std::vector<std::vector<Point>>& bases,
                                 const std::vector<float>& variances);
  /// A double shape model record (the searchers' shape models).
  ModelStreamWriter& shapeRecordD(const std::vector<PointD>& mean,
                                  const std::vector<std::vector<PointD>>& bases,
                                  const std::vector<double>& variances);

  ModelStreamWriter& floats(const std::vector<float>& values);
  ModelStreamWriter& points(const std::vector<Point>& pts);

  QByteArray bytes() const { return _bytes; }

private:
  void imageList(unsigned bits, const Texture& images);

  QByteArray _bytes;
  QDataStream _out;
};

/// The content of a shape-texture model stream.
struct ClmModel
{
  int n_patches = 0;
  int patch_cols = 0;
  int patch_rows = 0;
  int anchor_x = 0;
  int anchor_y = 0;
  float reference_scale = 100.0f;
  int reference_cols = 0;
  int reference_rows = 0;
  float centre_x = 0.0f;
  float centre_y = 0.0f;
  std::vector<Point> shape_mean;
  std::vector<std::vector<Point>> shape_bases;
  std::vector<float> shape_variances;
  Texture texture_mean;
  std::vector<Texture> texture_bases;
  std::vector<float> texture_variances;
  int n_shape = 0;
  int n_texture = 0;
  int n_combined = 0;
  /// (n_shape + n_texture) × n_combined, row-major.
  std::vector<float> combined;
  std::vector<float> combined_variances;
  std::vector<float> shape_weights;
  float regularisation_weight = 0.01f;

  // What the stream stores where it may differ from the content, so that the readers'
  // refusals can be shown: the weights flag, the stored patch list length (-1: the
  // patches), the stored matrix rows and columns (-1: as the counts say).
  bool has_shape_weights = true;
  int stored_patch_count = -1;
  int stored_matrix_rows = -1;
  int stored_matrix_cols = -1;
};

/// The shape-texture stream of a model; texture_bits 0 writes plain texture images.
QByteArray writeClm(const ClmModel& m, unsigned texture_bits = 0);

} // namespace posekit::clmstream
