/*
 * Answers the tracking calls without a camera and keeps their arguments in one shared record,
 * where a later call overwrites an earlier one's. The fixed results all differ, so a caller bound
 * to the wrong function shows up by its answer.
 */
#include "FakeParallaxa.h"

namespace {

// Starts as zeros and is not reset, so calls adds up over the life of the process.
FakeParallaxaRecord g_record{};

} // namespace

const FakeParallaxaRecord* fakeParallaxaRecord()
{
  return &g_record;
}

int VXInitCamera(int comFlags, int classContext, int extended)
{
  ++g_record.calls;
  g_record.initCamera[0] = comFlags;
  g_record.initCamera[1] = classContext;
  g_record.initCamera[2] = extended;
  return 7;
}

int VXSetFixedPoint(unsigned on)
{
  ++g_record.calls;
  g_record.fixedPoint = on;
  return 8;
}

bool VXGetTrackState()
{
  ++g_record.calls;
  return false;
}

int VXSetWinPos(float left, float top, float right, float bottom, unsigned format)
{
  ++g_record.calls;
  g_record.winPos[0] = left;
  g_record.winPos[1] = top;
  g_record.winPos[2] = right;
  g_record.winPos[3] = bottom;
  g_record.winPosFormat = format;
  return 3;
}

int VXStartIC(int on)
{
  ++g_record.calls;
  g_record.startIC = on;
  return 9;
}

int VXCloseCamera()
{
  ++g_record.calls;
  return 10;
}

float VXGetxoffadd()
{
  ++g_record.calls;
  return -1.25f;
}

int VXSetxoffadd(float value)
{
  ++g_record.calls;
  g_record.setXoffadd = value;
  return 11;
}
