#pragma once
// RenderedHeadModelPack::HeadModelV1: the textured 3-D head model of one viewer. It holds
// the captured views (raw data), fits the views' poses and the head's shape to their
// landmarks, commits the fit to its head model mesh, colours the mesh from the views, and
// draws as a render-object proxy around that mesh. Stream form version 1 (after the
// interface's header and version):
//
//   raw data (HeadModelRawData.h) | landmark ids: u32 n, n × int32 | prior weight: f64 |
//   point weights: u32 n, n × f64 | shape coefficients: u32 n, n × f64 (0: none) |
//   poses: u32 n, n × 7 f64 (w, x, y, z, tx, ty, tz) | optimal coefficients | optimal poses
//
// Two parameter sets: the committed one (shape coefficients and view poses), which the
// mesh shows, and the optimal one, the working result of the last fit.
//
// Threading: the recursive lock guards the parameters; serialize, deserialize, load,
// loadRawData, viewPose and applyOptimalHeadModelParameters take it. The other operations
// do not: their callers keep them from running at once on one model.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/Uuid.h"
#include "posekit/headmodel/HeadModelInterface.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelRawData.h"
#include "posekit/rendering/Proxy.h"

#include <optional>
#include <vector>

namespace RenderedHeadModelPack {

class HeadModelV1 : public HeadTrackerPack::HeadModelInterface,
                    public RenderPack::Proxy<RenderPack::HeadModelMesh>
{
public:
  using Poses = std::vector<ov::projgeom::dEuclidean3D>;
  using Coefficients = std::optional<std::vector<double>>;

  /// No views, the nil id, the core landmarks with weights 1 (eyes and mouth corners) and
  /// 0.5 (the last two), prior weight 0.4, no coefficients, and a new head model mesh.
  HeadModelV1();
  ~HeadModelV1() override;

  // ---- The head model interface.
  std::uint32_t version() const override { return 1; }
  ov::uuid::Uuid id() const override { return _id; }
  double numberOfViews() const override { return static_cast<double>(numViews()); }
  /// Shares the other's views and copies its poses and coefficients; landmark ids,
  /// weights, mesh and id stay; nothing is recomputed.
  /// - requires: "head_model->version() == version()", then a HeadModelV1
  ///   ("Condition failure: casted_head_model").
  void cloneFrom(const std::shared_ptr<const HeadModelInterface>& head_model) override;
  void serialize(QDataStream& stream) const override;
  /// Reads the stream form after the offset bytes of header and version the caller has
  /// consumed, appends the views read after those held, replaces the parameters, then
  /// fits, commits and colours.
  /// - requires: "offset == 0 || offset == 4 || offset == 8", "header ==
  ///   HeadTrackerPack::HeadModelInterface::Header", "version == this->version()";
  /// - a short or damaged stream: Debug::Error<HeadModelV1> "HeadModelV1", the model as it
  ///   was; a quaternion that is not of unit norm fails the unit check.
  void deserialize(QDataStream& stream, unsigned offset) override;

  // ---- The render-object side.
  /// The mesh, when the appearance is visible.
  void render(RenderPack::Renderer& renderer) override;
  /// Loads the raw data from the index file file_name, then fits, commits and colours.
  void load(const ov::string::String& file_name) override;
  /// Saves the raw data as text under the index file file_name.
  void save(const ov::string::String& file_name) const override;

  /// Drops the parameters and loads the raw data; nothing is recomputed.
  void loadRawData(const ov::string::String& file_name);

  /// Appends a copy of view (the shared view itself); the first view gives the model a
  /// fresh id.
  void addView(const HeadModelRawDataSingleView& view);
  void addView(const HeadModelRawDataSingleViewPtr& view);
  unsigned numViews() const noexcept { return static_cast<unsigned>(_raw_data.numViews()); }
  /// - throws std::out_of_range "invalid vector<T> subscript" past the last view.
  const HeadModelRawDataSingleViewPtr& view(unsigned i) const;
  /// The committed pose of view i, else the pose captured with it.
  ov::projgeom::dEuclidean3D viewPose(unsigned i) const;
  const HeadModelRawData& rawData() const noexcept { return _raw_data; }

  const std::shared_ptr<RenderPack::HeadModelMesh>& mesh() const noexcept { return _object; }
  const std::vector<ov::vector::dVector3>& referencePoints() const
  {
    return _object->referencePoints();
  }
  const ov::vector::dVector3& referencePoint(std::size_t i) const
  {
    return _object->referencePoint(i);
  }
  ov::pattern::signalslot::Signal<void()>& changedSignal() noexcept { return _changed_signal; }

  const std::vector<std::int32_t>& landmarkIds() const noexcept { return _landmark_ids; }
  double shapePriorWeight() const noexcept { return _shape_prior_weight; }
  const std::vector<double>& pointImportanceWeight() const noexcept
  {
    return _point_importance_weight;
  }
  const Coefficients& shapeCoefficients() const noexcept { return _shape_coefficients; }
  const Poses& poses() const noexcept { return _c_Rt_hs; }
  const Coefficients& optimalShapeCoefficients() const noexcept
  {
    return _optimal_shape_coefficients;
  }
  const Poses& optimalPoses() const noexcept { return _optimal_c_Rt_hs; }

  /// Whether the face mesh at the view's captured pose projects inside the view's image.
  bool isMeshInsideView(const HeadModelRawDataSingleView& view) const;

  /// Fits the views' poses and five shape coefficients to the views' landmarks (nothing
  /// without views), repeating the joint fit with a growing prior while the coefficients'
  /// norm is above 3; a failed round logs "WARNING: Fail to compute poses and shape" and
  /// keeps the values it had. The result is the optimal parameter set.
  void computeOptimalHeadModelParameters();
  /// Commits the optimal set: the mesh takes the shape and is re-centred on its reference
  /// points with T, and the committed poses become P ∘ T⁻¹.
  void applyOptimalHeadModelParameters();
  /// Colours the face and head meshes with the mean colour of the views' central face
  /// regions (opaque white without views).
  /// - throws Debug::Error<HeadModelV1> "HeadModelV1", "Could not extract texture image"
  ///   when the face projects outside a view's image; the colours are then unchanged.
  void applyTextures();

private:
  std::vector<ov::vector::dVector2> landmarkPoints(const HeadModelRawDataSingleView& view) const;

  HeadModelRawData _raw_data;
  std::vector<std::int32_t> _landmark_ids;
  double _shape_prior_weight = 0.4;
  std::vector<double> _point_importance_weight;
  Coefficients _shape_coefficients;
  Poses _c_Rt_hs;
  mutable ov::thread::Mutex _mutex;
  ov::pattern::signalslot::Signal<void()> _changed_signal;
  Coefficients _optimal_shape_coefficients;
  Poses _optimal_c_Rt_hs;
  ov::uuid::Uuid _id;
};

} // namespace RenderedHeadModelPack
