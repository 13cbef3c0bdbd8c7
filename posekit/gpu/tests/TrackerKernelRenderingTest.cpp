// The tracker kernel's candidate search against the CPU tracking-features extractor on an
// off-screen rendering of the synthetic head (Mesa's software rasteriser): for every depth
// code, both depth forms and both determinism modes, the same vertices at the same pixels.

#include "posekit/gpu/TrackerKernel.h"
#include "posekit/gpu/tests/DeviceImages.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturesExtractor.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/TriMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tracker_kernel_rendering_test {

using namespace ov::image;
using ov::cuda::MemoryBlock;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using posekit::test::hostView;

/// The synthetic head, its view taken facing the camera at 0.5 m, rendered turned by 70°
/// about its vertical into 320 x 240 pixels, so that part of the face hides itself.
struct Rendering
{
  // By the time this body runs, all members are built: the synthetic meshes are installed, both
  // poses are set and the model exists. The view has to be added before the renderer draws the
  // model.
  Rendering()
  {
    model->addView(headmodel_test::syntheticView(facing));
    renderer.setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
    renderer.setHeadModel(model);
    // The frame supplies the size and the camera's transform chain for the rendering. The rendered
    // image and the mask are dropped at the end; only the depth is kept for the test.
    Image<GRAY_8U> frame(ov::vector::iVector2(320, 240)), rendered, mask;
    frame.setImageTransformChain(headmodel_test::syntheticViewChain());
    renderer.render(frame, pose, 0, rendered, mask, depth);
  }

  /// Head model meshes of the small synthetic model, installed before the first is made.
  struct SyntheticMeshes
  {
    // The work is done in a constructor so that it happens during member initialisation. The
    // member must therefore stay above the model and the renderer, which would otherwise be made
    // with other meshes.
    SyntheticMeshes() { headmodel_test::installSyntheticHeadModel(); }
  } meshes;
  dEuclidean3D facing{ov::projgeom::RotationQuaternion<double>(0.0, 1.0, 0.0, 0.0),
                      dVector3(0.0, 0.0, 0.5)};
  // A quaternion holds half the angle, so the turn of 70° enters as 35°. The squares of the cosine
  // and the sine add up to 1, which keeps it a unit quaternion.
  dEuclidean3D pose{ov::projgeom::RotationQuaternion<double>(0.0, std::cos(35.0 * M_PI / 180.0),
                                                             0.0, std::sin(35.0 * M_PI / 180.0)),
                    dVector3(0.0, 0.0, 0.5)};
  // Shared between the renderer here and the extractor in the test, so both work on the same mesh.
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> model =
      std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  RenderedHeadModelPack::TexturedMeshRenderer renderer;
  Image<GRAY_32F> depth;
};

/// The depth image's values as the code holds them, and as the kernel reads them back.
struct CodedDepth
{
  // The decoded image starts from the depth image, which gives it the right size; coded then
  // overwrites its values for the integer codes and leaves them for GRAY_32F.
  explicit CodedDepth(const Image<GRAY_32F>& depth) : decoded(depth) {}
  std::vector<unsigned char> bytes;
  Image<GRAY_32F> decoded;
};

// Stores each depth in the given code and also converts it back. The CPU extractor reads the
// converted values, so the loss from rounding is the same on both sides and cannot be taken for a
// kernel error.
CodedDepth coded(const Image<GRAY_32F>& depth, ImageCode code)
{
  CodedDepth c(depth);
  for (int y = 0; y < depth.rows(); ++y)
    for (int x = 0; x < depth.cols(); ++x) {
      const float d = reinterpret_cast<const float*>(depth.rowPointer(y))[x];
      float& back = reinterpret_cast<float*>(c.decoded.rowPointer(y))[x];
      // Adds the raw bytes of one value. The pixels follow each other without row padding, so 320
      // x 240 values of 16 bits make 153600 bytes.
      const auto append = [&](const auto& value) {
        const auto* b = reinterpret_cast<const unsigned char*>(&value);
        c.bytes.insert(c.bytes.end(), b, b + sizeof value);
      };
      if (code == GRAY_16U) {
        // Depths from 0 to 1 spread over the full range of 16 bits. A depth of 0.5 gives 32767.5,
        // is rounded to 32768 and reads back as about 0.500008.
        const auto v = static_cast<std::uint16_t>(std::lrint(d * 65535.0));
        append(v);
        back = static_cast<float>(v) / 65535.0f;
      } else if (code == GRAY_32U) {
        // Calculated in double, since a float has only 24 significant bits and could not hold the
        // scale of 2^32 - 1 exactly. A depth of 1 gives 4294967295, the largest value that fits.
        const auto v = static_cast<std::uint32_t>(std::llrint(d * 4294967295.0));
        append(v);
        back = static_cast<float>(static_cast<double>(v) / 4294967295.0);
      } else {
        append(d);
      }
    }
  return c;
}

TEST(CudaTrackerKernelOnARendering, CandidatesEqualTheCpuExtractorsForEveryDepthCodeAndForm)
{
  // Comes first because it installs the synthetic head, which the extractor and the candidate
  // vertex list below depend on.
  const Rendering r;
  HeadTrackerPack::TrackingFeaturesExtractor extractor;
  extractor.setHeadModel(r.model);
  HeadTrackerPack::TrackingFeaturesExtractionSettings settings;
  // The synthetic face's normals point into the head, so the normal test would refuse every
  // listed vertex: every normal passes here (the kernel's own tests cover that test).
  settings.maxFeatureNormal = 180.0;

  platform::gpu::fake::FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation{fake};
  posekit::test::ScopedRuntime runtime;
  const ov::cuda::DevicePtr device = ov::cuda::Runtime::devices().front();
  ov::cuda::TrackerKernel kernel{device};
  // The kernel gets the camera chain and the poses before the search. Render pose and current pose
  // are equal, since the CPU search is given just this one pose.
  kernel.setTransformChain(r.depth.transformChain());
  kernel.setRenderPose(r.pose);
  kernel.setCurrentPose(r.pose);
  kernel.setNormalTestedVertices(RenderPack::HeadModelMesh::candidateVertexIds());

  const auto& face = *r.model->mesh()->faceMesh();
  // The mesh has three components per vertex and per normal, while the kernel is given four floats
  // for each; the fourth is filled with zero.
  std::vector<float> vertices, normals;
  for (std::size_t v = 0; v < face.vertices().size(); ++v) {
    for (int k = 0; k < 3; ++k) {
      vertices.push_back(face.vertices()[v][k]);
      normals.push_back(face.normals()[v][k]);
    }
    vertices.push_back(0.0f);
    normals.push_back(0.0f);
  }
  // The candidates go to the kernel in the extractor's own order, which allows the results to be
  // compared by position and without sorting.
  const std::vector<std::uint32_t>& ids = extractor.candidateVertexIds();
  const auto n = static_cast<std::uint32_t>(ids.size());
  const auto vertex_count = static_cast<std::uint32_t>(face.vertices().size());
  MemoryBlock indices = posekit::test::uploadedBlock(device, ids.data(), 4 * ids.size(), 4);
  MemoryBlock vertex_block =
      posekit::test::uploadedBlock(device, vertices.data(), 4 * vertices.size(), 4);
  MemoryBlock normal_block =
      posekit::test::uploadedBlock(device, normals.data(), 4 * normals.size(), 4);
  // Room for the case that all n candidates are kept: a 32-bit index each, and two floats for the
  // projected x and y.
  MemoryBlock good_indices(device, 4 * n), good_projected(device, 8 * n);
  // The valid rectangle of the extractor: the rendering inset by half a template.
  const int hx = (settings.templateWidth - 1) / 2, hy = (settings.templateHeight - 1) / 2;
  // For a template 11 pixels wide, for example, hx is 5 and the columns 5 to 314 of 320 remain, so
  // a template centred on any of them stays inside the image.
  const ov::geom::iRect2D region(hx, hy, r.depth.cols() - 2 * hx, r.depth.rows() - 2 * hy);
  // The kernel takes the limit as a cosine. The 180 degrees set above give -1, the lowest value a
  // cosine can have, so no normal is refused.
  const float threshold =
      static_cast<float>(std::cos(settings.maxFeatureNormal * 0.017453292519943295));
  // The linear depths for the stored values 0 and 1. They come from the renderer that drew the
  // image, so the kernel can turn stored depths back into distances as the CPU side does.
  const float near_clip = r.renderer.linearDepth(0.0f), far_clip = r.renderer.linearDepth(1.0f);

  for (ImageCode code : {GRAY_16U, GRAY_32U, GRAY_32F}) {
    const CodedDepth depth = coded(r.depth, code);
    std::vector<HeadTrackerPack::FeatureCandidate> want;
    extractor.findCandidateVertices(depth.decoded, r.pose, r.renderer, settings, want);
    // These two bounds keep the comparison from being empty: some candidates must pass, and some
    // must be refused, or the depth test would have had no effect.
    ASSERT_GT(want.size(), 5u) << imageCodeName(code).toStdString();
    ASSERT_LT(want.size(), ids.size());
    const platform::gpu::CUarray_format format =
        code == GRAY_16U   ? platform::gpu::CU_AD_FORMAT_UNSIGNED_INT16
        : code == GRAY_32U ? platform::gpu::CU_AD_FORMAT_UNSIGNED_INT32
                           : platform::gpu::CU_AD_FORMAT_FLOAT;
    // The array and the linear block below are filled from the same bytes, so a difference between
    // the two forms can only come from how the depth is read.
    const posekit::test::DeviceArray array(device, r.depth.cols(), r.depth.rows(), format, 1,
                                           depth.bytes);
    MemoryBlock linear =
        posekit::test::uploadedBlock(device, depth.bytes.data(), depth.bytes.size(), 4);
    // Four runs for each depth code, twelve in all, with the same expected list for each of them.
    for (bool deterministic : {false, true})
      for (bool in_array : {false, true}) {
        SCOPED_TRACE(imageCodeName(code).toStdString() + (in_array ? ", array" : ", linear") +
                     (deterministic ? ", deterministic" : ""));
        kernel.setDeterministic(deterministic);
        // The two overloads take the same arguments apart from the depth, which is an array in one
        // and a memory block in the other.
        const std::uint32_t kept =
            in_array ? kernel.findCandidateVertices(0.005f, threshold, r.depth.size(), code,
                                                    array.array, region, near_clip, far_clip, n,
                                                    indices, vertex_count, vertex_block,
                                                    normal_block, good_indices, good_projected)
                     : kernel.findCandidateVertices(0.005f, threshold, r.depth.size(), code, linear,
                                                    region, near_clip, far_clip, n, indices,
                                                    vertex_count, vertex_block, normal_block,
                                                    good_indices, good_projected);
        // Stops the test on a wrong count, because the loop below reads want up to this number.
        ASSERT_EQ(kept, want.size());
        for (std::uint32_t k = 0; k < kept; ++k) {
          // The vertex must match exactly and in the same place, so the order is tested too, even
          // in the mode that is not deterministic. The projected positions are floats and are
          // allowed a thousandth of a pixel.
          ASSERT_EQ(hostView<std::uint32_t>(good_indices)[k], want[k].vertex) << k;
          EXPECT_NEAR(hostView<float>(good_projected)[2 * k], want[k].x, 1e-3) << k;
          EXPECT_NEAR(hostView<float>(good_projected)[2 * k + 1], want[k].y, 1e-3) << k;
        }
      }
  }
}

} // namespace tracker_kernel_rendering_test
