#pragma once
// Folder-private: the settings every renderer family stores and answers as
// they were set (flags, the four parameters, the handle, the family code).

#include "parallaxa/Parallaxa.h"

#include <cstddef>
#include <vector>

namespace parallaxa::detail {

class DriverSettings : public IDriverBase
{
public:
  void setFlat(bool flat) override { flat_ = flat; }
  void setConAngleRatio(float ratio) override { conAngleRatio_ = ratio; }
  void setConRatio(float ratio) override { conRatio_ = ratio; }
  void setNear(float nearPlane) override { near_ = nearPlane; }
  void setFar(float farPlane) override { far_ = farPlane; }
  void setFadeout(bool fadeout) override { fadeout_ = fadeout; }
  void setFading(bool fading) override { fading_ = fading; }
  void setHandle(unsigned handle) override { handle_ = handle; }
  bool getFlat() override { return flat_; }
  float getConAngleRatio() override { return conAngleRatio_; }
  float getConRatio() override { return conRatio_; }
  float getNear() override { return near_; }
  float getFar() override { return far_; }
  bool getFadeout() override { return fadeout_; }
  bool getFading() override { return fading_; }
  unsigned getHandle() override { return handle_; }
  int getFamily() override { return family_; }

protected:
  explicit DriverSettings(int family) : family_(family) {}

private:
  bool flat_ = false;
  bool fadeout_ = false;
  bool fading_ = false;
  float conAngleRatio_ = 0.0f;
  float conRatio_ = 0.0f;
  float near_ = 0.0f;
  float far_ = 0.0f;
  unsigned handle_ = 0;
  int family_ = 0;
};

/// What the two GPU families share: the output size as floats, no image in
/// memory, and every kind of source ignored unless the family takes it.
class GpuDriverSettings : public DriverSettings
{
public:
  float getWidth() override { return width_; }
  float getHeight() override { return height_; }
  void initSize(float width, float height) override
  {
    width_ = width;
    height_ = height;
  }
  unsigned char* texture() override { return nullptr; }
  void setTexture(std::vector<unsigned char*>&, int, int, IMG_FORMAT) override {}
  void setTexture(std::vector<unsigned>&) override {}
  void setTexture(std::vector<void*>&) override {}

protected:
  using DriverSettings::DriverSettings;

private:
  float width_ = 0.0f;
  float height_ = 0.0f;
};

/// The GPU families' sources by technique index: one frame (0, 1, 2, 3, 7,
/// 9), where every element in turn becomes the reference (the last stays); or
/// two (4, 5, 11), element 0 the reference and element 1 the index texture;
/// nothing for the indices without a technique.
template <typename Texture>
void assignSources(int technique, const std::vector<Texture>& textures, Texture& reference,
                   Texture& index)
{
  switch (technique) {
  case 0:
  case 1:
  case 2:
  case 3:
  case 7:
  case 9:
    for (const Texture& texture : textures)
      reference = texture;
    break;
  case 4:
  case 5:
  case 11:
    if (textures.size() > 0)
      reference = textures[0];
    if (textures.size() > 1)
      index = textures[1];
    break;
  default:
    break;
  }
}

} // namespace parallaxa::detail
