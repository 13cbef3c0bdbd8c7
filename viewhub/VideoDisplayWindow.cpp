#include "viewhub/VideoDisplayWindow.h"

#include "viewhub/ServerLog.h"

namespace viewhub {
namespace {

// The C interface has no video display functions yet: no window can be made,
// so a start stops at the window with OV_API_RC_NOT_POSSIBLE.
class UnavailableWindow final : public TrackingWindow
{
public:
  int create(ovEngineHandle, bool) override
  {
    serverLog("the tracking library offers no video display: no tracking window");
    return OV_API_RC_NOT_POSSIBLE;
  }
  bool exists() const override { return false; }
  void show(bool) override {}
  void destroy() override {}
};

} // namespace

std::unique_ptr<TrackingWindow> makeVideoDisplayWindow()
{
  return std::make_unique<UnavailableWindow>();
}

} // namespace viewhub
