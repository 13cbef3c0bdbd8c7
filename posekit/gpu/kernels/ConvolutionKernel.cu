// The convolution kernel's module: M x N convolution, box filter passes and the
// maximum at points.
#include "posekit/gpu/kernels/ConvolutionKernelElements.h"
#include "posekit/gpu/kernels/DeviceThread.h"

using namespace ov::cuda::kernels;
namespace cv = ov::cuda::kernels::convolution;

extern "C" __global__ void convolution_MxN_GRAY_32F(const ConvolutionParams p)
{
  cv::convolve<float>(p, gridThread());
}
extern "C" __global__ void convolution_MxN_GRAY_8U(const ConvolutionParams p)
{
  cv::convolve<std::uint8_t>(p, gridThread());
}
extern "C" __global__ void box_filter_x_GRAY_32F(const BoxPassParams p)
{
  cv::boxRows<float>(p, gridThread());
}
extern "C" __global__ void box_filter_y_GRAY_32F(const BoxPassParams p)
{
  cv::boxColumns<float>(p, 1, gridThread());
}
extern "C" __global__ void box_filter_x_GRAY_8U(const BoxPassParams p)
{
  cv::boxRows<std::uint8_t>(p, gridThread());
}
extern "C" __global__ void box_filter_y_GRAY_8U(const BoxPassParams p)
{
  cv::boxColumns<std::uint8_t>(p, 4, gridThread());
}
extern "C" __global__ void max_filter_pointsf_GRAY_8U(const MaxAtPointsParams p)
{
  cv::maxAtPoints<true>(p, gridThread());
}
extern "C" __global__ void max_filter_pointsi_GRAY_8U(const MaxAtPointsParams p)
{
  cv::maxAtPoints<false>(p, gridThread());
}
