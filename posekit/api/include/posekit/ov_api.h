#ifndef POSEKIT_OV_API_H
#define POSEKIT_OV_API_H
/*
 * The C interface of the tracking library libposekit40.so.
 *
 * Plain C99 (also valid C11 and C++): every function returns an ovReturnCode
 * (0 success, negative failure) unless its comment says otherwise, and writes
 * its results through pointer arguments. No function lets an exception or a
 * signal of the library reach the caller.
 *
 * Call ovAPIInit before anything else that needs the interface and ovAPIQuit
 * last; functions that need it answer OV_API_RC_NOT_INITIALIZED before and after
 * and print "WARNING - API is not initialized." on standard error.
 *
 * Handles are opaque: each names one object kept by the library. A handle is
 * valid from the call that creates it until the call that destroys it (or
 * ovAPIQuit); a destroyed handle must not be used again, since a later object
 * may be given the same value.
 *
 * The library's calls are serialised on one process-wide lock. A client
 * callback that the library runs on one of its own threads may call back into
 * the interface, but a call that would have to wait for that lock answers
 * OV_API_RC_NOT_POSSIBLE at once instead of waiting.
 *
 * Functions run with the calling thread's x87 precision set to 53 bits and
 * give the caller's own setting back on return.
 */

#include <stdint.h>

#if defined(__GNUC__)
#define OV_API_EXPORT __attribute__((visibility("default")))
#else
#define OV_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes ------------------------------------------------------ */

typedef int32_t ovReturnCode;

enum {
  OV_API_RC_OK = 0,
  /* The call is not possible now (wrong thread, Qt GUI disabled, wrong engine type,
     interface busy inside a callback). */
  OV_API_RC_NOT_POSSIBLE = -1,
  /* A null pointer, an unknown handle, an out-handle that already names an object,
     an argument out of range. */
  OV_API_RC_INVALID_ARGUMENT = -2,
  OV_API_RC_CPU_INADEQUATE = -3,
  OV_API_RC_OUT_OF_MEMORY = -5,
  OV_API_RC_FILE_NOT_READABLE = -6,
  OV_API_RC_UNSUPPORTED_FILE_TYPE = -7,
  OV_API_RC_FILE_NOT_WRITABLE = -8,
  OV_API_RC_CAMERA_NOT_FOUND = -9,
  OV_API_RC_INVALID_STATE = -11,
  OV_API_RC_STD_EXCEPTION = -12,
  /* An error of unknown kind, or a failed internal check. */
  OV_API_RC_UNKNOWN_ERROR = -13,
  OV_API_RC_INTERNAL_INCONSISTENCY = -14,
  OV_API_RC_INTERNAL_EXCEPTION = -15,
  OV_API_RC_CAMERA_STOPPED = -16,
  OV_API_RC_PUSH_FAILED = -17,
  OV_API_RC_NOT_INITIALIZED = -18,
  OV_API_RC_CAMERA_IN_USE = -20,
  OV_API_RC_TIMEOUT = -21,
  OV_API_RC_NO_DATA = -22,
  OV_API_RC_GPU_FAILED = -23
};

/* ---- Handles ----------------------------------------------------------- */

typedef struct ovEngineObject* ovEngineHandle;
typedef struct ovCameraObject* ovCameraHandle;
typedef struct ovImageObject* ovImageHandle;
typedef struct ovStringObject* ovStringHandle;
typedef struct ovVideoDisplayObject* ovVideoDisplayHandle;
typedef struct ovFileTrackerObject* ovFileTrackerHandle;

/* ---- Shared records ---------------------------------------------------- */

typedef struct ovSize2i {
  int32_t w;
  int32_t h;
} ovSize2i;

typedef struct ovCoord2d {
  double x;
  double y;
} ovCoord2d;

typedef struct ovCoord2f {
  float x;
  float y;
} ovCoord2f;

typedef struct ovCoord3f {
  float x;
  float y;
  float z;
} ovCoord3f;

/* A position in pixels of an image. */
typedef struct ovPixel {
  float x;
  float y;
} ovPixel;

typedef struct ovRect2i {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
} ovRect2i;

/* A point in time or a span: seconds and microseconds. */
typedef struct ovTime {
  int64_t secs;
  int32_t usecs;
} ovTime;

/* Pixel formats. A four-character code packs its first character in the lowest byte. */
typedef enum ovImageCode {
  OV_API_IMAGECODE_BGRA_32U = 11,
  OV_API_IMAGECODE_ARGB_32U = 12,
  OV_API_IMAGECODE_BGR_24U = 20,
  OV_API_IMAGECODE_RGB_24U = 21,
  OV_API_IMAGECODE_GRAY_16U = 30,
  OV_API_IMAGECODE_GRAY_8U = 0x30303859, /* "Y800" */
  OV_API_IMAGECODE_I420 = 0x30323449,    /* "I420": Y, then U and V at half width and height */
  OV_API_IMAGECODE_YUY2 = 0x32595559     /* "YUY2" */
} ovImageCode;

/* An image in memory. A plane slot is in use when its step is not zero. */
typedef struct ovImageInfo {
  int32_t format;        /* an ovImageCode */
  ovSize2i res;          /* width and height in pixels */
  int32_t step_bytes[4]; /* bytes from one row to the next, per plane slot */
  void* plane_addr[4];   /* the first row, per plane slot */
  void* user_data;       /* the client's own value */
} ovImageInfo;

/* ---- The interface itself ---------------------------------------------- */

/* Initialises the interface; a second call while initialised does nothing and returns 0.
   The first thread to initialise becomes the interface's main thread. */
OV_API_EXPORT ovReturnCode ovAPIInit(void);

/* Releases every object that the client's handles name; afterwards no handle is valid.
   Returns 0 at once when the interface is not initialised. */
OV_API_EXPORT ovReturnCode ovAPIQuit(void);

/* The library's version, also before ovAPIInit. Writes nothing unless all three
   pointers are given. */
OV_API_EXPORT ovReturnCode ovAPIVersion(int* major, int* minor, int* maintenance);

/* Forbids the library's own Qt GUI (windows, panels); only before ovAPIInit, else
   OV_API_RC_NOT_POSSIBLE. */
OV_API_EXPORT ovReturnCode ovAPIInternalQtGuiDisable(void);

/* 1 when the library's own Qt GUI is disabled, else 0 (not an ovReturnCode). */
OV_API_EXPORT int ovAPIInternalQtGuiIsDisabled(void);

/* Sets the window icon of the library's windows from a PNG file named by the string.
   OV_API_RC_FILE_NOT_READABLE when there is no such file; a file that is no image gives
   an empty icon. Does nothing without a Qt GUI application. */
OV_API_EXPORT ovReturnCode ovAPISetIconFromPNG(ovStringHandle png_file_name);

/* Around a modal loop of the client's own: while inside one, deferred deletions of the
   library's Qt objects wait. Exits never count below 0. */
OV_API_EXPORT ovReturnCode ovAPIEnterModalLoop(void);
OV_API_EXPORT ovReturnCode ovAPIExitModalLoop(void);

/* Runs the Qt events pending on the calling thread once, without waiting for new ones.
   Call it from the thread that called ovAPIInit, when the client runs its own loop.
   Does nothing without a Qt application. */
OV_API_EXPORT ovReturnCode ovAPIProcessEvents(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* POSEKIT_OV_API_H */
