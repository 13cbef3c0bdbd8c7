/* The display controller library: moves the panel's optics from the tracking
   server's x-offset and pitch, and holds the display's and the camera's factory
   constants.

   This build is a stand-in with no display hardware behind it. Its constants
   come from $XDG_CONFIG_HOME/Vantex/vxcontrolic.conf (else
   ~/.config/Vantex/vxcontrolic.conf), read at VXICInit: one "name=value" line
   each, the name being the getter's without "VXGet" ("F=3000", "RangeMin=0.4"),
   numbers in the C locale. A missing file, or a line that does not parse, keeps
   the default. "log=1" writes one line per refresh to standard error. Only the
   first 64 KiB of the file are read.

   Defaults: F 3000, A 10, Cot 0, T0 0.1, Xoff 0, Pitch 0, XoffAdd 0, ViewNum 2,
   RangeMin 0.4 and RangeMax 1.0 (m), Prediction 20 (ms), Fx = Fy 600, Px 320,
   Py 240, Skew 0, K1 0, Resw 640, Resh 480, Version 1.

   Every function is thread-safe (one lock inside); RefreshData comes from the
   tracking library's pipeline thread as well as from the server's main thread
   and its watchdog. */
#ifndef VXCONTROLIC_H
#define VXCONTROLIC_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VXIC_EXPORT __attribute__((visibility("default")))
#else
#define VXIC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the controller and reads the constants again. 1 means the controller
   cannot start; the stand-in answers 0. */
VXIC_EXPORT int32_t VXICInit(void);
/* Ends the controller; the result means nothing. */
VXIC_EXPORT int32_t VXICClose(void);
VXIC_EXPORT int VXGetVersion(void);

/* Constants of the offset formulas: pitch = (z + F) T0 / z and
   xoff = 3 F (y Cot + x) / ((F - z) A) + xoffadd, with x, y, z in millimetres. */
VXIC_EXPORT float VXGetF(void);
VXIC_EXPORT float VXGetA(void);
VXIC_EXPORT float VXGetCot(void);
VXIC_EXPORT float VXGetT0(void);
/* The x-offset and pitch sent while no head pose has been accepted. */
VXIC_EXPORT float VXGetXoff(void);
VXIC_EXPORT float VXGetPitch(void);
/* The x-offset addend when the user has none of their own. */
VXIC_EXPORT float VXGetXoffAdd(void);
VXIC_EXPORT int VXGetViewNum(void);
/* The near and far tracking range in metres. */
VXIC_EXPORT double VXGetRangeMin(void);
VXIC_EXPORT double VXGetRangeMax(void);
/* The head pose prediction period offset in milliseconds. */
VXIC_EXPORT double VXGetPrediction(void);
/* The camera's calibration in pixels: focal lengths, principal point, skew,
   first radial term and the calibrated image size. */
VXIC_EXPORT double VXGetFx(void);
VXIC_EXPORT double VXGetFy(void);
VXIC_EXPORT double VXGetPx(void);
VXIC_EXPORT double VXGetPy(void);
VXIC_EXPORT double VXGetSkew(void);
VXIC_EXPORT double VXGetK1(void);
VXIC_EXPORT double VXGetResw(void);
VXIC_EXPORT double VXGetResh(void);

/* Applies the optics for the 3D window (left, top, right, bottom) with its
   interleaving format. 0 means success; any other value is a controller
   failure. */
VXIC_EXPORT int RefreshData(float xoff, float pitch, float left, float top, float right,
                            float bottom, bool lost, int32_t format, bool eco);

#ifdef __cplusplus
}
#endif

#endif /* VXCONTROLIC_H */
