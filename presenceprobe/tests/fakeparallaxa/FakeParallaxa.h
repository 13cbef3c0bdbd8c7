#pragma once
// A stand-in for libParallaxa.so with its eight tracking exports under the
// real library's names and linkage. It records each call; the tests read the
// record through fakeParallaxaRecord.

extern "C" {

struct FakeParallaxaRecord
{
  int initCamera[3];
  unsigned fixedPoint;
  float winPos[4];
  unsigned winPosFormat;
  int startIC;
  float setXoffadd;
  int calls;
};

__attribute__((visibility("default"))) const FakeParallaxaRecord* fakeParallaxaRecord();

__attribute__((visibility("default"))) int VXInitCamera(int comFlags, int classContext,
                                                        int extended);
__attribute__((visibility("default"))) int VXSetFixedPoint(unsigned on);
__attribute__((visibility("default"))) bool VXGetTrackState();
__attribute__((visibility("default"))) int VXSetWinPos(float left, float top, float right,
                                                       float bottom, unsigned format);
__attribute__((visibility("default"))) int VXStartIC(int on);
__attribute__((visibility("default"))) int VXCloseCamera();
}

__attribute__((visibility("default"))) float VXGetxoffadd();
__attribute__((visibility("default"))) int VXSetxoffadd(float value);
