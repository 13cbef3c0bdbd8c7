#pragma once
// A tracking client for the dialog tests that answers as the stereo display
// library's client does: without a connection true, 100 and 100.0; with one
// the scripted server's answers, and VXSetWinPos reaches the server only
// while VXStartIC has opened its gate, with the library's format mapping and
// rectangle adjustment. Every call is logged in order.

#include "presenceprobe/TrackingClient.h"

#include <deque>
#include <string>
#include <vector>

namespace presenceprobe_testing {

struct ServerWindow
{
  float left, top, right, bottom;
  unsigned format;
  bool operator==(const ServerWindow& other) const
  {
    return left == other.left && top == other.top && right == other.right &&
           bottom == other.bottom && format == other.format;
  }
};

class FakeTrackingClient : public presenceprobe::TrackingClient
{
public:
  // The script.
  /// false: the server object cannot be created (101) and nothing connects.
  bool serverAvailable = true;
  /// What the server's start answers, one per VXInitCamera (then 0).
  std::deque<int> startResults;
  bool tracked = false;
  /// The server's addend.
  float serverAddend = 0.0f;

  // What happened.
  bool connected = false;
  bool gate = false;
  std::vector<std::string> calls;
  std::vector<ServerWindow> serverWindows;
  std::vector<float> addendsSent;
  int initCount = 0;
  int closeCount = 0;

  int VXInitCamera(int comFlags, int classContext, int extendedInitialisation) override
  {
    calls.push_back("VXInitCamera(" + std::to_string(comFlags) + "," +
                    std::to_string(classContext) + "," + std::to_string(extendedInitialisation) +
                    ")");
    ++initCount;
    if (!serverAvailable)
      return 101;
    connected = true;
    if (startResults.empty())
      return 0;
    const int result = startResults.front();
    startResults.pop_front();
    return result;
  }
  int VXSetFixedPoint(unsigned on) override
  {
    calls.push_back("VXSetFixedPoint(" + std::to_string(on) + ")");
    return connected ? 0 : 100;
  }
  bool VXGetTrackState() override
  {
    calls.push_back("VXGetTrackState");
    return connected ? tracked : true;
  }
  int VXSetWinPos(float left, float top, float right, float bottom, unsigned format) override
  {
    calls.push_back("VXSetWinPos(" + std::to_string(static_cast<int>(right)) + "," +
                    std::to_string(static_cast<int>(bottom)) + "," + std::to_string(format) + ")");
    if (!connected)
      return 100;
    static const unsigned kFormats[] = {3, 7, 1, 5};
    const unsigned mapped = format < 4 ? kFormats[format] : 0;
    if (!gate)
      return 0;
    if (right >= 1 && bottom >= 1)
      serverWindows.push_back({left, top, right - 1, bottom - 1, mapped});
    else
      serverWindows.push_back({0, 0, right >= 1 ? right : 0, bottom >= 1 ? bottom : 0, mapped});
    calls.push_back("server:VXSetWindowsPos");
    return 0;
  }
  int VXStartIC(int on) override
  {
    calls.push_back("VXStartIC(" + std::to_string(on) + ")");
    gate = on != 0;
    return 0;
  }
  int VXCloseCamera() override
  {
    calls.push_back("VXCloseCamera");
    ++closeCount;
    if (!connected)
      return 100;
    connected = false;
    return 0;
  }
  float VXGetxoffadd() override
  {
    calls.push_back("VXGetxoffadd");
    return connected ? serverAddend : 100.0f;
  }
  int VXSetxoffadd(float value) override
  {
    calls.push_back("VXSetxoffadd");
    if (!connected)
      return 100;
    serverAddend = value;
    addendsSent.push_back(value);
    return 0;
  }

  /// How often a call of that text (exactly) was made.
  int count(const std::string& call) const
  {
    int n = 0;
    for (const std::string& c : calls)
      n += c == call;
    return n;
  }
};

} // namespace presenceprobe_testing
